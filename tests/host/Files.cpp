// SPDX-License-Identifier: MIT
#include "host/Files.h"

#include <fstream>
#include <sstream>

#include "imgkernel/kernel.h"
#include "utf16.h"

namespace host {

// Opens and positions handles through the kernel but reads whole content through a standard
// stream, so readFile adds no kernel calls or handles; the caller closes what openForRead returns.
std::int64_t openForRead(const std::string& path)
{
    const std::u16string name = unicode::utf8ToUtf16(path);
    if (name.empty()) return -1;
    return kernelOpen(name.c_str(), KernelOpenReadOnly, KernelPermissionRead);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::int64_t positionOf(std::int64_t handle) { return kernelSeek(handle, 0, KernelSeekCurrent); }

} // namespace host
