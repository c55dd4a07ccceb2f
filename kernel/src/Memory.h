// SPDX-License-Identifier: MIT
// The kernel's blocks: bookkeeping, guard bytes, and the allocations of the
// kernel's own structures.
#ifndef IMGKERNEL_SRC_MEMORY_H
#define IMGKERNEL_SRC_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace imgkernel {

// Memory for the kernel's own structures (handle records, read-ahead,
// collected writes): null when the system has none or a test made this
// allocation fail (kernelTestFailOwnAlloc). Released with releaseOwn.
void* allocateOwn(std::size_t bytes);
void releaseOwn(void* block);
void armOwnAllocFailure(std::uint64_t nth);

// A handle's big buffer (its read-ahead or its collected writes), of
// kHandleBufferBytes, aligned to kHandleBufferAlignment (a page). An own
// allocation like the others (it can be made to fail), served first from
// the calling thread's spares: the buffers its closed handles released, of
// which it keeps up to kSparesPerThread until it ends. The bytes of a reused
// buffer are those its last user left.
constexpr std::size_t kHandleBufferAlignment = 4096;
constexpr std::size_t kHandleBufferBytes = 264 * 1024;
constexpr std::uint32_t kSparesPerThread = 2;
// A freed block of at most kSpareBlockBytes (its bookkeeping gone: it is
// no longer live) is kept in its shard, one a shard, and serves the next
// allocation of exactly its size there without the system allocator: the
// writer allocates and frees a row buffer for every row. The cap keeps what
// a shard holds small (rows of the largest images are a few KiB).
constexpr std::uint64_t kSpareBlockBytes = 16 * 1024;
void* allocateHandleBuffer();
void releaseHandleBuffer(void* buffer);
// Spare buffers held by all threads.
std::uint64_t spareHandleBuffers();
// The kernel's own structures and handle buffers not yet released, the
// spares included.
std::uint64_t ownBlocks();

// Test controls of this concern.
std::uint64_t liveBlocks();
std::uint64_t liveBytes();
std::size_t describeLiveBlocks(char* out, std::size_t capacity);
std::uint64_t damagedBlocks(char* out, std::size_t capacity);
void forgetDamagedBlocks();

} // namespace imgkernel

#endif
