// SPDX-License-Identifier: MIT
// Call counting and fault injection at the level of the kernel's calls.
#include "Faults.h"

#include <algorithm>

namespace imgkernel {

// Calls are numbered per function, and an armed fault fires when a call's number reaches its
// stored target. Arming or resetting sets this flag and nothing here clears it, so counting stays
// on afterwards. The numbers from countCall also drive the end-of-file and short-write faults, so
// those checks come after it.
std::atomic<bool> g_counting{false};

namespace {

struct Fault {
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> failAt{0};  // 0: disarmed
    std::atomic<bool> every{false};
};

Fault g_faults[KernelFnCount];
// Its own calls counter stays unused, as does g_shortWrite's; both compare against the counter in
// g_faults.
Fault g_readEnd;     // counted on kernelRead
Fault g_shortWrite;  // counted on kernelWrite
std::atomic<std::uint32_t> g_shortWriteKeep{0};
std::atomic<std::uint64_t> g_faultsInjected{0};

// The byte counts given to the most recent kernelWrite calls.
constexpr std::uint32_t kWriteLogSize = 64;
std::atomic<std::uint32_t> g_writeLog[kWriteLogSize];
std::atomic<std::uint64_t> g_writeLogCalls{0};

// The target call itself hits whatever `every` says; later calls hit only when it is set.
bool hits(Fault& fault, std::uint64_t call)
{
    const std::uint64_t at = fault.failAt.load(std::memory_order_relaxed);
    if (at == 0 || call < at) return false;
    if (call != at && !fault.every.load(std::memory_order_relaxed)) return false;
    noteFaultInjected();
    return true;
}

// nth is relative to the calls already counted: after 5 calls, nth 2 stores 7, so call 7 fails. An
// nth of 0 disarms but still turns counting on.
void arm(Fault& fault, KernelFunction countedOn, std::uint64_t nth, bool every)
{
    turnCountingOn();
    if (nth == 0) {
        fault.failAt.store(0);
        return;
    }
    fault.every.store(every);
    fault.failAt.store(g_faults[countedOn].calls.load() + nth);
}

} // namespace

bool countCall(KernelFunction fn, std::uint64_t* call)
{
    // fetch_add returns the old value, so numbering starts at 1 and 0 can mean "not counted".
    const std::uint64_t number = g_faults[fn].calls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (call != nullptr) *call = number;
    return hits(g_faults[fn], number);
}

bool readReportsEnd(std::uint64_t call) { return call != 0 && hits(g_readEnd, call); }

bool writeIsCut(std::uint64_t call, std::uint32_t* keep)
{
    if (call == 0 || !hits(g_shortWrite, call)) return false;
    *keep = g_shortWriteKeep.load();
    return true;
}

void logWrite(std::uint32_t count)
{
    if (!g_counting.load(std::memory_order_relaxed)) return;
    const std::uint64_t logged = g_writeLogCalls.fetch_add(1, std::memory_order_relaxed);
    // A ring: the 65th write overwrites slot 0.
    g_writeLog[logged % kWriteLogSize].store(count, std::memory_order_relaxed);
}

void turnCountingOn() { g_counting.store(true); }

void resetFaults()
{
    turnCountingOn();
    for (Fault& fault : g_faults) {
        // Disarmed before its counter restarts, or the new numbering could reach the old target.
        fault.failAt.store(0);
        fault.calls.store(0);
    }
    g_readEnd.failAt.store(0);
    g_shortWrite.failAt.store(0);
    g_faultsInjected.store(0);
    g_writeLogCalls.store(0);
}

void armCall(KernelFunction fn, std::uint64_t nth, bool every) { arm(g_faults[fn], fn, nth, every); }
void armReadEnd(std::uint64_t nth) { arm(g_readEnd, KernelFnRead, nth, false); }

void armShortWrite(std::uint64_t nth, std::uint32_t written)
{
    // Stored before arming, so the cut length is in place when the fault can fire.
    g_shortWriteKeep.store(written);
    arm(g_shortWrite, KernelFnWrite, nth, false);
}

std::uint64_t callCount(KernelFunction fn) { return g_faults[fn].calls.load(); }
std::uint64_t faultsInjected() { return g_faultsInjected.load(); }
void noteFaultInjected() { g_faultsInjected.fetch_add(1, std::memory_order_relaxed); }

// Copies the latest counts, oldest first, but returns the total logged, which can exceed what was
// copied. With 70 calls and capacity 10, it reads slots 60 to 63, then 0 to 5.
std::uint64_t writeLog(std::uint32_t* out, std::uint32_t capacity)
{
    const std::uint64_t calls = g_writeLogCalls.load();
    const std::uint64_t kept = std::min<std::uint64_t>({calls, kWriteLogSize, capacity});
    for (std::uint64_t i = 0; i < kept && out != nullptr; ++i)
        out[i] = g_writeLog[(calls - kept + i) % kWriteLogSize].load(std::memory_order_relaxed);
    return calls;
}

} // namespace imgkernel
