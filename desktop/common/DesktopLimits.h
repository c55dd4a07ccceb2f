// SPDX-License-Identifier: MIT
// The limits of the desktop hosts (the gdk-pixbuf loader and the Qt
// plugin), with their reasons.
#ifndef XBMDESKTOP_DESKTOPLIMITS_H
#define XBMDESKTOP_DESKTOPLIMITS_H

#include <cstddef>
#include <cstdint>

namespace xbmdesktop {

// The most pixels a toolkit's image is made for: 2^28, 16384 x 16384, as
// xbmtool's default cap. A gdk-pixbuf image takes three bytes a pixel, so
// the largest takes 768 MiB; a header that claims more is refused before
// anything is allocated. (The host layer has already refused a header whose
// values the file is too short to hold.)
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

// Bytes handed to the spool in one write, and read from a Qt device at once.
constexpr std::size_t kSpoolChunk = 64 * 1024;

// The rows the gdk-pixbuf loader fills between two "updated" calls of an
// incremental load: a viewer repaints a few times on a large image, not
// once a row.
constexpr std::int32_t kRowsPerUpdate = 256;

} // namespace xbmdesktop

#endif
