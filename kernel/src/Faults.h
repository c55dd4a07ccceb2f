// SPDX-License-Identifier: MIT
// Call counting and fault injection at the level of the kernel's calls
// (kernel_test.h). Nothing is counted until a test turns counting on, so a
// host's kernel calls touch no shared counter: the disarmed path is one
// relaxed load of a flag that never changes in such a process.
#ifndef IMGKERNEL_SRC_FAULTS_H
#define IMGKERNEL_SRC_FAULTS_H

#include <atomic>
#include <cstdint>

#include "imgkernel/kernel_test.h"

namespace imgkernel {

extern std::atomic<bool> g_counting;

// Counts the call of fn; true when it must fail. *call receives the call's
// number since the last reset (0 while counting is off).
bool countCall(KernelFunction fn, std::uint64_t* call);

inline bool shouldFail(KernelFunction fn, std::uint64_t* call = nullptr)
{
    if (!g_counting.load(std::memory_order_relaxed)) {
        if (call != nullptr) *call = 0;
        return false;
    }
    return countCall(fn, call);
}

// For kernelRead call number `call`: whether it must report the end of file.
bool readReportsEnd(std::uint64_t call);
// For kernelWrite call number `call`: whether it is cut short, and to what.
bool writeIsCut(std::uint64_t call, std::uint32_t* keep);
// Records the count given to a kernelWrite (while counting is on).
void logWrite(std::uint32_t count);

// Test controls of this concern.
void turnCountingOn();
void resetFaults();
void armCall(KernelFunction fn, std::uint64_t nth, bool every);
void armReadEnd(std::uint64_t nth);
void armShortWrite(std::uint64_t nth, std::uint32_t written);
std::uint64_t callCount(KernelFunction fn);
std::uint64_t faultsInjected();
void noteFaultInjected();
std::uint64_t writeLog(std::uint32_t* out, std::uint32_t capacity);

} // namespace imgkernel

#endif
