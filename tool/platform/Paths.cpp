// SPDX-License-Identifier: MIT
// Path text of xbmtool, the same code on every platform: joining, splitting,
// temporary files and folders under names of their own, and the kernel's
// form of a file name. Windows also takes the backslash as a separator and
// "C:" as a drive prefix.
#include "platform/ToolPlatform.h"

#include <atomic>

#include "utf16.h"

namespace tool {

namespace {

#if defined(_WIN32)
constexpr bool kWindowsPaths = true;
#else
constexpr bool kWindowsPaths = false;
#endif

// Where the last element of `path` starts.
std::size_t lastElement(const std::string& path)
{
    std::size_t i = path.size();
    while (i > 0 && !isPathSeparator(path[i - 1])) --i;
    if (kWindowsPaths && i == 0 && path.size() >= 2 && path[1] == ':') i = 2;  // "C:name"
    return i;
}

} // namespace

bool isPathSeparator(char c) { return c == '/' || (kWindowsPaths && c == '\\'); }

std::string joinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty() || dir == ".") return name;
    if (isPathSeparator(dir.back())) return dir + name;
    return dir + (kWindowsPaths ? '\\' : '/') + name;
}

std::string baseName(const std::string& path) { return path.substr(lastElement(path)); }

std::string dirName(const std::string& path)
{
    std::size_t i = path.size();
    while (i > 0 && !isPathSeparator(path[i - 1])) --i;
    if (kWindowsPaths && i == 0 && path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    if (i == 0) return ".";
    std::size_t end = i;
    while (end > 1 && isPathSeparator(path[end - 1])) --end;  // "a//b" -> "a"; "/b" -> "/"
    return path.substr(0, end);
}

std::string tempName(const std::string& target, int attempt, const std::string& suffix)
{
    static std::atomic<std::uint32_t> counter{0};
    // At most 100 bytes of the target's name (cut between UTF-8 sequences)
    // keep the temporary name within the 255 bytes a folder entry may have.
    std::string base = baseName(target);
    if (base.size() > 100) {
        std::size_t cut = 100;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    std::string name = "." + base + ".xbmtool-" + std::to_string(processId()) + "-" +
                       std::to_string(counter.fetch_add(1)) + "-" + std::to_string(attempt) + suffix;
    return joinPath(dirName(target), name);
}

// Creation is exclusive, so a name that is taken only means another try.
constexpr int kTempAttempts = 100;

namespace {

// Tries `make` (true when it made the path; `taken` when the name was in
// use) on temporary names beside `target` until one is free; the name made
// goes to `made`.
template <typename Make>
bool makeUnderTempName(const std::string& target, const std::string& suffix, std::string& made, std::string& error,
                       Make make)
{
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        const std::string candidate = tempName(target, attempt, suffix);
        bool taken = false;
        if (make(candidate, taken)) {
            made = candidate;
            return true;
        }
        if (!taken) return false;
    }
    error = "no free temporary name";
    return false;
}

} // namespace

std::FILE* createTempFileBeside(const std::string& target, std::string& tempPath, std::string& error,
                                const std::string& suffix)
{
    std::FILE* stream = nullptr;
    makeUnderTempName(target, suffix, tempPath, error, [&](const std::string& candidate, bool& taken) {
        stream = createNewFile(candidate, taken, error);
        return stream != nullptr;
    });
    return stream;
}

} // namespace tool
