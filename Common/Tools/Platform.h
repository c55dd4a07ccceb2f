// SPDX-License-Identifier: MIT
// The one place where the module's code differs between platforms.
#ifndef XBM_TOOLS_PLATFORM_H
#define XBM_TOOLS_PLATFORM_H

#include <cstdint>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace xbm::platform {

// Whether `size` bytes at `buffer` can be written.
// Windows asks the system (IsBadWritePtr). Elsewhere no such probe exists:
// a null buffer with a non-zero size fails, and any buffer the caller
// allocated for the size passes.
inline bool isWritable(void* buffer, std::uint32_t size)
{
#if defined(_WIN32)
    return IsBadWritePtr(buffer, size) == 0;
#else
    return buffer != nullptr || size == 0;
#endif
}

} // namespace xbm::platform

#endif
