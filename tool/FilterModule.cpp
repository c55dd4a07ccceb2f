// SPDX-License-Identifier: MIT
#include "FilterModule.h"

#include <cstring>
#include <vector>

#include "ToolPlatform.h"
#include "kernel.h"

namespace tool {

namespace {

template <typename Entry>
Entry entryPoint(void* library, const char* name)
{
    void* symbol = librarySymbol(library, name);
    Entry entry = nullptr;
    static_assert(sizeof entry == sizeof symbol, "function and data pointers have one size");
    if (symbol != nullptr) std::memcpy(&entry, &symbol, sizeof entry);
    return entry;
}

bool bindEntries(void* library, const std::string& path, FilterModule& module, std::string& error)
{
    module.path = path;
    module.info = entryPoint<InfoEntry>(library, "fltInfo");
    module.load = entryPoint<LoadEntry>(library, "fltLoad");
    module.save = entryPoint<SaveEntry>(library, "fltSave");
    if (module.info != nullptr && module.load != nullptr && module.save != nullptr) return true;
    error = path + ": not a filter module (fltInfo, fltLoad or fltSave is missing)";
    return false;
}

} // namespace

bool loadFilterModule(const std::string& path, FilterModule& module, std::string& error)
{
    // The library stays loaded for the life of the process, as in a host.
    if (!path.empty()) {
        std::string reason;
        void* library = openLibrary(path, reason);
        if (library == nullptr) {
            error = "cannot load the filter module " + path + ": " + reason;
            return false;
        }
        return bindEntries(library, path, module, error);
    }
    const std::string home = executableDirectory();
    std::string firstReason;
    for (const std::string& folder : moduleSearchFolders()) {
        // The executable's own folder by its plain name: the dynamic loader
        // knows a folder by its text, and "DIR/." would have it search the
        // folder that holds the tool's kernel (the module's $ORIGIN) anew.
        std::string candidate = joinPath(folder == "." ? home : joinPath(home, folder), moduleFileName());
        if (!fileExists(candidate)) continue;
        std::string reason;
        void* library = openLibrary(candidate, reason);
        if (library != nullptr) return bindEntries(library, candidate, module, error);
        if (firstReason.empty()) firstReason = candidate + ": " + reason;
    }
    error = firstReason.empty()
                ? std::string("cannot find the filter module ") + moduleFileName() + " beside xbmtool (use --filter PATH)"
                : "cannot load the filter module " + firstReason;
    return false;
}

ProbeResult probeFile(const FilterModule& module, const std::string& path)
{
    ProbeResult result;
    std::u16string name;
    if (!kernelFileName(absolutePath(path), name)) {
        result.status = OpenFailed;
        result.note = "the file name is not valid UTF-8";
        return result;
    }
    // A FIFO or a socket would hold the open until a writer comes; the
    // module needs a file it can seek in anyway.
    int error = 0;
    if (pathKind(path, error) == PathKind::Other) {
        result.status = OpenFailed;
        result.note = "not a regular file";
        return result;
    }
    const std::int64_t handle = kernelOpen(name.c_str(), KernelOpenReadOnly, KernelPermissionRead);
    if (handle == -1) {
        result.status = OpenFailed;
        return result;
    }
    FileInfo info;
    std::memset(&info, 0, sizeof info);
    InfoRequest request;
    std::memset(&request, 0, sizeof request);
    recordSet(&request, InfoRequest, handle, handle);
    recordSet(&request, InfoRequest, fileInfo, &info);
    result.status = module.info(&request);
    kernelClose(handle);
    if (result.status == Success) {
        result.formatNumber = recordGet(&info, FileInfo, formatNumber);
        result.width = recordGet(&info, FileInfo, width);
        result.height = recordGet(&info, FileInfo, height);
        result.bitsPerPixel = recordGet(&info, FileInfo, bitsPerPixel);
        result.imageSize = recordGet(&info, FileInfo, imageSize);
    }
    return result;
}

std::string describeStatus(std::int32_t status)
{
    const char* name = filterStatusName(status);
    std::string text = name != nullptr ? std::string(name) : "status " + std::to_string(status);
    return text + ": " + filterStatusText(status);
}

} // namespace tool
