// SPDX-License-Identifier: MIT
// parseXbmNumber and the 8- and 16-bit bit reversals.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "support/TestSupport.h"
#include "Tools/CharTables.h"
#include "Tools/XbmText.h"

using namespace testsupport;

namespace {

struct NumberCase {
    std::string text;
    std::int32_t value;
    std::ptrdiff_t end;  // characters consumed; 0 when no number was read
};

std::ostream& operator<<(std::ostream& out, const NumberCase& c)
{
    out << '"';
    for (char raw : c.text) {
        const auto ch = static_cast<unsigned char>(raw);
        if (ch >= 0x20 && ch < 0x7F) out << ch;
        else out << "\\x" << std::hex << static_cast<int>(ch) << std::dec;
    }
    return out << "\" -> " << c.value << " end " << c.end;
}

constexpr std::int32_t kMax = 2147483647;
constexpr std::int32_t kMin = -2147483647 - 1;

const NumberCase kNumbers[] = {
    // decimal, and where the number ends
    {"0", 0, 1},
    {"7", 7, 1},
    {"1234", 1234, 4},
    {"16L", 16, 2},
    {"12ab", 12, 2},          // letters are digits only below the base
    {"1,2", 1, 1},
    {"9 9", 9, 1},
    // white space: tab, line feed, vertical tab, form feed, carriage return, blank
    {" \t\n\v\f\r12x", 12, 8},
    {"   5", 5, 4},
    // signs follow directly and only once
    {"+5", 5, 2},
    {"-5", -5, 2},
    {"  -5", -5, 4},
    {"-0", 0, 2},
    {"- 5", 0, 0},
    {"+-5", 0, 0},
    {"--5", 0, 0},
    {"+", 0, 0},
    {"-", 0, 0},
    {"   -", 0, 0},           // no number: the end is the start, before the blanks
    {"", 0, 0},
    {"   ", 0, 0},
    {"(16)", 0, 0},
    {"x1", 0, 0},
    {"\x80" "1", 0, 0},
    {"\xff" "1", 0, 0},
    // hexadecimal
    {"0x1F", 31, 4},
    {"0X1f", 31, 4},
    {"0xabcdef", 0xabcdef, 8},
    {"0XABCDEF", 0xabcdef, 8},
    {"0x1g", 1, 3},
    {"0x1G", 1, 3},
    {"-0x10", -16, 5},
    {"+0x10,", 16, 5},
    {"0x", 0, 0},
    {"  0x", 0, 0},
    {"0X ", 0, 0},
    {"0xg", 0, 0},
    {"0xZZ", 0, 0},
    {"-0x", 0, 0},
    {"0x0000000000000001", 1, 18},  // leading zeros never overflow
    // octal: a leading 0 is itself a digit
    {"010", 8, 3},
    {"0777", 511, 4},
    {"08", 0, 1},
    {"09", 0, 1},
    {"0a", 0, 1},
    {"017777777777", kMax, 12},
    {"-020000000000", kMin, 13},
    // saturation at the signed 32-bit bounds
    {"2147483647", kMax, 10},
    {"2147483648", kMax, 10},
    {"3000000000", kMax, 10},
    {"4294967295", kMax, 10},
    {"4294967296", kMax, 10},
    {"99999999999", kMax, 11},
    {"42949672961", kMax, 11},      // wraps to 1 in 32 bits
    {"0x80000000", kMax, 10},
    {"0xFFFFFFFF", kMax, 10},
    {"0x100000001", kMax, 11},      // wraps to 1 in 32 bits
    {"-2147483647", -2147483647, 11},
    {"-2147483648", kMin, 11},
    {"-2147483649", kMin, 11},
    {"-3000000000", kMin, 11},
    {"-4294967295", kMin, 11},
    {"-4294967296", kMin, 11},
    {"-99999999999", kMin, 12},
    {"-0x80000000", kMin, 11},
    {"-0x100000001", kMin, 12},
};

class ParseNumber : public KernelTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(ParseNumber, ValueAndEnd)
{
    const NumberCase& c = GetParam();
    const char* end = nullptr;
    EXPECT_EQ(xbm::parseXbmNumber(c.text.c_str(), &end), c.value);
    EXPECT_EQ(end - c.text.c_str(), c.end);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseNumber, ::testing::ValuesIn(kNumbers));

class BitReversal : public KernelTest {};

// The tests' reference, against values worked out by hand.
TEST_F(BitReversal, KnownValues)
{
    const struct { std::uint8_t in, out; } bytes[] = {
        {0x00, 0x00}, {0x01, 0x80}, {0x80, 0x01}, {0x0f, 0xF0}, {0x35, 0xAC},
        {0x12, 0x48}, {0xAB, 0xD5}, {0xFF, 0xFF}, {0x03, 0xC0}, {0x06, 0x60},
    };
    for (const auto& b : bytes) EXPECT_EQ(reversed(b.in), b.out) << int{b.in};

    const struct { std::uint16_t in, out; } words[] = {
        {0x0000, 0x0000}, {0x0001, 0x8000}, {0x8000, 0x0001}, {0x1234, 0x2C48},
        {0x00ff, 0xFF00}, {0xabcd, 0xB3D5}, {0x8001, 0x8001}, {0xFFFF, 0xFFFF},
    };
    for (const auto& w : words) EXPECT_EQ(reversedBits(w.in, 16), w.out) << w.in;
}

// The module's table of reversed bytes, and a 16-bit value as the decoder
// reverses it (its two bytes swapped, each through the table), held against
// the reference for every value.
TEST_F(BitReversal, EveryValue)
{
    using xbm::detail::kReversed;
    for (std::uint32_t v = 0; v < 0x100; ++v) ASSERT_EQ(kReversed[v], reversedBits(v, 8)) << v;
    for (std::uint32_t v = 0; v < 0x10000; ++v)
        ASSERT_EQ(std::uint32_t{kReversed[v & 0xFF]} << 8 | kReversed[v >> 8], reversedBits(v, 16)) << v;
}

} // namespace
