// SPDX-License-Identifier: MIT
// The filter module as xbmtool drives it: through the host library
// (xbmhost/xbmhost.h), which loads it and fills its records.
#ifndef XBMTOOL_FILTERMODULE_H
#define XBMTOOL_FILTERMODULE_H

#include <cstdint>
#include <string>

#include "imgkernel/records.h"
#include "xbmhost/xbmhost.h"

namespace tool {

struct FilterModule {
    std::string path;
    const XbmhostModule* host = nullptr;
};

// Loads the module from `path`, or when it is empty from the executable's
// folder (then the install tree's library folders). False with the reason.
bool loadFilterModule(const std::string& path, FilterModule& module, std::string& error);

// What fltInfo reported about one file.
struct ProbeResult {
    std::int32_t status = OpenFailed;  // a FilterStatus
    std::string note;                  // set when the file is not one to open (a FIFO, a device)
    std::string hint;                  // what explains a refusal (xbmhost's), or ""

    std::uint32_t formatNumber = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t bitsPerPixel = 0;
    std::uint64_t imageSize = 0;
};

// Opens `path`, probes it with fltInfo and closes it. A path that is not a
// regular file is not probed.
ProbeResult probeFile(const FilterModule& module, const std::string& path);

// "BadText: the text ends early, ..." for a status; for a value without a
// name, "status N: the host's callback stopped the operation".
std::string describeStatus(std::int32_t status);

} // namespace tool

#endif
