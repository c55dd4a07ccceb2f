// SPDX-License-Identifier: MIT
#include "batch/Recurse.h"

#include "Limits.h"
#include "platform/ToolPlatform.h"

namespace tool {

namespace {

// Turns a batch's operands into two parallel lists, the input files and the subfolder that belongs
// to each. A folder operand is walked recursively, going down into entries that are folders and
// keeping the others when their extension matches; an operand that is not a folder passes through
// unchanged. Both lists are pushed to together, so an index means the same file in either.
bool hasExtension(const std::string& name, const std::vector<std::string>& extensions)
{
    for (const std::string& extension : extensions) {
        if (name.size() <= extension.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < extension.size() && same; ++i) {
            char c = name[name.size() - extension.size() + i];
            // Only the name is lowered, so an extension in the list must already be in lower case
            // to match.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == extension[i];
        }
        if (same) return true;
    }
    return false;
}

void walk(const std::string& folder, const std::string& relative, unsigned depth,
          const std::vector<std::string>& extensions, BatchInputs& out)
{
    std::vector<FolderEntry> entries;
    std::string error;
    if (depth > kDeepestRecursion || !listFolder(folder, entries, error)) {
        if (depth == 0) {
            out.files.push_back(folder);
            out.subfolders.emplace_back();
        }
        return;
    }
    for (const FolderEntry& entry : entries) {
        if (entry.name[0] == '.') continue;
        const std::string path = joinPath(folder, entry.name);
        // For the operand "a", the file a/b/c.xbm is met with `relative` holding "b", which
        // becomes its subfolder; files directly in "a" get "".
        const std::string below = relative.empty() ? entry.name : joinPath(relative, entry.name);
        if (entry.folder) {
            walk(path, below, depth + 1, extensions, out);
        } else if (hasExtension(entry.name, extensions)) {
            out.files.push_back(path);
            out.subfolders.push_back(relative);
        }
    }
}

} // namespace

BatchInputs expandFolders(const std::vector<std::string>& operands, const std::vector<std::string>& extensions)
{
    BatchInputs out;
    for (const std::string& operand : operands) {
        if (operand != "-" && isFolder(operand)) {
            walk(operand, std::string(), 0, extensions, out);
        } else {
            out.files.push_back(operand);
            out.subfolders.emplace_back();
        }
    }
    return out;
}

} // namespace tool
