// SPDX-License-Identifier: MIT
// A thin host kernel for the benchmarks: the ten kernel services over plain
// POSIX calls, with no buffering at all. Every kernelRead is one read(2),
// every kernelSeek one lseek(2), every kernelWrite one write(2) (repeated
// only for a partial write). It is built as libimgkernel.so in a folder of
// its own, so that LD_LIBRARY_PATH puts it in imgkernel's place under
// xbmtool and the module unchanged; the bench compares the two to show what
// a host's buffering is worth.
//
// A saved file must hold exactly the bytes written from offset 0, and the
// module never asks for truncation: each descriptor keeps its position and
// the end of what was written through it (no system call for that), and
// kernelClose cuts a written file there. Memory is malloc's; the palette is
// accepted and dropped, as nothing in the bench reads it back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imgkernel/kernel.h"
#include "imgkernel/kernel_extensions.h"
#include "imgkernel/kernel_values.h"
#include "utf16.h"

namespace {

thread_local std::uint32_t lateFailures = 0;

// The name a host bound to a file of its own (kernelBindFileName), and the
// descriptor, for the calling thread.
thread_local std::u16string boundName;
thread_local int boundFile = -1;

// Descriptors above this are refused at open: the bench opens a handful.
constexpr int kMaxDescriptors = 4096;

// Per descriptor: the position, and the end of the text written (0 when
// nothing was). Each entry belongs to one handle, used by one thread at a
// time; the atomics only keep a reused descriptor's reset visible.
struct Track {
    std::atomic<std::int64_t> position{0};
    std::atomic<std::int64_t> writtenEnd{0};
};
Track tracks[kMaxDescriptors];

bool validHandle(std::int64_t handle) { return handle >= 0 && handle < kMaxDescriptors; }

} // namespace

extern "C" {

void* kernelAlloc(std::uint32_t count, std::uint32_t size, std::int32_t, const char16_t*)
{
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * size;
    if (bytes > SIZE_MAX / 2) return nullptr;
    return std::malloc(bytes == 0 ? 1 : static_cast<std::size_t>(bytes));
}

void kernelFree(void* block, std::int32_t, const char16_t*) { std::free(block); }

void kernelMemCopy(void* dest, const void* src, std::uint64_t count)
{
    std::memcpy(dest, src, static_cast<std::size_t>(count));
}

void kernelMemSet(void* dest, std::int32_t value, std::uint64_t count)
{
    std::memset(dest, value, static_cast<std::size_t>(count));
}

std::int64_t kernelOpen(const char16_t* fileName, std::int32_t flags, std::int32_t permission)
{
    if (boundFile >= 0 && fileName != nullptr && boundName == fileName) {
        // A handle of the host's file, read and written from its start.
        const int fd = ::fcntl(boundFile, F_DUPFD_CLOEXEC, 0);
        if (fd < 0 || fd >= kMaxDescriptors || ::lseek(fd, 0, SEEK_SET) != 0) {
            if (fd >= 0) ::close(fd);
            return -1;
        }
        tracks[fd].position.store(0, std::memory_order_relaxed);
        tracks[fd].writtenEnd.store(0, std::memory_order_relaxed);
        return fd;
    }
    std::string name;
    if (fileName == nullptr || !unicode::utf16ToUtf8(fileName, name) || name.empty()) return -1;
    int mode = (flags & KernelOpenReadWrite) ? O_RDWR : O_RDONLY;
    if (flags & KernelOpenCreate) mode |= O_CREAT;
    const mode_t access = (permission & KernelPermissionWrite) ? 0666 : 0444;
    int fd;
    do {
        fd = ::open(name.c_str(), mode | O_CLOEXEC, access);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (fd >= kMaxDescriptors) {
        ::close(fd);
        return -1;
    }
    tracks[fd].position.store(0, std::memory_order_relaxed);
    tracks[fd].writtenEnd.store(0, std::memory_order_relaxed);
    return fd;
}

void kernelClose(std::int64_t handle)
{
    if (!validHandle(handle)) return;
    const int fd = static_cast<int>(handle);
    const std::int64_t end = tracks[fd].writtenEnd.load(std::memory_order_relaxed);
    // Every write went to the OS at once; only the cut at close can fail
    // late, and it is reported as imgkernel reports its late failures.
    if (end > 0 && ::ftruncate(fd, static_cast<off_t>(end)) != 0) ++lateFailures;
    ::close(fd);
}

std::int32_t kernelRead(std::int64_t handle, void* buffer, std::uint32_t count)
{
    if (!validHandle(handle)) return -1;
    const int fd = static_cast<int>(handle);
    ssize_t n;
    do {
        n = ::read(fd, buffer, count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    tracks[fd].position.fetch_add(n, std::memory_order_relaxed);
    return static_cast<std::int32_t>(n);
}

std::int64_t kernelSeek(std::int64_t handle, std::int64_t offset, std::int32_t origin)
{
    if (!validHandle(handle)) return -1;
    // Origin 2, from the end, is imgkernel's own addition, which xbmtool
    // uses to learn a saved file's length; the module never does.
    if (origin != KernelSeekSet && origin != KernelSeekCurrent && origin != KernelSeekEnd) return -1;
    const int fd = static_cast<int>(handle);
    const int whence = origin == KernelSeekSet ? SEEK_SET : origin == KernelSeekCurrent ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (at < 0) return -1;
    tracks[fd].position.store(at, std::memory_order_relaxed);
    return at;
}

std::int32_t kernelWrite(std::int64_t handle, const void* buffer, std::uint32_t count)
{
    if (!validHandle(handle)) return 0;
    const int fd = static_cast<int>(handle);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count && done < 0x7FFFFFFFu) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    const std::int64_t position = tracks[fd].position.load(std::memory_order_relaxed) + done;
    tracks[fd].position.store(position, std::memory_order_relaxed);
    if (position > tracks[fd].writtenEnd.load(std::memory_order_relaxed))
        tracks[fd].writtenEnd.store(position, std::memory_order_relaxed);
    return static_cast<std::int32_t>(done);
}

void kernelSetPalette(BitmapDescriptor*, const std::uint32_t*, std::uint32_t) {}

// imgkernel's host extension, which xbmtool asks after every save: the
// late failures of the calling thread since its last query.
std::uint32_t kernelLateWriteFailures(void)
{
    const std::uint32_t count = lateFailures;
    lateFailures = 0;
    return count;
}

// imgkernel's other host extension: `fileName` opens the host's own
// file `osFile` on this thread until another name is bound.
std::int32_t kernelBindFileName(const char16_t* fileName, std::intptr_t osFile)
{
    boundFile = -1;
    boundName.clear();
    if (fileName == nullptr) return 1;
    if (*fileName == 0) return 0;
    boundName = fileName;
    boundFile = static_cast<int>(osFile);
    return 1;
}

// Writes go to the OS at once and nothing is reserved: the announced
// length changes nothing here.
std::int32_t kernelBindFileLength(std::uint64_t) { return boundFile != -1 ? 1 : 0; }

} // extern "C"
