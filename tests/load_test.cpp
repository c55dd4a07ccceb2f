// SPDX-License-Identifier: MIT
// fltLoad: the bitmap set up, every decoded row handed to the host's
// callback with its flags, and nothing left open or allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "Tools/XbmText.h"
#include "host/LoadHost.h"
#include "support/TestSupport.h"
#include "xbm/XbmFilter.h"

using namespace testsupport;

namespace {

using host::Bytes;
using Fn = host::KernelFn;

// Drives fltLoad through a simulated host: a test writes an XBM text to a temporary folder, points
// the request at it, sizes the bitmap, runs the load, and compares the recorded callbacks, bitmap
// bytes and kernel call counts with what it wants. A table covers texts, sizes and callback
// answers; separate tests cover early refusals, a bitmap changed during the load, injected kernel
// faults and the largest width. The host's bitmap is shared state, so tests that load repeatedly
// and check or change it refill it first. The pattern below fills bytes the load must leave alone,
// so a stray write shows.
constexpr unsigned char kPattern = 0xA5;
constexpr std::uint64_t kHostContext = host::LoadHost::kHostContext;
constexpr std::uint64_t kUserData = host::LoadHost::kUserData;

// Both header lines are 21 characters long with their line feed. The table relies on this:
// substr(21) drops the width line and substr(42) drops both, so a changed header here would break
// those cases.
const std::string kStandard =
    "#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n";

std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// The flags tell where a row stands: 7 for the first of several, 3 for one in between, 11 for the
// last and 15 for a single row. So 3 is common to them, 4 marks the first row and 8 the last.
struct WantRow {
    Bytes bytes;
    std::uint32_t flags;
};

class LoadTest : public KernelTest {
protected:
    // Points the request at a file holding `text`, and sizes the bitmap.
    void prepare(const std::string& text, std::int32_t width, std::int32_t height)
    {
        host_.setFile(dir_.write("load.xbm", text));
        host_.setSize(width, height);
    }

    // The bitmap as the host prepared it, optionally with the load's set-up.
    BitmapDescriptor expectedBitmap(std::int32_t width, std::int32_t height, bool setUp) const
    {
        // The whole record is filled with the pattern before single fields are set, so the later
        // comparison also covers padding and fields the load has no business writing.
        BitmapDescriptor want;
        auto* bytes = reinterpret_cast<unsigned char*>(&want);
        // Writes by byte offset rather than by member name, which also pins the record's layout: a
        // field that moved would fail the comparison. Copying with memcpy avoids an unaligned or
        // wrongly typed store.
        auto put32 = [bytes](std::size_t at, std::int32_t v) { std::memcpy(bytes + at, &v, 4); };
        std::memset(bytes, kPattern, sizeof want);
        put32(20, width);
        put32(24, height);
        if (setUp) {
            put32(64, 1);  // orientation
            put32(68, 2);
            put32(52, 2);
        }
        return want;
    }

    void expectBitmap(std::int32_t width, std::int32_t height, bool setUp) const
    {
        BitmapDescriptor want = expectedBitmap(width, height, setUp);
        const auto* have = reinterpret_cast<const unsigned char*>(&host_.bitmap);
        const auto* wanted = reinterpret_cast<const unsigned char*>(&want);
        // The assertion leaves only this helper, at the first differing byte. The palette checks
        // below are then skipped, while the calling test goes on.
        for (std::size_t i = 0; i < sizeof want; ++i) ASSERT_EQ(have[i], wanted[i]) << "bitmap byte " << i;

        const BitmapDescriptor* paletteBitmap = nullptr;
        // The sevens are neither of the wanted colours, so an entry that was not filled in cannot
        // pass for one.
        std::uint32_t entries[4] = {7, 7, 7, 7};
        const std::uint32_t count = kernelTestLastPalette(&paletteBitmap, entries, 4);
        if (setUp) {
            EXPECT_EQ(count, 2u);
            EXPECT_EQ(paletteBitmap, &host_.bitmap);
            // Entry 0 is white and entry 1 black, so a clear bit in a delivered row shows as
            // white.
            EXPECT_EQ(entries[0], 0x00FFFFFFu);
            EXPECT_EQ(entries[1], 0u);
        } else {
            EXPECT_EQ(count, 0u);
        }
    }

    // The request is only read.
    void expectRequestUnchanged() const
    {
        const LoadRequest want = host_.expectedRequest();
        EXPECT_EQ(std::memcmp(&want, &host_.request, sizeof want), 0);
    }

    void expectRows(const host::Loaded& loaded, const std::vector<WantRow>& rows) const
    {
        // Both sizes must match before the loop, which indexes the calls and the rows by the
        // wanted row number. With no rows wanted the loop does not run, so calls[0] is not
        // touched.
        ASSERT_EQ(loaded.calls.size(), rows.size());
        ASSERT_EQ(loaded.rows.size(), rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            const host::LoadCall& call = loaded.calls[r];
            EXPECT_EQ(loaded.rows[r], rows[r].bytes);
            EXPECT_EQ(call.flags, rows[r].flags);
            EXPECT_EQ(call.rowIndex, static_cast<std::int32_t>(r));
            EXPECT_EQ(call.rowCount, 1u);
            EXPECT_EQ(call.hostContext, kHostContext);
            EXPECT_EQ(call.userData, kUserData);
            EXPECT_EQ(call.bitmap, &host_.bitmap);
            EXPECT_EQ(call.row, loaded.calls[0].row);  // one buffer for every row
        }
    }

    // A fresh bitmap, as the host prepared it before the load.
    void resetBitmap() { std::memset(&host_.bitmap, kPattern, sizeof host_.bitmap); }

    TempDir dir_;
    host::LoadHost host_{kPattern};
};

struct LoadCase {
    const char* name;
    std::string text;
    std::int32_t width, height;  // the bitmap's
    FilterStatus status;
    bool setUp;                  // the header was parsed, so the bitmap is set up
    std::vector<WantRow> rows;
    // Rows count from 0, so -1 matches none and the callback lets the load run on. With 0 the
    // answer in stopWith is given at the first row.
    std::int32_t stopAt = -1;
    std::int32_t stopWith = 1;
};

// Found by GoogleTest through the argument's type, so a failure shows the case's name and not a
// dump of the record.
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

// XBM keeps the leftmost pixel in the lowest bit, the bitmap in the highest, so each byte arrives
// reversed: 0x0f becomes 0xF0, 0x35 becomes 0xAC, 0x01 becomes 0x80 and 0x80 becomes 0x01.
const Bytes kRow0 = {0xF0, 0xAC};
const Bytes kRow1 = {0x80, 0x01};

// Widths are compared by row length in bytes, not by pixels: a bitmap 9 wide needs 2 bytes, as
// does the file's 16, and loads, while 8 needs 1 and 24 needs 3, which gives BadBuffer. The
// bitmap's height, not the file's, decides how many rows are asked for. With 3 rows wanted from
// four bytes, two are delivered, the second with flags 3 because a third should follow, and then
// the text runs out with BadText.
std::vector<LoadCase> loadCases()
{
    // A 16-bit value is reversed as a whole and delivered high byte first: 0x1234 becomes 0x2C48,
    // so the row is 0x2C, 0x48.
    const std::string short16 =
        "#define img_width 16\n#define img_height 2\nstatic short img_bits[] = {\n0x1234, 0x00ff };\n";
    // A callback answer other than 1 ends the load and becomes its status unchanged, be it 0, 2 or
    // negative, and even at the last row. DXF text gets no special treatment here: it loads when
    // an XBM header follows and otherwise fails as BadText. Where no usable header is found, a
    // zero width included, the bitmap must stay as the host prepared it.
    return {
        {"Standard", kStandard, 16, 2, Success, true, {{kRow0, 7}, {kRow1, 11}}},
        {"StandardCrLf", crlf(kStandard), 16, 2, Success, true, {{kRow0, 7}, {kRow1, 11}}},
        {"OneRow", "#define a_width 8\n#define a_height 1\nstatic char a_bits[] = { 0x01 };", 8, 1, Success, true,
         {{{0x80}, 15}}},
        {"OneRowBitmap", kStandard, 16, 1, Success, true, {{kRow0, 15}}},
        {"ThreeRowBitmap", kStandard, 16, 3, BadText, true, {{kRow0, 7}, {kRow1, 3}}},
        {"Width24", kStandard, 24, 2, BadBuffer, true, {}},
        {"Width8", kStandard, 8, 2, BadBuffer, true, {}},
        {"Width9", kStandard, 9, 2, Success, true, {{kRow0, 7}, {kRow1, 11}}},
        {"Width10", kStandard, 10, 2, Success, true, {{kRow0, 7}, {kRow1, 11}}},
        {"FileWidthWithTheSameRowLength", "#define img_width 12\n" + kStandard.substr(21), 16, 2, Success, true,
         {{kRow0, 7}, {kRow1, 11}}},
        {"FileHeightNotUsed", "#define img_width 16\n#define img_height 1\n" + kStandard.substr(42), 16, 2, Success,
         true, {{kRow0, 7}, {kRow1, 11}}},
        {"HeightZero", kStandard, 16, 0, Success, true, {}},
        {"HeightNegative", kStandard, 16, -3, Success, true, {}},
        {"ZeroLengthRows", "#define img_width -5\n" + kStandard.substr(21), 0, 2, Success, true, {{{}, 7}, {{}, 11}}},
        {"CallbackReturnsZero", kStandard, 16, 2, static_cast<FilterStatus>(0), true, {{kRow0, 7}}, 0, 0},
        {"CallbackReturnsMinusFive", kStandard, 16, 2, static_cast<FilterStatus>(-5), true, {{kRow0, 7}}, 0, -5},
        {"CallbackReturnsTwo", kStandard, 16, 2, static_cast<FilterStatus>(2), true, {{kRow0, 7}}, 0, 2},
        {"CallbackStopsAtTheLastRow", kStandard, 16, 2, static_cast<FilterStatus>(-34), true, {{kRow0, 7}, {kRow1, 11}}, 1, -34},
        {"ShortValues", short16, 16, 2, Success, true, {{{0x2C, 0x48}, 7}, {{0xFF, 0x00}, 11}}},
        {"DxfHoldingAnXbmHeader", "0\nSECTION\n" + kStandard, 16, 2, Success, true, {{kRow0, 7}, {kRow1, 11}}},
        {"Dxf", "999\n0\nSECTION\n", 16, 2, BadText, false, {}},
        {"Empty", "", 16, 2, BadText, false, {}},
        {"ZeroWidthFile", "#define img_width 0\n" + kStandard.substr(21), 16, 2, BadFormat, false, {}},
    };
}

class Load : public LoadTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(Load, DeliversRows)
{
    const LoadCase& c = GetParam();
    prepare(c.text, c.width, c.height);
    host_.stopAt = c.stopAt;
    host_.stopWith = c.stopWith;
    const host::Loaded loaded = host_.run();
    EXPECT_EQ(loaded.status, c.status);
    expectRows(loaded, c.rows);
    expectBitmap(c.width, c.height, c.setUp);
    expectRequestUnchanged();
    EXPECT_EQ(kernelTestCallCount(KernelFnOpen), 1u);
    EXPECT_EQ(kernelTestCallCount(KernelFnClose), 1u);
    // Holds for the failing cases too: a load that ends in BadText, BadBuffer or a callback's stop
    // must give back what it allocated.
    EXPECT_EQ(kernelTestCallCount(KernelFnFree), kernelTestCallCount(KernelFnAlloc));
}

INSTANTIATE_TEST_SUITE_P(Table, Load, ::testing::ValuesIn(loadCases()),
                         [](const ::testing::TestParamInfo<LoadCase>& p) { return p.param.name; });

TEST_F(LoadTest, NullRequest)
{
    EXPECT_EQ(fltLoad(nullptr), NullRequest);
    EXPECT_EQ(kernelTestCallCount(KernelFnOpen), 0u);
}

TEST_F(LoadTest, NoFileName)
{
    prepare(kStandard, 16, 2);
    // Has to follow prepare, which puts a file name into the request. The cast gives the null the
    // type of a UTF-16 string pointer.
    recordSet(&host_.request, LoadRequest, fileName, static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(host_.run().status, NoFileName);
    EXPECT_EQ(kernelTestCallCount(KernelFnOpen), 0u);
    expectBitmap(16, 2, false);
}

TEST_F(LoadTest, OpenFailed)
{
    prepare(kStandard, 16, 2);
    // Replaces the name prepare set with one in the same folder that was not written, so the open
    // itself fails.
    host_.setFile(dir_.file("missing.xbm"));
    const host::Loaded loaded = host_.run();
    EXPECT_EQ(loaded.status, OpenFailed);
    EXPECT_TRUE(loaded.calls.empty());
    expectBitmap(16, 2, false);
    // A failed open yields no handle, so there is nothing to close.
    EXPECT_EQ(kernelTestCallCount(KernelFnClose), 0u);
}

// One allocation for the row buffer, besides the header parser's identifier.
TEST_F(LoadTest, AllocatesTheRowBufferOnce)
{
    std::string text = "#define img_width 8\n#define img_height 40\nstatic char img_bits[] = {\n";
    // Each row is one byte, so the 40 values are exactly enough. The text has no closing brace,
    // and the load must succeed without looking for one.
    for (int i = 0; i < 40; ++i) text += "0x01,\n";
    prepare(text, 8, 40);
    const host::Loaded loaded = host_.run();
    EXPECT_EQ(loaded.status, Success);
    EXPECT_EQ(loaded.calls.size(), 40u);
    // A buffer allocated per row would give 41 here: one for the identifier and 40 for the rows.
    EXPECT_EQ(kernelTestCallCount(KernelFnAlloc), 2u);
    EXPECT_EQ(kernelTestCallCount(KernelFnFree), 2u);
}

// The host may change the bitmap from its callback: the height bounds the loop
// and the row count (by the orientation) gives the last-row flag at each row.
TEST_F(LoadTest, BitmapChangedByTheHost)
{
    auto orientation = [](std::int32_t value) {
        // The value is captured by copy because the returned hook outlives this call.
        return [value](BitmapDescriptor* b, std::int32_t) { recordSet(b, BitmapDescriptor, orientation, value); };
    };
    const std::string threeRows =
        "#define img_width 16\n#define img_height 3\nstatic char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80, 0, 0 };\n";
    // The hook runs inside the callback, after that row's flags were passed on, so a change shows
    // from the next row. Row 0 therefore keeps 7 in each case, even when the height shrinks to 1
    // and it turns out to be the only row.
    const struct {
        const char* name;
        std::string text;
        std::int32_t height;
        std::function<void(BitmapDescriptor*, std::int32_t)> hook;
        std::vector<WantRow> rows;
    } cases[] = {
        {"HeightShrunk", kStandard, 2,
         [](BitmapDescriptor* b, std::int32_t) { recordSet(b, BitmapDescriptor, height, 1); }, {{kRow0, 7}}},
        {"Orientation4", kStandard, 2, orientation(4), {{kRow0, 7}, {kRow1, 11}}},
        {"Orientation5", kStandard, 2, orientation(5), {{kRow0, 7}, {kRow1, 3}}},  // 16 rows by the width
        {"Orientation8", kStandard, 2, orientation(8), {{kRow0, 7}, {kRow1, 3}}},
        {"Orientation9", kStandard, 2, orientation(9), {{kRow0, 7}, {kRow1, 11}}},
        {"RotatedWithWidthTwo", threeRows, 3,
         [](BitmapDescriptor* b, std::int32_t row) {
             // One change at row 0 is enough. The width of 2 now counts as the row count, so row 1
             // gets the last-row flag, yet the height of 3 still brings row 2, with flags 3.
             if (row != 0) return;
             recordSet(b, BitmapDescriptor, orientation, 7);
             recordSet(b, BitmapDescriptor, width, 2);  // the row length was taken once, before the rows
         },
         {{kRow0, 7}, {kRow1, 11}, {{0x00, 0x00}, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's hook left its orientation or size in the shared bitmap. The refill
        // must come before prepare, which writes the width and height into the same bytes.
        resetBitmap();
        prepare(c.text, 16, c.height);
        host_.onRow = c.hook;
        const host::Loaded loaded = host_.run();
        EXPECT_EQ(loaded.status, Success);
        expectRows(loaded, c.rows);
    }
}

// Kernel failures after the header was parsed: the row buffer, the seek to
// the data and a read of the rows. The failing call is the first one after
// those the header parser makes.
TEST_F(LoadTest, KernelFaultsAfterTheHeader)
{
    prepare(kStandard, 16, 2);
    xbm::XbmHeader header;
    {
        std::int64_t handle = expectOpenForRead(dir_.file("load.xbm"));
        // Clears the counters after the open, so the numbers taken below are those of the header
        // parser alone.
        kernelTestReset();
        ASSERT_EQ(xbm::parseXbmHeader(handle, &header), Success);
        kernelClose(handle);
    }
    const std::uint64_t allocs = kernelTestCallCount(KernelFnAlloc);
    const std::uint64_t seeks = kernelTestCallCount(KernelFnSeek);
    const std::uint64_t reads = kernelTestCallCount(KernelFnRead);

    // Adding 1 to a parser count names the load's own first call of that function. The second read
    // after the header comes once row 0 has been delivered, which is why that case alone expects
    // one callback.
    const struct { Fn fn; std::uint64_t nth; FilterStatus status; } faults[] = {
        {Fn::Alloc, allocs + 1, NoMemory},
        {Fn::Seek, seeks + 1, SeekFailed},
        {Fn::Read, reads + 1, ReadFailed},
        {Fn::Read, reads + 2, ReadFailed},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(std::to_string(static_cast<int>(f.fn)) + " " + std::to_string(f.nth));
        resetBitmap();
        prepare(kStandard, 16, 2);
        host_.fault = host::Fault::failCall(f.fn, f.nth);
        const host::Loaded loaded = host_.run();
        EXPECT_EQ(loaded.status, f.status);
        EXPECT_EQ(loaded.faultsInjected, 1u);
        EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_);
        EXPECT_EQ(kernelTestOpenHandles(), baseHandles_);
        // These faults strike after the bitmap was set up, and the load does not undo that.
        expectBitmap(16, 2, true);
        EXPECT_EQ(loaded.calls.size(), f.nth == reads + 2 ? 1u : 0u);
    }
}

// Every kernel call of a load fails once, in turn: each gives a status of the
// load's own, releases everything, and keeps the rows delivered before it.
TEST_F(LoadTest, EveryKernelFault)
{
    for (Fn fn : {Fn::Open, Fn::Alloc, Fn::Read, Fn::Seek}) {
        // The loop has no upper bound of its own. It ends when nth exceeds the calls a load makes
        // of this function: nothing is injected then, and the load must succeed in full.
        for (std::uint64_t nth = 1;; ++nth) {
            SCOPED_TRACE(std::to_string(static_cast<int>(fn)) + " " + std::to_string(nth));
            resetBitmap();
            prepare(kStandard, 16, 2);
            host_.fault = host::Fault::failCall(fn, nth);
            const host::Loaded loaded = host_.run();
            const FilterStatus status = loaded.status;
            const bool injected = loaded.faultsInjected != 0;
            EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_);
            EXPECT_EQ(kernelTestOpenHandles(), baseHandles_);
            if (!injected) {
                EXPECT_EQ(status, Success);
                expectRows(loaded, {{kRow0, 7}, {kRow1, 11}});
                break;
            }
            const std::vector<WantRow> rows = {{kRow0, 7}, {kRow1, 11}};
            if (status == Success) {  // a failure that does not matter to the load
                expectRows(loaded, rows);
                continue;
            }
            // A kernel failure must not be reported as a fault of the file, such as BadText or
            // BadFormat.
            const FilterStatus allowed[] = {OpenFailed, NoMemory, SeekFailed, ReadFailed};
            EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), status), std::end(allowed)) << status;
            // Guards the next statement, which steps that many places into a list of two rows.
            ASSERT_LE(loaded.calls.size(), 2u);
            expectRows(loaded, std::vector<WantRow>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(loaded.calls.size())));
        }
    }
}

// The largest width: the row length of 2147483647 pixels is 268435456 bytes
// for the bitmap and the file alike. With no rows nothing is decoded; with
// one, the lengths match and the decoder runs out of values.
TEST_F(LoadTest, LargestWidth)
{
    const std::string text =
        "#define img_width 2147483647\n#define img_height 1\nstatic char img_bits[] = {\n0x01, 0x02 };\n";
    // The width is the largest signed 32-bit value, so adding 7 to round up to whole bytes would
    // overflow in 32-bit signed arithmetic.
    const struct { std::int32_t fileWidthDelta, height; FilterStatus status; } cases[] = {
        {0, 0, Success},
        {0, 1, BadText},
        {-7, 1, BadBuffer},  // 2147483640 pixels are 268435455 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileWidthDelta) + " " + std::to_string(c.height));
        std::string file = text;
        // The ten digits of the width start at offset 18, behind "#define img_width ". The
        // replacement, 2147483640, needs one byte less per row than the bitmap, enough for
        // BadBuffer.
        if (c.fileWidthDelta != 0) file.replace(18, 10, std::to_string(2147483647 + c.fileWidthDelta));
        prepare(file, 2147483647, c.height);
        host_.rowLength = 0;  // no row is expected
        kernelTestReset();
        const host::Loaded loaded = host_.run();
        EXPECT_EQ(loaded.status, c.status);
        EXPECT_TRUE(loaded.calls.empty());
        // Two allocations are expected in all three cases, so the row buffer is taken even when
        // the height is 0 or the row lengths differ.
        EXPECT_EQ(kernelTestCallCount(KernelFnAlloc), 2u);
        EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_);
    }
}

} // namespace
