// SPDX-License-Identifier: MIT
#include "formats/Dither.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "formats/Streams.h"
#include "xbmfilter/xbmfilter.h"

namespace tool {

Binarizer::Binarizer(std::int32_t width, const ToneRule& rule)
    : width_(width), level_(std::int64_t{rule.threshold} * 1000), dither_(rule.dither)
{
    if (dither_) {
        here_.assign(static_cast<std::size_t>(width) + 2, 0);
        below_.assign(static_cast<std::size_t>(width) + 2, 0);
    }
}

void Binarizer::row(const std::uint32_t* tones, std::uint8_t* bits)
{
    std::memset(bits, 0, static_cast<std::size_t>(xbmfilterRowLength(width_)));
    if (dither_) ditherRow(tones, bits);
    else thresholdRow(tones, bits);
}

void Binarizer::thresholdRow(const std::uint32_t* tones, std::uint8_t* bits) const
{
    for (std::int32_t x = 0; x < width_; ++x) {
        const std::uint32_t tone = tones[x];
        if (tone != kTransparentTone && tone < level_)
            bits[x / 8] = static_cast<std::uint8_t>(bits[x / 8] | (0x80u >> (x % 8)));
    }
}

void Binarizer::ditherRow(const std::uint32_t* tones, std::uint8_t* bits)
{
    // Cell x + 1 holds pixel x's error; cells 0 and width + 1 catch what
    // runs off the edges.
    const std::int32_t step = leftToRight_ ? 1 : -1;
    std::int32_t x = leftToRight_ ? 0 : width_ - 1;
    for (std::int32_t n = 0; n < width_; ++n, x += step) {
        const std::ptrdiff_t cell = static_cast<std::ptrdiff_t>(x) + 1;
        const std::uint32_t tone = tones[x];
        if (tone == kTransparentTone) continue;
        // The error a pixel receives is bounded by the largest error one can
        // make (255000 and a little more), so the sum fits 32 bits.
        const std::int32_t value = static_cast<std::int32_t>(tone) + here_[static_cast<std::size_t>(cell)];
        const bool black = value < level_;
        if (black) bits[x / 8] = static_cast<std::uint8_t>(bits[x / 8] | (0x80u >> (x % 8)));
        const std::int32_t error = value - (black ? 0 : static_cast<std::int32_t>(kWhiteTone));
        // The four parts add up to the whole error.
        const std::int32_t ahead = error * 7 / 16;
        const std::int32_t behindBelow = error * 3 / 16;
        const std::int32_t straightBelow = error * 5 / 16;
        const std::int32_t aheadBelow = error - ahead - behindBelow - straightBelow;
        std::int32_t* next = here_.data() + cell;
        std::int32_t* under = below_.data() + cell;
        next[step] += ahead;
        under[-step] += behindBelow;
        under[0] += straightBelow;
        under[step] += aheadBelow;
    }
    here_.swap(below_);
    std::fill(below_.begin(), below_.end(), 0);
    leftToRight_ = !leftToRight_;
}

} // namespace tool
