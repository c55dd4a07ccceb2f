// SPDX-License-Identifier: MIT
// Files as a host names and opens them: wide names, handles opened through
// the kernel, and a handle's position.
#ifndef XBM_TESTS_HOST_FILES_H
#define XBM_TESTS_HOST_FILES_H

#include <cstdint>
#include <string>

namespace host {

// UTF-8 text as the UTF-16 name the kernel takes; empty if it is not UTF-8.
std::u16string wideName(const std::string& utf8);

// A handle for reading `path` through the kernel, or -1.
std::int64_t openForRead(const std::string& path);

// The whole content of a file ("" if it cannot be read).
std::string readFile(const std::string& path);

// The handle's position, asked the way the module asks it.
std::int64_t positionOf(std::int64_t handle);

} // namespace host

#endif
