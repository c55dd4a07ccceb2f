// POSIX file access for the stand-in kernel: UTF-16 names become UTF-8.
#include "os_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "utf16.h"

namespace standin {

namespace {

// Maps offset-based file calls onto POSIX: osOpen converts the name, flags and permission, and the
// descriptor it returns is the handle the other functions take. Reads and writes pass their own
// offset to pread and pwrite, so they don't depend on the descriptor's file position. Failures
// show only in the return value.
int toPosixFlags(std::int32_t flags)
{
    int posix = 0;
    // Bit 0x2 wins over 0x1, and neither means read-only. For example, 0x301 becomes O_WRONLY |
    // O_CREAT | O_TRUNC.
    if (flags & 0x2) posix |= O_RDWR;
    else if (flags & 0x1) posix |= O_WRONLY;
    else posix |= O_RDONLY;
    if (flags & 0x8) posix |= O_APPEND;
    if (flags & 0x100) posix |= O_CREAT;
    if (flags & 0x200) posix |= O_TRUNC;
    if (flags & 0x400) posix |= O_EXCL;
    return posix | O_CLOEXEC;
}

// A created file is always readable (as on Windows, where files cannot be
// write-only); "writable" adds the write bits. The umask applies.
mode_t toPosixMode(std::int32_t permission)
{
    mode_t mode = S_IRUSR | S_IRGRP | S_IROTH;
    // With 0x80 the mode is 0666 before the umask, otherwise 0444.
    if (permission & 0x80) mode |= S_IWUSR | S_IWGRP | S_IWOTH;
    return mode;
}

} // namespace

OsHandle osOpen(const char16_t* fileName, std::int32_t flags, std::int32_t permission)
{
    std::string name;
    if (fileName == nullptr || !utf16ToUtf8(fileName, name) || name.empty()) return kNoOsHandle;
    int fd;
    do {
        fd = ::open(name.c_str(), toPosixFlags(flags), toPosixMode(permission));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kNoOsHandle;
    struct stat st;
    // POSIX lets a directory be opened read-only, so it is turned away here, after closing the
    // descriptor.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kNoOsHandle;
    }
    return fd;
}

void osClose(OsHandle file) { ::close(static_cast<int>(file)); }

std::int64_t osReadAt(OsHandle file, void* buffer, std::size_t count, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(static_cast<int>(file), static_cast<char*>(buffer) + done, count - done,
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Zero means end of file: asking for 10 bytes at offset 95 of a 100-byte file returns 5.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t osWriteAt(OsHandle file, const void* buffer, std::size_t count, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(static_cast<int>(file), static_cast<const char*>(buffer) + done,
                             count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already written are reported instead of the error; -1 means that nothing was
            // written.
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

// A size beyond the current end grows the file with zero bytes.
bool osTruncate(OsHandle file, std::uint64_t size)
{
    return ::ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0;
}

bool osReserve(OsHandle file, std::uint64_t offset, std::uint64_t length)
{
#if defined(__linux__)
    // Subtracting keeps the check itself from wrapping; the end of the range must fit a signed
    // 64-bit offset.
    if (offset > static_cast<std::uint64_t>(INT64_MAX) || length > static_cast<std::uint64_t>(INT64_MAX) - offset)
        return false;
    int result;
    do {
        // A zero length is refused by fallocate, so the result is then false.
        result = ::fallocate(static_cast<int>(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                             static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
#else
    (void)file, (void)offset, (void)length;
    return false;
#endif
}

} // namespace standin
