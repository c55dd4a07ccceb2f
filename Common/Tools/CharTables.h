// SPDX-License-Identifier: MIT
// Fixed character classes of the XBM text, independent of any locale.
#ifndef XBM_TOOLS_CHARTABLES_H
#define XBM_TOOLS_CHARTABLES_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace xbm::detail {

// Value of a digit character: 0-9, then a-z and A-Z as 10-35; 0xFF otherwise.
constexpr std::array<std::uint8_t, 256> makeDigitValues()
{
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = 0xFF;
    for (std::size_t c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
    for (std::size_t c = 'a'; c <= 'z'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    for (std::size_t c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    return table;
}
inline constexpr std::array<std::uint8_t, 256> kDigitValue = makeDigitValues();

// Tab, line feed, vertical tab, form feed, carriage return and blank.
constexpr bool isXbmSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr std::array<std::uint8_t, 256> makeReversed()
{
    std::array<std::uint8_t, 256> table{};
    for (std::size_t v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if (v & (1u << bit)) r |= 1u << (7 - bit);
        table[v] = static_cast<std::uint8_t>(r);
    }
    return table;
}
inline constexpr std::array<std::uint8_t, 256> kReversed = makeReversed();

} // namespace xbm::detail

#endif
