// SPDX-License-Identifier: MIT
// The kernel's memory as the operating system gives it: aligned buffers and
// a release at the end of a thread. One implementation per platform
// (OsMemoryPosix.cpp, OsMemoryWin32.cpp).
#ifndef IMGKERNEL_SRC_OS_MEMORY_H
#define IMGKERNEL_SRC_OS_MEMORY_H

#include <cstddef>

namespace imgkernel {

// `size` bytes at a multiple of `alignment` (a power of two, at least the
// size of a pointer), or null; released only by osAlignedFree.
void* osAlignedAlloc(std::size_t size, std::size_t alignment);
void osAlignedFree(void* memory);

// Has `release(value)` called when the calling thread ends (a later call of
// the same thread replaces its value); false when the system has no hook
// left. One release function serves the process: the first one given.
using ThreadEndRelease = void (*)(void* value);
bool osAtThreadEnd(ThreadEndRelease release, void* value);

} // namespace imgkernel

#endif
