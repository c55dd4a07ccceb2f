// SPDX-License-Identifier: MIT
/*
 * The kernel's test controls: part of the kernel every host of ours runs on,
 * and not kernel services: a filter module never calls them. Tests, fuzz targets and the tool use them
 * to inject faults and to prove that every block and handle was released.
 *
 * Calls, faults and the write log are counted only once a test has turned
 * counting on, by kernelTestReset or by arming a fault: a process that never
 * calls those (a host, the tool) pays no shared counter on any kernel call.
 */
#ifndef IMGKERNEL_KERNEL_TEST_H
#define IMGKERNEL_KERNEL_TEST_H

#include <stddef.h>
#include <stdint.h>

#include "imgkernel/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kernel functions, for counting calls and injecting faults. */
typedef enum KernelFunction {
    KernelFnAlloc = 0,
    KernelFnFree,
    KernelFnMemCopy,
    KernelFnMemSet,
    KernelFnClose,
    KernelFnOpen,
    KernelFnRead,
    KernelFnSeek,
    KernelFnWrite,
    KernelFnSetPalette,
    KernelFnCount
} KernelFunction;

/*
 * Make the nth call (1 = the next one) of fn, counted from this control,
 * fail the way a caller can see it fail: kernelAlloc returns NULL,
 * kernelOpen -1, kernelRead -1, kernelSeek -1 (without moving), and
 * kernelWrite writes nothing and returns 0 (a short write). Other functions
 * cannot fail; arming them only counts. nth 0 disarms fn.
 * With everyCall non-zero, the nth call and every call after it fail.
 */
IMGKERNEL_API void kernelTestFailCall(int32_t fn, uint64_t nth, int32_t everyCall);

/* Make the nth kernelRead from now report the end of the file (0). */
IMGKERNEL_API void kernelTestEndOfFileAt(uint64_t nth);

/* Make the nth kernelWrite from now write only `written` of its bytes. */
IMGKERNEL_API void kernelTestShortWriteAt(uint64_t nth, uint32_t written);

/* The byte counts given to kernelWrite since the last reset, oldest first:
 * the sizes of the most recent calls (up to capacity, and at most the last
 * 64) are copied into out. Returns the number of calls since the reset,
 * which may exceed what was copied. Calls that race with this one may or may
 * not be included. */
IMGKERNEL_API uint64_t kernelTestWriteLog(uint32_t* out, uint32_t capacity);

/* Disarm every fault, zero every call count and empty the write log. Live
 * blocks and open handles are kept: they are real. */
IMGKERNEL_API void kernelTestReset(void);

/* Calls of fn since the last reset. */
IMGKERNEL_API uint64_t kernelTestCallCount(int32_t fn);

/* Faults injected since the last reset. */
IMGKERNEL_API uint64_t kernelTestFaultsInjected(void);

/* Blocks allocated and not yet released, and their total size. */
IMGKERNEL_API uint64_t kernelTestLiveBlocks(void);
IMGKERNEL_API uint64_t kernelTestLiveBytes(void);

/* One line per live block ("Common/Tools:123 16 bytes"), NUL-terminated
 * and cut to capacity. Returns the length the full report needs. */
IMGKERNEL_API size_t kernelTestDescribeLiveBlocks(char* out, size_t capacity);

/* Handles opened and not yet closed. */
IMGKERNEL_API uint32_t kernelTestOpenHandles(void);

/* The big buffers of closed handles (read-ahead, collected writes) that
 * their threads keep for their next handles, summed over all threads. A
 * thread keeps at most two and releases them when it ends. */
IMGKERNEL_API uint64_t kernelTestSpareBuffers(void);

/* The kernel's own allocations not yet released: handle records, the
 * records of the files they share, handle buffers (the spares included).
 * With no handle open it equals kernelTestSpareBuffers(): anything more was
 * lost. */
IMGKERNEL_API uint64_t kernelTestOwnBlocks(void);

/* The palette most recently installed on a bitmap: entries copied into out
 * (up to capacity), the entry count returned; 0 when none was installed. */
IMGKERNEL_API uint32_t kernelTestLastPalette(const BitmapDescriptor** bitmap, uint32_t* out, uint32_t capacity);

/*
 * Faults below the kernel's calls, in its OS layer: they strike the system
 * calls the kernel makes on a caller's behalf, wherever they happen (a refill
 * of the read-ahead, a flush of collected bytes at a write, at close or when
 * another handle reads). Counted while counting is on.
 */
typedef enum KernelOsCall {
    KernelOsRead = 0,
    KernelOsWrite,
    KernelOsCallCount
} KernelOsCall;

/* The nth OS read from now fails: with `delivered` negative it reports an
 * error; otherwise it delivers only `delivered` bytes, as if the file ended
 * there (another process cut it). A read of no more than `delivered` bytes
 * is not struck: the fault moves on to the next read with what is left.
 * nth 0 disarms. */
IMGKERNEL_API void kernelTestFailOsRead(uint64_t nth, int64_t delivered);

/* The nth OS write from now fails: with `accepted` negative it writes nothing
 * and reports an error; otherwise the OS takes `accepted` more bytes and then
 * fails (a disk with that much room): a write of no more than what is left
 * succeeds, and the fault moves on to the next write. nth 0 disarms. */
IMGKERNEL_API void kernelTestFailOsWrite(uint64_t nth, int64_t accepted);

/* OS calls of the kind `which` (KernelOsCall) since the last reset. */
IMGKERNEL_API uint64_t kernelTestOsCalls(int32_t which);

/* The latest OS call of the kind `which` that an armed fault struck since
 * the last reset: 1 and the transfer asked for (the file's bytes [*offset,
 * *offset + *count)), the bytes it moved (*moved, negative: none) and whether
 * it carried collected bytes (*collected: a flush, whose loss is reported
 * late) rather than a write's own; 0 when none was struck. Any pointer may
 * be null. */
IMGKERNEL_API int32_t kernelTestLastOsFault(int32_t which, uint64_t* offset, uint64_t* count, int64_t* moved,
                                            int32_t* collected);

/* The nth allocation from now of the kernel's own structures (a handle's
 * record, its read-ahead, its collected writes) fails. nth 0 disarms. */
IMGKERNEL_API void kernelTestFailOwnAlloc(uint64_t nth);

/* The room the handle has reserved on disk for collected bytes: 1 and the
 * range [*start, *end) of the file, or 0 when it holds no reservation. */
IMGKERNEL_API int32_t kernelTestReservation(int64_t handle, uint64_t* start, uint64_t* end);

/*
 * Every block carries guard bytes on both sides. Checks the guards of every
 * live block and returns the number of damaged blocks found now or at a
 * kernelFree since kernelTestForgetDamagedBlocks; one line per damaged block
 * ("Common/Tools:123 16 bytes: written past its end") goes to out,
 * NUL-terminated and cut to capacity. kernelTestReset keeps the record, so
 * that a test's end-of-test check sees it.
 */
IMGKERNEL_API uint64_t kernelTestDamagedBlocks(char* out, size_t capacity);
IMGKERNEL_API void kernelTestForgetDamagedBlocks(void);

#ifdef __cplusplus
}
#endif

#endif /* IMGKERNEL_KERNEL_TEST_H */
