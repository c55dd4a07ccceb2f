// SPDX-License-Identifier: MIT
// readXbmRow: values into bit-reversed row bytes, and the handle left where
// the next row's text begins.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "Tools/ScanPath.h"
#include "Tools/XbmText.h"

using namespace testsupport;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The text in front of the array: the rows begin at offset kStart.
const std::string kPrefix = "static char x_bits[] = {";
// The prefix is 24 bytes long, so an "after" of 11 stands for file offset 35. This line must stay
// below kPrefix, because both are initialised at start-up in the order they are written.
const auto kStart = static_cast<std::int64_t>(kPrefix.size());

// One expected call of readXbmRow. The calls of a case share one handle, so a row starts where the
// one before it stopped.
struct Row {
    FilterStatus status;
    // Its size is also the row length passed to the decoder, so it must equal (width + 7) / 8:
    // width 17 needs three bytes here, or the call ends in BadBuffer.
    Bytes bytes;        // the buffer afterwards (also on failure)
    // Just behind the comma that follows the row's last value, or behind the whole line if no
    // comma follows it. In "0x0f, 0x35, 0x01, 0x80 };" row 0 stops at 11, after the second comma,
    // and row 1 at 26, after the line feed.
    std::int64_t after; // the handle, relative to kStart
};

struct RowCase {
    const char* name;
    std::string text;   // the array's text, from the first byte after the "{"
    std::int32_t width;
    // 1 makes one row byte from a value; 0 makes two, the high byte of the reversed value first.
    std::uint8_t valueWidth8;
    // In call order. decode stops at the first status other than Success, so a row listed behind a
    // failed one would not be checked.
    std::vector<Row> rows;
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

std::vector<RowCase> rowCases()
{
    return {
        {"WorkedExample8Bit", "0x0f, 0x35, 0x01, 0x80 };\n", 16, 1,
         {{Success, {0xF0, 0xAC}, 11}, {Success, {0x80, 0x01}, 26}, {BadText, {0x00, 0x00}, 26}}},
        {"WorkedExample16Bit", "0x1234, 0x00ff, 0xabcd, 0x8000 };\n", 24, 0,
         {{Success, {0x2C, 0x48, 0xFF}, 15}, {Success, {0xB3, 0xD5, 0x00}, 34}}},
        {"OneValuePerRow16Bit", "0x1234, 0x00ff };\n", 16, 0,
         {{Success, {0x2C, 0x48}, 7}, {Success, {0xFF, 0x00}, 18}}},
        {"OddRowLength16Bit", "0x8001, 0x0001,\n", 17, 0, {{Success, {0x80, 0x01, 0x80}, 15}}},
        {"OneByteRow16Bit", "0x00ff, 0x0003,\n", 8, 0, {{Success, {0xFF}, 7}, {Success, {0xC0}, 15}}},
        {"TrailingBitsNotMasked", "0xff, 0xff,\n", 10, 1, {{Success, {0xFF, 0xFF}, 11}}},
        {"TrailingBitsNotMaskedWidth1", "0xfe,\n", 1, 1, {{Success, {0x7F}, 5}}},
        {"ValuesWithoutCommas", "0x01 0x02 0x03\n0x04,\n", 16, 1, {{Success, {0x80, 0x20}, 20}}},
        {"TextInFrontOfANumber", "static char x_bits[] = { 0x12, 0x34, 0x56,\n", 16, 1,
         {{Success, {0x2C, 0x6A}, 42}}},
        {"CommentHidesTheNextValue", "0x12, /* note */ 0x34, 0x56,\n", 16, 1, {{Success, {0x48, 0x6A}, 28}}},
        {"HexPrefixAloneIsNoNumber", "0x, 0x12, 0x34,\n", 16, 1, {{Success, {0x48, 0x2C}, 15}}},
        {"SignAloneIsNoNumber", "-, 0x12, 0x34,\n", 16, 1, {{Success, {0x48, 0x2C}, 14}}},
        {"EmptyEntriesAreSkipped", ",, 0x12 ,, 0x34,\n", 16, 1, {{Success, {0x48, 0x2C}, 16}}},
        {"SuffixesAreIgnored", "0x01U, 0x02L,\n", 16, 1, {{Success, {0x80, 0x40}, 13}}},
        {"DecimalOctalNegative", "255, 010, -1, 256,\n", 32, 1, {{Success, {0xFF, 0x10, 0xFF, 0x00}, 18}}},
        {"Saturation", "3000000000, -3000000000,\n", 16, 1, {{Success, {0xFF, 0x00}, 24}}},
        {"OnlyTheLowBitsCount", "0x1234, 0x5678,\n", 16, 1, {{Success, {0x2C, 0x1E}, 15}}},
        {"NegativeIn16Bit", "-2, 0x10000,\n", 32, 0, {{Success, {0x7F, 0xFF, 0x00, 0x00}, 12}}},
        {"TooFewValues", "0x01 };", 16, 1, {{BadText, {0x80, 0x00}, 8}}},
        {"BraceDoesNotEndTheArray", "0x01 };\n/* 0x05, 0x06 */\n", 16, 1, {{Success, {0x80, 0x60}, 25}}},
        {"CommaAtTheLineEnd", "0x01, 0x02,\n0x03, 0x04,\n", 16, 1,
         {{Success, {0x80, 0x40}, 11}, {Success, {0xC0, 0x20}, 23}}},
        {"CommaAtTheLineEndCrLf", "0x01, 0x02,\r\n0x03, 0x04,\r\n", 16, 1,
         {{Success, {0x80, 0x40}, 11}, {Success, {0xC0, 0x20}, 24}}},
        {"RowAcrossLines", "0x01,\n\n0x02\n", 16, 1, {{Success, {0x80, 0x40}, 12}}},
        {"SeveralRowsOnALine", "1, 2, 3, 4\n", 8, 1,
         {{Success, {0x80}, 2}, {Success, {0x40}, 5}, {Success, {0xC0}, 8}, {Success, {0x20}, 11},
          {BadText, {0x00}, 11}}},
        {"NotANumberAtTheLineEnd", "0x01, junk\n0x02\n", 16, 1, {{Success, {0x80, 0x40}, 16}}},
        {"RowEndingAtTheEndOfTheFile", "0x01, 0x02", 16, 1, {{Success, {0x80, 0x40}, 11}, {BadText, {0, 0}, 11}}},
        {"ReadsFromTheHandlesPosition", "0x01, 0x02, 0x03,\n", 8, 1,
         {{Success, {0x80}, 5}, {Success, {0x40}, 11}, {Success, {0xC0}, 17}}},
        // Junk in the places and shapes the lanes look at: where no number
        // begins the entry is skipped up to its comma; where one begins, its
        // digits count up to the first that is none.
        {"JunkBehindABlank8Bit", "0x01, 0xg1, ab12, 0xa, 0x1g, 0x02,\n", 24, 1,
         {{Success, {0x80, 0x50, 0x80}, 28}}},
        {"JunkWithoutBlanks8Bit", "0x01,0xg1,ab12,0x1g,0x02,\n", 24, 1, {{Success, {0x80, 0x80, 0x40}, 25}}},
        {"JunkIndented8Bit", "   0xg1,   ab12,   0x1g,   0x02,\n", 16, 1, {{Success, {0x80, 0x40}, 32}}},
        {"JunkWithTheCommaMissing8Bit", "0x01, 0x12 0x34, 0x02,\n", 24, 1, {{Success, {0x80, 0x48, 0x40}, 22}}},
        {"JunkBehindABlank16Bit", "0x0001, ab1234, 0xg123, 0x12g4, 0x123g, 0x0002,\n", 64, 0,
         {{Success, {0x80, 0x00, 0x48, 0x00, 0xC4, 0x80, 0x40, 0x00}, 47}}},
        {"JunkWithoutBlanks16Bit", "0x0001,ab1234,0xg123,0x1g34,0x0002,\n", 48, 0,
         {{Success, {0x80, 0x00, 0x80, 0x00, 0x40, 0x00}, 35}}},
        {"JunkWithTheCommaMissing16Bit", "0x0001, 0x1234 0x0002,\n", 32, 0, {{Success, {0x80, 0x00, 0x2C, 0x48}, 22}}},
    };
}

class RowDecoder : public KernelTest, public ::testing::WithParamInterface<RowCase> {
protected:
    std::int64_t open(const std::string& text)
    {
        std::int64_t handle = expectOpenForRead(dir_.write("rows.xbm", kPrefix + text));
        EXPECT_EQ(kernelSeek(handle, kStart, KernelSeekSet), kStart);
        return handle;
    }

    // Decodes the case's rows and compares each with its expectation; with
    // `compareBytesOnly`, the handle positions are not checked.
    // Both ways: the module's (readXbmRow, the word lane where the build
    // has it) and the portable byte lane a big-endian build takes.
    void decode(const RowCase& c, const std::string& text, bool compareBytesOnly)
    {
        for (const auto scan : {xbm::detail::ScanPath::Fast, xbm::detail::ScanPath::Portable}) {
            SCOPED_TRACE(scan == xbm::detail::ScanPath::Fast ? "module's path" : "portable path");
            std::int64_t handle = open(text);
            xbm::XbmHeader header{};
            header.width = c.width;
            header.valueWidth8 = c.valueWidth8;
            for (std::size_t r = 0; r < c.rows.size(); ++r) {
                SCOPED_TRACE("row " + std::to_string(r));
                const Row& want = c.rows[r];
                // A kernel block: its guard bytes catch a byte stored past
                // the row, in every build.
                const auto length = static_cast<std::uint32_t>(want.bytes.size());
                auto* block = static_cast<std::uint8_t*>(kernelAlloc(1, length, __LINE__, u"tests"));
                ASSERT_NE(block, nullptr);
                std::memset(block, 0x5A, length);
                const FilterStatus status =
                    scan == xbm::detail::ScanPath::Fast
                        ? xbm::readXbmRow(handle, &header, block, length, c.valueWidth8)
                        : xbm::detail::readXbmRowOn(scan, handle, &header, block, length, c.valueWidth8);
                EXPECT_EQ(status, want.status);
                EXPECT_EQ(Bytes(block, block + length), want.bytes);
                kernelFree(block, __LINE__, u"tests");
                if (!compareBytesOnly) {
                    EXPECT_EQ(positionOf(handle), kStart + want.after);
                }
                if (want.status != Success) break;
            }
            kernelClose(handle);
        }
    }

    TempDir dir_;
};

TEST_P(RowDecoder, Decodes)
{
    decode(GetParam(), GetParam().text, false);
}

TEST_P(RowDecoder, CrLfGivesTheSameRows)
{
    std::string text;
    // A text that already has CR LF turns into CR CR LF. That must decode alike as well, because
    // parseXbmNumber skips a carriage return as white space.
    for (char ch : GetParam().text) text += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    decode(GetParam(), text, true);
}

// googletest builds the test names from these strings, so they must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Table, RowDecoder, ::testing::ValuesIn(rowCases()),
                         [](const ::testing::TestParamInfo<RowCase>& p) { return p.param.name; });

// Row lengths refused or accepted before anything is read.
struct LengthCase {
    std::int32_t width;
    std::uint32_t rowLength;
    FilterStatus status;
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << "width " << c.width << ", row length " << c.rowLength; }

// The needed length is (width + 7) / 8, rounded toward zero and compared as a signed number that
// is wide enough not to wrap. Width 17 needs 3, and -14 gives -7 / 8, which is 0, so an empty row
// is accepted. For the smallest width the quotient is -268435455; cast to 32 unsigned bits that
// would be 0xF0000001 and would match the length in that entry, which must still be refused.
const LengthCase kLengths[] = {
    {16, 3, BadBuffer},
    {16, 1, BadBuffer},
    {8, 2, BadBuffer},
    {17, 2, BadBuffer},
    {0, 1, BadBuffer},
    {-15, 0, BadBuffer},                 // (-15 + 7) / 8 is -1
    {-15, 0xFFFFFFFFu, BadBuffer},       // and never matches an unsigned length
    {-2147483647 - 1, 0xF0000001u, BadBuffer},
    {2147483647, 268435455u, BadBuffer}, // (2147483647 + 7) / 8 is 268435456
    {2147483647, 0xF0000001u, BadBuffer}, // what a wrapped 32-bit sum would give
    {-14, 0, Success},                   // zero-length rows: nothing read
    {-1, 0, Success},
    {0, 0, Success},
};

class RowLengths : public KernelTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(RowLengths, CheckedBeforeAnyRead)
{
    const LengthCase& c = GetParam();
    TempDir dir;
    std::int64_t handle = expectOpenForRead(dir.write("rows.xbm", "0x01, 0x02, 0x03,\n"));
    ASSERT_EQ(kernelSeek(handle, 3, KernelSeekSet), 3);
    xbm::XbmHeader header{};
    header.width = c.width;
    std::uint8_t buffer[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    kernelTestReset();
    EXPECT_EQ(xbm::readXbmRow(handle, &header, buffer, c.rowLength, 1), c.status);
    EXPECT_EQ(kernelTestCallCount(KernelFnRead), 0u);
    EXPECT_EQ(kernelTestCallCount(KernelFnSeek), 0u);
    EXPECT_EQ(positionOf(handle), 3);
    for (std::uint8_t b : buffer) EXPECT_EQ(b, 0xA5);
    kernelClose(handle);
}

INSTANTIATE_TEST_SUITE_P(Table, RowLengths, ::testing::ValuesIn(kLengths));

class RowDecoderCalls : public KernelTest {};

TEST_F(RowDecoderCalls, WidthTenUsesTwoBytes)
{
    TempDir dir;
    std::int64_t handle = expectOpenForRead(dir.write("rows.xbm", "0x01, 0x02,\n"));
    xbm::XbmHeader header{};
    header.width = 10;
    std::uint8_t row[2];
    EXPECT_EQ(xbm::readXbmRow(handle, &header, row, 2, 1), Success);
    EXPECT_EQ(row[0], 0x80);
    EXPECT_EQ(row[1], 0x40);
    kernelClose(handle);
}

TEST_F(RowDecoderCalls, NullBuffer)
{
    TempDir dir;
    std::int64_t handle = expectOpenForRead(dir.write("rows.xbm", "0x01, 0x02,\n"));
    xbm::XbmHeader header{};
    header.width = 16;
    kernelTestReset();
    EXPECT_EQ(xbm::readXbmRow(handle, &header, nullptr, 2, 1), BadBuffer);
    EXPECT_EQ(kernelTestCallCount(KernelFnRead), 0u);
    EXPECT_EQ(positionOf(handle), 0);
    kernelClose(handle);
}

TEST_F(RowDecoderCalls, OnlyTheHeadersWidthIsRead)
{
    TempDir dir;
    std::int64_t handle = expectOpenForRead(dir.write("rows.xbm", "0x01, 0x02,\n"));
    xbm::XbmHeader header{};
    header.width = 16;
    header.height = 0;
    header.valueWidth8 = 0;  // the argument decides
    header.dataOffset = 5;
    std::uint8_t row[2];
    EXPECT_EQ(xbm::readXbmRow(handle, &header, row, 2, 1), Success);
    EXPECT_EQ(row[0], 0x80);
    EXPECT_EQ(row[1], 0x40);
    kernelClose(handle);
}

// 60 one-byte rows, written as one line of 360 bytes (cut by the line reader
// behind a comma) and as lines of twelve values, give the same rows.
TEST_F(RowDecoderCalls, LongLineAndShortLinesGiveTheSameRows)
{
    std::string oneLine, shortLines;
    Bytes want;
    for (int i = 0; i < 60; ++i) {
        char value[16];
        std::snprintf(value, sizeof value, "0x%02x, ", (i * 37 + 11) & 0xFF);
        oneLine += value;
        shortLines += value;
        if (i % 12 == 11) shortLines += "\n";
        want.push_back(reversed(static_cast<std::uint8_t>((i * 37 + 11) & 0xFF)));
    }
    oneLine += "};\n";
    shortLines += "};\n";
    ASSERT_GT(oneLine.size(), 255u);

    TempDir dir;
    for (const std::string& text : {oneLine, shortLines}) {
        std::int64_t handle = expectOpenForRead(dir.write("rows.xbm", text));
        xbm::XbmHeader header{};
        header.width = 8;
        Bytes have;
        for (int r = 0; r < 60; ++r) {
            std::uint8_t row = 0;
            ASSERT_EQ(xbm::readXbmRow(handle, &header, &row, 1, 1), Success) << "row " << r;
            have.push_back(row);
        }
        EXPECT_EQ(have, want);
        // The row after the last one finds no number before the end.
        std::uint8_t row = 0;
        EXPECT_EQ(xbm::readXbmRow(handle, &header, &row, 1, 1), BadText);
        kernelClose(handle);
    }
}

// Kernel failures while decoding row 0 of the worked example: one position
// query, one read and one seek for its line, then the seek behind the comma
// that followed its last value.
TEST_F(RowDecoderCalls, KernelFaults)
{
    const struct { KernelFunction fn; std::uint64_t nth; FilterStatus status; } faults[] = {
        {KernelFnSeek, 1, SeekFailed},
        {KernelFnRead, 1, ReadFailed},
        {KernelFnSeek, 2, SeekFailed},
        {KernelFnSeek, 3, SeekFailed},
        {KernelFnSeek, 4, Success},  // no further call is made
    };
    TempDir dir;
    const std::string path = dir.write("rows.xbm", "0x0f, 0x35, 0x01, 0x80 };\n");
    for (const auto& f : faults) {
        SCOPED_TRACE(std::to_string(f.fn) + " " + std::to_string(f.nth));
        std::int64_t handle = expectOpenForRead(path);
        xbm::XbmHeader header{};
        header.width = 16;
        std::uint8_t row[2];
        kernelTestReset();
        kernelTestFailCall(f.fn, f.nth, 0);
        EXPECT_EQ(xbm::readXbmRow(handle, &header, row, 2, 1), f.status);
        EXPECT_EQ(kernelTestFaultsInjected(), f.status == Success ? 0u : 1u);
        kernelTestReset();
        EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_);
        kernelClose(handle);
    }
}

} // namespace

namespace {

// A value entry in one of the forms files carry, or text that is no number.
std::string randomEntry(std::mt19937& random)
{
    // The pick counts below repeat the sizes of these tables and must change with them. Repeated
    // empty strings make the plain form more frequent. No string may contain a comma or a line
    // feed: the caller treats the result as one entry, and a comma inside would split it in two
    // for the decoder but not for parseXbmNumber.
    static const char* const kSpaces[] = {"", " ", "  ", "\t", " \t "};
    static const char* const kSigns[] = {"", "", "", "+", "-"};
    static const char* const kSuffixes[] = {"", "", "", "U", "L", "UL", "u", " /* c */"};
    static const char* const kJunk[] = {"", " ", "/* 0x12 */", "x", "0x", "-", "}", "};"};
    auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto digits = [&](const char* set, std::size_t base, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += set[pick(base)];
        return out;
    };
    std::string entry = kSpaces[pick(5)];
    // The digit counts reach past 32 bits on purpose: ten hexadecimal digits, eleven decimal ones,
    // or a 0 with eleven octal digits can all saturate. Junk returns at once, so no suffix is
    // added to it.
    switch (pick(6)) {
    case 0: entry += kJunk[pick(8)]; return entry;
    case 1: entry += kSigns[pick(5)] + std::string("0x") + digits("0123456789abcdefABCDEF", 22, 1 + pick(10)); break;
    case 2: entry += kSigns[pick(5)] + std::string("0X") + digits("0123456789abcdef", 16, 1 + pick(4)); break;
    case 3: entry += kSigns[pick(5)] + digits("123456789", 9, 1) + digits("0123456789", 10, pick(11)); break;
    case 4: entry += kSigns[pick(5)] + std::string("0") + digits("01234567", 8, pick(12)); break;
    default: entry += "0x" + digits("0123456789abcdef", 16, 2 + 2 * pick(2)); break;  // the usual forms
    }
    return entry + kSuffixes[pick(8)] + kSpaces[pick(5)];
}

} // namespace

// Whatever form the values take, the row holds the first number of every
// comma-separated entry, bit-reversed over the value width: the decoder's
// fast lane for the usual forms must agree with the general number rule.
TEST_F(RowDecoderCalls, RandomValueFormsDecodeAsTheNumberRuleReadsThem)
{
    TempDir dir;
    std::mt19937 random(20261222);
    for (int trial = 0; trial < 300; ++trial) {
        std::string text;
        std::vector<std::uint32_t> values;
        const std::size_t entries = 1 + random() % 40;
        const std::size_t perLine = 1 + random() % 8;
        for (std::size_t i = 0; i < entries; ++i) {
            std::string entry = randomEntry(random);
            const char* end;
            std::int32_t value = xbm::parseXbmNumber(entry.c_str(), &end);
            if (end != entry.c_str()) values.push_back(static_cast<std::uint32_t>(value));
            text += entry + ",";
            if ((i + 1) % perLine == 0) text += random() % 2 ? "\n" : "\r\n";
        }
        text += " };\n";
        if (values.empty()) continue;

        for (std::uint8_t valueWidth8 : {std::uint8_t{1}, std::uint8_t{0}}) {
            Bytes expected;
            for (std::uint32_t v : values) {
                if (valueWidth8) {
                    expected.push_back(reversed(static_cast<std::uint8_t>(v)));
                } else {
                    std::uint16_t r = static_cast<std::uint16_t>(reversedBits(v, 16));
                    expected.push_back(static_cast<std::uint8_t>(r >> 8));
                    expected.push_back(static_cast<std::uint8_t>(r));
                }
            }
            xbm::XbmHeader header{};
            header.width = static_cast<std::int32_t>(expected.size() * 8);
            const std::string path = dir.write("values.txt", text);
            // The module's path (readXbmRow) and the portable one alike.
            for (const auto scan : {xbm::detail::ScanPath::Fast, xbm::detail::ScanPath::Portable}) {
                std::int64_t handle = expectOpenForRead(path);
                Bytes row(expected.size(), 0xEE);
                const auto length = static_cast<std::uint32_t>(row.size());
                const FilterStatus status =
                    scan == xbm::detail::ScanPath::Fast
                        ? xbm::readXbmRow(handle, &header, row.data(), length, valueWidth8)
                        : xbm::detail::readXbmRowOn(scan, handle, &header, row.data(), length, valueWidth8);
                kernelClose(handle);
                ASSERT_EQ(status, Success) << text;
                EXPECT_EQ(row, expected) << "trial " << trial << ", " << (valueWidth8 ? 8 : 16) << "-bit, "
                                         << (scan == xbm::detail::ScanPath::Fast ? "fast" : "portable")
                                         << " path:\n" << text;
            }
        }
    }
}

// Rows of random values in the layouts writers use and some they do not
// (comments, tabs, CR LF, lines longer than the window, stray text), 8- and
// 16-bit: decoded on the fast and on the portable line path, every row, its
// status and the position it leaves are the same.
class RowDecoderPaths : public KernelTest {};

TEST_F(RowDecoderPaths, FastAndPortableDecodeAlike)
{
    std::mt19937 random(1224);
    const char* separators[] = {", ", ",", ",\n", ",\r\n", ",\n/* c, d */\n", ",\t", " ,, ", ",\n\n   "};
    TempDir dir;
    for (int round = 0; round < 60; ++round) {
        const std::int32_t width = std::uniform_int_distribution<std::int32_t>(1, 300)(random);
        const std::uint8_t valueWidth8 = random() % 2 == 0 ? 1 : 0;
        const std::uint32_t rowLength = static_cast<std::uint32_t>((width + 7) / 8);
        const std::uint32_t rows = 1 + static_cast<std::uint32_t>(random() % 6);
        const std::uint32_t values = rows * (valueWidth8 != 0 ? rowLength : (rowLength + 1) / 2);
        std::string text;
        const bool longLines = random() % 3 == 0;
        for (std::uint32_t v = 0; v < values; ++v) {
            char value[16];
            std::snprintf(value, sizeof value, valueWidth8 != 0 ? "0x%02x" : "0x%04x",
                          static_cast<unsigned>(random() & (valueWidth8 != 0 ? 0xFFu : 0xFFFFu)));
            text += value;
            text += longLines && random() % 8 != 0 ? ", " : separators[random() % (sizeof separators / sizeof *separators)];
        }
        text += "};\n";
        SCOPED_TRACE("round " + std::to_string(round) + ": " + text.substr(0, 80));
        const std::string path = dir.write("rows.xbm", text);
        xbm::XbmHeader header{};
        header.width = width;
        std::int64_t fast = expectOpenForRead(path);
        std::int64_t portable = expectOpenForRead(path);
        for (std::uint32_t r = 0; r < rows + 1; ++r) {
            Bytes a(rowLength, 0x11);
            Bytes b(rowLength, 0x22);
            const FilterStatus statusA =
                xbm::detail::readXbmRowOn(xbm::detail::ScanPath::Fast, fast, &header, a.data(), rowLength, valueWidth8);
            const FilterStatus statusB = xbm::detail::readXbmRowOn(xbm::detail::ScanPath::Portable, portable, &header,
                                                                   b.data(), rowLength, valueWidth8);
            ASSERT_EQ(statusA, statusB) << "row " << r;
            ASSERT_EQ(statusA, r < rows ? Success : BadText) << "row " << r;
            ASSERT_EQ(a, b) << "row " << r;
            ASSERT_EQ(positionOf(fast), positionOf(portable)) << "row " << r;
        }
        kernelClose(fast);
        kernelClose(portable);
    }
}

// Lines the fast path's word lane stops in before their end: a refused byte
// behind values (the values taken from that line are undone), a tab or
// other text behind values, a full window cut behind its last comma with blanks
// behind it, a line end right behind a value. Both paths give the same
// status, row bytes, position and kernel calls.
TEST_F(RowDecoderPaths, LinesTheLaneStopsInDecodeAlike)
{
    std::string cut = "0x01,";
    while (cut.size() < 240) cut += " 0x02,";
    cut += std::string(5, ' ') + "0x0003, 0x04,\n";  // no comma in the window behind the blanks
    std::string cut16 = "0x0102,";
    while (cut16.size() < 240) cut16 += " 0x0304,";
    cut16 += std::string(3, ' ') + "0x000506, 0x0708,\n";
    const struct {
        const char* name;
        std::string text;
        std::int32_t width;
        std::uint8_t valueWidth8;
        FilterStatus status;
    } cases[] = {
        {"refused byte behind values", "0x12, 0x34, \x01 0x56,\n0x78,\n", 32, 1, BadText},
        {"refused byte, 16-bit", "0x1234, 0x5678, \x7F 0x9abc,\n", 48, 0, BadText},
        {"refused byte right behind a comma", "   0x12, 0x34,\x80\n", 24, 1, BadText},
        {"tab behind values", "0x12, 0x34,\t0x56,\n0x78,\n", 32, 1, Success},
        {"text behind values", "0x12, 0x34, /* a, b */ 0x56,\n0x78,\n", 24, 1, Success},
        {"line end right behind a value", "   0x12, 0x34\n, 0x56,\n", 24, 1, Success},
        {"CR LF behind values", "   0x12, 0x34,\r\n   0x56,\r\n", 24, 1, Success},
        {"full window cut behind blanks", cut, 8 * 43, 1, Success},
        {"full window cut, 16-bit", cut16, 16 * 33, 0, Success},
        {"short last line", "0x12, 0x34,", 24, 1, BadText},
        {"values two at a time, in either case", "   0x1a, 0XbC, 0xDe, 0XF0, 0x05, 0x60,\n", 48, 1, Success},
        {"the second of two no hex number", "   0x12, 0x34, 0xg4, 0x56, 0x78,\n0x9a,\n", 40, 1, Success},
        {"the first of two no hex number", "   0x12, 0xq4, 0x34, 0x56, 0x78,\n0x9a,\n", 40, 1, Success},
        {"the row's end between two values", "   0x12, 0x34, 0x56, 0x78,\n", 24, 1, Success},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("stops.xbm", c.text);
        xbm::XbmHeader header{};
        header.width = c.width;
        const auto rowLength = static_cast<std::uint32_t>((c.width + 7) / 8);
        struct Outcome {
            FilterStatus status;
            Bytes row;
            std::int64_t position;
            std::uint64_t seeks;
            std::uint64_t reads;
        };
        const auto decode = [&](xbm::detail::ScanPath scan) {
            std::int64_t handle = expectOpenForRead(path);
            kernelTestReset();
            Outcome out{Success, Bytes(rowLength, 0x5A), 0, 0, 0};
            out.status = xbm::detail::readXbmRowOn(scan, handle, &header, out.row.data(), rowLength, c.valueWidth8);
            out.seeks = kernelTestCallCount(KernelFnSeek);
            out.reads = kernelTestCallCount(KernelFnRead);
            out.position = positionOf(handle);
            kernelClose(handle);
            return out;
        };
        const Outcome fast = decode(xbm::detail::ScanPath::Fast);
        const Outcome portable = decode(xbm::detail::ScanPath::Portable);
        EXPECT_EQ(fast.status, c.status);
        EXPECT_EQ(portable.status, c.status);
        EXPECT_EQ(fast.row, portable.row);
        EXPECT_EQ(fast.position, portable.position);
        EXPECT_EQ(fast.seeks, portable.seeks);
        EXPECT_EQ(fast.reads, portable.reads);
        EXPECT_GT(fast.reads, 0u);
    }
}
