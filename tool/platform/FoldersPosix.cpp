// SPDX-License-Identifier: MIT
#include "platform/Folders.h"

#include <algorithm>
#include <cstdlib>

#include <dirent.h>
#include <sys/stat.h>

#include "platform/ToolPlatform.h"

namespace tool {

bool listFolder(const std::string& path, std::vector<FolderEntry>& entries, std::string& error)
{
    entries.clear();
    const std::string full = absolutePath(path);
    DIR* dir = ::opendir(full.c_str());
    if (dir == nullptr) {
        error = lastErrorText();
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // lstat looks at the link itself, so a link to a folder gets folder = false; an entry
        // whose lstat fails, such as one deleted since readdir, is still listed, also as no
        // folder.
        const bool folder = ::lstat(joinPath(full, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        entries.push_back(FolderEntry{name, folder});
    }
    ::closedir(dir);
    // readdir promises no order. Names compare byte by byte, so "B" comes before "a" and "a10"
    // before "a2".
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

std::vector<std::string> expandWildcards(const std::vector<std::string>& operands) { return operands; }

std::string temporaryFolder()
{
    const char* dir = std::getenv("TMPDIR");
    // A TMPDIR set to nothing counts as unset; any other value is returned unchecked, even a
    // relative one.
    if (dir != nullptr && dir[0] != '\0') return dir;
    return "/tmp";
}

} // namespace tool
