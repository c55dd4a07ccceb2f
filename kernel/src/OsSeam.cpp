// SPDX-License-Identifier: MIT
// The test seam of the OS layer: makes the nth OS read or write fail, fully
// or after part of its bytes, wherever in the kernel it happens. Tests reach
// the faults that only strike below the kernel's calls: a flush of collected
// bytes at close, or one forced by another handle's read, a refill of the
// read-ahead. Disarmed, a transfer costs one relaxed load.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "Faults.h"
#include "imgkernel/kernel_test.h"
#include "OsFile.h"

namespace imgkernel {

thread_local bool t_osWriteCollected = false;

namespace {

struct OsFault {
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> failAt{0};  // 0: disarmed
    std::atomic<std::int64_t> partial{-1};
};

OsFault g_os[KernelOsCallCount];

// The latest transfer a fault struck (kernelTestLastOsFault).
std::mutex g_struckMutex;
OsFaultStruck g_struck[KernelOsCallCount];

// Counts the transfer (while counting is on); true when the armed fault
// strikes it, with *partial the bytes it still moves (negative: none, an
// error). A transfer no larger than the bytes the fault lets through is not
// struck: it moves them all, and the fault waits for the next transfer with
// what is left (a disk with that much room).
bool strikes(int which, std::size_t count, std::int64_t* partial)
{
    if (!g_counting.load(std::memory_order_relaxed)) return false;
    OsFault& fault = g_os[which];
    const std::uint64_t call = fault.calls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (fault.failAt.load(std::memory_order_relaxed) != call) return false;
    const std::int64_t left = fault.partial.load();
    if (left >= 0 && static_cast<std::uint64_t>(left) >= count) {
        fault.partial.store(left - static_cast<std::int64_t>(count));
        fault.failAt.store(call + 1);
        return false;
    }
    fault.failAt.store(0);
    *partial = left;
    noteFaultInjected();
    return true;
}

void noteStruck(int which, std::uint64_t offset, std::size_t count, std::int64_t moved)
{
    std::lock_guard<std::mutex> lock(g_struckMutex);
    g_struck[which] = OsFaultStruck{true, offset, count, moved, t_osWriteCollected};
}

} // namespace

std::int64_t osReadAt(OsHandle file, void* buffer, std::size_t count, std::uint64_t offset)
{
    std::int64_t partial;
    if (strikes(KernelOsRead, count, &partial)) {
        noteStruck(KernelOsRead, offset, count, partial);
        if (partial < 0) return -1;
        count = static_cast<std::size_t>(partial);  // as if the file ended there
    }
    return systemReadAt(file, buffer, count, offset);
}

std::int64_t osWriteAt(OsHandle file, const void* buffer, std::size_t count, std::uint64_t offset)
{
    std::int64_t partial;
    if (strikes(KernelOsWrite, count, &partial)) {
        if (partial <= 0) {
            noteStruck(KernelOsWrite, offset, count, -1);
            return -1;
        }
        const std::int64_t n = systemWriteAt(file, buffer, static_cast<std::size_t>(partial), offset);
        noteStruck(KernelOsWrite, offset, count, n);
        return n < 0 ? -1 : n;  // then the disk is full
    }
    return systemWriteAt(file, buffer, count, offset);
}

void armOsFault(int which, std::uint64_t nth, std::int64_t partial)
{
    if (which < 0 || which >= KernelOsCallCount) return;
    turnCountingOn();
    OsFault& fault = g_os[which];
    fault.partial.store(partial);
    fault.failAt.store(nth == 0 ? 0 : fault.calls.load() + nth);
}

std::uint64_t osCalls(int which)
{
    if (which < 0 || which >= KernelOsCallCount) return 0;
    return g_os[which].calls.load();
}

void resetOsSeam()
{
    for (OsFault& fault : g_os) {
        fault.failAt.store(0);
        fault.calls.store(0);
    }
    std::lock_guard<std::mutex> lock(g_struckMutex);
    for (OsFaultStruck& struck : g_struck) struck = OsFaultStruck{};
}

OsFaultStruck lastStruck(int which)
{
    if (which < 0 || which >= KernelOsCallCount) return OsFaultStruck{};
    std::lock_guard<std::mutex> lock(g_struckMutex);
    return g_struck[which];
}

} // namespace imgkernel
