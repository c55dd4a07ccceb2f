// SPDX-License-Identifier: MIT
// POSIX memory for the kernel: posix_memalign and a thread-specific key.
#include "OsMemory.h"

#include <cstdlib>
#include <pthread.h>

namespace imgkernel {

void* osAlignedAlloc(std::size_t size, std::size_t alignment)
{
    void* memory = nullptr;
    return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

void osAlignedFree(void* memory) { std::free(memory); }

bool osAtThreadEnd(ThreadEndRelease release, void* value)
{
    static pthread_key_t key;
    static const bool made = pthread_key_create(&key, release) == 0;
    return made && pthread_setspecific(key, value) == 0;
}

} // namespace imgkernel
