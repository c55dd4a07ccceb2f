// SPDX-License-Identifier: MIT
// A terminal preview of a one-bit image, built row by row.
#ifndef XBMTOOL_PREVIEW_H
#define XBMTOOL_PREVIEW_H

#include <cstdio>
#include <memory>
#include <string>

#include "formats/Streams.h"

namespace tool {

struct PreviewOptions {
    bool ascii = false;  // '#' and '.', one text line per dot row
    int columns = 80;    // the widest line, in characters
};

// Draws set (black) pixels as ink. Unicode mode puts two dot rows in one
// text line with the half blocks U+2580, U+2584, U+2588 and a blank; ASCII
// mode draws each dot row as a line of '#' and '.'. An image wider than the
// columns is scaled down by the smallest whole factor s that fits, in both
// directions alike: a dot stands for s x s pixels and is set when any pixel
// of its block is set, so thin lines never vanish. Only one dot row (two in
// Unicode mode) is held at a time.
std::unique_ptr<RowSink> makePreview(std::FILE* stream, const PreviewOptions& options);

} // namespace tool

#endif
