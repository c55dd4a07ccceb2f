// How a PNG pixel becomes one bit, the same in every PNG implementation of
// the tool: black when at least half opaque and darker than the threshold.
#ifndef XBMTOOL_PNGTHRESHOLD_H
#define XBMTOOL_PNGTHRESHOLD_H

#include <cstdint>

namespace tool {

// A pixel of 8-bit channels is black when its alpha is at least half (128)
// and its luminance 0.299 R + 0.587 G + 0.114 B is below `threshold`
// (0 to 256): compared in thousandths, so no rounding enters.
inline bool isBlackPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha,
                         int threshold)
{
    if (alpha < 128) return false;
    const int luminance1000 = 299 * red + 587 * green + 114 * blue;
    return luminance1000 < threshold * 1000;
}

// A 16-bit sample in 8 bits, rounded to nearest: v * 255 / 65535. This is
// what libpng's 16-to-8 scaling gives for every one of the 65536 values.
inline std::uint8_t scale16To8(std::uint16_t value)
{
    return static_cast<std::uint8_t>((std::uint32_t{value} * 255u + 32767u) / 65535u);
}

} // namespace tool

#endif
