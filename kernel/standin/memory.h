// SPDX-License-Identifier: MIT
// The kernel's blocks: bookkeeping, guard bytes, and the allocations of the
// kernel's own structures.
#ifndef IMGKERNEL_STANDIN_MEMORY_H
#define IMGKERNEL_STANDIN_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace standin {

// Memory for the kernel's own structures (handle records, read-ahead,
// collected writes): null when the system has none or a test made this
// allocation fail (kernelTestFailOwnAlloc). Released with releaseOwn.
void* allocateOwn(std::size_t bytes);
void releaseOwn(void* block);
void armOwnAllocFailure(std::uint64_t nth);

// Test controls of this concern.
std::uint64_t liveBlocks();
std::uint64_t liveBytes();
std::size_t describeLiveBlocks(char* out, std::size_t capacity);
std::uint64_t damagedBlocks(char* out, std::size_t capacity);
void forgetDamagedBlocks();

} // namespace standin

#endif
