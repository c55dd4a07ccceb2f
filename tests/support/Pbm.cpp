// SPDX-License-Identifier: MIT
#include "support/Pbm.h"

#include <cstring>
#include <random>

#include "xbmfilter/xbmfilter.h"

namespace testsupport {

void clearPadding(host::Bytes& row, std::int32_t width)
{
    // An image of width 0 has rows without bytes, and the index of the last byte below would wrap
    // around.
    if (row.empty()) return;
    // A width divisible by 8 fills its last byte. For width 10 two bits are used, and the mask
    // 0xFF << 6 cut to a byte is 0xC0.
    const int used = width % 8 == 0 ? 8 : width % 8;
    row[row.size() - 1] &= static_cast<std::uint8_t>(0xFF << (8 - used));
}

PbmImage randomPbmImage(std::int32_t width, std::int32_t height, std::uint32_t seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same image on every
    // platform.
    std::mt19937 random(seed);
    PbmImage image{width, height, {}};
    for (std::int32_t y = 0; y < height; ++y) {
        host::Bytes row(static_cast<std::size_t>(xbmfilterRowLength(width)));
        for (std::uint8_t& b : row) b = static_cast<std::uint8_t>(random() & 0xFF);
        clearPadding(row, width);
        image.rows.push_back(row);
    }
    return image;
}

std::string toPbm(const PbmImage& image)
{
    // Exactly one newline separates the height from the raster, as fromPbm() skips a single
    // character there.
    std::string out = "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    for (const host::Bytes& row : image.rows) out.append(row.begin(), row.end());
    return out;
}

// `image` is filled while reading, so after a false result it may hold a size and some rows.
bool fromPbm(const std::string& data, PbmImage* image)
{
    std::size_t at = 0;
    auto skipSpace = [&] {
        while (at < data.size()) {
            if (data[at] == '#') {
                while (at < data.size() && data[at] != '\n') ++at;
            } else if (std::strchr(" \t\r\n\v\f", data[at]) != nullptr) {
                ++at;
            } else {
                break;
            }
        }
    };
    // Sizes beyond 9 digits are not PBMs the tests make.
    auto number = [&](std::int32_t* value) {
        skipSpace();
        if (at >= data.size() || data[at] < '0' || data[at] > '9') return false;
        *value = 0;
        for (int digits = 0; at < data.size() && data[at] >= '0' && data[at] <= '9'; ++digits) {
            // Nine digits reach at most 999999999, which fits the type; a tenth is refused before
            // it could overflow.
            if (digits == 9) return false;
            *value = *value * 10 + (data[at++] - '0');
        }
        return true;
    };
    if (data.size() < 2 || data[0] != 'P' || (data[1] != '4' && data[1] != '1')) return false;
    const bool raw = data[1] == '4';
    at = 2;
    if (!number(&image->width) || !number(&image->height)) return false;
    image->rows.clear();
    const std::size_t n = static_cast<std::size_t>(xbmfilterRowLength(image->width));
    if (raw) {
        // Only one is skipped because the first raster byte may itself have a white-space value.
        ++at;  // the single white-space character in front of the raster
        if (data.size() < at) return false;
        // Dividing the bytes left avoids a product that could overflow, and the check on n keeps a
        // width of 0 from dividing by zero.
        if (n != 0 && (data.size() - at) / n < static_cast<std::size_t>(image->height)) return false;
        for (std::int32_t y = 0; y < image->height; ++y, at += n)
            image->rows.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                                     data.begin() + static_cast<std::ptrdiff_t>(at + n));
        return true;
    }
    for (std::int32_t y = 0; y < image->height; ++y) {
        host::Bytes row(n, 0);
        for (std::int32_t x = 0; x < image->width; ++x) {
            // White space between the digits is optional, so "1 0" and "10" read the same.
            skipSpace();
            if (at >= data.size() || (data[at] != '0' && data[at] != '1')) return false;
            // Pixel 10 sets 0x80 >> 2 = 0x20 in byte 1. The row starts as zeros, so its padding
            // stays clear.
            if (data[at++] == '1') row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        image->rows.push_back(row);
    }
    return true;
}

} // namespace testsupport
