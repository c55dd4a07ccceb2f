/*
 * Test controls of the stand-in kernel. They are not kernel services: a
 * filter module never calls them. Tests, fuzz targets and the tool use them
 * to inject faults and to prove that every block and handle was released.
 */
#ifndef IMGKERNEL_STANDIN_KERNEL_TEST_H
#define IMGKERNEL_STANDIN_KERNEL_TEST_H

#include <stddef.h>
#include <stdint.h>

#include "../kernel.h"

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

/* The palette most recently installed on a bitmap: entries copied into out
 * (up to capacity), the entry count returned; 0 when none was installed. */
IMGKERNEL_API uint32_t kernelTestLastPalette(const BitmapDescriptor** bitmap, uint32_t* out, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* IMGKERNEL_STANDIN_KERNEL_TEST_H */
