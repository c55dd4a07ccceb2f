// SPDX-License-Identifier: MIT
// Names a host bound to files it opened itself (kernelBindFileName in
// kernel_extensions.h): one per thread, so that saves on different threads
// bind the same identifier to different files.
#include <cstddef>
#include <string>

#include "kernel_extensions.h"
#include "os_file.h"

namespace standin {

namespace {

constexpr std::size_t kLongestBoundName = 32767;

struct Binding {
    std::u16string name;
    OsHandle file = kNoOsHandle;
};

thread_local Binding t_binding;

bool isBound(const char16_t* fileName)
{
    const Binding& binding = t_binding;
    if (binding.file == kNoOsHandle || fileName == nullptr) return false;
    std::size_t i = 0;
    for (; i < binding.name.size(); ++i)
        if (fileName[i] != binding.name[i]) return false;  // a shorter name meets its 0 here
    return fileName[i] == 0;
}

} // namespace

OsHandle openBoundOrNamed(const char16_t* fileName, std::int32_t flags, std::int32_t permission, OsFileId* id)
{
    if (isBound(fileName)) return osDuplicate(t_binding.file, flags, id);
    return osOpen(fileName, flags, permission, id);
}

} // namespace standin

extern "C" int32_t kernelBindFileName(const char16_t* fileName, intptr_t osFile)
{
    standin::Binding& binding = standin::t_binding;
    binding.file = standin::kNoOsHandle;
    binding.name.clear();
    if (fileName == nullptr) return 1;
    std::size_t length = 0;
    while (length <= standin::kLongestBoundName && fileName[length] != 0) ++length;
    if (length == 0 || length > standin::kLongestBoundName) return 0;
    try {
        binding.name.assign(fileName, length);
    } catch (...) {
        return 0;
    }
    binding.file = static_cast<standin::OsHandle>(osFile);
    return 1;
}
