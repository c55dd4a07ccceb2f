// SPDX-License-Identifier: MIT
// The gray and colour members of the PNM family as input: PGM (P2 plain,
// P5 raw), PPM (P3, P6) and PAM (P7), samples of 1 to 16 bits (maxval 1 to
// 65535). Pixels become one bit by a ToneRule (Dither.h), as PNG's do.
// PBM has its own reader (Pbm.h).
#ifndef XBMTOOL_PNM_H
#define XBMTOOL_PNM_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "formats/Dither.h"
#include "formats/Streams.h"

namespace tool {

// Whether `kind`, the character after the 'P' of the magic, is one this
// reader takes: '2', '3', '5', '6' or '7'.
bool isPnmKind(int kind);

// Reads the header behind the magic ("P" and `kind`, already consumed).
// PAM's tuple types GRAYSCALE, RGB, BLACKANDWHITE and their _ALPHA forms are
// read by their depth (1 gray, 2 gray and alpha, 3 RGB, 4 RGB and alpha); a
// pixel less than half opaque is white. Null with the reason when the
// header is not valid, the image has more than `maxPixels` (0: no cap), or
// more than the rest of a regular file can hold. Messages name
// `displayName`.
std::unique_ptr<RowSource> openPnmReader(std::FILE* stream, int kind, const std::string& displayName,
                                         const ToneRule& rule, std::uint64_t maxPixels, std::string& error);

} // namespace tool

#endif
