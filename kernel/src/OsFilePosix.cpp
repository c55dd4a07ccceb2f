// SPDX-License-Identifier: MIT
// POSIX file access for the kernel: UTF-16 names become UTF-8.
#include "OsFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imgkernel/kernel.h"
#include "imgkernel/kernel_values.h"
#include "utf16.h"

namespace imgkernel {

namespace {

int toPosixFlags(std::int32_t flags)
{
    int posix = 0;
    if (flags & KernelOpenReadWrite) posix |= O_RDWR;
    else if (flags & KernelOpenWriteOnly) posix |= O_WRONLY;
    else posix |= O_RDONLY;
    if (flags & KernelOpenAppend) posix |= O_APPEND;
    if (flags & KernelOpenCreate) posix |= O_CREAT;
    if (flags & KernelOpenTruncate) posix |= O_TRUNC;
    if (flags & KernelOpenExclusive) posix |= O_EXCL;
    return posix | O_CLOEXEC;
}

// A created file is always readable (as on Windows, where files cannot be
// write-only); "writable" adds the write bits. The umask applies.
mode_t toPosixMode(std::int32_t permission)
{
    mode_t mode = S_IRUSR | S_IRGRP | S_IROTH;
    if (permission & KernelPermissionWrite) mode |= S_IWUSR | S_IWGRP | S_IWOTH;
    return mode;
}

} // namespace

// Opened without blocking, so that a FIFO without a writer or a device
// cannot hang the open; only a regular file is kept, and its handle then
// blocks again as a file's does. A truncating open of a FIFO or a device
// touches no file data, so the order does no harm.
OsHandle osOpen(const char16_t* fileName, std::int32_t flags, std::int32_t permission, OsFileId* id)
{
    std::string name;
    if (fileName == nullptr || !unicode::utf16ToUtf8(fileName, name) || name.empty()) return kNoOsHandle;
    const int posixFlags = toPosixFlags(flags);
    int fd;
    do {
        fd = ::open(name.c_str(), posixFlags | O_NONBLOCK, toPosixMode(permission));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kNoOsHandle;
    // F_SETFL changes only the status flags (O_APPEND and O_NONBLOCK among
    // those opened with), so the flags of the open, less O_NONBLOCK, are
    // the handle's flags without asking for them.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, posixFlags) != 0) {
        ::close(fd);
        return kNoOsHandle;
    }
    id->device = static_cast<std::uint64_t>(st.st_dev);
    id->file = static_cast<std::uint64_t>(st.st_ino);
    return fd;
}

OsHandle osDuplicate(OsHandle file, std::int32_t flags, OsFileId* id)
{
    const int fd = ::fcntl(static_cast<int>(file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return kNoOsHandle;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ((flags & KernelOpenTruncate) && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return kNoOsHandle;
    }
    id->device = static_cast<std::uint64_t>(st.st_dev);
    id->file = static_cast<std::uint64_t>(st.st_ino);
    return fd;
}

void osClose(OsHandle file) { ::close(static_cast<int>(file)); }

std::int64_t systemReadAt(OsHandle file, void* buffer, std::size_t count, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(static_cast<int>(file), static_cast<char*>(buffer) + done, count - done,
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::uint64_t osFileSizeLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

// Never writes past the process's file-size limit: the OS would raise
// SIGXFSZ, which ends the process unless the host ignores it. The bytes up
// to the limit are written, and a write that starts at it fails with EFBIG.
std::int64_t systemWriteAt(OsHandle file, const void* buffer, std::size_t count, std::uint64_t offset)
{
    const std::uint64_t limit = osFileSizeLimit();
    if (offset >= limit && count > 0) {
        errno = EFBIG;
        return -1;
    }
    if (count > limit - offset) count = static_cast<std::size_t>(limit - offset);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(static_cast<int>(file), static_cast<const char*>(buffer) + done,
                             count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t osSize(OsHandle file)
{
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool osTruncate(OsHandle file, std::uint64_t size)
{
    return ::ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0;
}

bool osReserve(OsHandle file, std::uint64_t offset, std::uint64_t length)
{
#if defined(__linux__)
    if (offset > static_cast<std::uint64_t>(INT64_MAX) || length > static_cast<std::uint64_t>(INT64_MAX) - offset)
        return false;
    int result;
    do {
        result = ::fallocate(static_cast<int>(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                             static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
#else
    (void)file, (void)offset, (void)length;
    return false;
#endif
}

} // namespace imgkernel
