// SPDX-License-Identifier: MIT
#include "cli/Versions.h"

#include <cstdio>
#include <cstring>

#include "cli/FilterModule.h"
#include "platform/ToolPlatform.h"

#if defined(_WIN32)
#include <windows.h>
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

void printVersionLine(const char* role, const std::string& path, const char* product)
{
    const std::string version = fileVersionMark(path, product);
    if (version.empty())
        std::printf("%s %s: version unknown\n", role, path.c_str());
    else
        std::printf("%s %s: %s %s\n", role, path.c_str(), product, version.c_str());
}

} // namespace

std::string fileVersionMark(const std::string& path, const std::string& product)
{
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) return std::string();
    const std::string mark = "@(#)" + product + " ";
    // Read in blocks; the tail of each block is kept in front of the next,
    // so that a mark across a block boundary is found whole.
    const std::size_t keep = mark.size() + kMaxVersionLength;
    std::vector<char> buffer(keep + (1u << 16));
    std::size_t held = 0;
    std::string version;
    for (;;) {
        const std::size_t got = std::fread(buffer.data() + held, 1, buffer.size() - held, file);
        const std::size_t end = held + got;
        // Marks starting before `limit` lie whole in the buffer; at the end
        // of the file that is every one.
        const std::size_t limit = got == 0 ? end : (end > keep ? end - keep : 0);
        const char* data = buffer.data();
        for (std::size_t at = 0; at < limit && version.empty(); ++at) {
            const void* found = std::memchr(data + at, '@', limit - at);
            if (found == nullptr) break;
            at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            if (at + mark.size() > end || std::memcmp(data + at, mark.data(), mark.size()) != 0) continue;
            const std::size_t start = at + mark.size();
            std::size_t length = 0;
            while (start + length < end && length <= kMaxVersionLength && isVersionCharacter(data[start + length]))
                ++length;
            if (length > 0 && length <= kMaxVersionLength && (start + length == end || data[start + length] == '\0'))
                version.assign(data + start, length);
        }
        if (!version.empty() || got == 0) break;
        held = end - limit;
        std::memmove(buffer.data(), buffer.data() + limit, held);
    }
    std::fclose(file);
    return version;
}

std::string loadedKernelPath()
{
#if defined(_WIN32)
    HMODULE kernel = GetModuleHandleW(L"imgkernel.dll");
    if (kernel == nullptr) return std::string();
    wchar_t wide[32768];
    const DWORD length = GetModuleFileNameW(kernel, wide, sizeof wide / sizeof wide[0]);
    if (length == 0 || length >= sizeof wide / sizeof wide[0]) return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string path(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), &path[0], bytes, nullptr, nullptr);
    return path;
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
    if (loadFilterModule(filterPath, module, error))
        printVersionLine("module", module.path, "xbmfilter");
    else
        std::printf("module: %s\n", error.c_str());
    const std::string kernel = loadedKernelPath();
    if (kernel.empty())
        std::printf("kernel: not found\n");
    else
        printVersionLine("kernel", kernel, "imgkernel");
}

} // namespace tool
