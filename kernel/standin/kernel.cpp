// The stand-in imaging kernel: real file I/O over the operating system, real
// allocation bookkeeping, and fault injection for tests (kernel_test.h).
//
// Files. A handle is a 64-bit value naming a slot of the open-file table.
// Reads are served from a read-ahead buffer of the handle's own, and position
// queries and seeks move a position kept here, so a line-by-line reader costs
// no system call per line; every read still returns exactly the file's bytes
// at the handle's position.
//
// Writes. Consecutive small writes are collected in a write-behind buffer of
// the handle's own and reach the OS in one piece when the buffer is full,
// when a write does not continue the collected bytes, before a read or a
// seek from the end through any handle, and at close; so a writer of 1 KiB
// pieces costs a system call per 256 KiB, not per piece, and every handle
// reads what any handle wrote. A full disk is still reported by the very
// write that meets it: bytes are collected only where the OS has reserved
// room for them (fallocate, a step ahead of the writes); where it cannot
// (another OS, a file system without reservations, no room left), every
// write goes to the OS at once, as a write that fails or is cut short by a
// test fault also does, after the collected bytes.
//
// Saved files. A handle that wrote anything cuts its file, when it is closed,
// to the end of the furthest byte it wrote. A save over a longer file thus
// leaves exactly the text written from offset 0; a handle that only reads
// never changes the file, and neither does one opened to append (0x8).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "../kernel.h"
#include "kernel_test.h"
#include "os_file.h"

namespace {

// ---------------------------------------------------------------- faults --

struct Fault {
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> failAt{0};  // 0: disarmed
    std::atomic<bool> every{false};
};

Fault g_faults[KernelFnCount];
Fault g_readEof;       // counted on kernelRead
Fault g_shortWrite;    // counted on kernelWrite
std::atomic<std::uint32_t> g_shortWriteCount{0};
std::atomic<std::uint64_t> g_faultsInjected{0};

// The byte counts given to the most recent kernelWrite calls, for tests.
constexpr std::uint32_t kWriteLogSize = 64;
std::atomic<std::uint32_t> g_writeLog[kWriteLogSize];
std::atomic<std::uint64_t> g_writeLogCalls{0};

bool hitsArmed(Fault& fault, std::uint64_t call, std::uint64_t at)
{
    if (call < at) return false;
    if (call != at && !fault.every.load(std::memory_order_relaxed)) return false;
    g_faultsInjected.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Whether the call numbered `call` must fail; a disarmed fault (the usual
// case) costs one load.
inline bool hits(Fault& fault, std::uint64_t call)
{
    std::uint64_t at = fault.failAt.load(std::memory_order_relaxed);
    return at != 0 && hitsArmed(fault, call, at);
}

// Counts the call; true when it must fail.
bool shouldFail(KernelFunction fn)
{
    std::uint64_t call = g_faults[fn].calls.fetch_add(1, std::memory_order_relaxed) + 1;
    return hits(g_faults[fn], call);
}

void arm(Fault& fault, KernelFunction countedOn, std::uint64_t nth, bool every)
{
    if (nth == 0) {
        fault.failAt.store(0);
        return;
    }
    fault.every.store(every);
    fault.failAt.store(g_faults[countedOn].calls.load() + nth);
}

// ----------------------------------------------------------- allocation --

struct BlockInfo {
    std::uint64_t size;
    std::int32_t line;
    std::u16string sourceFile;
};

std::mutex g_blocksMutex;
std::unordered_map<void*, BlockInfo>& liveBlocks()
{
    static auto* blocks = new std::unordered_map<void*, BlockInfo>();  // outlives every static
    return *blocks;
}
std::uint64_t g_liveBytes = 0;

// No request above this is tried: it would not fit in any machine's memory.
constexpr std::uint64_t kLargestBlock = std::uint64_t{1} << 40;

// ---------------------------------------------------------------- files --

constexpr std::size_t kReadAhead = 256 * 1024;
constexpr std::int64_t kHandleBase = std::int64_t{0x5A} << 32;  // needs all 64 bits
constexpr std::size_t kMaxFiles = 4096;

struct OpenFile {
    standin::OsHandle os = standin::kNoOsHandle;
    std::int64_t position = 0;
    bool wrote = false;
    std::uint64_t writtenEnd = 0;
    // Read-ahead: bytes [bufferStart, bufferStart + bufferLength) of the file.
    unsigned char* buffer = nullptr;
    std::uint64_t bufferStart = 0;
    std::size_t bufferLength = 0;
    // Write-behind: bytes [pendingStart, pendingStart + pendingLength) of the
    // file, written and not yet handed to the OS, which has reserved room for
    // them ([reservedStart, reservedEnd) is the latest reservation). The
    // owner's calls and flushForReadSlow (another handle's read) share them
    // under pendingMutex; hasPending lets a read skip the lock when nothing
    // waits.
    std::mutex pendingMutex;
    std::atomic<bool> hasPending{false};
    unsigned char* pending = nullptr;
    std::uint64_t pendingStart = 0;
    std::size_t pendingLength = 0;
    std::uint64_t reservedStart = 0;
    std::uint64_t reservedEnd = 0;
    bool writeThrough = false;  // no room could be reserved: every write goes to the OS
    bool append = false;        // opened with 0x8: the OS puts every write at the end
    bool lostBytes = false;     // collected bytes did not reach the OS: later writes fail
};

constexpr std::size_t kWriteBehind = 256 * 1024;
constexpr std::uint64_t kReserveAhead = 1024 * 1024;

std::atomic<OpenFile*> g_files[kMaxFiles];
std::mutex g_filesMutex;
std::atomic<std::uint32_t> g_openHandles{0};
std::atomic<std::uint32_t> g_pendingFiles{0};  // handles holding collected bytes

OpenFile* fileOf(std::int64_t handle)
{
    std::int64_t slot = handle - kHandleBase;
    if (slot < 0 || static_cast<std::uint64_t>(slot) >= kMaxFiles) return nullptr;
    return g_files[slot].load(std::memory_order_acquire);
}

// Asks the OS to reserve room for bytes [from, to) of the file without
// changing its size; the cut at close releases what was not written.
bool reserveRoom(OpenFile* file, std::uint64_t from, std::uint64_t to)
{
    if (!standin::osReserve(file->os, from, to - from)) return false;
    file->reservedStart = from;
    file->reservedEnd = to;
    return true;
}

// Hands the collected bytes to the OS; false if it took fewer (the bytes are
// dropped either way). The caller holds the file's pendingMutex or is its
// last user.
bool flushPending(OpenFile* file)
{
    if (file->pendingLength == 0) return !file->lostBytes;
    std::int64_t n = standin::osWriteAt(file->os, file->pending, file->pendingLength, file->pendingStart);
    if (n != static_cast<std::int64_t>(file->pendingLength)) file->lostBytes = true;
    file->pendingLength = 0;
    file->hasPending.store(false, std::memory_order_relaxed);
    g_pendingFiles.fetch_sub(1, std::memory_order_relaxed);
    return !file->lostBytes;
}

// Before a read or a seek from the end: what this handle collected reaches
// the OS, and so does what every other handle collected, so that a handle
// reads what another one wrote before (on the same file or not).
bool flushForReadSlow(OpenFile* file)
{
    if (file->hasPending.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> own(file->pendingMutex);
        if (!flushPending(file)) return false;
    }
    if (g_pendingFiles.load(std::memory_order_relaxed) == 0) return true;
    std::lock_guard<std::mutex> lock(g_filesMutex);  // no handle closes meanwhile
    for (auto& slot : g_files) {
        OpenFile* other = slot.load(std::memory_order_acquire);
        if (other == nullptr || other == file || !other->hasPending.load(std::memory_order_relaxed)) continue;
        std::lock_guard<std::mutex> theirs(other->pendingMutex);
        flushPending(other);  // a failure is reported by the owner's next write
    }
    return true;
}

inline bool flushForRead(OpenFile* file)
{
    if (!file->hasPending.load(std::memory_order_relaxed) && g_pendingFiles.load(std::memory_order_relaxed) == 0)
        return true;  // nothing collected anywhere: the usual case of a reader
    return flushForReadSlow(file);
}

// Bookkeeping of n bytes written at `at`, handed to the OS or collected.
void noteWritten(OpenFile* file, std::uint64_t at, std::uint64_t n)
{
    file->wrote = true;
    file->writtenEnd = std::max(file->writtenEnd, at + n);
    file->position += static_cast<std::int64_t>(n);
    // The read-ahead may hold the bytes just replaced.
    if (at < file->bufferStart + file->bufferLength && at + n > file->bufferStart) file->bufferLength = 0;
}

// Collects `count` bytes written at `at` when they continue the collected
// ones (or start a new collection) inside reserved room. -1: the collected
// bytes could not be handed to the OS; 0: not collected, write through.
// The caller holds the file's pendingMutex.
int collect(OpenFile* file, const void* buffer, std::size_t count, std::uint64_t at)
{
    if (file->writeThrough || count >= kWriteBehind) return 0;
    const bool continues = file->pendingLength != 0 && at == file->pendingStart + file->pendingLength &&
                           file->pendingLength + count <= kWriteBehind;
    if (!continues && !flushPending(file)) return -1;
    if ((at < file->reservedStart || at + count > file->reservedEnd) &&
        !reserveRoom(file, at, at + count + kReserveAhead)) {
        file->writeThrough = true;
        return 0;
    }
    if (file->pending == nullptr) {
        file->pending = static_cast<unsigned char*>(std::malloc(kWriteBehind));
        if (file->pending == nullptr) return 0;
    }
    if (file->pendingLength == 0) {
        file->pendingStart = at;
        file->hasPending.store(true, std::memory_order_relaxed);
        g_pendingFiles.fetch_add(1, std::memory_order_relaxed);
    }
    std::memcpy(file->pending + file->pendingLength, buffer, count);
    file->pendingLength += count;
    noteWritten(file, at, count);
    return 1;
}

// ------------------------------------------------------------- palette --

std::mutex g_paletteMutex;
const BitmapDescriptor* g_paletteBitmap = nullptr;
std::uint32_t g_paletteEntries[256];
std::uint32_t g_paletteCount = 0;

} // namespace

extern "C" {

// ------------------------------------------------------------- memory --

void* kernelAlloc(uint32_t count, uint32_t size, int32_t line, const char16_t* sourceFile)
{
    if (shouldFail(KernelFnAlloc)) return nullptr;
    std::uint64_t bytes = std::uint64_t{count} * size;
    if (bytes > kLargestBlock) return nullptr;
    void* block = std::malloc(bytes == 0 ? 1 : static_cast<std::size_t>(bytes));
    if (block == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    liveBlocks()[block] = BlockInfo{bytes, line, sourceFile ? std::u16string(sourceFile) : u""};
    g_liveBytes += bytes;
    return block;
}

void kernelFree(void* block, int32_t, const char16_t*)
{
    shouldFail(KernelFnFree);
    if (block == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(g_blocksMutex);
        auto it = liveBlocks().find(block);
        if (it == liveBlocks().end()) {
            std::fprintf(stderr, "imgkernel: kernelFree of a block it never allocated\n");
            std::abort();
        }
        g_liveBytes -= it->second.size;
        liveBlocks().erase(it);
    }
    std::free(block);
}

void kernelMemCopy(void* dest, const void* src, uint64_t count)
{
    shouldFail(KernelFnMemCopy);
    if (count != 0) std::memcpy(dest, src, static_cast<std::size_t>(count));
}

void kernelMemSet(void* dest, int32_t value, uint64_t count)
{
    shouldFail(KernelFnMemSet);
    if (count != 0) std::memset(dest, value, static_cast<std::size_t>(count));
}

// -------------------------------------------------------------- files --

int64_t kernelOpen(const char16_t* fileName, int32_t flags, int32_t permission)
{
    if (shouldFail(KernelFnOpen)) return -1;
    standin::OsHandle os = standin::osOpen(fileName, flags, permission);
    if (os == standin::kNoOsHandle) return -1;
    auto* file = new OpenFile;
    file->os = os;
    // Appended bytes land at the file's end, wherever the position stands:
    // they are neither collected nor a reason to cut the file at close.
    file->append = (flags & 0x8) != 0;
    file->writeThrough = file->append;
    std::lock_guard<std::mutex> lock(g_filesMutex);
    for (std::size_t slot = 0; slot < kMaxFiles; ++slot) {
        if (g_files[slot].load(std::memory_order_relaxed) == nullptr) {
            g_files[slot].store(file, std::memory_order_release);
            g_openHandles.fetch_add(1);
            return kHandleBase + static_cast<std::int64_t>(slot);
        }
    }
    standin::osClose(os);
    delete file;
    return -1;
}

void kernelClose(int64_t handle)
{
    shouldFail(KernelFnClose);
    OpenFile* file;
    {
        std::lock_guard<std::mutex> lock(g_filesMutex);
        file = fileOf(handle);
        if (file == nullptr) return;
        g_files[handle - kHandleBase].store(nullptr, std::memory_order_release);
        g_openHandles.fetch_sub(1);
    }
    // The room reserved for the collected bytes makes a failure here as
    // unlikely as one of the OS's own write-back.
    {
        std::lock_guard<std::mutex> own(file->pendingMutex);
        flushPending(file);
    }
    if (file->wrote && !file->append) standin::osTruncate(file->os, file->writtenEnd);
    standin::osClose(file->os);
    std::free(file->buffer);
    std::free(file->pending);
    delete file;
}

int32_t kernelRead(int64_t handle, void* buffer, uint32_t count)
{
    if (shouldFail(KernelFnRead)) return -1;
    std::uint64_t call = g_faults[KernelFnRead].calls.load(std::memory_order_relaxed);
    if (hits(g_readEof, call)) return 0;
    OpenFile* file = fileOf(handle);
    if (file == nullptr || buffer == nullptr) return -1;
    if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;  // the count returned is signed 32-bit
    if (!flushForRead(file)) return -1;  // reads see every byte written

    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        std::uint64_t at = static_cast<std::uint64_t>(file->position);
        if (at >= file->bufferStart && at < file->bufferStart + file->bufferLength) {
            std::size_t offset = static_cast<std::size_t>(at - file->bufferStart);
            std::size_t n = std::min<std::size_t>(count - done, file->bufferLength - offset);
            std::memcpy(out + done, file->buffer + offset, n);
            done += n;
            file->position += static_cast<std::int64_t>(n);
            continue;
        }
        std::size_t want = count - done;
        if (want >= kReadAhead) {  // large reads go straight to the caller
            std::int64_t n = standin::osReadAt(file->os, out + done, want, at);
            if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
            done += static_cast<std::size_t>(n);
            file->position += n;
            break;
        }
        if (file->buffer == nullptr) {
            file->buffer = static_cast<unsigned char*>(std::malloc(kReadAhead));
            if (file->buffer == nullptr) return -1;
        }
        std::int64_t n = standin::osReadAt(file->os, file->buffer, kReadAhead, at);
        if (n < 0) {
            file->bufferLength = 0;
            return done > 0 ? static_cast<int32_t>(done) : -1;
        }
        file->bufferStart = at;
        file->bufferLength = static_cast<std::size_t>(n);
        if (n == 0) break;  // end of file
    }
    return static_cast<int32_t>(done);
}

int64_t kernelSeek(int64_t handle, int64_t offset, int32_t origin)
{
    if (shouldFail(KernelFnSeek)) return -1;
    OpenFile* file = fileOf(handle);
    if (file == nullptr) return -1;
    std::int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = file->position; break;
    case 2:
        if (!flushForRead(file)) return -1;
        base = standin::osSize(file->os);
        if (base < 0) return -1;
        break;
    default: return -1;
    }
    std::int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    file->position = target;
    return target;
}

int32_t kernelWrite(int64_t handle, const void* buffer, uint32_t count)
{
    const std::uint64_t logged = g_writeLogCalls.fetch_add(1, std::memory_order_relaxed);
    g_writeLog[logged % kWriteLogSize].store(count, std::memory_order_relaxed);
    if (shouldFail(KernelFnWrite)) {
        // A failed write leaves in the file what was written before it.
        if (OpenFile* failed = fileOf(handle)) {
            std::lock_guard<std::mutex> own(failed->pendingMutex);
            flushPending(failed);
        }
        return 0;
    }
    std::uint64_t call = g_faults[KernelFnWrite].calls.load(std::memory_order_relaxed);
    bool cut = false;
    if (hits(g_shortWrite, call)) {
        count = std::min(count, g_shortWriteCount.load());
        cut = true;
    }
    OpenFile* file = fileOf(handle);
    if (file == nullptr || (buffer == nullptr && count != 0)) return -1;
    if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
    std::uint64_t at = static_cast<std::uint64_t>(file->position);
    std::lock_guard<std::mutex> own(file->pendingMutex);
    if (!cut && count != 0) {
        int collected = collect(file, buffer, count, at);
        if (collected < 0) return -1;
        if (collected > 0) return static_cast<int32_t>(count);
    }
    if (!flushPending(file)) return -1;
    if (count == 0) return 0;
    std::int64_t n = standin::osWriteAt(file->os, buffer, count, at);
    if (n < 0) return -1;
    if (n > 0) noteWritten(file, at, static_cast<std::uint64_t>(n));
    return static_cast<int32_t>(n);
}

// ------------------------------------------------------------ palette --

void kernelSetPalette(BitmapDescriptor* bitmap, const uint32_t* entries, uint32_t count)
{
    shouldFail(KernelFnSetPalette);
    std::lock_guard<std::mutex> lock(g_paletteMutex);
    g_paletteBitmap = bitmap;
    g_paletteCount = std::min<std::uint32_t>(count, 256);
    if (entries != nullptr) std::memcpy(g_paletteEntries, entries, g_paletteCount * sizeof(uint32_t));
    else g_paletteCount = 0;
}

// ------------------------------------------------------- test controls --

void kernelTestFailCall(int32_t fn, uint64_t nth, int32_t everyCall)
{
    if (fn < 0 || fn >= KernelFnCount) return;
    auto function = static_cast<KernelFunction>(fn);
    arm(g_faults[function], function, nth, everyCall != 0);
}

void kernelTestEndOfFileAt(uint64_t nth) { arm(g_readEof, KernelFnRead, nth, false); }

void kernelTestShortWriteAt(uint64_t nth, uint32_t written)
{
    g_shortWriteCount.store(written);
    arm(g_shortWrite, KernelFnWrite, nth, false);
}

void kernelTestReset(void)
{
    for (Fault& fault : g_faults) {
        fault.failAt.store(0);
        fault.calls.store(0);
    }
    g_readEof.failAt.store(0);
    g_shortWrite.failAt.store(0);
    g_faultsInjected.store(0);
    g_writeLogCalls.store(0);
    std::lock_guard<std::mutex> lock(g_paletteMutex);
    g_paletteBitmap = nullptr;
    g_paletteCount = 0;
}

uint64_t kernelTestCallCount(int32_t fn)
{
    if (fn < 0 || fn >= KernelFnCount) return 0;
    return g_faults[fn].calls.load();
}

uint64_t kernelTestFaultsInjected(void) { return g_faultsInjected.load(); }

uint64_t kernelTestWriteLog(uint32_t* out, uint32_t capacity)
{
    const std::uint64_t calls = g_writeLogCalls.load();
    const std::uint64_t kept = std::min<std::uint64_t>({calls, kWriteLogSize, capacity});
    for (std::uint64_t i = 0; i < kept && out != nullptr; ++i)
        out[i] = g_writeLog[(calls - kept + i) % kWriteLogSize].load(std::memory_order_relaxed);
    return calls;
}

uint64_t kernelTestLiveBlocks(void)
{
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    return liveBlocks().size();
}

uint64_t kernelTestLiveBytes(void)
{
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    return g_liveBytes;
}

size_t kernelTestDescribeLiveBlocks(char* out, size_t capacity)
{
    std::string report;
    {
        std::lock_guard<std::mutex> lock(g_blocksMutex);
        for (const auto& entry : liveBlocks()) {
            for (char16_t c : entry.second.sourceFile) report += c < 0x80 ? static_cast<char>(c) : '?';
            report += ':' + std::to_string(entry.second.line) + ' ' + std::to_string(entry.second.size) +
                      " bytes\n";
        }
    }
    if (out != nullptr && capacity > 0) {
        std::size_t n = std::min(capacity - 1, report.size());
        std::memcpy(out, report.data(), n);
        out[n] = '\0';
    }
    return report.size();
}

uint32_t kernelTestOpenHandles(void) { return g_openHandles.load(); }

uint32_t kernelTestLastPalette(const BitmapDescriptor** bitmap, uint32_t* out, uint32_t capacity)
{
    std::lock_guard<std::mutex> lock(g_paletteMutex);
    if (bitmap != nullptr) *bitmap = g_paletteBitmap;
    if (out != nullptr) std::memcpy(out, g_paletteEntries, std::min(capacity, g_paletteCount) * sizeof(uint32_t));
    return g_paletteCount;
}

} // extern "C"
