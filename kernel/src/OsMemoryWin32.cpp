// SPDX-License-Identifier: MIT
// Win32 memory for the kernel: the C runtime's aligned blocks, and a fiber
// local storage slot whose callback runs at a thread's end (a C++
// thread_local with a destructor hangs the process's exit in a DLL of
// MinGW's).
#include "OsMemory.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <malloc.h>
#include <windows.h>

namespace imgkernel {

namespace {

ThreadEndRelease g_release = nullptr;

void NTAPI releaseAtThreadEnd(void* value)
{
    if (value != nullptr) g_release(value);
}

} // namespace

void* osAlignedAlloc(std::size_t size, std::size_t alignment) { return _aligned_malloc(size, alignment); }

void osAlignedFree(void* memory) { _aligned_free(memory); }

bool osAtThreadEnd(ThreadEndRelease release, void* value)
{
    static const DWORD slot = [release] {
        g_release = release;
        return FlsAlloc(releaseAtThreadEnd);
    }();
    return slot != FLS_OUT_OF_INDEXES && FlsSetValue(slot, value) != 0;
}

} // namespace imgkernel
