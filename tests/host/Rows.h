// SPDX-License-Identifier: MIT
// Rows of one-bit pixels as a host sees them: the row count of a bitmap, the
// flags a load hands with each row, bit reversal and hex text. A row's
// length is xbmfilterRowLength ("xbmfilter/xbmfilter.h").
#ifndef XBM_TESTS_HOST_ROWS_H
#define XBM_TESTS_HOST_ROWS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

using Bytes = std::vector<std::uint8_t>;

// A bitmap's row count: its width when the orientation turns it a quarter
// (5 to 8), otherwise its height.
inline std::int32_t rowCount(std::int32_t orientation, std::int32_t width, std::int32_t height)
{
    return orientation >= 5 && orientation <= 8 ? width : height;
}

// The flags of a load's row: 3 always, 4 on row 0 and 8 on row `rows` - 1.
inline std::uint32_t rowFlags(std::int32_t rowIndex, std::int32_t rows)
{
    std::uint32_t flags = 3;
    if (rowIndex == 0) flags += 4;
    if (std::int64_t{rowIndex} == std::int64_t{rows} - 1) flags += 8;
    return flags;
}

// Bit i of a `width`-bit value (at most 32) becomes bit width - 1 - i,
// computed bit by bit: the reference the tests hold the module's rows and
// tables against.
inline std::uint32_t reversedBits(std::uint32_t value, unsigned width)
{
    std::uint32_t out = 0;
    for (unsigned bit = 0; bit < width; ++bit)
        if (value & (std::uint32_t{1} << bit)) out |= std::uint32_t{1} << (width - 1 - bit);
    return out;
}

// A byte with its bits in the other order.
inline std::uint8_t reversed(std::uint8_t value) { return static_cast<std::uint8_t>(reversedBits(value, 8)); }

// Upper-case hex digits, two per byte.
inline std::string hex(const std::uint8_t* bytes, std::size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

inline std::string hex(const Bytes& bytes) { return hex(bytes.data(), bytes.size()); }

} // namespace host

#endif
