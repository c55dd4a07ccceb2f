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

#include "TestSupport.h"
#include "xbm/XbmFilter.h"

using namespace testsupport;

namespace {

// --------------------------------------------------------- text model ----

std::string headerText(const std::string& id, std::int32_t width, std::int32_t height)
{
    return "#define " + id + "_width " + std::to_string(width) + " \n" + "#define " + id + "_height " +
           std::to_string(height) + " \n" + "static unsigned char " + id + "_bits[] = { ";
}

std::string rowText(const std::vector<std::uint8_t>& row, bool invert, bool last)
{
    const char* digits = "0123456789abcdef";
    std::string text = "\n";
    for (std::uint8_t b : row) {
        std::uint8_t v = reversed(b);
        if (invert) v = static_cast<std::uint8_t>(~v);
        text += std::string(" 0x") + digits[v >> 4] + digits[v & 15] + " ,";
    }
    if (last) {
        text.pop_back();
        text += "}; \n";
    }
    return text;
}

// ---------------------------------------------------------------- host ----

constexpr std::uint64_t kUserData = 0xFEDCBA9876543210u;
constexpr std::uint64_t kUserData2 = 0x0123456789ABCDEFu;
constexpr std::int32_t kEndState = 999;

struct Host {
    // What the host prepares.
    BitmapDescriptor source{};
    BitmapDescriptor output{};
    std::vector<std::vector<std::uint8_t>> rows;  // by row index
    std::vector<std::uint8_t> rowBuffer;
    std::uint8_t saveInfo[16] = {};
    std::int32_t beginResult = 1;
    bool beginSetsState = false;
    std::int32_t beginState = 0;
    std::size_t failRowCall = 0;  // 1-based row callback call that fails
    std::int32_t failValue = 0;
    std::string path;             // read back inside the end callback

    // What the save did.
    int beginCalls = 0;
    int rowCalls = 0;
    int endCalls = 0;
    std::int32_t stateSeenByBegin = 0;
    BitmapDescriptor* outputSeenByBegin = reinterpret_cast<BitmapDescriptor*>(1);
    std::uint8_t* rowBufferSeenByBegin = reinterpret_cast<std::uint8_t*>(1);
    void* saveInfoSeenByBegin = reinterpret_cast<void*>(1);
    BitmapDescriptor** outputAddress = nullptr;
    std::int32_t* stateAddress = nullptr;
    std::uint8_t** rowBufferAddress = nullptr;
    void** saveInfoAddress = nullptr;
    bool beginArgumentsRight = false;
    bool rowArgumentsRight = true;
    bool endAddressesRight = false;
    std::vector<std::int32_t> rowIndexes;
    std::vector<std::int32_t> rowStates;
    std::uint32_t handlesAtEnd = 0;
    std::uint64_t rowCallsAtEnd = 0;
    std::string fileAtEnd;
};

Host* g_host = nullptr;

std::int32_t beginCallback(BitmapDescriptor* source, BitmapDescriptor** output, std::uint32_t one,
                           std::int32_t* state, std::uint8_t** rowBuffer, std::uint32_t one2,
                           std::uint64_t userData, std::uint64_t userData2, void** saveInfo)
{
    Host& h = *g_host;
    ++h.beginCalls;
    h.beginArgumentsRight = source == &h.source && output != nullptr && one == 1 && state != nullptr &&
                            rowBuffer != nullptr && one2 == 1 && userData == kUserData &&
                            userData2 == kUserData2 && saveInfo != nullptr;
    if (!h.beginArgumentsRight) return -1000;
    h.stateSeenByBegin = *state;
    h.outputSeenByBegin = *output;
    h.rowBufferSeenByBegin = *rowBuffer;
    h.saveInfoSeenByBegin = *saveInfo;
    h.outputAddress = output;
    h.stateAddress = state;
    h.rowBufferAddress = rowBuffer;
    h.saveInfoAddress = saveInfo;
    *output = &h.output;
    *rowBuffer = h.rowBuffer.data();
    *saveInfo = h.saveInfo;
    if (h.beginSetsState) *state = h.beginState;
    return h.beginResult;
}

std::int32_t rowCallback(BitmapDescriptor* source, BitmapDescriptor* output, std::uint8_t* rowBuffer,
                         std::int32_t rowIndex, std::uint32_t rowCount, std::int32_t state,
                         std::uint64_t userData, std::uint64_t userData2, void* saveInfo)
{
    Host& h = *g_host;
    ++h.rowCalls;
    h.rowIndexes.push_back(rowIndex);
    h.rowStates.push_back(state);
    bool right = source == &h.source && output == &h.output && rowBuffer == h.rowBuffer.data() &&
                 rowCount == 1 && userData == kUserData && userData2 == kUserData2 && saveInfo == h.saveInfo;
    h.rowArgumentsRight = h.rowArgumentsRight && right;
    if (static_cast<std::size_t>(h.rowCalls) == h.failRowCall) return h.failValue;
    if (!right || rowIndex < 0 || static_cast<std::size_t>(rowIndex) >= h.rows.size()) return -1001;
    std::copy(h.rows[static_cast<std::size_t>(rowIndex)].begin(), h.rows[static_cast<std::size_t>(rowIndex)].end(),
              rowBuffer);
    return 1;
}

void endCallback(BitmapDescriptor* source, BitmapDescriptor** output, std::int32_t* state,
                 std::uint8_t** rowBuffer, void** saveInfo)
{
    Host& h = *g_host;
    ++h.endCalls;
    h.endAddressesRight = source == &h.source && output == h.outputAddress && state == h.stateAddress &&
                          rowBuffer == h.rowBufferAddress && saveInfo == h.saveInfoAddress;
    h.handlesAtEnd = kernelTestOpenHandles();
    h.rowCallsAtEnd = static_cast<std::uint64_t>(h.rowCalls);
    if (!h.path.empty()) h.fileAtEnd = readFile(h.path);
    if (state != nullptr) *state = kEndState;
}

std::vector<std::uint8_t> rowPattern(std::size_t length, std::int32_t index)
{
    std::vector<std::uint8_t> row(length);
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
    std::error_code error;
    return std::filesystem::exists(std::filesystem::u8path(path), error);
}

class SaveTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        g_host = &host_;
        std::memset(&request_, 0xA5, sizeof request_);  // the host's own bytes
        setPath(savePath(dir_, "my pic.xbm"));
        recordSet(&request_, SaveRequest, bitmap, &host_.source);
        recordSet(&request_, SaveRequest, bitsPerPixel, 1u);
        recordSet(&request_, SaveRequest, hostState, -424242);
        recordSet(&request_, SaveRequest, userData, kUserData);
        recordSet(&request_, SaveRequest, userData2, kUserData2);
        recordSet(&request_, SaveRequest, beginCallback, &beginCallback);
        recordSet(&request_, SaveRequest, endCallback, &endCallback);
        recordSet(&request_, SaveRequest, rowCallback, &rowCallback);
        image(1, 1, 10, 2);
        host_.saveInfo[10] = 255;
    }

    void TearDown() override
    {
        g_host = nullptr;
        KernelTest::TearDown();
    }

    void setPath(const std::string& path)
    {
        path_ = path;
        host_.path = path;
        name_ = wide(path);
        recordSet(&request_, SaveRequest, fileName, name_.c_str());
    }

    // The source's orientation, and the output bitmap the begin callback
    // hands over, with a distinct row for each of its row indexes.
    void image(std::int32_t sourceOrientation, std::int32_t outputOrientation, std::int32_t width,
               std::int32_t height)
    {
        recordSet(&host_.source, BitmapDescriptor, orientation, sourceOrientation);
        recordSet(&host_.source, BitmapDescriptor, width, 4000);  // never the row length
        recordSet(&host_.source, BitmapDescriptor, height, 3000);
        recordSet(&host_.output, BitmapDescriptor, orientation, outputOrientation);
        recordSet(&host_.output, BitmapDescriptor, width, width);
        recordSet(&host_.output, BitmapDescriptor, height, height);
        const std::size_t length = width > 0 ? (static_cast<std::size_t>(width) + 7) / 8 : 0;
        const bool quarterTurn = outputOrientation >= 5 && outputOrientation <= 8;
        const std::int32_t count = quarterTurn ? width : height;
        host_.rows.clear();
        for (std::int32_t r = 0; r < count; ++r) host_.rows.push_back(rowPattern(length, r));
        host_.rowBuffer = std::vector<std::uint8_t>(length, 0xEE);  // exactly one row
    }

    // The file the save should leave for rows written in `order`.
    std::string expectedText(const std::string& id, const std::vector<std::int32_t>& order, bool invert,
                             bool closed = true) const
    {
        std::string text = headerText(id, recordGet(&host_.output, BitmapDescriptor, width),
                                      recordGet(&host_.output, BitmapDescriptor, height));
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
        EXPECT_EQ(host_.rowCallsAtEnd, static_cast<std::uint64_t>(host_.rowCalls));
    }

    std::int32_t hostState() const { return recordGet(&request_, SaveRequest, hostState); }

    TempDir dir_;
    Host host_;
    SaveRequest request_;
    std::string path_;
    std::u16string name_;
};

// ----------------------------------------------------- before begin ----

TEST_F(SaveTest, NoRequestOrNoFileNameCallsNothing)
{
    EXPECT_EQ(fltSave(nullptr), NullRequest);
    recordSet(&request_, SaveRequest, fileName, static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(fltSave(&request_), NoFileName);
    EXPECT_EQ(host_.beginCalls + host_.rowCalls + host_.endCalls, 0);
    EXPECT_EQ(hostState(), -424242);
    EXPECT_EQ(kernelTestCallCount(KernelFnOpen), 0u);
}

TEST_F(SaveTest, OnlyOneBitPerPixelIsSaved)
{
    for (std::uint32_t bits : {0u, 2u, 4u, 8u, 24u, 32u, 0x80000001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bits);
        recordSet(&request_, SaveRequest, bitsPerPixel, bits);
        EXPECT_EQ(fltSave(&request_), UnsupportedBitsPerPixel);
    }
    EXPECT_EQ(host_.beginCalls + host_.rowCalls + host_.endCalls, 0);
    EXPECT_EQ(kernelTestCallCount(KernelFnOpen), 0u);
    EXPECT_EQ(hostState(), -424242);
    EXPECT_FALSE(exists(path_));
}

// -------------------------------------------------------- whole saves ----

TEST_F(SaveTest, WorkedExampleGivesThe134Bytes)
{
    host_.rows = {{0xC0, 0x40}, {0x01, 0x80}};
    ASSERT_EQ(fltSave(&request_), Success);
    const std::string expected =
        "#define my_pic_xbm_width 10 \n#define my_pic_xbm_height 2 \n"
        "static unsigned char my_pic_xbm_bits[] = { \n 0x03 , 0x02 ,\n 0x80 , 0x01 }; \n";
    ASSERT_EQ(expected.size(), 134u);
    EXPECT_EQ(readFile(path_), expected);
    EXPECT_EQ(host_.fileAtEnd, expected);
    EXPECT_EQ(host_.rowIndexes, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(kernelTestCallCount(KernelFnOpen), 1u);
    EXPECT_EQ(kernelTestCallCount(KernelFnClose), 1u);
    std::uint32_t sizes[8];
    ASSERT_EQ(kernelTestWriteLog(sizes, 8), 3u);
    EXPECT_EQ(std::vector<std::uint32_t>(sizes, sizes + 3), (std::vector<std::uint32_t>{101, 15, 18}));
    expectEndedOnce();
}

TEST_F(SaveTest, WorkedExampleInvertedAndBottomUp)
{
    image(4, 1, 10, 2);
    host_.rows = {{0xC0, 0x40}, {0x01, 0x80}};
    host_.saveInfo[10] = 0;
    ASSERT_EQ(fltSave(&request_), Success);
    EXPECT_EQ(host_.rowIndexes, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(readFile(path_),
              "#define my_pic_xbm_width 10 \n#define my_pic_xbm_height 2 \n"
              "static unsigned char my_pic_xbm_bits[] = { \n 0x7f , 0xfe ,\n 0xfc , 0xfd }; \n");
    expectEndedOnce();
}

TEST_F(SaveTest, BeginReceivesTheNineArgumentsAndEndTheSameAddresses)
{
    ASSERT_EQ(fltSave(&request_), Success);
    EXPECT_EQ(host_.beginCalls, 1);
    EXPECT_TRUE(host_.beginArgumentsRight);
    EXPECT_EQ(host_.stateSeenByBegin, -424242);
    // Nothing is handed over before the begin callback sets it.
    EXPECT_EQ(host_.outputSeenByBegin, nullptr);
    EXPECT_EQ(host_.rowBufferSeenByBegin, nullptr);
    EXPECT_EQ(host_.saveInfoSeenByBegin, nullptr);
    EXPECT_EQ(host_.rowStates, (std::vector<std::int32_t>{-424242, -424242}));
    EXPECT_TRUE(host_.rowArgumentsRight);
    EXPECT_EQ(hostState(), -424242);
    expectEndedOnce();
}

TEST_F(SaveTest, OnlyHostStateOfTheRequestChanges)
{
    SaveRequest before;
    std::memcpy(&before, &request_, sizeof before);
    host_.beginSetsState = true;
    host_.beginState = 0x01020304;
    ASSERT_EQ(fltSave(&request_), Success);
    recordSet(&before, SaveRequest, hostState, 0x01020304);
    EXPECT_EQ(std::memcmp(&before, &request_, sizeof before), 0);
}

TEST_F(SaveTest, RowsGetTheStateBeginLeftAndEndChangesStayLocal)
{
    image(1, 1, 16, 5);
    host_.beginSetsState = true;
    host_.beginState = 777;
    ASSERT_EQ(fltSave(&request_), Success);
    EXPECT_EQ(host_.rowStates, std::vector<std::int32_t>(5, 777));
    EXPECT_EQ(hostState(), 777);
    expectEndedOnce();
}

// ------------------------------------------------------------ direction ----

struct DirectionCase {
    std::int32_t sourceOrientation;
    std::int32_t outputOrientation;
    std::int32_t width;
    std::int32_t height;
    std::vector<std::int32_t> order;
};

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
    ASSERT_EQ(fltSave(&request_), Success);
    EXPECT_EQ(host_.rowIndexes, c.order);
    EXPECT_EQ(readFile(path_), expectedText("my_pic_xbm", c.order, false, !c.order.empty()));
    expectEndedOnce();
}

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
    host_.rows = {{0x80}, {0x40}, {0xE0}};
    ASSERT_EQ(fltSave(&request_), Success);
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
    host_.saveInfo[10] = GetParam().byte10;
    ASSERT_EQ(fltSave(&request_), Success);
    EXPECT_EQ(readFile(path_), expectedText("my_pic_xbm", {0, 1}, GetParam().inverted));
}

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
    EXPECT_EQ(static_cast<std::int32_t>(fltSave(&request_)), GetParam());
    EXPECT_EQ(hostState(), 31337);
    EXPECT_EQ(host_.rowCalls, 0);
    EXPECT_EQ(kernelTestCallCount(KernelFnOpen), 0u);
    EXPECT_FALSE(exists(path_));
    expectEndedOnce();
}

INSTANTIATE_TEST_SUITE_P(Save, BeginFails, ::testing::Values(0, -3, 2, -5, -37, 2147483647, -2147483647 - 1));

TEST_F(SaveTest, FileThatCannotBeOpenedGivesOpenFailedAfterTheEnd)
{
    setPath(dir_.path() + "/missing/folder/x.xbm");
    host_.beginSetsState = true;
    host_.beginState = 5;
    EXPECT_EQ(fltSave(&request_), OpenFailed);
    EXPECT_EQ(hostState(), 5);
    EXPECT_EQ(host_.rowCalls, 0);
    expectEndedOnce();
}

TEST_F(SaveTest, FailedOpenOfTheKernelGivesOpenFailed)
{
    kernelTestFailCall(KernelFnOpen, 1, 0);
    EXPECT_EQ(fltSave(&request_), OpenFailed);
    EXPECT_FALSE(exists(path_));
    expectEndedOnce();
}

struct HeaderFailCase {
    const char* label;
    void (*arm)();
    FilterStatus status;
    std::size_t bytesKept;
};

void PrintTo(const HeaderFailCase& c, std::ostream* os) { *os << c.label; }

class HeaderFails : public SaveTest, public ::testing::WithParamInterface<HeaderFailCase> {};

TEST_P(HeaderFails, ClosesTheFileCallsTheEndAndAsksForNoRow)
{
    GetParam().arm();
    EXPECT_EQ(fltSave(&request_), GetParam().status);
    EXPECT_EQ(host_.rowCalls, 0);
    EXPECT_EQ(kernelTestCallCount(KernelFnClose), 1u);
    EXPECT_TRUE(exists(path_));
    EXPECT_EQ(readFile(path_), headerText("my_pic_xbm", 10, 2).substr(0, GetParam().bytesKept));
    expectEndedOnce();
}

INSTANTIATE_TEST_SUITE_P(
    Save, HeaderFails,
    ::testing::Values(HeaderFailCase{"short", [] { kernelTestShortWriteAt(1, 10); }, WriteFailed, 10},
                      HeaderFailCase{"nothing", [] { kernelTestFailCall(KernelFnWrite, 1, 0); }, WriteFailed, 0},
                      HeaderFailCase{"buffer", [] { kernelTestFailCall(KernelFnAlloc, 1, 0); }, NoWriteBuffer, 0},
                      HeaderFailCase{"seek", [] { kernelTestFailCall(KernelFnSeek, 1, 0); }, SeekFailed, 0}),
    [](const ::testing::TestParamInfo<HeaderFailCase>& param) { return std::string(param.param.label); });

TEST_F(SaveTest, RowWithoutWriteBufferGivesNoWriteBufferAndKeepsTheRowsBefore)
{
    image(1, 1, 16, 3);
    kernelTestFailCall(KernelFnAlloc, 3, 0);  // the second row's buffer
    EXPECT_EQ(fltSave(&request_), NoWriteBuffer);
    EXPECT_EQ(host_.rowIndexes, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(readFile(path_), expectedText("my_pic_xbm", {0}, false, false));
    expectEndedOnce();
}

TEST_F(SaveTest, SavingOverALongerFileLeavesExactlyTheText)
{
    dir_.write(std::filesystem::u8path(path_).filename().u8string(), std::string(10000, 'z'));
    ASSERT_EQ(readFile(path_).size(), 10000u);
    image(2, 1, 24, 4);
    ASSERT_EQ(fltSave(&request_), Success);
    EXPECT_EQ(readFile(path_), expectedText("my_pic_xbm", {3, 2, 1, 0}, false));
    expectEndedOnce();
}

TEST_F(SaveTest, ShortRowWriteGivesWriteFailed)
{
    image(2, 1, 16, 3);
    kernelTestShortWriteAt(3, 4);  // the second row (row 1)
    EXPECT_EQ(fltSave(&request_), WriteFailed);
    EXPECT_EQ(host_.rowIndexes, (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(readFile(path_), expectedText("my_pic_xbm", {2}, false, false) + "\n 0x");
    expectEndedOnce();
}

class RowFails : public SaveTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(RowFails, AtTheSecondRowLeavesTheFirstUnclosed)
{
    image(1, 1, 16, 3);
    host_.failRowCall = 2;
    host_.failValue = GetParam();
    EXPECT_EQ(static_cast<std::int32_t>(fltSave(&request_)), GetParam());
    EXPECT_EQ(host_.rowIndexes, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(readFile(path_), expectedText("my_pic_xbm", {0}, false, false));
    expectEndedOnce();
}

INSTANTIATE_TEST_SUITE_P(Save, RowFails, ::testing::Values(0, 2, -3, -5, -37, 2147483647, -2147483647 - 1));

TEST_F(SaveTest, FirstRowFailingLeavesTheHeaderAlone)
{
    image(2, 1, 16, 3);
    host_.failRowCall = 1;
    host_.failValue = -77;
    EXPECT_EQ(static_cast<std::int32_t>(fltSave(&request_)), -77);
    EXPECT_EQ(host_.rowIndexes, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(readFile(path_), expectedText("my_pic_xbm", {}, false));
    expectEndedOnce();
}

} // namespace
