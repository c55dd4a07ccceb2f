// SPDX-License-Identifier: MIT
// The two ways the line reader walks its window.
//
// Fast classifies the window sixteen bytes at a time (SSE2, which every
// x86-64 has; elsewhere it is Portable); Portable takes a byte at a time.
// Both give the same lines, statuses and kernel calls. The module uses Fast;
// the tests run both, so that neither can drift from the other. The row
// decoder reads its lines on the path it is given.
#ifndef XBM_TOOLS_SCANPATH_H
#define XBM_TOOLS_SCANPATH_H

#include <cstdint>

#include "Tools/XbmText.h"

namespace xbm::detail {

enum class ScanPath : std::uint8_t { Fast, Portable };

FilterStatus readTextLineOn(ScanPath path, std::int64_t handle, char* line, std::int64_t* lineStart);

FilterStatus readXbmRowOn(ScanPath path, std::int64_t handle, const XbmHeader* header, std::uint8_t* row,
                          std::uint32_t rowLength, std::uint8_t valueWidth8);

} // namespace xbm::detail

#endif
