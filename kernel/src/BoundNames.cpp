// SPDX-License-Identifier: MIT
// Names a host bound to files it opened itself (kernelBindFileName in
// kernel_extensions.h): one per thread, so that saves on different threads
// bind the same identifier to different files.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "imgkernel/kernel_extensions.h"
#include "OsFile.h"

namespace imgkernel {

namespace {

constexpr std::size_t kLongestBoundName = 32767;

// The name in a block of its own (no library template: the kernel exports
// nothing but its services, whatever the build).
struct Binding {
    ~Binding() { std::free(name); }
    char16_t* name = nullptr;  // null-terminated
    std::size_t length = 0;
    OsHandle file = kNoOsHandle;
    std::uint64_t expectedLength = 0;  // kernelBindFileLength's, 0 when not told
};

thread_local Binding t_binding;

bool isBound(const char16_t* fileName)
{
    const Binding& binding = t_binding;
    if (binding.file == kNoOsHandle || fileName == nullptr) return false;
    std::size_t i = 0;
    for (; i < binding.length; ++i)
        if (fileName[i] != binding.name[i]) return false;  // a shorter name meets its 0 here
    return fileName[i] == 0;
}

} // namespace

OsHandle openBoundOrNamed(const char16_t* fileName, std::int32_t flags, std::int32_t permission, OsFileId* id,
                          std::uint64_t* expectedLength)
{
    *expectedLength = 0;
    if (!isBound(fileName)) return osOpen(fileName, flags, permission, id);
    *expectedLength = t_binding.expectedLength;
    return osDuplicate(t_binding.file, flags, id);
}

} // namespace imgkernel

extern "C" int32_t kernelBindFileName(const char16_t* fileName, intptr_t osFile)
{
    imgkernel::Binding& binding = imgkernel::t_binding;
    binding.file = imgkernel::kNoOsHandle;
    binding.length = 0;
    binding.expectedLength = 0;
    if (fileName == nullptr) return 1;
    std::size_t length = 0;
    while (length <= imgkernel::kLongestBoundName && fileName[length] != 0) ++length;
    if (length == 0 || length > imgkernel::kLongestBoundName) return 0;
    auto* name = static_cast<char16_t*>(std::realloc(binding.name, (length + 1) * sizeof(char16_t)));
    if (name == nullptr) return 0;
    std::memcpy(name, fileName, (length + 1) * sizeof(char16_t));
    binding.name = name;
    binding.length = length;
    binding.file = static_cast<imgkernel::OsHandle>(osFile);
    return 1;
}

extern "C" int32_t kernelBindFileLength(uint64_t length)
{
    imgkernel::Binding& binding = imgkernel::t_binding;
    if (binding.file == imgkernel::kNoOsHandle) return 0;
    binding.expectedLength = length;
    return 1;
}
