// SPDX-License-Identifier: MIT
// fltSave driven through a host of callbacks: what it asks for, in which
// order, what it writes and what every failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host/SaveHost.h"
#include "support/TestSupport.h"
#include "xbm/XbmFilter.h"
#include "xbmfilter/xbmfilter.h"

using namespace testsupport;

namespace {

using Fn = host::KernelFn;

// --------------------------------------------------------- text model ----

std::string headerText(const std::string& id, std::int32_t width, std::int32_t height)
{
    // The space before each newline and the one after the brace are part of the expected bytes.
    // The text ends without a newline because each row brings its own in front. For my_pic_xbm at
    // 10 by 2 this makes 29 + 29 + 43 = 101 bytes.
    return "#define " + id + "_width " + std::to_string(width) + " \n" + "#define " + id + "_height " +
           std::to_string(height) + " \n" + "static unsigned char " + id + "_bits[] = { ";
}

// Each byte takes seven characters and the leading newline one, so a row of two bytes has 15.
// Closing it drops the last comma and adds four characters, which makes 18.
std::string rowText(const std::vector<std::uint8_t>& row, bool invert, bool last)
{
    const char* digits = "0123456789abcdef";
    std::string text = "\n";
    for (std::uint8_t b : row) {
        // The byte is mirrored, then complemented if asked: 0x40 becomes 0x02, or 0xfd when
        // inverted. The complement covers the whole byte, so clear padding bits come out as ones.
        std::uint8_t v = reversed(b);
        if (invert) v = static_cast<std::uint8_t>(~v);
        text += std::string(" 0x") + digits[v >> 4] + digits[v & 15] + " ,";
    }
    if (last) {
        // This drops the comma but keeps the space before it. A row of no bytes is just the
        // newline, so there the newline itself is dropped.
        text.pop_back();
        text += "}; \n";
    }
    return text;
}

// ---------------------------------------------------------------- host ----

constexpr std::int32_t kEndState = 999;

host::Bytes rowPattern(std::size_t length, std::int32_t index)
{
    std::vector<std::uint8_t> row(length);
    // Row 0 starts 0x11, 0x38 and row 1 starts 0x22, 0x49, each sum cut to eight bits. The first
    // bytes differ between the few rows a test uses, so rows in the wrong order show up in the
    // text.
    for (std::size_t i = 0; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(0x11 * static_cast<std::uint32_t>(index + 1) + 0x27 * i);
    return row;
}

// The path of a file in `dir` whose identifier is `element`'s: the backslash
// separates the element on every platform (on POSIX it is part of the name).
std::string savePath(const TempDir& dir, const std::string& element)
{
#if defined(_WIN32)
    return dir.path() + "\\" + element;
#else
    return dir.path() + "/d\\" + element;
#endif
}

bool exists(const std::string& path)
{
    // With an error code the query reports a failure as false instead of throwing out of the test.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::u8path(path), error);
}

// Starts each test from a save that succeeds: a 10 by 2 image, top row first, not inverted. A test
// then changes only what it is about, runs host_ and compares the file and the host's records with
// the text model above.
class SaveTest : public KernelTest {
protected:
    void SetUp() override
    {
        // This comes first because it clears faults left armed and takes the handle count that
        // expectEndedOnce() compares with.
        KernelTest::SetUp();
        setPath(savePath(dir_, "my pic.xbm"));
        image(1, 1, 10, 2);
        host_.saveInfo[XBMFILTER_SAVE_INFO_INVERT_BYTE] = 255;
        host_.endSetsState = true;  // which must not reach the request
        host_.endState = kEndState;
    }

    void setPath(const std::string& path)
    {
        // The three must name the same file, so a test that needs another path goes through here
        // instead of setting one of them.
        path_ = path;
        host_.readAtEnd = path;
        host_.setFile(path);
    }

    // The source's orientation, and the output bitmap the begin callback
    // hands over, with a distinct row for each of its row indexes.
    void image(std::int32_t sourceOrientation, std::int32_t outputOrientation, std::int32_t width,
               std::int32_t height)
    {
        // This also fills host_.rows from rowPattern, so a test with rows of its own has to assign
        // them after calling image().
        host_.setImage(sourceOrientation, outputOrientation, width, height, rowPattern);
        // The source's size differs from every output size used here, so a save that took its
        // header or row count from the source would fail the comparison.
        recordSet(&host_.source, BitmapDescriptor, width, 4000);  // never the row length
        recordSet(&host_.source, BitmapDescriptor, height, 3000);
    }

    // The file the save should leave for rows written in `order`.
    std::string expectedText(const std::string& id, const std::vector<std::int32_t>& order, bool invert,
                             bool closed = true) const
    {
        std::string text = headerText(id, recordGet(&host_.output, BitmapDescriptor, width),
                                      recordGet(&host_.output, BitmapDescriptor, height));
        // Only the last row can carry the closing. With an empty order the loop adds nothing and
        // the result is the header alone, whatever `closed` says.
        for (std::size_t i = 0; i < order.size(); ++i)
            text += rowText(host_.rows[static_cast<std::size_t>(order[i])], invert, closed && i + 1 == order.size());
        return text;
    }

    // The end callback came once, after the file was closed.
    void expectEndedOnce() const
    {
        EXPECT_EQ(host_.endCalls, 1);
        EXPECT_TRUE(host_.endAddressesRight);
        EXPECT_EQ(host_.handlesAtEnd, baseHandles_);
        // Equal counts mean that no row was asked for after the end callback.
        EXPECT_EQ(host_.rowCallsAtEnd, static_cast<std::uint64_t>(host_.rowCalls));
    }

    std::int32_t hostState() const { return host_.hostState(); }

    TempDir dir_;
    // The request starts with host state -424242, so a test that finds this value afterwards knows
    // that neither the save nor a callback's change reached it.
    host::SaveHost host_{0xA5, -424242};  // the request's other bytes are the host's own
    std::string path_;
};

// ----------------------------------------------------- before begin ----

TEST_F(SaveTest, NoRequestOrNoFileNameCallsNothing)
{
    EXPECT_EQ(fltSave(nullptr), NullRequest);
    recordSet(&host_.request, SaveRequest, fileName, static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(host_.run(), NoFileName);
    EXPECT_EQ(host_.beginCalls + host_.rowCalls + host_.endCalls, 0);
    EXPECT_EQ(hostState(), -424242);
    EXPECT_EQ(kernelTestCallCount(KernelFnOpen), 0u);
}

TEST_F(SaveTest, OnlyOneBitPerPixelIsSaved)
{
    // 0x80000001 has its lowest bit set and would pass for 1 if the upper bits were dropped. The
    // counters checked after the loop cover all the runs together.
    for (std::uint32_t bits : {0u, 2u, 4u, 8u, 24u, 32u, 0x80000001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bits);
        recordSet(&host_.request, SaveRequest, bitsPerPixel, bits);
        EXPECT_EQ(host_.run(), UnsupportedBitsPerPixel);
    }
    EXPECT_EQ(host_.beginCalls + host_.rowCalls + host_.endCalls, 0);
    EXPECT_EQ(kernelTestCallCount(KernelFnOpen), 0u);
    EXPECT_EQ(hostState(), -424242);
    EXPECT_FALSE(exists(path_));
}

// -------------------------------------------------------- whole saves ----

TEST_F(SaveTest, WorkedExampleGivesThe134Bytes)
{
    // Ten pixels need two bytes a row. Mirrored, 0xC0 0x40 gives 0x03 0x02 and 0x01 0x80 gives
    // 0x80 0x01.
    host_.rows = {{0xC0, 0x40}, {0x01, 0x80}};
    ASSERT_EQ(host_.run(), Success);
    const std::string expected =
        "#define my_pic_xbm_width 10 \n#define my_pic_xbm_height 2 \n"
        "static unsigned char my_pic_xbm_bits[] = { \n 0x03 , 0x02 ,\n 0x80 , 0x01 }; \n";
    ASSERT_EQ(expected.size(), 134u);
    EXPECT_EQ(readFile(path_), expected);
    EXPECT_EQ(host_.fileAtEnd, expected);
    EXPECT_EQ(host_.rowIndexes, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(kernelTestCallCount(KernelFnOpen), 1u);
    EXPECT_EQ(kernelTestCallCount(KernelFnClose), 1u);
    // There is room for more than the three expected sizes. The header and each row are one write
    // apiece, and the closing goes out with the last row: 101 + 15 + 18 = 134.
    std::uint32_t sizes[8];
    ASSERT_EQ(kernelTestWriteLog(sizes, 8), 3u);
    EXPECT_EQ(std::vector<std::uint32_t>(sizes, sizes + 3), (std::vector<std::uint32_t>{101, 15, 18}));
    expectEndedOnce();
}

TEST_F(SaveTest, WorkedExampleInvertedAndBottomUp)
{
    // Source orientation 4 makes row 1 come first. Its 0x01 0x80 is mirrored to 0x80 0x01 and
    // complemented to 0x7f 0xfe; row 0 then gives 0xfc 0xfd.
    image(4, 1, 10, 2);
    host_.rows = {{0xC0, 0x40}, {0x01, 0x80}};
    host_.saveInfo[XBMFILTER_SAVE_INFO_INVERT_BYTE] = 0;
    ASSERT_EQ(host_.run(), Success);
    EXPECT_EQ(host_.rowIndexes, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(readFile(path_),
              "#define my_pic_xbm_width 10 \n#define my_pic_xbm_height 2 \n"
              "static unsigned char my_pic_xbm_bits[] = { \n 0x7f , 0xfe ,\n 0xfc , 0xfd }; \n");
    expectEndedOnce();
}

TEST_F(SaveTest, BeginReceivesTheNineArgumentsAndEndTheSameAddresses)
{
    ASSERT_EQ(host_.run(), Success);
    EXPECT_EQ(host_.beginCalls, 1);
    EXPECT_TRUE(host_.beginArgumentsRight);
    EXPECT_EQ(host_.stateSeenByBegin, -424242);
    // Nothing is handed over before the begin callback sets it.
    EXPECT_EQ(host_.outputSeenByBegin, nullptr);
    EXPECT_EQ(host_.rowBufferSeenByBegin, nullptr);
    EXPECT_EQ(host_.saveInfoSeenByBegin, nullptr);
    // Begin leaves the state alone here, so both rows get the value the request started with.
    EXPECT_EQ(host_.rowStates, (std::vector<std::int32_t>{-424242, -424242}));
    EXPECT_TRUE(host_.rowArgumentsRight);
    EXPECT_EQ(hostState(), -424242);
    expectEndedOnce();
}

TEST_F(SaveTest, OnlyHostStateOfTheRequestChanges)
{
    SaveRequest before;
    // The copy is taken bytewise so that the later memcmp covers every byte of the request,
    // including any that no field names.
    std::memcpy(&before, &host_.request, sizeof before);
    host_.beginSetsState = true;
    // The four bytes all differ, so a partly copied or reordered value would show.
    host_.beginState = 0x01020304;
    ASSERT_EQ(host_.run(), Success);
    // The one permitted change is made to the copy, after which the two must match exactly. The
    // end callback's 999 would break the match.
    recordSet(&before, SaveRequest, hostState, 0x01020304);
    EXPECT_EQ(std::memcmp(&before, &host_.request, sizeof before), 0);
}

TEST_F(SaveTest, RowsGetTheStateBeginLeftAndEndChangesStayLocal)
{
    image(1, 1, 16, 5);
    host_.beginSetsState = true;
    host_.beginState = 777;
    ASSERT_EQ(host_.run(), Success);
    EXPECT_EQ(host_.rowStates, std::vector<std::int32_t>(5, 777));
    EXPECT_EQ(hostState(), 777);
    expectEndedOnce();
}

// ------------------------------------------------------------ direction ----

struct DirectionCase {
    // `order` lists the row indexes the save should ask for, in sequence; its length is the
    // expected number of rows.
    std::int32_t sourceOrientation;
    std::int32_t outputOrientation;
    std::int32_t width;
    std::int32_t height;
    std::vector<std::int32_t> order;
};

// GoogleTest finds this by argument type and uses it to describe the parameter when a case fails.
void PrintTo(const DirectionCase& c, std::ostream* os)
{
    *os << "source " << c.sourceOrientation << ", output " << c.outputOrientation << " " << c.width << " x "
        << c.height;
}

class Direction : public SaveTest, public ::testing::WithParamInterface<DirectionCase> {};

TEST_P(Direction, RowsComeInTheSourcesDirectionAndTheLastIsClosed)
{
    const DirectionCase& c = GetParam();
    image(c.sourceOrientation, c.outputOrientation, c.width, c.height);
    ASSERT_EQ(host_.run(), Success);
    EXPECT_EQ(host_.rowIndexes, c.order);
    // The header carries the output's width and height as they stand, even where the orientation
    // makes the width the number of rows.
    EXPECT_EQ(readFile(path_), expectedText("my_pic_xbm", c.order, false, !c.order.empty()));
    expectEndedOnce();
}

// Only source orientation 1 runs from row 0 upwards; the other values, 0, -1 and 8 among them,
// start at the last row. Output orientations 5 to 8 take the row count from the width, so 3 by 2
// at 6 gives three rows, while 9 and 0 use the height. A width of 0 still gives its two empty
// rows, but a count of zero or less gives none.
INSTANTIATE_TEST_SUITE_P(
    Save, Direction,
    ::testing::Values(DirectionCase{1, 1, 8, 3, {0, 1, 2}}, DirectionCase{2, 1, 8, 3, {2, 1, 0}},
                      DirectionCase{4, 1, 8, 3, {2, 1, 0}}, DirectionCase{0, 1, 8, 3, {2, 1, 0}},
                      DirectionCase{-1, 1, 8, 3, {2, 1, 0}}, DirectionCase{8, 4, 9, 2, {1, 0}},
                      // The source decides the direction, the output the count.
                      DirectionCase{1, 2, 12, 3, {0, 1, 2}}, DirectionCase{3, 1, 12, 3, {2, 1, 0}},
                      DirectionCase{1, 6, 3, 2, {0, 1, 2}}, DirectionCase{2, 6, 3, 2, {2, 1, 0}},
                      DirectionCase{1, 5, 2, 7, {0, 1}}, DirectionCase{1, 7, 4, 1, {0, 1, 2, 3}},
                      DirectionCase{1, 8, 1, 9, {0}}, DirectionCase{1, 9, 3, 2, {0, 1}},
                      DirectionCase{1, 0, 3, 2, {0, 1}}, DirectionCase{1, 1, 0, 2, {0, 1}},
                      DirectionCase{5, 1, 20, 1, {0}},
                      // No rows: the header alone.
                      DirectionCase{1, 1, 8, 0, {}}, DirectionCase{2, 1, 8, 0, {}},
                      DirectionCase{1, 1, 8, -3, {}}, DirectionCase{2, 6, 0, 5, {}},
                      DirectionCase{1, 6, -2147483647 - 1, 5, {}}));

TEST_F(SaveTest, QuarterTurnedOutputGivesThreeRowsOfOneByte)
{
    image(1, 6, 3, 2);
    // Each of the three rows holds two pixels and so fits one byte: 0x80, 0x40 and 0xE0 are
    // mirrored to 0x01, 0x02 and 0x07.
    host_.rows = {{0x80}, {0x40}, {0xE0}};
    ASSERT_EQ(host_.run(), Success);
    EXPECT_EQ(readFile(path_), headerText("my_pic_xbm", 3, 2) + "\n 0x01 ,\n 0x02 ,\n 0x07 }; \n");
}

// --------------------------------------------------------------- invert ----

struct InvertCase {
    std::uint8_t byte10;
    bool inverted;
};

void PrintTo(const InvertCase& c, std::ostream* os) { *os << "byte 10 = " << static_cast<int>(c.byte10); }

class Invert : public SaveTest, public ::testing::WithParamInterface<InvertCase> {};

TEST_P(Invert, ByteTenBelow127ComplementsTheValues)
{
    image(1, 1, 12, 2);
    // Only byte 10 counts: every other byte says the opposite.
    std::memset(host_.saveInfo, GetParam().inverted ? 0xFF : 0x00, sizeof host_.saveInfo);
    // This has to follow the memset, which would otherwise overwrite it.
    host_.saveInfo[XBMFILTER_SAVE_INFO_INVERT_BYTE] = GetParam().byte10;
    ASSERT_EQ(host_.run(), Success);
    EXPECT_EQ(readFile(path_), expectedText("my_pic_xbm", {0, 1}, GetParam().inverted));
}

// The limit lies between 126 and 127. The values from 128 up would be negative in a signed byte
// and count as below 127, so they show that the byte is compared unsigned.
INSTANTIATE_TEST_SUITE_P(Save, Invert,
                         ::testing::Values(InvertCase{0, true}, InvertCase{1, true}, InvertCase{126, true},
                                           InvertCase{127, false}, InvertCase{128, false},
                                           InvertCase{200, false}, InvertCase{255, false}));

// ------------------------------------------------------------- failures ----

class BeginFails : public SaveTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(BeginFails, ItsValueIsReturnedWithoutOpeningTheFile)
{
    host_.beginResult = GetParam();
    host_.beginSetsState = true;
    host_.beginState = 31337;
    // The result is compared as a plain number because the callback's value comes back unchanged,
    // whether or not it is a named status.
    EXPECT_EQ(static_cast<std::int32_t>(host_.run()), GetParam());
    // The state begin set is stored in the request even though begin failed.
    EXPECT_EQ(hostState(), 31337);
    EXPECT_EQ(host_.rowCalls, 0);
    EXPECT_EQ(kernelTestCallCount(KernelFnOpen), 0u);
    EXPECT_FALSE(exists(path_));
    expectEndedOnce();
}

// Zero and positive values are failures here too, so a test for a negative result would not be
// enough.
INSTANTIATE_TEST_SUITE_P(Save, BeginFails, ::testing::Values(0, -3, 2, -5, -37, 2147483647, -2147483647 - 1));

TEST_F(SaveTest, FileThatCannotBeOpenedGivesOpenFailedAfterTheEnd)
{
    // The parent folders do not exist, so the open fails without an injected fault. By then begin
    // has succeeded, and its state stays in the request.
    setPath(dir_.path() + "/missing/folder/x.xbm");
    host_.beginSetsState = true;
    host_.beginState = 5;
    EXPECT_EQ(host_.run(), OpenFailed);
    EXPECT_EQ(hostState(), 5);
    EXPECT_EQ(host_.rowCalls, 0);
    expectEndedOnce();
}

TEST_F(SaveTest, FailedOpenOfTheKernelGivesOpenFailed)
{
    // The path itself is usable here; only the injected fault makes the first open fail.
    host_.fault = host::Fault::failCall(Fn::Open, 1);
    EXPECT_EQ(host_.run(), OpenFailed);
    EXPECT_FALSE(exists(path_));
    expectEndedOnce();
}

struct HeaderFailCase {
    const char* label;
    host::Fault fault;
    FilterStatus status;
    // The length of the header's beginning that is left in the file; 0 means that the file exists
    // but is empty.
    std::size_t bytesKept;
};

void PrintTo(const HeaderFailCase& c, std::ostream* os) { *os << c.label; }

class HeaderFails : public SaveTest, public ::testing::WithParamInterface<HeaderFailCase> {};

TEST_P(HeaderFails, ClosesTheFileCallsTheEndAndAsksForNoRow)
{
    host_.fault = GetParam().fault;
    EXPECT_EQ(host_.run(), GetParam().status);
    EXPECT_EQ(host_.rowCalls, 0);
    EXPECT_EQ(kernelTestCallCount(KernelFnClose), 1u);
    EXPECT_TRUE(exists(path_));
    EXPECT_EQ(readFile(path_), headerText("my_pic_xbm", 10, 2).substr(0, GetParam().bytesKept));
    expectEndedOnce();
}

// The short write keeps 10 of the header's 101 bytes. The other three faults strike before a byte
// is stored. The labels become test names, so they are limited to letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Save, HeaderFails,
    ::testing::Values(HeaderFailCase{"short", host::Fault::shortWrite(1, 10), WriteFailed, 10},
                      HeaderFailCase{"nothing", host::Fault::failCall(Fn::Write, 1), WriteFailed, 0},
                      HeaderFailCase{"buffer", host::Fault::failCall(Fn::Alloc, 1), NoWriteBuffer, 0},
                      HeaderFailCase{"seek", host::Fault::failCall(Fn::Seek, 1), SeekFailed, 0}),
    [](const ::testing::TestParamInfo<HeaderFailCase>& param) { return std::string(param.param.label); });

TEST_F(SaveTest, RowWithoutWriteBufferGivesNoWriteBufferAndKeepsTheRowsBefore)
{
    image(1, 1, 16, 3);
    // The header takes the first buffer and row 0 the second. Row 1 has already been fetched when
    // the third is refused, so its index is recorded although none of its text is written.
    host_.fault = host::Fault::failCall(Fn::Alloc, 3);  // the second row's buffer
    EXPECT_EQ(host_.run(), NoWriteBuffer);
    EXPECT_EQ(host_.rowIndexes, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(readFile(path_), expectedText("my_pic_xbm", {0}, false, false));
    expectEndedOnce();
}

TEST_F(SaveTest, SavingOverALongerFileLeavesExactlyTheText)
{
    // write() joins the name to the folder itself, so only the last component is passed. On POSIX
    // that component still contains the backslash.
    dir_.write(std::filesystem::u8path(path_).filename().u8string(), std::string(10000, 'z'));
    ASSERT_EQ(readFile(path_).size(), 10000u);
    // The new text is 101 + 3 * 22 + 25 = 192 bytes, so the old file's other 9808 must be gone.
    image(2, 1, 24, 4);
    ASSERT_EQ(host_.run(), Success);
    EXPECT_EQ(readFile(path_), expectedText("my_pic_xbm", {3, 2, 1, 0}, false));
    expectEndedOnce();
}

TEST_F(SaveTest, ShortRowWriteGivesWriteFailed)
{
    image(2, 1, 16, 3);
    // Write 1 is the header and write 2 is row 2, the first one bottom-up. The four bytes taken of
    // write 3 are the newline, a space and "0x".
    host_.fault = host::Fault::shortWrite(3, 4);  // the second row (row 1)
    EXPECT_EQ(host_.run(), WriteFailed);
    EXPECT_EQ(host_.rowIndexes, (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(readFile(path_), expectedText("my_pic_xbm", {2}, false, false) + "\n 0x");
    expectEndedOnce();
}

class RowFails : public SaveTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(RowFails, AtTheSecondRowLeavesTheFirstUnclosed)
{
    image(1, 1, 16, 3);
    // Calls are counted from 1, so row 0 is written before the failure. It keeps its trailing
    // comma, since only the last row is closed.
    host_.failRowCall = 2;
    host_.failValue = GetParam();
    EXPECT_EQ(static_cast<std::int32_t>(host_.run()), GetParam());
    EXPECT_EQ(host_.rowIndexes, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(readFile(path_), expectedText("my_pic_xbm", {0}, false, false));
    expectEndedOnce();
}

INSTANTIATE_TEST_SUITE_P(Save, RowFails, ::testing::Values(0, 2, -3, -5, -37, 2147483647, -2147483647 - 1));

TEST_F(SaveTest, FirstRowFailingLeavesTheHeaderAlone)
{
    // Bottom-up, the first row asked for is row 2. The header is already written by then and stays
    // in the file.
    image(2, 1, 16, 3);
    host_.failRowCall = 1;
    host_.failValue = -77;
    EXPECT_EQ(static_cast<std::int32_t>(host_.run()), -77);
    EXPECT_EQ(host_.rowIndexes, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(readFile(path_), expectedText("my_pic_xbm", {}, false));
    expectEndedOnce();
}

} // namespace
