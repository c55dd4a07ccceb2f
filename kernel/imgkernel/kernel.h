// SPDX-License-Identifier: MIT
/*
 * The imaging kernel's services as a filter module sees them: file I/O,
 * memory and palettes. C linkage, the platform's C calling convention.
 * On Windows a module imports these from imgkernel.dll by ordinal only
 * (kernel/imgkernel.def); on Linux they are undefined dynamic symbols
 * resolved from libimgkernel.so at load time.
 *
 * Wide text is UTF-16 code units (char16_t) on every platform.
 */
#ifndef IMGKERNEL_KERNEL_H
#define IMGKERNEL_KERNEL_H

#include <stdint.h>

#include "imgkernel/records.h"

#if defined(_WIN32)
#define IMGKERNEL_API
#else
#define IMGKERNEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags, in the C runtime's low-level convention. */
enum {
    KernelOpenReadOnly = 0x0,
    KernelOpenReadWrite = 0x2,
    KernelOpenCreate = 0x100
};

/* Permissions given with KernelOpenCreate. */
enum {
    KernelPermissionRead = 0x100,
    KernelPermissionWrite = 0x80
};

/* Seek origins. */
enum {
    KernelSeekSet = 0,
    KernelSeekCurrent = 1
};

/* Ordinal 135. A block of count x size bytes, or NULL. A count or size of 0
 * gives a valid block of no usable bytes. The block is not cleared. */
IMGKERNEL_API void* kernelAlloc(uint32_t count, uint32_t size, int32_t line, const char16_t* sourceFile);
/* Ordinal 137. Never given NULL. */
IMGKERNEL_API void kernelFree(void* block, int32_t line, const char16_t* sourceFile);
/* Ordinal 144. The areas never overlap. */
IMGKERNEL_API void kernelMemCopy(void* dest, const void* src, uint64_t count);
/* Ordinal 146. */
IMGKERNEL_API void kernelMemSet(void* dest, int32_t value, uint64_t count);
/* Ordinal 183. */
IMGKERNEL_API void kernelClose(int64_t handle);
/* Ordinal 184. A handle, or -1. */
IMGKERNEL_API int64_t kernelOpen(const char16_t* fileName, int32_t flags, int32_t permission);
/* Ordinal 185. Bytes read, 0 at the end of the file, -1 on error. */
IMGKERNEL_API int32_t kernelRead(int64_t handle, void* buffer, uint32_t count);
/* Ordinal 187. The new position, negative on failure. */
IMGKERNEL_API int64_t kernelSeek(int64_t handle, int64_t offset, int32_t origin);
/* Ordinal 188. Bytes written. */
IMGKERNEL_API int32_t kernelWrite(int64_t handle, const void* buffer, uint32_t count);
/* Ordinal 216. The entries are copied. */
IMGKERNEL_API void kernelSetPalette(BitmapDescriptor* bitmap, const uint32_t* entries, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* IMGKERNEL_KERNEL_H */
