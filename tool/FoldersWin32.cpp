// SPDX-License-Identifier: MIT
#include "Folders.h"

#include <algorithm>

#include <windows.h>

#include "ToolPlatform.h"
#include "utf16.h"

namespace tool {

namespace {

// Callers pass the last path component only, so a wildcard in a folder part is never expanded.
bool hasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// The names FindFirstFileW gives for `pattern` ("" when none), skipping
// "." and "..".
template <typename Visit>
bool findEach(const std::string& pattern, Visit visit)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(unicode::utf8ToWide(pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        const std::string name = unicode::wideToUtf8(data.cFileName);
        // In a do-while loop, continue still evaluates the condition, so FindNextFileW moves on to
        // the next entry.
        if (name == "." || name == "..") continue;
        // A junction or a symbolic link to a folder carries the reparse attribute and is passed on
        // as a non-folder.
        visit(name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

} // namespace

bool listFolder(const std::string& path, std::vector<FolderEntry>& entries, std::string& error)
{
    entries.clear();
    if (!isFolder(path)) {
        error = "not a folder";
        return false;
    }
    findEach(joinPath(absolutePath(path), "*"),
             [&](const std::string& name, bool folder) { entries.push_back(FolderEntry{name, folder}); });
    // FindNextFileW's order depends on the file system; sorting by the UTF-8 bytes makes the
    // listing repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

// Operands keep their order and only the matches of one pattern are sorted; a file matched by two
// patterns appears twice.
std::vector<std::string> expandWildcards(const std::vector<std::string>& operands)
{
    std::vector<std::string> out;
    for (const std::string& operand : operands) {
        const std::string base = baseName(operand);
        if (!hasWildcard(base)) {
            out.push_back(operand);
            continue;
        }
        // The folder part is kept as it was written, so the outputs and
        // messages name the files the way the pattern did.
        const std::string prefix = operand.substr(0, operand.size() - base.size());
        std::vector<std::string> names;
        findEach(joinPath(absolutePath(prefix.empty() ? "." : prefix), base),
                 [&](const std::string& name, bool folder) {
                     if (!folder && name[0] != '.') names.push_back(name);
                 });
        if (names.empty()) {
            // A pattern without matches stays as written, so the caller still receives that
            // operand.
            out.push_back(operand);
            continue;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) out.push_back(prefix + name);
    }
    return out;
}

std::string temporaryFolder()
{
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small; either
    // way the current folder serves instead.
    if (n == 0 || n > MAX_PATH + 1) return ".";
    return unicode::wideToUtf8(buffer);
}

} // namespace tool
