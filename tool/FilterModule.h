// SPDX-License-Identifier: MIT
// The filter module as xbmtool drives it: loaded at run time the way a host
// loads it, and called through the host records of kernel/records.h.
#ifndef XBMTOOL_FILTERMODULE_H
#define XBMTOOL_FILTERMODULE_H

#include <cstdint>
#include <string>

#include "records.h"

namespace tool {

using InfoEntry = FilterStatus (*)(InfoRequest*);
using LoadEntry = FilterStatus (*)(LoadRequest*);
using SaveEntry = FilterStatus (*)(SaveRequest*);

struct FilterModule {
    std::string path;
    InfoEntry info = nullptr;
    LoadEntry load = nullptr;
    SaveEntry save = nullptr;
};

// Loads the module from `path`, or when it is empty from the executable's
// folder (then the install tree's library folders). False with the reason.
bool loadFilterModule(const std::string& path, FilterModule& module, std::string& error);

// What fltInfo reported about one file.
struct ProbeResult {
    std::int32_t status = OpenFailed;  // a FilterStatus, or OpenFailed from the tool's own open
    std::string note;                  // set when the tool itself could not try (bad name)
    std::uint32_t formatNumber = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t bitsPerPixel = 0;
    std::uint64_t imageSize = 0;
};

// Opens `path` through the kernel, probes it with fltInfo and closes it.
// A path that is neither a regular file nor a folder is not opened.
ProbeResult probeFile(const FilterModule& module, const std::string& path);

// "BadText: the text ends early, ..." for a status; for a value without a
// name, "status N: the host's callback stopped the operation".
std::string describeStatus(std::int32_t status);

} // namespace tool

#endif
