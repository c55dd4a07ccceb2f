// SPDX-License-Identifier: MIT
#include "cli/FilterModule.h"

#include "platform/ToolPlatform.h"
#include "xbmfilter/xbmfilter.h"

namespace tool {

bool loadFilterModule(const std::string& path, FilterModule& module, std::string& error)
{
    XbmhostOutcome outcome;
    if (!path.empty()) {
        module.host = xbmhostOpenModule(path.c_str(), &outcome);
        if (module.host == nullptr) {
            error = outcome.text;
            return false;
        }
        module.path = path;
        return true;
    }
    const std::string home = executableDirectory();
    std::string firstReason;
    for (const std::string& folder : moduleSearchFolders()) {
        // The executable's own folder by its plain name: the dynamic loader
        // knows a folder by its text, and "DIR/." would have it search the
        // folder that holds the tool's kernel (the module's $ORIGIN) anew.
        std::string candidate = joinPath(folder == "." ? home : joinPath(home, folder), XBMFILTER_MODULE_FILE);
        if (!fileExists(candidate)) continue;
        module.host = xbmhostOpenModule(candidate.c_str(), &outcome);
        if (module.host != nullptr) {
            module.path = candidate;
            return true;
        }
        if (firstReason.empty()) firstReason = outcome.text;
    }
    error = firstReason.empty()
                ? std::string("cannot find the filter module " XBMFILTER_MODULE_FILE " beside xbmtool (use --filter PATH)")
                : firstReason;
    return false;
}

ProbeResult probeFile(const FilterModule& module, const std::string& path)
{
    ProbeResult result;
    XbmhostInfo info{};
    XbmhostOutcome outcome;
    result.status = xbmhostProbe(module.host, path.c_str(), &info, &outcome);
    // A FIFO, a device or a socket is not opened for the module (which needs
    // a file it can seek in); any other open failure the diagnosis explains.
    if (result.status == OpenFailed && std::string(outcome.hint) == "not a regular file") result.note = outcome.hint;
    else if (result.status != Success) result.hint = outcome.hint;
    if (result.status == Success) {
        result.formatNumber = info.formatNumber;
        result.width = info.width;
        result.height = info.height;
        result.bitsPerPixel = info.bitsPerPixel;
        result.imageSize = info.imageSize;
    }
    return result;
}

std::string describeStatus(std::int32_t status) { return xbmhostStatusText(status); }

} // namespace tool
