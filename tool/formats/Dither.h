// SPDX-License-Identifier: MIT
// Gray and colour pixels made one bit: the threshold rule and Floyd-Steinberg
// dithering, in one place for every reader of such images (PNG, the PNM
// family, and any later one).
//
// A reader turns each pixel into a tone (toneOf) and hands a row of tones to
// a Binarizer, which sets the row's bits: a set bit is black.
#ifndef XBMTOOL_DITHER_H
#define XBMTOOL_DITHER_H

#include <cstdint>
#include <vector>

namespace tool {

// A pixel's luminance in thousandths of the 8-bit scale: 0 black, 255000
// white (0.299 R + 0.587 G + 0.114 B, times 1000). kTransparentTone marks a
// pixel less than half opaque, which is always white.
constexpr std::uint32_t kWhiteTone = 255000;
constexpr std::uint32_t kTransparentTone = 0xFFFFFFFFu;

// The tone of a pixel whose samples go from 0 to `maxval` (1 to 65535);
// `alpha` is `maxval` for an opaque pixel. For 8-bit samples this is exactly
// 299 R + 587 G + 114 B.
inline std::uint32_t toneOf(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha,
                            std::uint32_t maxval)
{
    if (std::uint64_t{alpha} * 2 < maxval) return kTransparentTone;
    const std::uint64_t weighted = 299ull * red + 587ull * green + 114ull * blue;  // up to 1000 * maxval
    if (maxval == 255) return static_cast<std::uint32_t>(weighted);
    return static_cast<std::uint32_t>((weighted * 255 + maxval / 2) / maxval);
}

// How tones become bits.
struct ToneRule {
    int threshold = 128;  // 0 to 256: a tone below threshold * 1000 is black
    bool dither = false;  // Floyd-Steinberg, serpentine, around the same level
};

// Makes rows of tones one bit per pixel, row after row of one image.
//
// The threshold rule looks at each pixel alone. Dithering adds to each
// pixel the error left by its neighbours already done, compares the sum
// with the threshold, and hands the new error (the sum less 0 or 255000) on:
// 7/16 to the next pixel in the row, 3/16, 5/16 and 1/16 to the three below.
// Rows run left to right and right to left in turn, so the error does not
// drift to one side. A transparent pixel is white and hands no error on.
class Binarizer {
public:
    Binarizer(std::int32_t width, const ToneRule& rule);

    // `tones` holds `width` tones; `bits` gets xbmfilterRowLength(width)
    // bytes, the leftmost pixel in the most significant bit, padding bits
    // clear.
    void row(const std::uint32_t* tones, std::uint8_t* bits);

private:
    void thresholdRow(const std::uint32_t* tones, std::uint8_t* bits) const;
    void ditherRow(const std::uint32_t* tones, std::uint8_t* bits);

    std::int32_t width_;
    std::int64_t level_;
    bool dither_;
    bool leftToRight_ = true;
    // The error due to this row and the next, one guard cell at each end.
    std::vector<std::int32_t> here_;
    std::vector<std::int32_t> below_;
};

} // namespace tool

#endif
