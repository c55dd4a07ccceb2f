// SPDX-License-Identifier: MIT
#include "Spool.h"

#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace xbmdesktop {

// Keeps the bytes in a memfd and names it through /proc/self/fd. Opening that name gives a new
// file offset, so a reader starts at byte 0 although the writer stands at the end. The name holds
// only while the Spool lives.
Spool::Spool()
{
    fd_ = ::memfd_create("xbm-spool", MFD_CLOEXEC);
    if (fd_ < 0) error_ = std::string("cannot make a file in memory: ") + std::strerror(errno);
}

Spool::~Spool()
{
    if (fd_ >= 0) ::close(fd_);
}

bool Spool::write(const void* bytes, std::size_t count)
{
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        // May take fewer bytes than asked, hence the loop.
        const ssize_t n = ::write(fd_, at, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = std::string("cannot hold the image's bytes: ") + std::strerror(errno);
            return false;
        }
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string Spool::path() const { return pathOfOpenFile(fd_); }

std::string pathOfOpenFile(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

} // namespace xbmdesktop
