// SPDX-License-Identifier: MIT
#include "cli/Versions.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/FilterModule.h"
#include "imgkernel/records.h"
#include "platform/ToolPlatform.h"

#if defined(_WIN32)
#include <windows.h>

#include "utf16.h"
#else
#include <dlfcn.h>
#endif

namespace tool {

namespace {

// A version is short: a mark's text past this is not a version.
constexpr std::size_t kMaxVersionLength = 32;

bool isVersionCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '+' || c == '_';
}

} // namespace

std::string moduleVersionMark(const std::string& path)
{
    // The module is a library the tool has just loaded, a few MiB at most:
    // it is read whole and searched.
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) return std::string();
    std::string data;
    std::vector<char> block(1u << 16);
    std::size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) data.append(block.data(), got);
    std::fclose(file);

    const std::string mark = "@(#)xbmfilter ";
    for (std::size_t at = data.find(mark); at != std::string::npos; at = data.find(mark, at + 1)) {
        const std::size_t start = at + mark.size();
        std::size_t end = start;
        while (end < data.size() && end - start <= kMaxVersionLength && isVersionCharacter(data[end])) ++end;
        const std::size_t length = end - start;
        if (length > 0 && length <= kMaxVersionLength && (end == data.size() || data[end] == '\0'))
            return data.substr(start, length);
    }
    return std::string();
}

std::string loadedKernelPath()
{
#if defined(_WIN32)
    HMODULE kernel = GetModuleHandleW(L"imgkernel.dll");
    if (kernel == nullptr) return std::string();
    std::vector<wchar_t> wide(32768);
    const DWORD length = GetModuleFileNameW(kernel, wide.data(), static_cast<DWORD>(wide.size()));
    if (length == 0 || length >= wide.size()) return std::string();
    return standin::wideToUtf8(wide.data());
#else
    // The definition the process binds kernelOpen to, wherever it lies.
    void* symbol = dlsym(RTLD_DEFAULT, "kernelOpen");
    Dl_info info;
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return std::string();
    return info.dli_fname;
#endif
}

void printBinaryVersions(const std::vector<std::string>& filterOptions)
{
    std::string filterPath;
    for (std::size_t i = 0; i < filterOptions.size(); ++i) {
        if (filterOptions[i] == "--filter" && i + 1 < filterOptions.size())
            filterPath = filterOptions[++i];
        else if (filterOptions[i].compare(0, 9, "--filter=") == 0)
            filterPath = filterOptions[i].substr(9);
    }
    FilterModule module;
    std::string error;
    if (!loadFilterModule(filterPath, module, error)) {
        std::printf("module: %s\n", error.c_str());
    } else {
        const std::string version = moduleVersionMark(module.path);
        if (version.empty())
            std::printf("module %s: version unknown\n", module.path.c_str());
        else
            std::printf("module %s: xbmfilter %s\n", module.path.c_str(), version.c_str());
    }
    const std::string kernel = loadedKernelPath();
    if (kernel.empty())
        std::printf("kernel: not found\n");
    else
        std::printf("kernel %s: imgkernel %s\n", kernel.c_str(), IMGKERNEL_VERSION_STRING);
}

} // namespace tool
