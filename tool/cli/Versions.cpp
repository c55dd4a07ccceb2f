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
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) return std::string();
    const std::string mark = "@(#)xbmfilter ";
    // Read in blocks, searched as they come (the mark lies in the module's
    // data, well before its end); the tail of each is kept in front of the
    // next, so that a mark across a block boundary is found whole.
    const std::size_t keep = mark.size() + kMaxVersionLength + 1;
    std::vector<char> block(1u << 16);
    std::string text;
    std::string version;
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file);
        const bool atEnd = got == 0;
        text.append(block.data(), got);
        for (std::size_t at = text.find(mark); at != std::string::npos && version.empty();
             at = text.find(mark, at + 1)) {
            const std::size_t start = at + mark.size();
            std::size_t stop = start;
            while (stop < text.size() && stop - start <= kMaxVersionLength && isVersionCharacter(text[stop])) ++stop;
            if (stop == text.size() && !atEnd) break;  // its end comes with the next block
            const std::size_t length = stop - start;
            if (length > 0 && length <= kMaxVersionLength && (stop == text.size() || text[stop] == '\0'))
                version = text.substr(start, length);
        }
        if (!version.empty() || atEnd) break;
        if (text.size() > keep) text.erase(0, text.size() - keep);
    }
    std::fclose(file);
    return version;
}

std::string loadedKernelPath()
{
#if defined(_WIN32)
    HMODULE kernel = GetModuleHandleW(L"imgkernel.dll");
    if (kernel == nullptr) return std::string();
    std::vector<wchar_t> wide(32768);
    const DWORD length = GetModuleFileNameW(kernel, wide.data(), static_cast<DWORD>(wide.size()));
    if (length == 0 || length >= wide.size()) return std::string();
    return unicode::wideToUtf8(wide.data());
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
