// SPDX-License-Identifier: MIT
// Folders of xbmtool beyond single files: listing one (for -r), expanding
// wildcards (the shells of Windows leave them to the program), and the
// system's folder for temporary files (standard streams are spooled there).
// FoldersPosix.cpp and FoldersWin32.cpp implement it.
#ifndef XBMTOOL_FOLDERS_H
#define XBMTOOL_FOLDERS_H

#include <string>
#include <vector>

namespace tool {

struct FolderEntry {
    std::string name;
    bool folder = false;  // a folder (a symbolic link to one is not followed)
};

// The entries of `path` but "." and "..", sorted by name. False with the
// reason when it cannot be read.
bool listFolder(const std::string& path, std::vector<FolderEntry>& entries, std::string& error);

// The operands with each one that holds '*' or '?' in its last element
// replaced by the names of the files it matches, sorted; a pattern that
// matches nothing stays as it is (and fails as a missing file). Only on
// Windows; elsewhere the shell has done it and the operands come back as
// they are.
std::vector<std::string> expandWildcards(const std::vector<std::string>& operands);

// The folder for temporary files: TMPDIR or /tmp; on Windows the system's.
std::string temporaryFolder();

} // namespace tool

#endif
