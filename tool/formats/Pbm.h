// SPDX-License-Identifier: MIT
// PBM (portable bitmap) reading and writing: plain "P1" and binary "P4".
// PBM's 1 is black, like a set pixel of XBM and of the host's rows, and P4
// rows have the host's layout, so rows pass through unchanged.
#ifndef XBMTOOL_PBM_H
#define XBMTOOL_PBM_H

#include <cstdio>
#include <memory>
#include <string>

#include "formats/Streams.h"

namespace tool {

// Reads the header that follows the magic "P1" or "P4" (already consumed)
// from `stream`. Comments ("#" to the line end) may stand between the
// header's fields and, in P1, between the pixels. Only the first image of
// the stream is read. Null with the reason when the header is not valid,
// the image has no pixels, more than `maxPixels` (0: no cap), or more than
// the rest of a regular file can hold. Messages name `displayName`.
std::unique_ptr<RowSource> openPbmReader(std::FILE* stream, bool plain, const std::string& displayName,
                                         std::uint64_t maxPixels, std::string& error);

// The next character of a netpbm header (or of plain samples), with a
// comment ("#" to the line end) standing for the line end after it.
int nextNetpbmChar(std::FILE* stream);

// Writes binary PBM ("P4\n<w> <h>\n" and the rows) to `stream`.
std::unique_ptr<RowSink> makePbmWriter(std::FILE* stream, const std::string& displayName);

} // namespace tool

#endif
