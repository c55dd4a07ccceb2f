// SPDX-License-Identifier: MIT
// Known bad and borderline inputs, run through fltInfo and fltLoad with the
// exact statuses, sizes and rows asserted. The fixtures in data/bad are
// described in data/bad/README.md; the cases below them build their input in
// code (megabytes of text, long identifiers, a byte put at every position,
// a good file cut at every length).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/LoadHost.h"
#include "host/ProbeHost.h"
#include "host/SaveHost.h"
#include "support/TestSupport.h"
#include "xbmfilter/xbmfilter.h"

namespace {

using namespace testsupport;

const std::string kBadData = std::string(XBM_TEST_DATA) + "/bad/";

// The 16 x 2 file that the cases below cut and corrupt.
const std::string kStandard =
    "#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n";

using host::probeFile;

// The loads below go into a bitmap whose orientation is 77: a load that
// fails before it sets the bitmap up leaves it so.
constexpr std::int32_t kHostOrientation = 77;
const host::LoadOptions kMarkedBitmap{kHostOrientation};

// Flags 3, with 4 on row 0 and 8 on the row `height` - 1.
void expectRowFlags(const host::Loaded& loaded, std::int32_t height)
{
    const std::vector<std::uint32_t> flags = loaded.flags();
    for (std::size_t r = 0; r < flags.size(); ++r)
        EXPECT_EQ(flags[r], host::rowFlags(static_cast<std::int32_t>(r), height)) << "row " << r;
}

class BadInput : public KernelTest {};

// ----------------------------------------------------------- fixtures ----

struct FixtureCase {
    const char* file;
    FilterStatus probe;
    std::int32_t width, height;  // reported on Success
    std::uint64_t size;
    bool bitmapFromProbe;        // load into a bitmap of the reported size
    std::int32_t bitmapWidth, bitmapHeight;
    FilterStatus load;
    std::vector<const char*> rows;
};

// The probe and the load both refuse the header with `status`.
FixtureCase refused(const char* file, FilterStatus status)
{
    return {file, status, 0, 0, 0, false, 16, 2, status, {}};
}

// The probe reports width x height (image size `size`), and a load into a
// bitmap of that size ends with `load` after the rows given.
FixtureCase read(const char* file, std::int32_t width, std::int32_t height, std::uint64_t size, FilterStatus load,
                 std::vector<const char*> rows)
{
    return {file, Success, width, height, size, true, 0, 0, load, std::move(rows)};
}

// As read(), into a bitmap of another size (the reported one is not sane).
FixtureCase readInto(const char* file, std::int32_t width, std::int32_t height, std::uint64_t size,
                     std::int32_t bitmapWidth, std::int32_t bitmapHeight, FilterStatus load,
                     std::vector<const char*> rows)
{
    return {file, Success, width, height, size, false, bitmapWidth, bitmapHeight, load, std::move(rows)};
}

const std::vector<FixtureCase>& fixtureCases()
{
    constexpr std::int32_t kIntMax = 2147483647;
    static const std::vector<FixtureCase> cases = {
        // Sizes. A width of 2^31 - 1 would be a 268 MB row: loads of such
        // headers go into an 8-pixel bitmap, whose row length disagrees.
        refused("width_zero.xbm", BadFormat),
        refused("height_zero.xbm", BadFormat),
        read("one_by_one.xbm", 1, 1, 4, Success, {"80"}),
        read("width_minus_one.xbm", -1, 2, 0, Success, {"", ""}),
        read("height_minus_one.xbm", 8, -1, 17179869180u, Success, {}),
        read("width_hex_minus_one.xbm", -1, 2, 0, Success, {"", ""}),
        read("height_hex_minus_one.xbm", 8, -1, 17179869180u, Success, {}),
        readInto("width_int_max.xbm", kIntMax, 1, 268435456, 8, 1, BadBuffer, {}),
        readInto("width_uint_max.xbm", kIntMax, 1, 268435456, 8, 1, BadBuffer, {}),
        readInto("width_hex_uint_max.xbm", kIntMax, 1, 268435456, 8, 1, BadBuffer, {}),
        readInto("width_octal_uint_max.xbm", kIntMax, 1, 268435456, 8, 1, BadBuffer, {}),
        readInto("width_huge_decimal.xbm", kIntMax, 1, 268435456, 8, 1, BadBuffer, {}),
        readInto("width_int_min.xbm", INT32_MIN, 3, 805306368, 8, 1, BadBuffer, {}),
        read("height_int_max.xbm", 8, kIntMax, 8589934588u, BadText, {"80", "40", "C0"}),
        read("height_hex_uint_max.xbm", 8, kIntMax, 8589934588u, BadText, {"80", "40", "C0"}),
        read("claims_huge_image.xbm", 262144, 65536, 2147483648u, BadText, {}),
        read("width_octal_eight.xbm", 8, 1, 4, Success, {"80"}),
        refused("width_bad_octal.xbm", BadFormat),
        refused("width_bare_hex_prefix.xbm", BadFormat),
        refused("width_parenthesized.xbm", BadFormat),
        // Values.
        read("values_end_early.xbm", 16, 2, 8, BadText, {"8040"}),
        read("values_never_close.xbm", 8, 2, 8, Success, {"80", "40"}),
        read("short_odd_row.xbm", 24, 2, 8, Success, {"2C48FF", "B3D500"}),
        read("short_width_8.xbm", 8, 2, 8, Success, {"2C", "FF"}),
        read("extreme_values.xbm", 32, 1, 4, Success, {"FFFFFF00"}),
        read("extreme_values_short.xbm", 64, 1, 8, Success, {"FFFFFFFFFFFF0000"}),
        read("data_on_declaration_line.xbm", 16, 1, 4, Success, {"8040"}),
        read("data_on_declaration_line_no_end.xbm", 16, 1, 4, Success, {"8040"}),
        // 0x99 is hidden behind the comment; "7," in the next one ends a
        // skipped entry, and its 8 is read as a value.
        read("digits_in_comments.xbm", 16, 2, 8, Success, {"486A", "103D"}),
        read("values_without_commas.xbm", 16, 1, 4, Success, {"8020"}),
        read("values_past_closing_brace.xbm", 16, 1, 4, Success, {"8060"}),
        read("signs_and_empty_entries.xbm", 24, 1, 4, Success, {"807FC0"}),
        read("bits_past_width.xbm", 10, 1, 4, Success, {"FFFF"}),
        // Text.
        refused("hotspot_first.xbm", BadText),
        read("hotspot_after.xbm", 8, 1, 4, Success, {"80"}),
        read("comment_first_no_extension", 8, 2, 8, Success, {"FF", "81"}),
        refused("int_array.xbm", BadFormat),
        refused("utf8_bom.xbm", BadText),
        refused("latin1_comment.xbm", BadText),
        read("high_byte_in_data.xbm", 8, 2, 8, BadText, {"80"}),
        read("nul_in_data.xbm", 8, 2, 8, BadText, {"80"}),
        read("brace_on_later_line.xbm", 8, 1, 4, Success, {"80"}),
        refused("no_brace.xbm", BadText),
        {"dxf_comment_first.xbm", BadFormat, 0, 0, 0, false, 8, 1, Success, {"80"}},
        read("cr_line_ends.xbm", 16, 2, 8, Success, {"F0AC", "8001"}),
        read("empty_identifier.xbm", 8, 1, 4, Success, {"80"}),
        // The line window.
        refused("declaration_split_window.xbm", BadFormat),
        refused("define_split_window.xbm", BadText),
        read("define_after_cut.xbm", 8, 1, 4, Success, {"80"}),
        refused("header_line_too_long.xbm", BadText),
    };
    return cases;
}

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class Fixture : public KernelTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(Fixture, ProbeAndLoadGiveTheExpectedOutcome)
{
    const FixtureCase& c = GetParam();
    const std::string path = kBadData + c.file;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;

    const host::Probed probed = probeFile(path);
    ASSERT_EQ(probed.status, c.probe);
    if (c.probe == Success) {
        EXPECT_EQ(probed.width, c.width);
        EXPECT_EQ(probed.height, c.height);
        EXPECT_EQ(probed.imageSize, c.size);
    }

    const std::int32_t width = c.bitmapFromProbe ? probed.width : c.bitmapWidth;
    const std::int32_t height = c.bitmapFromProbe ? probed.height : c.bitmapHeight;
    const host::Loaded loaded = host::loadFile(path, width, height, kMarkedBitmap);
    EXPECT_EQ(loaded.status, c.load);
    EXPECT_EQ(loaded.hexRows(), std::vector<std::string>(c.rows.begin(), c.rows.end()));
    expectRowFlags(loaded, height);
    // A header the parser refuses leaves the bitmap as it was.
    if (c.probe != Success && c.load == c.probe) { EXPECT_EQ(loaded.orientation, kHostOrientation); }
}

std::string fixtureName(const ::testing::TestParamInfo<FixtureCase>& param)
{
    std::string name;
    for (const char* p = param.param.file; *p != '\0' && *p != '.'; ++p) name += *p;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, Fixture, ::testing::ValuesIn(fixtureCases()), fixtureName);

TEST_F(BadInput, EveryFixtureFileHasACase)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(kBadData)) {
        const std::string name = entry.path().filename().string();
        if (name != "README.md") files.push_back(name);
    }
    for (const std::string& name : files) {
        bool found = false;
        for (const FixtureCase& c : fixtureCases()) found = found || name == c.file;
        EXPECT_TRUE(found) << name << " has no case";
    }
}

// A header that claims 262144 x 65536 pixels (a 2 GiB image) with one value:
// the load allocates the identifier's copy and one row of 32 KiB, and stops
// at the end of the values.
TEST_F(BadInput, HugeClaimedImageAllocatesOneRowAndFailsFast)
{
    const std::string path = kBadData + "claims_huge_image.xbm";
    const host::Loaded loaded = host::loadFile(path, 262144, 65536, kMarkedBitmap);
    EXPECT_EQ(loaded.status, BadText);
    EXPECT_TRUE(loaded.hexRows().empty());
    EXPECT_EQ(kernelTestCallCount(KernelFnAlloc), 2u);
}

// --------------------------------------------------- made in code ----

struct GeneratedCase {
    const char* name;
    std::function<std::string()> make;
    FilterStatus probe;
    std::int32_t width, height;  // reported on Success; the load's bitmap
    FilterStatus load;
    std::size_t rows;            // rows delivered
    const char* lastRow;         // the last of them, if any
};

std::string repeat(const std::string& piece, std::size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::string header(const std::string& id, std::int32_t width, std::int32_t height)
{
    return "#define " + id + "_width " + std::to_string(width) + "\n#define " + id + "_height " +
           std::to_string(height) + "\nstatic unsigned char " + id + "_bits[] = {\n";
}

constexpr std::size_t kMegabytes = 3 << 20;

const std::vector<GeneratedCase>& generatedCases()
{
    static const std::vector<GeneratedCase> cases = {
        {"TextWithoutLineEnd", [] { return std::string(kMegabytes, 'x'); }, BadText, 16, 2, BadText, 0, ""},
        {"DefinitionThenSpacesWithoutLineEnd",
         [] { return "#define img_width 8" + std::string(kMegabytes, ' '); }, BadText, 16, 2, BadText, 0, ""},
        {"CommasWithoutLineEnd", [] { return std::string(kMegabytes, ','); }, BadText, 16, 2, BadText, 0, ""},
        {"CommasBetweenHeaderAndValues",
         [] { return header("img", 16, 1) + std::string(kMegabytes, ',') + "0x01, 0x02 };\n"; }, Success, 16, 1,
         Success, 1, "8040"},
        {"BlankLines", [] { return std::string(kMegabytes, '\n'); }, BadText, 16, 2, BadText, 0, ""},
        {"BlankLinesBetweenHeaderAndValues",
         [] { return header("img", 16, 1) + repeat("\r\n", kMegabytes / 2) + "0x01, 0x02 };\n"; }, Success, 16, 1,
         BadText, 0, ""},
        {"TwoMegabyteDataLine",
         [] { return header("img", 8, 400000) + repeat("0x55,", 400000); }, Success, 8, 400000, Success, 400000,
         "AA"},
        {"BlankLines200BeforeHeader", [] { return std::string(200, '\n') + kStandard; }, Success, 16, 2, Success, 2,
         "8001"},
        {"BlankLines254BeforeHeader", [] { return std::string(254, '\n') + kStandard; }, BadText, 16, 2, BadText, 0,
         ""},
        {"BlankLines255BeforeHeader", [] { return std::string(255, '\n') + kStandard; }, BadText, 16, 2, BadText, 0,
         ""},
    };
    return cases;
}

void PrintTo(const GeneratedCase& c, std::ostream* os) { *os << c.name; }

class Generated : public KernelTest, public ::testing::WithParamInterface<GeneratedCase> {};

TEST_P(Generated, ProbeAndLoadGiveTheExpectedOutcome)
{
    const GeneratedCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("input.xbm", c.make());

    const host::Probed probed = probeFile(path);
    ASSERT_EQ(probed.status, c.probe);
    if (c.probe == Success) {
        EXPECT_EQ(probed.width, c.width);
        EXPECT_EQ(probed.height, c.height);
    }
    const host::Loaded loaded = host::loadFile(path, c.width, c.height, {kHostOrientation, 16});
    EXPECT_EQ(loaded.status, c.load);
    EXPECT_EQ(loaded.rowCalls, c.rows);
    if (c.rows > 0) { EXPECT_EQ(host::hex(loaded.lastRow), c.lastRow); }
    expectRowFlags(loaded, c.height);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Generated, ::testing::ValuesIn(generatedCases()),
                         [](const ::testing::TestParamInfo<GeneratedCase>& param) { return param.param.name; });

// ----------------------------------------------------- identifiers ----

// Files in the form the writer gives them, one 8 x 1 row. The declaration
// "static unsigned char ID_bits[] = { " has 33 + L characters: from L = 222
// on its line end falls outside the reader's 255-byte window.
struct IdentifierCase {
    std::size_t length;
    FilterStatus probe;
};

void PrintTo(const IdentifierCase& c, std::ostream* os) { *os << c.length << " bytes"; }

class IdentifierLength : public KernelTest, public ::testing::WithParamInterface<IdentifierCase> {};

std::string writerText(const std::string& id)
{
    return "#define " + id + "_width 8 \n#define " + id + "_height 1 \nstatic unsigned char " + id +
           "_bits[] = { \n 0x01 }; \n";
}

TEST_P(IdentifierLength, ReadsBackWhileTheDeclarationFitsTheWindow)
{
    const IdentifierCase& c = GetParam();
    std::string id;
    for (std::size_t i = 0; i < c.length; ++i) id += static_cast<char>('a' + i % 26);
    TempDir dir;
    const std::string path = dir.write("long.xbm", writerText(id));
    const host::Probed probed = probeFile(path);
    EXPECT_EQ(probed.status, c.probe);
    const host::Loaded loaded = host::loadFile(path, 8, 1, kMarkedBitmap);
    EXPECT_EQ(loaded.status, c.probe);
    if (c.probe == Success) { EXPECT_EQ(loaded.hexRows(), std::vector<std::string>{"80"}); }
}

INSTANTIATE_TEST_SUITE_P(Bytes, IdentifierLength,
                         ::testing::Values(IdentifierCase{33, Success}, IdentifierCase{221, Success},
                                           IdentifierCase{222, BadText}, IdentifierCase{223, BadText},
                                           IdentifierCase{259, BadText}),
                         [](const ::testing::TestParamInfo<IdentifierCase>& param) {
                             return "L" + std::to_string(param.param.length);
                         });

// Saves to names whose last element (behind a backslash, which on POSIX is an
// ordinary character of a file name) gives identifiers of these lengths. The
// writer writes every one of them whole up to 259 bytes, and a longer one is
// cut to 259; reading back fails as soon as the declaration outgrows the
// window.
struct SavedIdentifierCase {
    std::size_t length;   // of the identifier the name gives
    std::size_t written;  // of the identifier in the file
    FilterStatus probe;
};

void PrintTo(const SavedIdentifierCase& c, std::ostream* os) { *os << c.length << " bytes"; }

class SavedIdentifier : public KernelTest, public ::testing::WithParamInterface<SavedIdentifierCase> {};

TEST_P(SavedIdentifier, IsWrittenWholeUpTo259BytesAndReadBackWhileItFits)
{
    const SavedIdentifierCase& c = GetParam();
    TempDir dir;
    // The identifier is "<stem>_xbm"; stems past 200 bytes go through a
    // folder so that no path element passes the file system's limit.
    std::string stem;
    for (std::size_t i = 0; i + 4 < c.length; ++i) stem += static_cast<char>('a' + i % 26);
    std::string relative = "x\\" + stem + ".xbm";
    if (stem.size() > 200) {
        stem[100] = '/';
        relative = "x\\" + stem + ".xbm";
        std::filesystem::create_directories(dir.file(relative.substr(0, 2 + 100)));
    }
    const std::string path = dir.file(relative);
    // On Windows the backslash separates folders too: "x" must exist there.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_FALSE(unicode::utf8ToUtf16(path).empty());

    host::SaveHost host;  // one 8 x 1 row, top row first
    host.setFile(path);
    host.rows = {{0x80}};
    host.saveInfo[XBMFILTER_SAVE_INFO_INVERT_BYTE] = 255;
    ASSERT_EQ(host.run(), Success);
    EXPECT_EQ(host.endCalls, 1);

    std::string id = stem + "_xbm";
    ASSERT_EQ(id.size(), c.length);
    id.resize(c.written);
    EXPECT_EQ(readFile(path), writerText(id));
    const host::Probed probed = probeFile(path);
    EXPECT_EQ(probed.status, c.probe);
}

INSTANTIATE_TEST_SUITE_P(Bytes, SavedIdentifier,
                         ::testing::Values(SavedIdentifierCase{33, 33, Success},
                                           SavedIdentifierCase{222, 222, BadText},
                                           SavedIdentifierCase{223, 223, BadText},
                                           SavedIdentifierCase{259, 259, BadText},
                                           SavedIdentifierCase{300, 259, BadText}),
                         [](const ::testing::TestParamInfo<SavedIdentifierCase>& param) {
                             return "L" + std::to_string(param.param.length);
                         });

// ------------------------------------------- a byte at every position ----

// A good file of three parts: the header (through the line end behind "{"),
// data line A (row 0), data line B (row 1) and a trailing comment that no
// row reads. A byte outside the text set put anywhere before the end of the
// line being read refuses that line: in the header the probe fails, in line
// A the load fails at row 0, in line B at row 1, and in the comment nothing
// fails.
TEST_F(BadInput, RefusedByteAtEveryPosition)
{
    const std::string head = "#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n";
    const std::string lineA = "0x0f, 0x35,\n";
    const std::string lineB = "0x01, 0x80 };\n";
    const std::string trailer = "/* end */\n";
    const std::string good = head + lineA + lineB + trailer;
    const std::size_t endHead = head.size(), endA = endHead + lineA.size(), endB = endA + lineB.size();
    const std::vector<std::string> allRows = {"F0AC", "8001"};

    TempDir dir;
    const unsigned char refusedBytes[] = {0x00, 0x01, 0x0B, 0x0C, 0x7F, 0x80, 0xC3, 0xFF};
    for (unsigned char bad : refusedBytes) {
        for (std::size_t at = 0; at < good.size(); ++at) {
            SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(bad) << " at " << at);
            std::string text = good;
            text[at] = static_cast<char>(bad);
            const std::string path = dir.write("corrupt.xbm", text);

            const host::Probed probed = probeFile(path);
            const host::Loaded loaded = host::loadFile(path, 16, 2, kMarkedBitmap);
            if (at < endHead) {
                EXPECT_EQ(probed.status, BadText);
                EXPECT_EQ(loaded.status, BadText);
                EXPECT_TRUE(loaded.hexRows().empty());
                continue;
            }
            EXPECT_EQ(probed.status, Success);
            const std::size_t rows = at < endA ? 0 : at < endB ? 1 : 2;
            EXPECT_EQ(loaded.status, rows == 2 ? Success : BadText);
            EXPECT_EQ(loaded.hexRows(), std::vector<std::string>(allRows.begin(), allRows.begin() + static_cast<long>(rows)));
        }
    }
}

// ---------------------------------------------- cut at every length ----

// kStandard (104 bytes) cut after `from` to `to` bytes. The header is whole
// from 77 bytes on (its "{" is byte 76); a row is delivered as soon as it
// has its two numbers, even cut short ("0" of "0x35" reads as 0, "0x3" as 3),
// and a bare "0x" is no number.
struct CutCase {
    std::size_t from, to;
    FilterStatus probe, load;
    std::vector<const char*> rows;
};

TEST_F(BadInput, StandardFileCutAtEveryLength)
{
    const std::vector<CutCase> table = {
        {0, 76, BadText, BadText, {}},
        {77, 84, Success, BadText, {}},
        {85, 85, Success, BadText, {"F000"}},
        {86, 86, Success, BadText, {}},
        {87, 87, Success, BadText, {"F0C0"}},
        {88, 96, Success, BadText, {"F0AC"}},
        {97, 97, Success, Success, {"F0AC", "8000"}},
        {98, 98, Success, BadText, {"F0AC"}},
        {99, 99, Success, Success, {"F0AC", "8010"}},
        {100, 104, Success, Success, {"F0AC", "8001"}},
    };
    ASSERT_EQ(kStandard.size(), 104u);
    TempDir dir;
    std::size_t next = 0;
    for (const CutCase& c : table) {
        ASSERT_EQ(c.from, next) << "the table covers every length once";
        next = c.to + 1;
        for (std::size_t length = c.from; length <= c.to; ++length) {
            SCOPED_TRACE(testing::Message() << "cut to " << length << " bytes");
            const std::string path = dir.write("cut.xbm", kStandard.substr(0, length));
            const host::Probed probed = probeFile(path);
            EXPECT_EQ(probed.status, c.probe);
            if (probed.status == Success) {
                EXPECT_EQ(probed.width, 16);
                EXPECT_EQ(probed.height, 2);
            }
            const host::Loaded loaded = host::loadFile(path, 16, 2, kMarkedBitmap);
            EXPECT_EQ(loaded.status, c.load);
            EXPECT_EQ(loaded.hexRows(), std::vector<std::string>(c.rows.begin(), c.rows.end()));
        }
    }
    EXPECT_EQ(next, kStandard.size() + 1);
}

// Other good files cut at every length: the outcome is always a clean
// status; the load cannot succeed before the last value has begun, and
// succeeds with every row once it is whole.
struct CutFile {
    const char* name;
    std::string text;
    std::int32_t width, height;
    const char* lastValue;  // the text of the last value
    std::vector<const char*> rows;
};

TEST_F(BadInput, OtherFilesCutAtEveryLength)
{
    const std::vector<CutFile> files = {
        {"short", "#define s_width 24\n#define s_height 2\nstatic unsigned short s_bits[] = {\n"
                  "0x1234, 0x00ff, 0xabcd, 0x8000 };\n",
         24, 2, "0x8000", {"2C48FF", "B3D500"}},
        {"crlf", "#define c_width 16\r\n#define c_height 2\r\nstatic char c_bits[] = {\r\n0x0f, 0x35,\r\n"
                 "0x01, 0x80 };\r\n",
         16, 2, "0x80", {"F0AC", "8001"}},
        {"hotspot", "/* cursor */\n#define cur_width 9\n#define cur_height 1\n#define cur_x_hot 4\n"
                    "static char cur_bits[] = { 0xff, 0x01 };",
         9, 1, "0x01", {"FF80"}},
    };
    TempDir dir;
    for (const CutFile& f : files) {
        const std::size_t lastBegins = f.text.rfind(f.lastValue);
        const std::size_t lastEnds = lastBegins + std::string(f.lastValue).size();
        for (std::size_t length = 0; length <= f.text.size(); ++length) {
            SCOPED_TRACE(testing::Message() << f.name << " cut to " << length << " bytes");
            const std::string path = dir.write("cut.xbm", f.text.substr(0, length));
            const host::Probed probed = probeFile(path);
            EXPECT_TRUE(probed.status == Success || probed.status == BadText) << probed.status;
            const host::Loaded loaded = host::loadFile(path, f.width, f.height, kMarkedBitmap);
            EXPECT_TRUE(loaded.status == Success || loaded.status == BadText) << loaded.status;
            if (length <= lastBegins) { EXPECT_NE(loaded.status, Success); }
            if (length >= lastEnds) {
                EXPECT_EQ(probed.status, Success);
                EXPECT_EQ(loaded.status, Success);
                EXPECT_EQ(loaded.hexRows(), std::vector<std::string>(f.rows.begin(), f.rows.end()));
            }
        }
    }
}

// ------------------------------------- the bitmap's size, not the file's ----

struct BitmapCase {
    std::int32_t width, height;
    FilterStatus load;
    std::vector<const char*> rows;
};

void PrintTo(const BitmapCase& c, std::ostream* os) { *os << c.width << " x " << c.height; }

class BitmapSize : public KernelTest, public ::testing::WithParamInterface<BitmapCase> {};

TEST_P(BitmapSize, DecidesRowsAndRowLength)
{
    const BitmapCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("img.xbm", kStandard);
    const host::Loaded loaded = host::loadFile(path, c.width, c.height, kMarkedBitmap);
    EXPECT_EQ(loaded.status, c.load);
    EXPECT_EQ(loaded.hexRows(), std::vector<std::string>(c.rows.begin(), c.rows.end()));
    expectRowFlags(loaded, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    StandardFile, BitmapSize,
    ::testing::Values(BitmapCase{16, 2, Success, {"F0AC", "8001"}}, BitmapCase{9, 2, Success, {"F0AC", "8001"}},
                      BitmapCase{10, 2, Success, {"F0AC", "8001"}}, BitmapCase{8, 2, BadBuffer, {}},
                      BitmapCase{17, 2, BadBuffer, {}}, BitmapCase{24, 2, BadBuffer, {}},
                      BitmapCase{0, 2, BadBuffer, {}}, BitmapCase{-1, 2, BadBuffer, {}},
                      BitmapCase{16, 1, Success, {"F0AC"}}, BitmapCase{16, 3, BadText, {"F0AC", "8001"}},
                      BitmapCase{16, 0, Success, {}}, BitmapCase{16, -5, Success, {}},
                      BitmapCase{8, 0, Success, {}}),
    [](const ::testing::TestParamInfo<BitmapCase>& param) {
        auto number = [](std::int32_t v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
        return "W" + number(param.param.width) + "H" + number(param.param.height);
    });

} // namespace
