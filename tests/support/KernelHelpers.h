// SPDX-License-Identifier: MIT
// Small helpers of the imaging kernel's own tests: files opened, written and
// read through the kernel as text.
#ifndef XBM_TESTS_SUPPORT_KERNELHELPERS_H
#define XBM_TESTS_SUPPORT_KERNELHELPERS_H

#include <cstdint>
#include <random>
#include <string>

#include "support/TestSupport.h"
#include "imgkernel/kernel_extensions.h"
#include "imgkernel/kernel_values.h"

namespace kerneltests {

inline std::int64_t openFile(const std::string& path, std::int32_t flags, std::int32_t permission)
{
    std::u16string name = testsupport::utf8ToUtf16(path);
    return kernelOpen(name.c_str(), flags, permission);
}

// As the module opens the file it saves.
inline std::int64_t openForSave(const std::string& path)
{
    return openFile(path, KernelOpenReadWrite | KernelOpenCreate, KernelPermissionWrite);
}

inline std::int32_t writeText(std::int64_t handle, const std::string& text)
{
    return kernelWrite(handle, text.data(), static_cast<std::uint32_t>(text.size()));
}

// What one read of `count` bytes gives, or "<failed>".
inline std::string readText(std::int64_t handle, std::uint32_t count)
{
    std::string buffer(count, '\0');
    std::int32_t n = kernelRead(handle, &buffer[0], count);
    if (n < 0) return "<failed>";
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

inline std::string randomBytes(std::size_t length, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::string s(length, '\0');
    for (auto& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
}

} // namespace kerneltests

#endif
