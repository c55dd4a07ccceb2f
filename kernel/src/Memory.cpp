// SPDX-License-Identifier: MIT
// The kernel's blocks. Each block carries its bookkeeping in a header in
// front of it, and guard bytes on both sides:
//
//   [ header: links, size, line, source folder | front guard ][ block ][ back guard ]
//
// Live blocks form lists, so that tests can see what is still allocated and
// where it came from. The lists are sharded: each thread takes a shard of its
// own at its first allocation (round robin), so that threads allocating at
// once share no lock and no counter; a block is freed in the shard it came
// from, whichever thread frees it. The guards are checked when the block is freed and
// whenever a test asks (kernelTestDamagedBlocks, which the test fixture calls
// at the end of every test): a row writer that writes one byte too many is
// caught in every build, not only under a sanitizer.
#include "Memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define IMGKERNEL_POISON_SPARES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMGKERNEL_POISON_SPARES 1
#endif
#endif
#if defined(IMGKERNEL_POISON_SPARES)
#include <sanitizer/asan_interface.h>
#endif

#include "imgkernel/kernel.h"
#include "Faults.h"
#include "OsMemory.h"
#include "ShortLock.h"

namespace imgkernel {

namespace {

constexpr std::size_t kGuardBytes = 16;
constexpr unsigned char kFrontGuard = 0xF5;
constexpr unsigned char kBackGuard = 0xB5;
constexpr std::size_t kSourceUnits = 23;  // of the bookkeeping name kept; longer ones are cut

// No request above this is tried: it would not fit in any machine's memory.
constexpr std::uint64_t kLargestBlock = std::uint64_t{1} << 40;

struct alignas(16) BlockHeader {
    BlockHeader* previous;
    BlockHeader* next;
    std::uint64_t size;
    std::int32_t line;
    char16_t source[kSourceUnits + 1];
    std::uint32_t shard;
    unsigned char frontGuard[kGuardBytes];
};
static_assert(sizeof(BlockHeader) % 16 == 0, "blocks keep the alignment malloc gives");
static_assert(offsetof(BlockHeader, frontGuard) + kGuardBytes == sizeof(BlockHeader),
              "the front guard touches the block");

constexpr std::uint32_t kShards = 64;
constexpr std::uint32_t kNoShard = 0xFFFFFFFFu;

// A shard's lock is held for a few pointer updates (a whole walk of the
// list only when a test asks for a report), and is almost never contended:
// each thread has a shard of its own.
struct alignas(64) Shard {
    ShortLock mutex;
    BlockHeader* first = nullptr;  // under mutex, as are the counts
    std::uint64_t blocks = 0;
    std::uint64_t bytes = 0;
    // The last freed block of at most kSpareBlockBytes, not live; taken
    // and put back by exchange, outside the mutex.
    std::atomic<BlockHeader*> spare{nullptr};
};

Shard g_shards[kShards];
std::atomic<std::uint32_t> g_nextShard{0};
thread_local std::uint32_t t_shard = kNoShard;

std::uint32_t ownShard()
{
    if (t_shard == kNoShard) t_shard = g_nextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
    return t_shard;
}

std::mutex g_damageMutex;
char g_damageReport[4096];  // what kernelFree found damaged, cut to its size
std::size_t g_damageReportLength = 0;
std::uint64_t g_damagedAtFree = 0;

std::atomic<std::uint64_t> g_ownAllocations{0};
std::atomic<std::uint64_t> g_ownFailAt{0};

unsigned char* blockOf(BlockHeader* header) { return reinterpret_cast<unsigned char*>(header + 1); }
BlockHeader* headerOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

std::size_t wholeBytes(std::uint64_t bytes) { return static_cast<std::size_t>(sizeof(BlockHeader) + bytes + kGuardBytes); }

// Under AddressSanitizer a kept block is poisoned, so that a use after its
// free is still caught while it waits for its next allocation.
void hideSpare(BlockHeader* header)
{
#if defined(IMGKERNEL_POISON_SPARES)
    ASAN_POISON_MEMORY_REGION(header, wholeBytes(header->size));
#else
    (void)header;
#endif
}

void showSpare(BlockHeader* header)
{
#if defined(IMGKERNEL_POISON_SPARES)
    ASAN_UNPOISON_MEMORY_REGION(header, sizeof(BlockHeader));
    ASAN_UNPOISON_MEMORY_REGION(header, wholeBytes(header->size));
#else
    (void)header;
#endif
}

void freeSpare(BlockHeader* header)
{
    if (header == nullptr) return;
    showSpare(header);
    std::free(header);
}

// A block of `bytes` from the shard's spare, or from the system allocator.
BlockHeader* takeBlock(Shard& shard, std::uint64_t bytes)
{
    if (bytes <= kSpareBlockBytes) {
        BlockHeader* spare = shard.spare.exchange(nullptr, std::memory_order_acquire);
        if (spare != nullptr) {
            showSpare(spare);
            if (spare->size == bytes) return spare;
            hideSpare(spare);
            BlockHeader* empty = nullptr;
            if (!shard.spare.compare_exchange_strong(empty, spare, std::memory_order_acq_rel)) freeSpare(spare);
        }
    }
    return static_cast<BlockHeader*>(std::malloc(wholeBytes(bytes)));
}

// Gives a block no longer live back: kept as the shard's spare when small.
void giveBlockBack(Shard& shard, BlockHeader* header)
{
    if (header->size > kSpareBlockBytes) {
        std::free(header);
        return;
    }
    hideSpare(header);
    freeSpare(shard.spare.exchange(header, std::memory_order_acq_rel));
}

// Text built into a caller's buffer without allocating (nothing here may
// throw): cut to the capacity, the full length counted.
struct Report {
    char* out;
    std::size_t capacity;
    std::size_t length = 0;

    void add(const char* text)
    {
        for (; *text != 0; ++text, ++length)
            if (out != nullptr && length + 1 < capacity) out[length] = *text;
        if (out != nullptr && capacity > 0) out[std::min(length, capacity - 1)] = '\0';
    }

    // "Common/Tools:123 16 bytes", then the damage when there is one.
    void addBlock(const BlockHeader* header, const char* damage)
    {
        char source[kSourceUnits + 1];
        std::size_t i = 0;
        for (; i + 1 < sizeof source && header->source[i] != 0; ++i)
            source[i] = header->source[i] < 0x80 ? static_cast<char>(header->source[i]) : '?';
        source[i] = '\0';
        char line[128];
        std::snprintf(line, sizeof line, "%s:%ld %llu bytes%s%s\n", source, static_cast<long>(header->line),
                      static_cast<unsigned long long>(header->size), *damage != 0 ? ": " : "", damage);
        add(line);
    }
};

// A guard as it must stand, whole.
constexpr std::array<unsigned char, kGuardBytes> makeGuard(unsigned char value)
{
    std::array<unsigned char, kGuardBytes> guard{};
    for (auto& byte : guard) byte = value;
    return guard;
}
constexpr std::array<unsigned char, kGuardBytes> kFrontGuardBytes = makeGuard(kFrontGuard);
constexpr std::array<unsigned char, kGuardBytes> kBackGuardBytes = makeGuard(kBackGuard);
const unsigned char* const kFrontGuards = kFrontGuardBytes.data();
const unsigned char* const kBackGuards = kBackGuardBytes.data();

// "" when both guards hold; otherwise which side was overwritten.
const char* damageOf(BlockHeader* header)
{
    const unsigned char* back = blockOf(header) + header->size;
    const bool front = std::memcmp(header->frontGuard, kFrontGuards, kGuardBytes) != 0;
    const bool behind = std::memcmp(back, kBackGuards, kGuardBytes) != 0;
    if (front && behind) return "written before its start and past its end";
    if (front) return "written before its start";
    if (behind) return "written past its end";
    return "";
}

[[noreturn]] void neverAllocated()
{
    std::fprintf(stderr, "imgkernel: kernelFree of a block it never allocated\n");
    std::abort();
}

void recordDamage(const BlockHeader* header, const char* damage)
{
    std::lock_guard<std::mutex> lock(g_damageMutex);
    char* free = g_damageReport + g_damageReportLength;
    Report line{free, sizeof g_damageReport - g_damageReportLength};
    line.addBlock(header, damage);
    g_damageReportLength += std::strlen(free);
    std::fprintf(stderr, "imgkernel: damaged block %s", free);
    ++g_damagedAtFree;
}

} // namespace

namespace {

// Whether the own allocation being made must fail (kernelTestFailOwnAlloc).
bool ownAllocationFails()
{
    if (!g_counting.load(std::memory_order_relaxed)) return false;
    const std::uint64_t at = g_ownFailAt.load();
    if (at == 0 || g_ownAllocations.fetch_add(1) + 1 != at) return false;
    noteFaultInjected();
    return true;
}

std::atomic<std::uint64_t> g_spareBuffers{0};  // kept by all threads
std::atomic<std::uint64_t> g_ownLive{0};       // own structures and handle buffers not yet released

void* counted(void* memory)
{
    if (memory != nullptr) g_ownLive.fetch_add(1, std::memory_order_relaxed);
    return memory;
}

void uncounted(void* memory)
{
    if (memory != nullptr) g_ownLive.fetch_sub(1, std::memory_order_relaxed);
}

void* newHandleBuffer()
{
    return counted(osAlignedAlloc(kHandleBufferBytes, kHandleBufferAlignment));
}

void deleteHandleBuffer(void* buffer)
{
    uncounted(buffer);
    osAlignedFree(buffer);
}

// The handle buffers a thread's closed handles released, for its next
// handles. Without them every file of a batch would take its buffers from
// the system allocator afresh, which hands memory of this size back to the
// OS at free: each file would fault its pages in again, and in a process of
// many threads every return of memory to the OS stalls the page faults of
// all of them.
//
// A thread's spares are made at its first kept buffer and released when it
// ends, by the system's thread-exit hook (osAtThreadEnd: a C++ thread_local
// with a destructor hangs the process's exit in a DLL of MinGW's). A buffer
// released after that (by a later exit hook) goes straight back. The main thread's spares last as long as
// the process.
struct SpareBuffers {
    void* buffers[kSparesPerThread];
    std::uint32_t count;
};

SpareBuffers g_threadEnded;                  // t_spares of a thread whose spares were released
thread_local SpareBuffers* t_spares = nullptr;  // null until the thread keeps a buffer

void releaseSpares(void* memory)
{
    auto* spares = static_cast<SpareBuffers*>(memory);
    if (spares == nullptr || spares == &g_threadEnded) return;
    for (std::uint32_t i = 0; i < spares->count; ++i) deleteHandleBuffer(spares->buffers[i]);
    g_spareBuffers.fetch_sub(spares->count, std::memory_order_relaxed);
    std::free(spares);
    t_spares = &g_threadEnded;
}

// Hooks the release of the thread's spares to its end; false when the
// system has no hook left.
bool hookThreadEnd(SpareBuffers* spares) { return osAtThreadEnd(releaseSpares, spares); }

// The calling thread's spares, made when `make` and not made yet; null when
// it has none (or can have none: it is ending, or no hook could be had).
SpareBuffers* threadSpares(bool make)
{
    SpareBuffers* spares = t_spares;
    if (spares == &g_threadEnded) return nullptr;
    if (spares != nullptr || !make) return spares;
    spares = static_cast<SpareBuffers*>(std::calloc(1, sizeof(SpareBuffers)));
    if (spares == nullptr) return nullptr;
    if (!hookThreadEnd(spares)) {
        std::free(spares);
        t_spares = &g_threadEnded;  // no hook would release them: keep none
        return nullptr;
    }
    t_spares = spares;
    return spares;
}

} // namespace

void* allocateOwn(std::size_t bytes)
{
    if (ownAllocationFails()) return nullptr;
    return counted(std::malloc(bytes));
}

void releaseOwn(void* block)
{
    uncounted(block);
    std::free(block);
}

void* allocateHandleBuffer()
{
    if (ownAllocationFails()) return nullptr;
    SpareBuffers* spares = threadSpares(false);
    if (spares == nullptr || spares->count == 0) return newHandleBuffer();
    g_spareBuffers.fetch_sub(1, std::memory_order_relaxed);
    return spares->buffers[--spares->count];
}

void releaseHandleBuffer(void* buffer)
{
    if (buffer == nullptr) return;
    SpareBuffers* spares = threadSpares(true);
    if (spares == nullptr || spares->count == kSparesPerThread) {
        deleteHandleBuffer(buffer);
        return;
    }
    spares->buffers[spares->count++] = buffer;
    g_spareBuffers.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t spareHandleBuffers() { return g_spareBuffers.load(); }
std::uint64_t ownBlocks() { return g_ownLive.load(); }

void armOwnAllocFailure(std::uint64_t nth)
{
    turnCountingOn();
    g_ownFailAt.store(nth == 0 ? 0 : g_ownAllocations.load() + nth);
}

namespace {

// The sum over the shards of one of their counts.
std::uint64_t sumOverShards(std::uint64_t Shard::*count)
{
    std::uint64_t sum = 0;
    for (Shard& shard : g_shards) {
        std::lock_guard<ShortLock> lock(shard.mutex);
        sum += shard.*count;
    }
    return sum;
}

} // namespace

std::uint64_t liveBlocks() { return sumOverShards(&Shard::blocks); }
std::uint64_t liveBytes() { return sumOverShards(&Shard::bytes); }

std::size_t describeLiveBlocks(char* out, std::size_t capacity)
{
    Report report{out, capacity};
    report.add("");
    for (Shard& shard : g_shards) {
        std::lock_guard<ShortLock> lock(shard.mutex);
        for (BlockHeader* h = shard.first; h != nullptr; h = h->next) report.addBlock(h, "");
    }
    return report.length;
}

std::uint64_t damagedBlocks(char* out, std::size_t capacity)
{
    Report report{out, capacity};
    std::uint64_t count;
    {
        std::lock_guard<std::mutex> lock(g_damageMutex);
        count = g_damagedAtFree;
        g_damageReport[g_damageReportLength] = '\0';
        report.add(g_damageReport);
    }
    for (Shard& shard : g_shards) {
        std::lock_guard<ShortLock> lock(shard.mutex);
        for (BlockHeader* h = shard.first; h != nullptr; h = h->next) {
            const char* damage = damageOf(h);
            if (*damage == 0) continue;
            ++count;
            report.addBlock(h, damage);
        }
    }
    return count;
}

void forgetDamagedBlocks()
{
    std::lock_guard<std::mutex> lock(g_damageMutex);
    g_damagedAtFree = 0;
    g_damageReportLength = 0;
}

} // namespace imgkernel

using imgkernel::BlockHeader;

extern "C" {

void* kernelAlloc(uint32_t count, uint32_t size, int32_t line, const char16_t* sourceFile)
{
    if (imgkernel::shouldFail(KernelFnAlloc)) return nullptr;
    const std::uint64_t bytes = std::uint64_t{count} * size;
    if (bytes > imgkernel::kLargestBlock) return nullptr;
    const std::uint32_t own = imgkernel::ownShard();
    imgkernel::Shard& shard = imgkernel::g_shards[own];
    BlockHeader* header = imgkernel::takeBlock(shard, bytes);
    if (header == nullptr) return nullptr;
    header->size = bytes;
    header->line = line;
    std::size_t units = 0;
    if (sourceFile != nullptr) {
        for (; units < imgkernel::kSourceUnits; ++units) {
            const char16_t unit = sourceFile[units];
            if (unit == 0) break;
            header->source[units] = unit;
        }
    }
    header->source[units] = 0;
    std::memset(header->frontGuard, imgkernel::kFrontGuard, imgkernel::kGuardBytes);
    std::memset(imgkernel::blockOf(header) + bytes, imgkernel::kBackGuard, imgkernel::kGuardBytes);
    header->previous = nullptr;
    header->shard = own;
    {
        std::lock_guard<imgkernel::ShortLock> lock(shard.mutex);
        header->next = shard.first;
        if (header->next != nullptr) header->next->previous = header;
        shard.first = header;
        ++shard.blocks;
        shard.bytes += bytes;
    }
    return imgkernel::blockOf(header);
}

void kernelFree(void* block, int32_t, const char16_t*)
{
    imgkernel::shouldFail(KernelFnFree);
    if (block == nullptr) return;
    BlockHeader* header = imgkernel::headerOf(block);
    const std::uint32_t index = header->shard;
    if (index >= imgkernel::kShards) imgkernel::neverAllocated();
    imgkernel::Shard& shard = imgkernel::g_shards[index];
    {
        std::lock_guard<imgkernel::ShortLock> lock(shard.mutex);
        BlockHeader* h = shard.first;
        while (h != nullptr && h != header) h = h->next;
        if (h == nullptr) imgkernel::neverAllocated();
        const char* damage = imgkernel::damageOf(header);
        if (*damage != 0) imgkernel::recordDamage(header, damage);
        if (header->previous != nullptr) header->previous->next = header->next;
        else shard.first = header->next;
        if (header->next != nullptr) header->next->previous = header->previous;
        --shard.blocks;
        shard.bytes -= header->size;
    }
    imgkernel::giveBlockBack(shard, header);
}

void kernelMemCopy(void* dest, const void* src, uint64_t count)
{
    imgkernel::shouldFail(KernelFnMemCopy);
    if (count != 0) std::memcpy(dest, src, static_cast<std::size_t>(count));
}

void kernelMemSet(void* dest, int32_t value, uint64_t count)
{
    imgkernel::shouldFail(KernelFnMemSet);
    if (count != 0) std::memset(dest, value, static_cast<std::size_t>(count));
}

} // extern "C"
