// SPDX-License-Identifier: MIT
// The XBM text writer: header text, row text, how a row is split into
// writes, and what each failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "Tools/XbmText.h"

using namespace testsupport;

namespace {

// Both nibbles are written, high one first, so 0x05 gives "05" and the result has two characters
// for any value.
std::string hex2(std::uint8_t value)
{
    const char* digits = "0123456789abcdef";
    return {digits[value >> 4], digits[value & 15]};
}

// Comes to 68 fixed characters plus three times the identifier's length plus the characters of
// both numbers: "my_pic_xbm", 10 and 2 give 68 + 30 + 2 + 1 = 101. The text ends in a blank, not a
// line feed; the line feed after the "{ " belongs to the first row.
std::string headerText(const std::string& id, std::int32_t width, std::int32_t height)
{
    return "#define " + id + "_width " + std::to_string(width) + " \n" + "#define " + id + "_height " +
           std::to_string(height) + " \n" + "static unsigned char " + id + "_bits[] = { ";
}

// The text of one row: a line feed, " 0x.. ," per byte, and for the last row
// the closing in place of the final character.
std::string rowText(const std::vector<std::uint8_t>& row, bool invert, bool last)
{
    // A row of n bytes takes 1 + 7n characters, or 7n + 4 as the last row; two bytes give 15 or
    // 18. The expected write sizes further down rest on this sum.
    std::string text = "\n";
    for (std::uint8_t b : row) {
        std::uint8_t value = reversed(b);
        if (invert) value = static_cast<std::uint8_t>(~value);
        text += " 0x" + hex2(value) + " ,";
    }
    // The character dropped is the comma after the last value, which leaves its blank in front of
    // the "}". A row without values has just its line feed to drop, so its whole text is the 4
    // characters "}; \n".
    if (last) {
        text.pop_back();
        text += "}; \n";
    }
    return text;
}

// The same length and seed give the same bytes on any run, so a failing case can be repeated. The
// unsigned arithmetic wraps by definition. Bits 16 to 23 are taken because the low bits of such a
// generator repeat after short periods.
std::vector<std::uint8_t> patternRow(std::size_t length, std::uint32_t seed)
{
    std::vector<std::uint8_t> row(length);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : row) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return row;
}

// The byte counts of the kernelWrite calls since the last reset.
std::vector<std::uint32_t> writeSizes()
{
    std::uint32_t sizes[64];
    std::uint64_t calls = kernelTestWriteLog(sizes, 64);
    EXPECT_LE(calls, 64u) << "more writes than the log keeps";
    // The expectation above does not stop the function, so the count is capped here as well;
    // without the cap a longer log would make the copy run past the 64 entries.
    return std::vector<std::uint32_t>(sizes, sizes + std::min<std::uint64_t>(calls, 64));
}

using Sizes = std::vector<std::uint32_t>;

// A fresh file opened the way the save opens it, and a header to write with.
class WriterTest : public KernelTest {
protected:
    // The base fixture is set up first. If the open fails, the fatal assertion keeps the test body
    // from running, while TearDown still runs and finds handle_ at -1.
    void SetUp() override
    {
        KernelTest::SetUp();
        path_ = dir_.file("out.xbm");
        std::u16string name = utf8ToUtf16(path_);
        handle_ = kernelOpen(name.c_str(), KernelOpenReadWrite | KernelOpenCreate, KernelPermissionWrite);
        ASSERT_NE(handle_, -1);
        kernelTestReset();  // count only what the writer does
    }

    void TearDown() override
    {
        // A test that ended with closeAndRead has left -1 here, so its handle is not closed a
        // second time.
        if (handle_ != -1) kernelClose(handle_);
        KernelTest::TearDown();
    }

    // Closes the file and returns what it holds.
    std::string closeAndRead()
    {
        // After this call the fixture has no open handle. A test that wants to go on writing must
        // open path_ again and store the result in handle_, as the saved-length test does.
        kernelClose(handle_);
        handle_ = -1;
        return readFile(path_);
    }

    // The header holds a bare pointer into id, which is why id is a non-const reference: a
    // temporary cannot be passed, and the string must outlive the header and keep its length while
    // the header is in use.
    xbm::XbmHeader header(std::string& id, std::int32_t width, std::int32_t height, std::int32_t invert = 0)
    {
        xbm::XbmHeader h{};
        h.identifier = id.data();
        h.width = width;
        h.height = height;
        h.invert = invert;
        return h;
    }

    TempDir dir_;
    std::string path_;
    // -1 stands for "no open handle", the same value kernelOpen gives when it fails.
    std::int64_t handle_ = -1;
};

// ------------------------------------------------------ worked example ----

struct ExampleCase {
    // Any nonzero value asks for the complement: -7 must give the same text as 1.
    std::int32_t invert;
    // The two row texts leave out the line feeds, which the test adds before each row and after
    // the closing of the second.
    const char* row0;
    const char* row1;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name the parameter in
// its output; without it the struct would be shown as raw bytes.
void PrintTo(const ExampleCase& c, std::ostream* os) { *os << "invert " << c.invert; }

class WorkedExample : public WriterTest, public ::testing::WithParamInterface<ExampleCase> {};

// Ten pixels take two bytes per row. 0xC0 is 11000000, reversed 00000011, hence 0x03; inverted it
// becomes 0xfc. The header goes first because writing it moves the handle to the start of the
// file, while the rows are written where the handle stands.
TEST_P(WorkedExample, GivesTheExactTextInThreeWrites)
{
    std::string id = "my_pic_xbm";
    xbm::XbmHeader h = header(id, 10, 2, GetParam().invert);
    const std::uint8_t row0[] = {0xC0, 0x40};
    const std::uint8_t row1[] = {0x01, 0x80};

    ASSERT_EQ(xbm::writeXbmHeader(handle_, &h), Success);
    ASSERT_EQ(xbm::writeXbmRow(handle_, &h, row0, 0), Success);
    ASSERT_EQ(xbm::writeXbmRow(handle_, &h, row1, 1), Success);
    EXPECT_EQ(positionOf(handle_), 134);
    // 101 bytes of header, 1 + 2 * 7 for the first row and 2 * 7 + 4 for the last, together 134.
    EXPECT_EQ(writeSizes(), (Sizes{101, 15, 18}));

    std::string expected = std::string("#define my_pic_xbm_width 10 \n") + "#define my_pic_xbm_height 2 \n" +
                           "static unsigned char my_pic_xbm_bits[] = { \n" + GetParam().row0 + "\n" +
                           GetParam().row1 + "\n";
    ASSERT_EQ(expected.size(), 134u);
    const std::string text = closeAndRead();
    EXPECT_EQ(text, expected);
    // 29 + 29 + 43 bytes of header.
    EXPECT_EQ(text.find('\n'), 28u);
    EXPECT_EQ(text.find('\n', 29), 57u);
    // The line feed at 101 is the first character of row 0: the header's third line runs from 58
    // to 100 and ends in a blank.
    EXPECT_EQ(text.find('\n', 58), 101u);
}

// The complement covers the whole byte, including the six bits beyond pixel 10: 0x40 is written as
// 0x02 and, inverted, as 0xfd with those bits set.
INSTANTIATE_TEST_SUITE_P(Writer, WorkedExample,
                         ::testing::Values(ExampleCase{0, " 0x03 , 0x02 ,", " 0x80 , 0x01 }; "},
                                           ExampleCase{1, " 0xfc , 0xfd ,", " 0x7f , 0xfe }; "},
                                           ExampleCase{-7, " 0xfc , 0xfd ,", " 0x7f , 0xfe }; "}));

// -------------------------------------------------------- value pieces ----

struct PieceCase {
    std::uint8_t byte;
    std::int32_t invert;
    // The value with its leading blank and its comma, but without the row's line feed, which the
    // test puts in front.
    const char* text;
};

void PrintTo(const PieceCase& c, std::ostream* os)
{
    *os << "byte " << static_cast<int>(c.byte) << " invert " << c.invert;
}

class ValuePiece : public WriterTest, public ::testing::WithParamInterface<PieceCase> {};

// One byte wide and not the last row, so the file holds a line feed and one value. For 0xAB,
// 10101011 reversed is 11010101, or 0xd5, and its complement is 0x2a; 0x5C reverses to 0x3a, whose
// complement is 0xc5.
TEST_P(ValuePiece, IsReversedLowerCaseHex)
{
    std::string id = "p";
    xbm::XbmHeader h = header(id, 8, 1, GetParam().invert);
    ASSERT_EQ(xbm::writeXbmRow(handle_, &h, &GetParam().byte, 0), Success);
    EXPECT_EQ(closeAndRead(), std::string("\n") + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Writer, ValuePiece,
                         ::testing::Values(PieceCase{0xAB, 0, " 0xd5 ,"}, PieceCase{0xAB, 1, " 0x2a ,"},
                                           PieceCase{0x00, 0, " 0x00 ,"}, PieceCase{0x00, 1, " 0xff ,"},
                                           PieceCase{0x0F, 0, " 0xf0 ,"}, PieceCase{0x80, 0, " 0x01 ,"},
                                           PieceCase{0x01, 0, " 0x80 ,"}, PieceCase{0x5C, 1, " 0xc5 ,"}));

// 2048 pixels are 256 bytes, so one row holds each byte value once. At 1 + 256 * 7 = 1793
// characters the row also needs more than one write, which checks the conversion across the split.
TEST_F(WriterTest, EveryByteValueIsReversedAndComplementedWhenAsked)
{
    std::vector<std::uint8_t> row(256);
    std::iota(row.begin(), row.end(), std::uint8_t{0});
    std::string id = "all";
    xbm::XbmHeader plain = header(id, 2048, 1, 0);
    xbm::XbmHeader inverted = header(id, 2048, 1, 1);
    ASSERT_EQ(xbm::writeXbmRow(handle_, &plain, row.data(), 0), Success);
    ASSERT_EQ(xbm::writeXbmRow(handle_, &inverted, row.data(), 1), Success);
    EXPECT_EQ(closeAndRead(), rowText(row, false, false) + rowText(row, true, true));
}

// The value count is the width divided by 8 and rounded up: 8 gives 1, 9 gives 2. The 0xEE behind
// either row would show up as 0x77. Both rows share one handle, as the width is taken from the
// header passed with the row.
TEST_F(WriterTest, WidthEightGivesOneValueAndWidthNineTwo)
{
    std::string id = "w";
    xbm::XbmHeader eight = header(id, 8, 2);
    xbm::XbmHeader nine = header(id, 9, 2);
    const std::uint8_t row8[] = {0x81, 0xEE};  // the second byte is past the row
    const std::uint8_t row9[] = {0x00, 0x80, 0xEE};
    ASSERT_EQ(xbm::writeXbmRow(handle_, &eight, row8, 0), Success);
    ASSERT_EQ(xbm::writeXbmRow(handle_, &nine, row9, 1), Success);
    EXPECT_EQ(closeAndRead(), "\n 0x81 ,\n 0x00 , 0x01 }; \n");
}

TEST_F(WriterTest, WidthZeroGivesLoneLineFeedsAndTheClosingInPlaceOfTheLast)
{
    std::string id = "z";
    xbm::XbmHeader h = header(id, 0, 2);
    const std::uint8_t unused = 0xFF;
    ASSERT_EQ(xbm::writeXbmHeader(handle_, &h), Success);
    ASSERT_EQ(xbm::writeXbmRow(handle_, &h, &unused, 0), Success);
    ASSERT_EQ(xbm::writeXbmRow(handle_, &h, &unused, 1), Success);
    // The header is 68 + 3 + 1 + 1 = 73 bytes; a row without values is one line feed, and the last
    // one is the 4-character closing alone.
    EXPECT_EQ(writeSizes(), (Sizes{73, 1, 4}));
    EXPECT_EQ(closeAndRead(), "#define z_width 0 \n#define z_height 2 \nstatic unsigned char z_bits[] = { \n}; \n");
}

// xbmSavedLength, which hosts check a save against, is what the writer
// writes: short and long identifiers, one row and many, a width of zero,
// widths of one, two and many digits, a row over a write buffer's worth.
TEST_F(WriterTest, SavedLengthIsTheLengthOfWhatTheWriterWrites)
{
    struct Shape {
        // The identifier's length, not its text; the test builds a string of that many letters.
        std::size_t identifier;
        std::int32_t width;
        std::int32_t height;
    };
    // A save takes the header's length plus height * (1 + 7 * row bytes) + 3. These shapes give
    // 78, 84, 134, 3892, 9285 and 98852 bytes. Because the sizes grow, each save covers what the
    // one before left in the same file.
    for (const Shape& shape : {Shape{1, 0, 2}, Shape{1, 1, 1}, Shape{10, 10, 2}, Shape{221, 1200, 3},
                               Shape{3, 99, 100}, Shape{5, 8, 12345}}) {
        std::string id(shape.identifier, 'q');
        xbm::XbmHeader h = header(id, shape.width, shape.height);
        ASSERT_EQ(xbm::writeXbmHeader(handle_, &h), Success);
        // The extra byte keeps the vector from being empty at width 0, where data() could be a
        // null pointer.
        const std::vector<std::uint8_t> row(static_cast<std::size_t>(xbmfilterRowLength(shape.width)) + 1, 0x5A);
        for (std::int32_t y = 0; y < shape.height; ++y)
            ASSERT_EQ(xbm::writeXbmRow(handle_, &h, row.data(), y == shape.height - 1), Success);
        EXPECT_EQ(closeAndRead().size(), xbm::xbmSavedLength(shape.identifier, shape.width, shape.height))
            << shape.identifier << " " << shape.width << " x " << shape.height;
        // closeAndRead has closed the handle, so the next shape needs a new one. The handle opened
        // after the last shape is closed by TearDown.
        std::u16string name = utf8ToUtf16(path_);
        handle_ = kernelOpen(name.c_str(), KernelOpenReadWrite | KernelOpenCreate,
                             KernelPermissionWrite);
        ASSERT_NE(handle_, -1);
    }
}

// ----------------------------------------------------- splitting a row ----

struct RowCase {
    std::int32_t width;
    std::int32_t last;
    // The width divided by 8 and rounded up, or 0 when the width is zero or negative.
    std::size_t rowBytes;
    Sizes writes;
};

void PrintTo(const RowCase& c, std::ostream* os)
{
    *os << "width " << c.width << (c.last ? " last" : "") << ", " << c.writes.size() << " writes";
}

class RowLoads : public WriterTest, public ::testing::WithParamInterface<RowCase> {};

// Checks the split and the text separately: the sizes come from the write log, the bytes from the
// file. The sizes must also add up to the length of the expected text, so a mistyped list in the
// table is noticed.
TEST_P(RowLoads, GoOutInTheExpectedWritesAndGiveTheSameText)
{
    const RowCase& c = GetParam();
    std::vector<std::uint8_t> row = patternRow(c.rowBytes, static_cast<std::uint32_t>(c.width));
    std::vector<std::uint8_t> data = row;
    data.push_back(0x77);  // behind the row: never written
    std::string id = "r";
    xbm::XbmHeader h = header(id, c.width, 1);

    ASSERT_EQ(xbm::writeXbmRow(handle_, &h, data.data(), c.last), Success);
    std::string expected = rowText(row, false, c.last != 0);
    EXPECT_EQ(writeSizes(), c.writes);
    EXPECT_EQ(std::accumulate(c.writes.begin(), c.writes.end(), std::size_t{0}), expected.size());
    EXPECT_EQ(positionOf(handle_), static_cast<std::int64_t>(expected.size()));
    // One buffer per row, cleared after allocation and released.
    EXPECT_EQ(kernelTestCallCount(KernelFnAlloc), 1u);
    EXPECT_EQ(kernelTestCallCount(KernelFnMemSet), 1u);
    EXPECT_EQ(kernelTestCallCount(KernelFnFree), 1u);
    EXPECT_EQ(closeAndRead(), expected);
}

// A load takes up to 146 values of 7 characters. The first also carries the line feed and reaches
// 1 + 1022 = 1023 bytes; later full loads have 1022. If the last value fills a load, its comma is
// dropped and the closing goes out as a write of 4. Otherwise the closing joins the remaining
// values: 1024 bytes are 7 full loads and 2 values, and these end in 14 - 1 + 4 = 17.
INSTANTIATE_TEST_SUITE_P(
    Writer, RowLoads,
    ::testing::Values(
        RowCase{0, 0, 0, {1}}, RowCase{0, 1, 0, {4}}, RowCase{-1, 0, 0, {1}}, RowCase{-14, 1, 0, {4}},
        RowCase{-100, 0, 0, {1}}, RowCase{-2147483647 - 1, 1, 0, {4}}, RowCase{1, 0, 1, {8}},
        RowCase{1, 1, 1, {11}}, RowCase{16, 1, 2, {18}},
        // 145 bytes: the last row still fits one load with its closing.
        RowCase{1160, 1, 145, {1019}}, RowCase{1160, 0, 145, {1016}},
        // 146 bytes fill the first load to 1023 bytes.
        RowCase{1168, 0, 146, {1023}}, RowCase{1161, 1, 146, {1022, 4}}, RowCase{1168, 1, 146, {1022, 4}},
        RowCase{1169, 0, 147, {1023, 7}}, RowCase{1176, 1, 147, {1023, 10}},
        // 292 bytes fill the second load to 1022 bytes.
        RowCase{2336, 0, 292, {1023, 1022}}, RowCase{2336, 1, 292, {1023, 1021, 4}},
        RowCase{2337, 1, 293, {1023, 1022, 10}}, RowCase{8192, 1, 1024, {1023, 1022, 1022, 1022, 1022, 1022, 1022, 17}}));

TEST_F(WriterTest, LastRowOf146BytesEndsLikeEveryLastRow)
{
    std::string id = "r";
    // These eight widths all round up to 146 bytes, the count at which the closing no longer fits
    // behind the values and needs a write of its own.
    for (std::int32_t width = 1161; width <= 1168; ++width) {
        SCOPED_TRACE(width);
        // A row is written where the handle stands, so each pass goes back to the start and
        // overwrites the previous text. All passes write 1026 bytes, so the file ends up holding
        // exactly the last one.
        kernelSeek(handle_, 0, KernelSeekSet);
        std::vector<std::uint8_t> row = patternRow(146, static_cast<std::uint32_t>(width));
        row.back() = 0x01;  // written as 0x80
        xbm::XbmHeader h = header(id, width, 1);
        kernelTestReset();
        ASSERT_EQ(xbm::writeXbmRow(handle_, &h, row.data(), 1), Success);
        EXPECT_EQ(writeSizes(), (Sizes{1022, 4}));
        EXPECT_EQ(positionOf(handle_), 1026);
    }
    std::string text = closeAndRead();
    ASSERT_EQ(text.size(), 1026u);
    EXPECT_EQ(text.substr(text.size() - 10), " 0x80 }; \n");
    // The first value takes positions 1 to 7 behind the line feed. With 146 values there are 145
    // commas, since the last value gives way to the closing.
    EXPECT_EQ(text.find(','), 7u);
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 145);
}

TEST_F(WriterTest, SecondLoadOfAnOrdinaryRowBeginsWithABlank)
{
    std::string id = "r";
    std::vector<std::uint8_t> row(147, 0x00);
    row.back() = 0x0F;
    xbm::XbmHeader h = header(id, 147 * 8, 1);
    ASSERT_EQ(xbm::writeXbmRow(handle_, &h, row.data(), 0), Success);
    EXPECT_EQ(writeSizes(), (Sizes{1023, 7}));
    std::string text = closeAndRead();
    ASSERT_EQ(text.size(), 1030u);
    EXPECT_EQ(text.substr(1023), " 0xf0 ,");
    // The line feed opens the row, not the load; a second one would mean that the continuation had
    // been started like a new row.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// -------------------------------------------------------------- header ----

struct HeaderCase {
    std::string id;
    std::int32_t width;
    std::int32_t height;
};

std::string highBytes()
{
    std::string s;
    // The counter is an int because an 8-bit one would wrap from 0xFF to 0 and the loop would not
    // end. The result is 128 bytes, each of them outside ASCII.
    for (int c = 0x80; c <= 0xFF; ++c) s += static_cast<char>(c);
    return s;
}

void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.id.size() << "-byte identifier, " << c.width << " x " << c.height;
}

class HeaderText : public WriterTest, public ::testing::WithParamInterface<HeaderCase> {};

// The header is assembled in one buffer and sent with one write after one seek. The counts of one
// allocation, one clearing and one release check that the buffer is given back on success.
TEST_P(HeaderText, IsWrittenWholeAndByteForByteInOneWrite)
{
    std::string id = GetParam().id;
    xbm::XbmHeader h = header(id, GetParam().width, GetParam().height);
    ASSERT_EQ(xbm::writeXbmHeader(handle_, &h), Success);
    std::string expected = headerText(GetParam().id, GetParam().width, GetParam().height);
    EXPECT_EQ(writeSizes(), (Sizes{static_cast<std::uint32_t>(expected.size())}));
    EXPECT_EQ(kernelTestCallCount(KernelFnAlloc), 1u);
    EXPECT_EQ(kernelTestCallCount(KernelFnMemSet), 1u);
    EXPECT_EQ(kernelTestCallCount(KernelFnSeek), 1u);
    EXPECT_EQ(kernelTestCallCount(KernelFnFree), 1u);
    EXPECT_EQ(positionOf(handle_), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(closeAndRead(), expected);
    EXPECT_EQ(id, GetParam().id) << "the identifier is only read";
}

// Identifiers go into the text as they stand, whether empty, with a colon or slashes, or made of
// non-ASCII bytes. Lengths 222 and 223 make the array opening 255 and 256 characters long. The
// lowest 32-bit number is spelled -2147483647 - 1 because 2147483648 does not fit an int, and it
// prints as 11 characters.
INSTANTIATE_TEST_SUITE_P(
    Writer, HeaderText,
    ::testing::Values(HeaderCase{"", 1, 1}, HeaderCase{highBytes(), 16, 2}, HeaderCase{"my_pic_xbm", 10, 2},
                      HeaderCase{"C:pic_old_xbm", 7, 9}, HeaderCase{"D:/art/x_xbm", 0, 0},
                      HeaderCase{"n", -2147483647 - 1, 2147483647}, HeaderCase{"n", -1, -300},
                      HeaderCase{std::string(222, 'a'), 5, 5}, HeaderCase{std::string(223, 'b'), 5, 5},
                      HeaderCase{std::string(227, 'c'), 123456, 7}, HeaderCase{std::string(228, 'd'), 7, 123456},
                      HeaderCase{std::string(259, 'e'), -2147483647 - 1, -2147483647 - 1}));

TEST_F(WriterTest, IdentifierOf222BytesGivesAnArrayOpeningOf255Characters)
{
    std::string id(222, 'q');
    xbm::XbmHeader h = header(id, 3, 4);
    ASSERT_EQ(xbm::writeXbmHeader(handle_, &h), Success);
    std::string text = closeAndRead();
    // The header does not end in a line feed, so the last one found closes the height line and the
    // array opening starts right behind it: 21 + 222 + 12 = 255 characters.
    std::size_t opening = text.rfind('\n') + 1;
    EXPECT_EQ(text.size() - opening, 255u);
    EXPECT_EQ(text.substr(opening, 21), "static unsigned char ");
    EXPECT_EQ(text.substr(text.size() - 12), "_bits[] = { ");
}

TEST_F(WriterTest, HeaderFillingTheWholeWriteBufferIsWritten)
{
    std::string id(318, 'h');  // 3 * 318 + 68 + 1 + 1 = 1024 bytes
    xbm::XbmHeader h = header(id, 1, 1);
    ASSERT_EQ(xbm::writeXbmHeader(handle_, &h), Success);
    EXPECT_EQ(writeSizes(), (Sizes{1024}));
    EXPECT_EQ(closeAndRead(), headerText(id, 1, 1));
}

// A header that would not fit the write buffer is refused whole, before any
// byte is written, rather than cut.
TEST_F(WriterTest, HeaderLargerThanTheWriteBufferIsRefusedUnwritten)
{
    // 319 is the first length too long with one-digit numbers: 3 * 319 + 70 = 1027 bytes, while
    // 318 gives exactly 1024. From 500 on the width line alone, at 518 characters or more, is
    // longer than the format area. The write count is not reset between passes, so it must stay 0
    // over all of them.
    for (std::size_t length : {std::size_t{319}, std::size_t{400}, std::size_t{500}, std::size_t{1000}}) {
        SCOPED_TRACE(length);
        std::string id(length, 'h');
        xbm::XbmHeader h = header(id, 1, 1);
        EXPECT_EQ(xbm::writeXbmHeader(handle_, &h), WriteFailed);
        EXPECT_EQ(kernelTestCallCount(KernelFnWrite), 0u);
    }
    EXPECT_EQ(closeAndRead(), "");
}

// The longest width and height lines the 512-byte format area takes (511
// bytes each) put the height line's line feed on the write buffer's last
// byte: the array opening that follows does not fit, and the header is
// refused unwritten. One digit less leaves a byte free, one more makes a
// line the area refuses. No byte lands outside the buffer (the block's guard
// bytes, checked here and by the fixture in every build).
TEST_F(WriterTest, HeaderReachingTheWriteBuffersLastByteIsRefusedInsideIt)
{
    const struct {
        std::size_t idLength;
        std::int32_t width;
        std::int32_t height;
    } cases[] = {{484, -2147483647 - 1, 1000000000}, {484, -2147483647 - 1, 999999999},
                 {484, 1000000000, 1000000000}, {484, -2147483647 - 1, -1000000000}, {485, 1000000000, 100000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.idLength) + " " + std::to_string(c.width) + " " + std::to_string(c.height));
        std::string id(c.idLength, 'h');
        xbm::XbmHeader h = header(id, c.width, c.height);
        EXPECT_EQ(xbm::writeXbmHeader(handle_, &h), WriteFailed);
        EXPECT_EQ(kernelTestCallCount(KernelFnWrite), 0u);
        char damaged[512];
        EXPECT_EQ(kernelTestDamagedBlocks(damaged, sizeof damaged), 0u) << damaged;
    }
    EXPECT_EQ(closeAndRead(), "");
}

struct PlaceCase {
    std::int64_t offset;
    std::int32_t origin;
    std::string before;  // written through the handle first
};

void PrintTo(const PlaceCase& c, std::ostream* os)
{
    *os << "seek " << c.offset << " from " << c.origin << " after " << c.before.size() << " bytes";
}

class HeaderPlace : public WriterTest, public ::testing::WithParamInterface<PlaceCase> {};

// The header seeks to the start itself, so neither a position past the end nor one in the middle
// of the file moves it. A handle at 5000 in an empty file leaves no gap.
TEST_P(HeaderPlace, HeaderBeginsTheFileWhereverTheHandleStood)
{
    const PlaceCase& c = GetParam();
    if (!c.before.empty()) {
        ASSERT_EQ(kernelWrite(handle_, c.before.data(), static_cast<std::uint32_t>(c.before.size())),
                  static_cast<std::int32_t>(c.before.size()));
    }
    ASSERT_GE(kernelSeek(handle_, c.offset, c.origin), 0);

    std::string id = "at";
    xbm::XbmHeader h = header(id, 10, 2);
    ASSERT_EQ(xbm::writeXbmHeader(handle_, &h), Success);
    std::string expected = headerText(id, 10, 2);
    EXPECT_EQ(positionOf(handle_), static_cast<std::int64_t>(expected.size()));
    // The header is 77 bytes here. It covers an earlier text of 30 bytes completely, but of 300
    // bytes the last 223 stay behind it.
    if (c.before.size() > expected.size()) expected += c.before.substr(expected.size());
    EXPECT_EQ(closeAndRead(), expected);
}

INSTANTIATE_TEST_SUITE_P(Writer, HeaderPlace,
                         ::testing::Values(PlaceCase{0, KernelSeekSet, ""}, PlaceCase{5000, KernelSeekSet, ""},
                                           PlaceCase{0, KernelSeekCurrent, std::string(30, 'q')},
                                           PlaceCase{-10, KernelSeekCurrent, std::string(300, 'q')},
                                           PlaceCase{77, KernelSeekSet, std::string(300, 'q')}));

// ------------------------------------------------------------ failures ----

class ShortHeader : public WriterTest, public ::testing::WithParamInterface<std::uint32_t> {};

// The write accepts fewer bytes than asked for. The log still shows the 101 requested, and shows
// them once: the writer does not try to send the rest. The bytes already accepted stay in the
// file.
TEST_P(ShortHeader, GivesWriteFailedAndKeepsWhatWasWritten)
{
    std::string id = "my_pic_xbm";
    xbm::XbmHeader h = header(id, 10, 2);
    kernelTestShortWriteAt(1, GetParam());
    EXPECT_EQ(xbm::writeXbmHeader(handle_, &h), WriteFailed);
    EXPECT_EQ(writeSizes(), (Sizes{101}));
    EXPECT_EQ(closeAndRead(), headerText(id, 10, 2).substr(0, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Writer, ShortHeader, ::testing::Values(0u, 1u, 100u));

TEST_F(WriterTest, FailedHeaderWriteGivesWriteFailed)
{
    std::string id = "my_pic_xbm";
    xbm::XbmHeader h = header(id, 10, 2);
    kernelTestFailCall(KernelFnWrite, 1, 0);
    EXPECT_EQ(xbm::writeXbmHeader(handle_, &h), WriteFailed);
    // The failed call counts as a call, so 1 means that it was not repeated.
    EXPECT_EQ(kernelTestCallCount(KernelFnWrite), 1u);
    EXPECT_EQ(closeAndRead(), "");
}

struct ShortLoadCase {
    std::size_t rowBytes;
    std::int32_t last;
    std::size_t failingWrite;  // 1-based
    // How many bytes the failing write accepts, fewer than it was asked to write.
    std::uint32_t written;
    Sizes writes;              // of the whole row, when nothing fails
};

void PrintTo(const ShortLoadCase& c, std::ostream* os)
{
    *os << c.rowBytes << " bytes" << (c.last ? " last" : "") << ", write " << c.failingWrite << " takes " << c.written;
}

class ShortLoad : public WriterTest, public ::testing::WithParamInterface<ShortLoadCase> {};

// A short write ends the row: no further load is sent and the closing is not attempted.
TEST_P(ShortLoad, EndsTheRowAtOnceWithWriteFailed)
{
    const ShortLoadCase& c = GetParam();
    std::vector<std::uint8_t> row = patternRow(c.rowBytes, 9);
    std::string id = "s";
    xbm::XbmHeader h = header(id, static_cast<std::int32_t>(c.rowBytes * 8), 1);
    kernelTestShortWriteAt(c.failingWrite, c.written);

    EXPECT_EQ(xbm::writeXbmRow(handle_, &h, row.data(), c.last), WriteFailed);
    // The failing write is part of the list with its full requested size, because the log records
    // what was asked for; the writes after it are missing.
    Sizes expectedWrites(c.writes.begin(), c.writes.begin() + static_cast<std::ptrdiff_t>(c.failingWrite));
    EXPECT_EQ(writeSizes(), expectedWrites);
    // The writes before the failing one count in full, the failing one with what it accepted. For
    // 292 bytes with the second write stopping at 1020, the file keeps 1023 + 1020 = 2043 bytes of
    // the row's text.
    std::size_t kept = std::accumulate(expectedWrites.begin(), expectedWrites.end() - 1, std::size_t{0}) + c.written;
    EXPECT_EQ(closeAndRead(), rowText(row, false, c.last != 0).substr(0, kept));
}

INSTANTIATE_TEST_SUITE_P(Writer, ShortLoad,
                         ::testing::Values(ShortLoadCase{2, 0, 1, 0, {15}}, ShortLoadCase{2, 1, 1, 17, {18}},
                                           ShortLoadCase{147, 0, 1, 1022, {1023, 7}},
                                           ShortLoadCase{147, 0, 2, 6, {1023, 7}},
                                           ShortLoadCase{146, 1, 1, 0, {1022, 4}},
                                           ShortLoadCase{146, 1, 2, 3, {1022, 4}},
                                           ShortLoadCase{292, 1, 1, 500, {1023, 1021, 4}},
                                           ShortLoadCase{292, 1, 2, 1020, {1023, 1021, 4}},
                                           ShortLoadCase{292, 1, 3, 2, {1023, 1021, 4}}));

// 300 bytes make 2101 characters and go out as 1023, 1022 and 56, so the loop lets the first, a
// middle and the final write fail in turn.
TEST_F(WriterTest, FailedRowWriteGivesWriteFailed)
{
    std::vector<std::uint8_t> row = patternRow(300, 3);
    std::string id = "s";
    xbm::XbmHeader h = header(id, 2400, 1);
    for (std::uint64_t nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        // Without the reset, the calls of earlier passes would be included in the count compared
        // with nth.
        kernelTestReset();
        kernelTestFailCall(KernelFnWrite, nth, 0);
        EXPECT_EQ(xbm::writeXbmRow(handle_, &h, row.data(), 0), WriteFailed);
        EXPECT_EQ(kernelTestCallCount(KernelFnWrite), nth);
        // The row's buffer is released on the failure path too, whichever of the writes fails.
        EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_);
    }
}

TEST_F(WriterTest, NoWriteBufferWritesNothing)
{
    std::string id = "n";
    xbm::XbmHeader h = header(id, 16, 1);
    const std::uint8_t row[] = {1, 2};

    kernelTestFailCall(KernelFnAlloc, 1, 0);
    EXPECT_EQ(xbm::writeXbmHeader(handle_, &h), NoWriteBuffer);
    // The buffer is obtained before the seek, so a failed allocation leaves the handle where it
    // was.
    EXPECT_EQ(kernelTestCallCount(KernelFnSeek), 0u);
    // The failure is set up again because the header's allocation has used the first one; the row
    // needs its own.
    kernelTestFailCall(KernelFnAlloc, 1, 0);
    EXPECT_EQ(xbm::writeXbmRow(handle_, &h, row, 1), NoWriteBuffer);
    EXPECT_EQ(kernelTestCallCount(KernelFnWrite), 0u);
    // Nothing was allocated, so there is nothing to release.
    EXPECT_EQ(kernelTestCallCount(KernelFnFree), 0u);
    EXPECT_EQ(closeAndRead(), "");
}

TEST_F(WriterTest, FailedSeekGivesSeekFailedAndWritesNothing)
{
    std::string id = "n";
    xbm::XbmHeader h = header(id, 16, 1);
    kernelTestFailCall(KernelFnSeek, 1, 0);
    EXPECT_EQ(xbm::writeXbmHeader(handle_, &h), SeekFailed);
    EXPECT_EQ(kernelTestCallCount(KernelFnWrite), 0u);
    // By the time the seek fails the buffer exists already and must be released once, although
    // nothing is written from it.
    EXPECT_EQ(kernelTestCallCount(KernelFnFree), 1u);
    EXPECT_EQ(closeAndRead(), "");
}

} // namespace
