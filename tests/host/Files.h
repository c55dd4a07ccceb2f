// SPDX-License-Identifier: MIT
// Files as a host opens them: handles opened through the kernel, a file's
// content, and a handle's position. A UTF-8 path becomes the kernel's
// UTF-16 name by unicode::utf8ToUtf16 ("utf16.h").
#ifndef XBM_TESTS_HOST_FILES_H
#define XBM_TESTS_HOST_FILES_H

#include <cstdint>
#include <string>

namespace host {

// A handle for reading `path` through the kernel, or -1 (also when the path
// is not UTF-8). Tests that need the handle use
// testsupport::expectOpenForRead, which fails the test on -1.
std::int64_t openForRead(const std::string& path);

// The whole content of a file ("" if it cannot be read).
std::string readFile(const std::string& path);

// The handle's position, asked the way the module asks it.
std::int64_t positionOf(std::int64_t handle);

} // namespace host

#endif
