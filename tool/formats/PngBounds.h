// SPDX-License-Identifier: MIT
// What a PNG's header asks for, against the limits: the refusals both PNG
// readers (libpng's and the Windows codecs') make from the header alone, in
// the same words, before either they or their library allocate for the
// image.
#ifndef XBMTOOL_PNGBOUNDS_H
#define XBMTOOL_PNGBOUNDS_H

#include <cstdint>
#include <string>

#include "Limits.h"

namespace tool {

// The fields of IHDR that the bounds follow.
struct PngHeader {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;         // bits per sample
    std::uint32_t bitsPerPixel;  // depth times the channels
};

// One row as the file holds it: its filter byte and its packed pixels.
inline std::uint64_t pngFileRowBytes(const PngHeader& header)
{
    return (std::uint64_t{header.width} * header.bitsPerPixel + 7) / 8 + 1;
}

// Every row of the image as the file holds it, before compression.
inline std::uint64_t pngRawBytes(const PngHeader& header)
{
    return std::uint64_t{header.height} * pngFileRowBytes(header);
}

// The rows a reader sets up: the library's row at the widest its output
// takes (16-bit samples before they are scaled, four of them) and its copy
// of the previous row as the file has it; then the reader's 8-bit row, a
// row of tones, the ditherer's two rows of error and the row of bits handed
// on.
inline std::uint64_t pngRowMemory(const PngHeader& header, bool dither)
{
    const std::uint64_t width = header.width;
    const std::uint64_t libraryRows = width * (header.depth == 16 ? 8 : 4) + 64 + pngFileRowBytes(header);
    const std::uint64_t ownRows = width * (4 + 4 + (dither ? 8 : 0)) + 16 + (width + 7) / 8;
    return libraryRows + ownRows;
}

// Why the image is not read, by the pixel cap (0: none) and the row bound;
// "" when it may be.
inline std::string pngSizeRefusal(const PngHeader& header, std::uint64_t maxPixels, bool dither)
{
    const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
    if (maxPixels != 0 && pixels > maxPixels) {
        return "the PNG is " + std::to_string(header.width) + " x " + std::to_string(header.height) +
               " pixels, more than the cap of " + std::to_string(maxPixels) + " (--max-pixels)";
    }
    const std::uint64_t rows = pngRowMemory(header, dither);
    if (rows > kLargestRowMemory) {
        return "the PNG is " + std::to_string(header.width) + " pixels wide: its rows would take " +
               std::to_string(rows) + " bytes, more than the " + std::to_string(kLargestRowMemory) + " a row may";
    }
    return {};
}

// Why the bytes after the signature cannot hold what the header claims,
// at deflate's largest ratio; "" when they can.
inline std::string pngDataRefusal(const PngHeader& header, std::uint64_t bytes)
{
    if (pngRawBytes(header) / kLargestDeflateRatio <= bytes) return {};
    return "the PNG header claims " + std::to_string(header.width) + " x " + std::to_string(header.height) +
           " pixels, more than its " + std::to_string(bytes) + " bytes can hold";
}

} // namespace tool

#endif
