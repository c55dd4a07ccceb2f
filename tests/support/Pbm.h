// SPDX-License-Identifier: MIT
// One-bit images in PBM's layouts, as the tests compare them: rows of
// (width + 7) / 8 bytes, the leftmost pixel in the most significant bit.
#ifndef XBM_TESTS_SUPPORT_PBM_H
#define XBM_TESTS_SUPPORT_PBM_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/Rows.h"

namespace testsupport {

struct PbmImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<host::Bytes> rows;
};

// Clears the bits past `width` in the row's last byte; a row of no bytes has
// none.
void clearPadding(host::Bytes& row, std::int32_t width);

// Seeded random pixels, padding bits clear.
PbmImage randomPbmImage(std::int32_t width, std::int32_t height, std::uint32_t seed);

// The raw (P4) form.
std::string toPbm(const PbmImage& image);

// Reads a raw (P4) or plain (P1) PBM; false if it is neither, or is cut
// short.
bool fromPbm(const std::string& data, PbmImage* image);

} // namespace testsupport

#endif
