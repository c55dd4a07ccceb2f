// SPDX-License-Identifier: MIT
// The kernel's files: handles, the read-ahead, collected writes and their
// reservations, and the cut at close.
//
// Handles. A handle is a 64-bit value naming a slot of the open-file table;
// every other value, whatever its bits, names no file.
//
// Reads are served from a read-ahead buffer of the handle's own, and position
// queries and seeks move a position kept here, so a line-by-line reader costs
// no system call per line; every read still returns exactly the file's bytes
// at the handle's position. A refill starts a little before the position
// asked for, so that a reader that reads across the end of the buffer and
// then steps back to where its line ended is served by the new buffer: one
// refill per buffer. A handle's first refill brings 16 KiB, every later one
// 256 KiB: a look at a file's header copies little of it.
//
// Coherence. Every handle of the process reads what any handle of the
// process wrote. Handles of one file (found by the OS's file identity, so
// whatever name opened it) share a write generation, bumped whenever bytes
// of the file change at the OS; a read whose handle saw another generation
// drops its read-ahead first. Before a read (and before a seek from the end)
// the bytes that handles of the same file collected reach the OS.
//
// Order. Writes of several handles of one file land in the order they were
// made: before a handle writes, the bytes another handle of the file
// collected reach the OS. So at most one handle of a file holds collected
// bytes, and they are the file's latest writes.
//
// Writes. Consecutive small writes are collected in a buffer of the handle's
// own and reach the OS in one piece when the buffer is full, when a write
// does not continue the collected bytes, before another handle of the same
// file writes, before a read of the file and at close; a writer of 1 KiB
// pieces thus costs a system call per 256 KiB. Bytes are collected only
// where nothing known in advance can make their flush fail: the OS has
// reserved room for them (fallocate, a step ahead of the writes) and they lie
// below the process's file-size limit. Everywhere else (another OS, a file
// system without reservations, a full disk, the limit ahead) every write goes
// to the OS at once and reports its own failure.
//
// Late failures. A flush can still fail (an I/O error, a network file
// system). Then the handle's next write returns -1, and closing it counts a
// late failure for the closing thread (kernel_extensions.h). In every case
// the file ends at the furthest byte that really reached the OS: it never
// claims bytes that were lost.
//
// Saved files. A handle that wrote anything cuts its file, when it is closed,
// to the furthest byte that it or another open handle of the file wrote and
// that reached the OS, so a close never removes an open handle's bytes. A
// save over a longer file thus leaves exactly the text written from offset 0;
// a handle that only reads never changes the file, and no close cuts a file
// that an open handle opened to append has written.
#include "Files.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "imgkernel/kernel.h"
#include "Faults.h"
#include "imgkernel/kernel_extensions.h"
#include "Memory.h"
#include "OsFile.h"
#include "ShortLock.h"
#include "imgkernel/kernel_values.h"

namespace imgkernel {

namespace {

constexpr std::size_t kReadAhead = 256 * 1024;    // bytes ahead of the position a refill brings
// A handle's first refill brings less: a probe, or a load's header parse,
// reads a few hundred bytes from the start, and a host that only looks at a
// file should not pay for copying 256 KiB of it.
constexpr std::size_t kFirstReadAhead = 16 * 1024;
constexpr std::size_t kReadBehind = 4 * 1024;     // and behind it: more than a reader's line window
constexpr std::size_t kWriteBehind = 256 * 1024;  // collected bytes per flush
// A handle's first reservation reaches this far beyond its writes; each
// later one twice as far as the one before, up to kReserveAheadMost, so that
// a large file costs a few dozen reservations rather than one per MiB. The
// cut at close gives back what was not written.
constexpr std::uint64_t kReserveAhead = 1024 * 1024;
constexpr std::uint64_t kReserveAheadMost = 32 * kReserveAhead;
constexpr std::uint64_t kHandleBase = std::uint64_t{0x5A} << 32;  // needs all 64 bits
constexpr std::size_t kMaxFiles = 4096;
static_assert(kHandleBufferAlignment - 1 + kReadBehind + kReadAhead <= kHandleBufferBytes &&
                  kHandleBufferAlignment - 1 + kWriteBehind <= kHandleBufferBytes,
              "a handle buffer serves either use");

// What the handles of one file share. The shares in use form a list, under
// g_filesMutex.
struct FileShare {
    OsFileId id;
    FileShare* previous = nullptr;
    FileShare* next = nullptr;
    std::atomic<std::uint32_t> users{0};       // changed under g_filesMutex
    std::atomic<std::uint64_t> generation{0};  // bumped when bytes of the file change at the OS
    std::atomic<std::uint32_t> collecting{0};  // handles holding collected bytes
    // Serialises the transfers to the OS with the cut at close, so that a
    // cut never removes bytes that reached the OS while it was decided; the
    // handles' reachedEnd are under it.
    std::mutex osMutex;
};

// The reachedEnd of a handle opened to append that wrote: its bytes lie at
// an end no handle knows, and no cut may go below them.
constexpr std::uint64_t kEndUnknown = UINT64_MAX;

struct OpenFile {
    OsHandle os = kNoOsHandle;
    FileShare* share = nullptr;
    std::int64_t position = 0;
    bool wrote = false;
    std::uint64_t reachedEnd = 0;  // the furthest byte written that reached the OS; under share->osMutex
    // Read-ahead: bytes [bufferStart, bufferStart + bufferLength) of the
    // file, as of write generation seenGeneration, at bufferBytes inside
    // buffer (a page-aligned handle buffer).
    unsigned char* buffer = nullptr;
    unsigned char* bufferBytes = nullptr;
    std::uint64_t bufferStart = 0;
    std::size_t bufferLength = 0;
    bool bufferReachesEnd = false;  // the refill met the end of the file
    std::uint64_t seenGeneration = 0;
    // Collected writes: bytes [pendingStart, pendingStart + pendingLength)
    // of the file, acknowledged and not yet handed to the OS, which has
    // reserved room for them ([reservedStart, reservedEnd) is the latest
    // reservation), at pendingBytes inside pending (a page-aligned handle
    // buffer, placed as the read-ahead is). The owner's calls and another
    // handle's read share them under pendingMutex; hasPending lets a read
    // skip the lock.
    ShortLock pendingMutex;
    std::atomic<bool> hasPending{false};
    unsigned char* pending = nullptr;
    unsigned char* pendingBytes = nullptr;
    std::uint64_t pendingStart = 0;
    std::size_t pendingLength = 0;
    std::uint64_t reservedStart = 0;
    std::uint64_t reservedEnd = 0;
    std::uint64_t reserveAhead = kReserveAhead;  // the next reservation's reach beyond its writes
    std::uint64_t reserveUpTo = 0;  // the file's announced length, where reservations stop (0: none)
    bool reserveShort = false;                   // a longer one was refused: the first step from here on
    bool writeThrough = false;  // nothing may be collected: every write goes to the OS
    bool append = false;        // the OS puts every write at the end
    bool lostBytes = false;     // acknowledged bytes did not reach the OS: later writes fail
};

std::atomic<OpenFile*> g_files[kMaxFiles];
std::mutex g_filesMutex;  // guards opening and closing, and the shares' list and users
FileShare* g_shares = nullptr;
std::atomic<std::uint32_t> g_openHandles{0};
thread_local std::uint32_t t_lateFailures = 0;

// The table slot a handle names; null for every value that names none.
std::atomic<OpenFile*>* slotOf(std::int64_t handle)
{
    const std::uint64_t slot = static_cast<std::uint64_t>(handle) - kHandleBase;  // wraps, never overflows
    return slot < kMaxFiles ? &g_files[slot] : nullptr;
}

OpenFile* fileOf(std::int64_t handle)
{
    std::atomic<OpenFile*>* slot = slotOf(handle);
    return slot == nullptr ? nullptr : slot->load(std::memory_order_acquire);
}

// The share of the file `id`, taken from a handle already open on it or
// made anew; null when no memory is left. Under g_filesMutex.
FileShare* shareOf(const OsFileId& id)
{
    for (FileShare* share = g_shares; share != nullptr; share = share->next) {
        if (share->id.device == id.device && share->id.file == id.file) {
            ++share->users;
            return share;
        }
    }
    void* memory = allocateOwn(sizeof(FileShare));
    if (memory == nullptr) return nullptr;
    auto* share = new (memory) FileShare;
    share->id = id;
    share->users = 1;
    share->next = g_shares;
    if (share->next != nullptr) share->next->previous = share;
    g_shares = share;
    return share;
}

// The open emptied the file: the bytes written before are gone, and no
// later cut goes as far as they did; the read-aheads are stale. Under
// g_filesMutex.
void noteEmptied(FileShare* share)
{
    std::lock_guard<std::mutex> lock(share->osMutex);
    for (auto& slot : g_files) {
        if (share->users.load() == 1) break;  // the new handle's alone: nothing to forget
        OpenFile* other = slot.load(std::memory_order_relaxed);
        if (other != nullptr && other->share == share && other->reachedEnd != kEndUnknown) other->reachedEnd = 0;
    }
    share->generation.fetch_add(1, std::memory_order_release);
}

void releaseShare(FileShare* share)  // under g_filesMutex
{
    if (--share->users != 0) return;
    if (share->previous != nullptr) share->previous->next = share->next;
    else g_shares = share->next;
    if (share->next != nullptr) share->next->previous = share->previous;
    share->~FileShare();
    releaseOwn(share);
}

void destroy(OpenFile* file)
{
    releaseHandleBuffer(file->buffer);
    releaseHandleBuffer(file->pending);
    file->~OpenFile();
    releaseOwn(file);
}

// Hands bytes to the OS; what it took counts as reached and changes the file.
std::int64_t writeToOs(OpenFile* file, const void* buffer, std::size_t count, std::uint64_t at)
{
    FileShare* share = file->share;
    std::lock_guard<std::mutex> lock(share->osMutex);
    const std::int64_t n = osWriteAt(file->os, buffer, count, at);
    if (n > 0) {
        file->reachedEnd = file->append ? kEndUnknown : std::max(file->reachedEnd, at + static_cast<std::uint64_t>(n));
        share->generation.fetch_add(1, std::memory_order_release);
    }
    return n;
}

// Hands the collected bytes to the OS; false if any collected byte has ever
// failed to reach it. The caller holds the file's pendingMutex or is its
// last user.
bool flushPending(OpenFile* file)
{
    if (file->pendingLength == 0) return !file->lostBytes;
    t_osWriteCollected = true;
    const std::int64_t n = writeToOs(file, file->pendingBytes, file->pendingLength, file->pendingStart);
    t_osWriteCollected = false;
    if (n != static_cast<std::int64_t>(file->pendingLength)) file->lostBytes = true;
    file->pendingLength = 0;
    file->hasPending.store(false, std::memory_order_relaxed);
    file->share->collecting.fetch_sub(1, std::memory_order_relaxed);
    return !file->lostBytes;
}

// The bytes that the other handles of the file collected reach the OS; with
// `cut`, their reservations are forgotten too, as a cut of the file is about
// to release the room. A failure of another handle's flush is that handle's:
// its next write and its close report it. The caller holds g_filesMutex (no
// handle closes meanwhile) and no pendingMutex.
void flushOthersLocked(OpenFile* file, bool cut)
{
    for (auto& slot : g_files) {
        OpenFile* other = slot.load(std::memory_order_acquire);
        if (other == nullptr || other == file || other->share != file->share) continue;
        if (!cut && !other->hasPending.load(std::memory_order_relaxed)) continue;
        std::lock_guard<ShortLock> theirs(other->pendingMutex);
        flushPending(other);
        if (cut) other->reservedStart = other->reservedEnd = 0;
    }
}

void flushOthers(OpenFile* file)
{
    std::lock_guard<std::mutex> lock(g_filesMutex);
    flushOthersLocked(file, false);
}

// Before a write: the bytes other handles of the file collected, which were
// written earlier, reach the OS first. One load while this handle is the only
// one collecting on its file.
inline void flushOthersForWrite(OpenFile* file)
{
    const std::uint32_t own = file->hasPending.load(std::memory_order_relaxed) ? 1 : 0;
    if (file->share->collecting.load(std::memory_order_relaxed) > own) flushOthers(file);
}

// Before a read or a seek from the end: the bytes collected by this handle
// and by every other handle of the same file reach the OS.
bool flushForReadSlow(OpenFile* file)
{
    if (file->hasPending.load(std::memory_order_relaxed)) {
        std::lock_guard<imgkernel::ShortLock> own(file->pendingMutex);
        if (!flushPending(file)) return false;
    }
    if (file->share->collecting.load(std::memory_order_relaxed) != 0) flushOthers(file);
    return true;
}

inline bool flushForRead(OpenFile* file)
{
    if (!file->hasPending.load(std::memory_order_relaxed) &&
        file->share->collecting.load(std::memory_order_relaxed) == 0)
        return true;  // nothing collected on this file: the usual case of a reader
    return flushForReadSlow(file);
}

// Whether a read of `count` bytes at the handle's position can be served
// from the read-ahead as it stands: nothing collected on the file waits for
// the OS, the file has not changed at the OS since the refill, and the bytes
// lie inside the buffer. Loads only; no shared write.
inline bool readsInsideReadAhead(const OpenFile* file, std::uint32_t count)
{
    const std::uint64_t at = static_cast<std::uint64_t>(file->position);
    if (at < file->bufferStart) return false;
    const std::uint64_t offset = at - file->bufferStart;
    if (offset > file->bufferLength || count > file->bufferLength - offset || count == 0) return false;
    if (file->hasPending.load(std::memory_order_relaxed)) return false;
    const FileShare* share = file->share;
    if (share->collecting.load(std::memory_order_relaxed) != 0) return false;
    return share->generation.load(std::memory_order_acquire) == file->seenGeneration;
}

void dropReadAhead(OpenFile* file)
{
    file->bufferLength = 0;
    file->bufferReachesEnd = false;
}

// Bookkeeping of n bytes written at `at`, handed to the OS or collected.
void noteWritten(OpenFile* file, std::uint64_t at, std::uint64_t n)
{
    file->wrote = true;
    file->position += static_cast<std::int64_t>(n);
    // The read-ahead may hold the bytes just replaced.
    if (at < file->bufferStart + file->bufferLength && at + n > file->bufferStart) dropReadAhead(file);
    if (file->bufferReachesEnd && at + n > file->bufferStart + file->bufferLength) dropReadAhead(file);
}

// Asks the OS to reserve room for bytes [from, to) and a step beyond without
// changing the file's size; the cut at close releases what was not written.
// A step longer than the first that the OS refuses (a nearly full disk) is
// asked again as the first, as are the handle's later steps. False, and
// nothing reserved, when the bytes would pass the process's file-size limit
// or the OS refuses even the first step. Writes within the file's announced
// length reserve up to it and no further.
bool reserveRoom(OpenFile* file, std::uint64_t from, std::uint64_t to)
{
    const std::uint64_t limit = osFileSizeLimit();
    if (to > limit) return false;
    const auto reserve = [&](std::uint64_t ahead) {
        std::uint64_t end = limit - to > ahead ? to + ahead : limit;
        if (file->reserveUpTo != 0 && to <= file->reserveUpTo) end = std::min(end, file->reserveUpTo);
        if (!osReserve(file->os, from, end - from)) return false;
        file->reservedStart = from;
        file->reservedEnd = end;
        return true;
    };
    const std::uint64_t ahead = file->reserveShort ? kReserveAhead : file->reserveAhead;
    if (reserve(ahead)) {
        file->reserveAhead = std::min(2 * ahead, kReserveAheadMost);
        return true;
    }
    if (ahead == kReserveAhead || !reserve(kReserveAhead)) return false;
    file->reserveShort = true;
    return true;
}

// Collects `count` bytes written at `at` when they continue the collected
// ones (or start a new collection) inside reserved room. -1: collected bytes
// were lost; 0: not collected, write through; 1: collected. The caller holds
// the file's pendingMutex.
int collect(OpenFile* file, const void* buffer, std::size_t count, std::uint64_t at)
{
    if (file->writeThrough || count >= kWriteBehind) return 0;
    const bool continues = file->pendingLength != 0 && at == file->pendingStart + file->pendingLength &&
                           file->pendingLength + count <= kWriteBehind;
    if (!continues && !flushPending(file)) return -1;
    if ((at < file->reservedStart || at + count > file->reservedEnd) && !reserveRoom(file, at, at + count)) {
        // Full disk, no reservations, or the size limit ahead: from here on
        // every write reports its own failure.
        if (!flushPending(file)) return -1;
        file->writeThrough = true;
        return 0;
    }
    if (file->pending == nullptr) {
        file->pending = static_cast<unsigned char*>(allocateHandleBuffer());
        if (file->pending == nullptr) return flushPending(file) ? 0 : -1;
    }
    if (file->pendingLength == 0) {
        file->pendingStart = at;
        file->pendingBytes = file->pending + (at % kHandleBufferAlignment);
        file->hasPending.store(true, std::memory_order_relaxed);
        file->share->collecting.fetch_add(1, std::memory_order_relaxed);
    }
    std::memcpy(file->pendingBytes + file->pendingLength, buffer, count);
    file->pendingLength += count;
    noteWritten(file, at, count);
    return 1;
}

// Every read that kernelRead's fast path does not serve: counted by the
// fault gate, flushing what is collected, refilling the read-ahead or going
// straight to the OS. Kept out of line, so that the fast path saves no
// registers it does not use.
__attribute__((noinline)) std::int32_t readAnyway(std::int64_t handle, void* buffer, std::uint32_t count)
{
    std::uint64_t call;
    if (imgkernel::shouldFail(KernelFnRead, &call)) return -1;
    if (imgkernel::readReportsEnd(call)) return 0;
    OpenFile* file = imgkernel::fileOf(handle);
    if (file == nullptr || buffer == nullptr) return -1;
    if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;  // the count returned is signed 32-bit
    if (!imgkernel::flushForRead(file)) return -1;    // reads see every byte written
    const std::uint64_t generation = file->share->generation.load(std::memory_order_acquire);
    if (generation != file->seenGeneration) {  // the file changed at the OS since the refill
        imgkernel::dropReadAhead(file);
        file->seenGeneration = generation;
    }

    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = static_cast<std::uint64_t>(file->position);
        if (at >= file->bufferStart && at < file->bufferStart + file->bufferLength) {
            const std::size_t offset = static_cast<std::size_t>(at - file->bufferStart);
            const std::size_t n = std::min<std::size_t>(count - done, file->bufferLength - offset);
            std::memcpy(out + done, file->bufferBytes + offset, n);
            done += n;
            file->position += static_cast<std::int64_t>(n);
            continue;
        }
        // The end of the file as the latest refill met it; a write of this
        // process since would have changed the generation and dropped it.
        if (file->bufferReachesEnd && at >= file->bufferStart) break;
        const std::size_t want = count - done;
        // The buffer is made at the handle's first refill and kept until it
        // closes.
        const bool firstRefill = file->buffer == nullptr;
        if (file->buffer == nullptr && want < imgkernel::kReadAhead)
            file->buffer = static_cast<unsigned char*>(imgkernel::allocateHandleBuffer());
        if (want >= imgkernel::kReadAhead || file->buffer == nullptr) {
            // Large reads, and every read when no read-ahead could be had,
            // go straight to the caller.
            const std::int64_t n = imgkernel::osReadAt(file->os, out + done, want, at);
            if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
            done += static_cast<std::size_t>(n);
            file->position += n;
            break;
        }
        const std::uint64_t start = at > imgkernel::kReadBehind ? at - imgkernel::kReadBehind : 0;
        const std::size_t ahead = firstRefill ? imgkernel::kFirstReadAhead : imgkernel::kReadAhead;
        const std::size_t asked = static_cast<std::size_t>(at - start) + ahead;
        // The bytes land at the same place in a page as in the file's pages,
        // so that the OS copies between equally aligned pages: some
        // processors copy many times slower when the destination lies a few
        // bytes past the source's alignment (as malloc's address of a large
        // block does).
        unsigned char* bytes = file->buffer + (start % kHandleBufferAlignment);
        const std::int64_t n = imgkernel::osReadAt(file->os, bytes, asked, start);
        if (n < 0) {
            imgkernel::dropReadAhead(file);
            return done > 0 ? static_cast<int32_t>(done) : -1;
        }
        file->bufferStart = start;
        file->bufferBytes = bytes;
        file->bufferLength = static_cast<std::size_t>(n);
        file->bufferReachesEnd = static_cast<std::size_t>(n) < asked;
        if (start + static_cast<std::uint64_t>(n) <= at) break;  // end of file
    }
    return static_cast<std::int32_t>(done);
}


// Every seek that kernelSeek's fast path does not serve; out of line for the
// same reason as readAnyway.
__attribute__((noinline)) std::int64_t seekAnyway(std::int64_t handle, std::int64_t offset, std::int32_t origin)
{
    if (shouldFail(KernelFnSeek)) return -1;
    OpenFile* file = fileOf(handle);
    if (file == nullptr) return -1;
    std::int64_t base;
    switch (origin) {
    case KernelSeekSet: base = 0; break;
    case KernelSeekCurrent: base = file->position; break;
    case KernelSeekEnd:
        if (!flushForRead(file)) return -1;
        base = osSize(file->os);
        if (base < 0) return -1;
        break;
    default: return -1;
    }
    std::int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    file->position = target;
    return target;
}

// Cuts the file at the close of a handle that wrote to the furthest byte that
// it or another open handle of the file wrote and that reached the OS. What
// the other handles collected was written before this close: it reaches the
// OS first, and the room they reserved goes with the cut. False when the cut
// fails.
bool cutAtClose(OpenFile* file)
{
    FileShare* share = file->share;
    for (;;) {
        if (share->users.load() > 1) {
            std::lock_guard<std::mutex> lock(g_filesMutex);
            flushOthersLocked(file, true);
            std::lock_guard<std::mutex> cut(share->osMutex);
            std::uint64_t end = file->reachedEnd;
            for (auto& slot : g_files) {
                const OpenFile* other = slot.load(std::memory_order_relaxed);
                if (other != nullptr && other->share == share) end = std::max(end, other->reachedEnd);
            }
            if (end == kEndUnknown) return true;  // bytes appended at an end no handle knows
            if (!osTruncate(file->os, end)) return false;
            share->generation.fetch_add(1);
            return true;
        }
        std::lock_guard<std::mutex> cut(share->osMutex);
        // A handle opened since takes the way above: its writes wait for this
        // cut meanwhile.
        if (share->users.load() > 1) continue;
        if (!osTruncate(file->os, file->reachedEnd)) return false;
        share->generation.fetch_add(1);
        return true;
    }
}

} // namespace

std::uint32_t openHandles() { return g_openHandles.load(); }

bool reservationOf(std::int64_t handle, std::uint64_t* start, std::uint64_t* end)
{
    OpenFile* file = fileOf(handle);
    if (file == nullptr) return false;
    std::lock_guard<imgkernel::ShortLock> own(file->pendingMutex);
    if (file->reservedEnd == file->reservedStart) return false;
    if (start != nullptr) *start = file->reservedStart;
    if (end != nullptr) *end = file->reservedEnd;
    return true;
}

} // namespace imgkernel

using imgkernel::OpenFile;

extern "C" {

int64_t kernelOpen(const char16_t* fileName, int32_t flags, int32_t permission)
{
    if (imgkernel::shouldFail(KernelFnOpen)) return -1;
    imgkernel::OsFileId id;
    std::uint64_t expectedLength = 0;
    const imgkernel::OsHandle os = imgkernel::openBoundOrNamed(fileName, flags, permission, &id, &expectedLength);
    if (os == imgkernel::kNoOsHandle) return -1;
    void* memory = imgkernel::allocateOwn(sizeof(OpenFile));
    if (memory == nullptr) {
        imgkernel::osClose(os);
        return -1;
    }
    auto* file = new (memory) OpenFile;
    file->os = os;
    // Appended bytes land at the file's end, wherever the position stands:
    // they are neither collected nor a reason to cut the file at close.
    file->append = (flags & KernelOpenAppend) != 0;
    file->writeThrough = file->append;
    file->reserveUpTo = expectedLength;
    std::lock_guard<std::mutex> lock(imgkernel::g_filesMutex);
    for (std::size_t slot = 0; slot < imgkernel::kMaxFiles; ++slot) {
        if (imgkernel::g_files[slot].load(std::memory_order_relaxed) != nullptr) continue;
        file->share = imgkernel::shareOf(id);
        if (file->share == nullptr) break;
        if ((flags & KernelOpenTruncate) != 0) imgkernel::noteEmptied(file->share);
        file->seenGeneration = file->share->generation.load(std::memory_order_acquire);
        imgkernel::g_files[slot].store(file, std::memory_order_release);
        imgkernel::g_openHandles.fetch_add(1);
        return static_cast<std::int64_t>(imgkernel::kHandleBase + slot);
    }
    imgkernel::osClose(os);
    imgkernel::destroy(file);
    return -1;
}

void kernelClose(int64_t handle)
{
    imgkernel::shouldFail(KernelFnClose);
    OpenFile* file;
    {
        std::lock_guard<std::mutex> lock(imgkernel::g_filesMutex);
        std::atomic<OpenFile*>* slot = imgkernel::slotOf(handle);
        file = slot == nullptr ? nullptr : slot->load(std::memory_order_acquire);
        if (file == nullptr) return;
        slot->store(nullptr, std::memory_order_release);
        imgkernel::g_openHandles.fetch_sub(1);
    }
    bool lost;
    {
        std::lock_guard<imgkernel::ShortLock> own(file->pendingMutex);
        lost = !imgkernel::flushPending(file);
    }
    if (file->wrote && !file->append && !imgkernel::cutAtClose(file)) lost = true;
    if (lost) ++imgkernel::t_lateFailures;
    imgkernel::osClose(file->os);
    {
        std::lock_guard<std::mutex> lock(imgkernel::g_filesMutex);
        imgkernel::releaseShare(file->share);
    }
    imgkernel::destroy(file);
}

int32_t kernelRead(int64_t handle, void* buffer, uint32_t count)
{
    // The usual read of a line reader: no test is counting, nothing is
    // collected on the file, nothing changed it at the OS since the refill,
    // and the bytes lie wholly inside the read-ahead. Anything else takes
    // the general path (readAnyway), which checks all of it again.
    if (!imgkernel::g_counting.load(std::memory_order_relaxed)) {
        OpenFile* file = imgkernel::fileOf(handle);
        if (file != nullptr && buffer != nullptr && imgkernel::readsInsideReadAhead(file, count)) {
            const std::size_t offset = static_cast<std::size_t>(static_cast<std::uint64_t>(file->position) -
                                                                file->bufferStart);
            std::memcpy(buffer, file->bufferBytes + offset, count);
            file->position += static_cast<std::int64_t>(count);
            return static_cast<int32_t>(count);
        }
    }
    return imgkernel::readAnyway(handle, buffer, count);
}

int64_t kernelSeek(int64_t handle, int64_t offset, int32_t origin)
{
    // A line reader's two calls per line, a position query and a seek to a
    // known offset, only move the position kept here.
    if (!imgkernel::g_counting.load(std::memory_order_relaxed)) {
        if (OpenFile* file = imgkernel::fileOf(handle)) {
            if (origin == KernelSeekSet && offset >= 0) {
                file->position = offset;
                return offset;
            }
            if (origin == KernelSeekCurrent && offset == 0) return file->position;
        }
    }
    return imgkernel::seekAnyway(handle, offset, origin);
}

int32_t kernelWrite(int64_t handle, const void* buffer, uint32_t count)
{
    imgkernel::logWrite(count);
    std::uint64_t call;
    if (imgkernel::shouldFail(KernelFnWrite, &call)) {
        // A failed write leaves in the file what was written before it.
        if (OpenFile* failed = imgkernel::fileOf(handle)) {
            std::lock_guard<imgkernel::ShortLock> own(failed->pendingMutex);
            imgkernel::flushPending(failed);
        }
        return 0;
    }
    std::uint32_t keep = 0;
    const bool cut = imgkernel::writeIsCut(call, &keep);
    if (cut) count = std::min(count, keep);
    OpenFile* file = imgkernel::fileOf(handle);
    if (file == nullptr || (buffer == nullptr && count != 0)) return -1;
    if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
    const std::uint64_t at = static_cast<std::uint64_t>(file->position);
    if (count != 0) imgkernel::flushOthersForWrite(file);
    std::lock_guard<imgkernel::ShortLock> own(file->pendingMutex);
    if (!cut && count != 0) {
        const int collected = imgkernel::collect(file, buffer, count, at);
        if (collected < 0) return -1;
        if (collected > 0) return static_cast<int32_t>(count);
    }
    if (!imgkernel::flushPending(file)) return -1;
    if (count == 0) return 0;
    const std::int64_t n = imgkernel::writeToOs(file, buffer, count, at);
    if (n < 0) return -1;
    if (n > 0) imgkernel::noteWritten(file, at, static_cast<std::uint64_t>(n));
    return static_cast<int32_t>(n);
}

uint32_t kernelLateWriteFailures(void)
{
    const std::uint32_t failures = imgkernel::t_lateFailures;
    imgkernel::t_lateFailures = 0;
    return failures;
}

} // extern "C"
