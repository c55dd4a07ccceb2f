// SPDX-License-Identifier: MIT
// A toolkit's bytes collected where the host layer can read them by name.
#ifndef XBMDESKTOP_SPOOL_H
#define XBMDESKTOP_SPOOL_H

#include <cstddef>
#include <string>

namespace xbmdesktop {

// An unnamed file in memory that collects a toolkit's bytes, so that the
// host layer can read them by the name /proc/self/fd/N.
class Spool {
public:
    Spool();
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    bool ok() const { return fd_ >= 0; }
    bool write(const void* bytes, std::size_t count);
    std::string path() const;
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

// The name by which the file open at `fd` is read again from its start.
std::string pathOfOpenFile(int fd);

} // namespace xbmdesktop

#endif
