// SPDX-License-Identifier: MIT
// PNG reading and writing through libpng, row by row. Builds without
// libpng get stand-ins that report that PNG is not available.
#ifndef XBMTOOL_PNG_H
#define XBMTOOL_PNG_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "formats/Dither.h"
#include "formats/Streams.h"

namespace tool {

// Whether this build reads and writes PNG.
bool pngAvailable();

// The eight bytes every PNG file starts with.
constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Reads a PNG whose 8-byte signature has already been consumed from
// `stream`, of any colour type and depth, and makes it one bit per pixel:
// by `rule` (Dither.h): by threshold, a pixel is black when its alpha is at
// least half and its luminance (0.299 R + 0.587 G + 0.114 B, in 8 bits) is
// below the threshold (0 to 256); or dithered.
// Rows are read one at a time; an interlaced PNG, whose passes deliver
// pixels out of row order, is read whole first. Before anything is
// allocated for the image, a header past `maxPixels` (0: no cap) or claiming
// more than a regular file's bytes can expand to is refused.
std::unique_ptr<RowSource> openPngReader(std::FILE* stream, const std::string& displayName, const ToneRule& rule,
                                         std::uint64_t maxPixels, std::string& error);

// Writes a 1-bit grayscale PNG (PNG's 0 is black) row by row.
std::unique_ptr<RowSink> makePngWriter(std::FILE* stream, const std::string& displayName);

} // namespace tool

#endif
