// SPDX-License-Identifier: MIT
// The kernel's test controls (kernel_test.h): thin entries into the
// concerns that keep the state.
#include "Faults.h"
#include "Files.h"
#include "imgkernel/kernel_test.h"
#include "Memory.h"
#include "OsFile.h"
#include "Palette.h"

namespace {

// Guards the casts to KernelFunction below: a negative number or KernelFnCount itself is turned
// away, so valid numbers run from 0 to KernelFnCount - 1.
bool isFunction(std::int32_t fn) { return fn >= 0 && fn < KernelFnCount; }

} // namespace

extern "C" {

// An fn out of range arms nothing and is not reported to the caller; any non-zero everyCall counts
// as true.
void kernelTestFailCall(int32_t fn, uint64_t nth, int32_t everyCall)
{
    if (isFunction(fn)) imgkernel::armCall(static_cast<KernelFunction>(fn), nth, everyCall != 0);
}

void kernelTestEndOfFileAt(uint64_t nth) { imgkernel::armReadEnd(nth); }
void kernelTestShortWriteAt(uint64_t nth, uint32_t written) { imgkernel::armShortWrite(nth, written); }

void kernelTestReset(void)
{
    // Faults, the OS seam, the own-allocation failure and the palette record are separate state,
    // so each needs its own call here. Damaged-block records are not among these calls;
    // kernelTestForgetDamagedBlocks handles them.
    imgkernel::resetFaults();
    imgkernel::resetOsSeam();
    imgkernel::armOwnAllocFailure(0);
    imgkernel::forgetPalette();
}

// An fn out of range also gives 0, so 0 alone does not prove that a valid function was never
// called.
uint64_t kernelTestCallCount(int32_t fn) { return isFunction(fn) ? imgkernel::callCount(static_cast<KernelFunction>(fn)) : 0; }
uint64_t kernelTestFaultsInjected(void) { return imgkernel::faultsInjected(); }
uint64_t kernelTestWriteLog(uint32_t* out, uint32_t capacity) { return imgkernel::writeLog(out, capacity); }

uint64_t kernelTestLiveBlocks(void) { return imgkernel::liveBlocks(); }
uint64_t kernelTestLiveBytes(void) { return imgkernel::liveBytes(); }
size_t kernelTestDescribeLiveBlocks(char* out, size_t capacity) { return imgkernel::describeLiveBlocks(out, capacity); }
uint64_t kernelTestDamagedBlocks(char* out, size_t capacity) { return imgkernel::damagedBlocks(out, capacity); }
void kernelTestForgetDamagedBlocks(void) { imgkernel::forgetDamagedBlocks(); }
void kernelTestFailOwnAlloc(uint64_t nth) { imgkernel::armOwnAllocFailure(nth); }

uint32_t kernelTestOpenHandles(void) { return imgkernel::openHandles(); }
uint64_t kernelTestSpareBuffers(void) { return imgkernel::spareHandleBuffers(); }
uint64_t kernelTestOwnBlocks(void) { return imgkernel::ownBlocks(); }

int32_t kernelTestReservation(int64_t handle, uint64_t* start, uint64_t* end)
{
    return imgkernel::reservationOf(handle, start, end) ? 1 : 0;
}

void kernelTestFailOsRead(uint64_t nth, int64_t delivered) { imgkernel::armOsFault(KernelOsRead, nth, delivered); }
void kernelTestFailOsWrite(uint64_t nth, int64_t accepted) { imgkernel::armOsFault(KernelOsWrite, nth, accepted); }
uint64_t kernelTestOsCalls(int32_t which) { return imgkernel::osCalls(which); }

// Returns 0 and leaves every output untouched when no fault has struck; otherwise fills the
// outputs whose pointers are not null and returns 1.
int32_t kernelTestLastOsFault(int32_t which, uint64_t* offset, uint64_t* count, int64_t* moved, int32_t* collected)
{
    // Held in one local copy, so all the outputs describe the same fault.
    const imgkernel::OsFaultStruck struck = imgkernel::lastStruck(which);
    if (!struck.struck) return 0;
    if (offset != nullptr) *offset = struck.offset;
    if (count != nullptr) *count = struck.count;
    if (moved != nullptr) *moved = struck.moved;
    if (collected != nullptr) *collected = struck.collected ? 1 : 0;
    return 1;
}

// Returns the number of entries held, not the number copied: with 256 installed and a capacity of
// 16, it copies 16 and returns 256. A null out just asks for the count.
uint32_t kernelTestLastPalette(const BitmapDescriptor** bitmap, uint32_t* out, uint32_t capacity)
{
    return imgkernel::lastPalette(bitmap, out, capacity);
}

} // extern "C"
