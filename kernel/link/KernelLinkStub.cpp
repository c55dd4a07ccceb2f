// SPDX-License-Identifier: MIT
// The library a filter module links on Linux: the ten services of kernel.h
// under the name libimgkernel.so, so that the module needs that name and
// finds the real kernel at load time. It is never loaded, and its functions
// trap if called. tests/scripts/exports.sh checks that it defines exactly
// the services kernel.h declares.
#include "imgkernel/kernel.h"

IMGKERNEL_API void* kernelAlloc(uint32_t, uint32_t, int32_t, const char16_t*) { __builtin_trap(); }
IMGKERNEL_API void kernelFree(void*, int32_t, const char16_t*) { __builtin_trap(); }
IMGKERNEL_API void kernelMemCopy(void*, const void*, uint64_t) { __builtin_trap(); }
IMGKERNEL_API void kernelMemSet(void*, int32_t, uint64_t) { __builtin_trap(); }
IMGKERNEL_API void kernelClose(int64_t) { __builtin_trap(); }
IMGKERNEL_API int64_t kernelOpen(const char16_t*, int32_t, int32_t) { __builtin_trap(); }
IMGKERNEL_API int32_t kernelRead(int64_t, void*, uint32_t) { __builtin_trap(); }
IMGKERNEL_API int64_t kernelSeek(int64_t, int64_t, int32_t) { __builtin_trap(); }
IMGKERNEL_API int32_t kernelWrite(int64_t, const void*, uint32_t) { __builtin_trap(); }
IMGKERNEL_API void kernelSetPalette(BitmapDescriptor*, const uint32_t*, uint32_t) { __builtin_trap(); }
