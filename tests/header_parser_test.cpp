// SPDX-License-Identifier: MIT
// parseXbmHeader: definitions, the array declaration, its "{", and the handle
// put back where it stood.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "Tools/XbmText.h"

using namespace testsupport;

namespace {

// Each definition line is 21 bytes with its line end, 42 together. The table cuts kStandard at
// byte 21 to keep the first line alone, and the offsets below count on these lengths, so a change
// here moves them.
const std::string kDefinitions = "#define img_width 16\n#define img_height 2\n";
// The "{" is byte 35 of this 36-byte line, so behind the 42 bytes of definitions the data starts
// at 42 + 35 = 77, and the next line at 78.
const std::string kDeclaration = "static unsigned char img_bits[] = {\n";
const std::string kData = "0x0f, 0x35, 0x01, 0x80 };\n";
const std::string kStandard = kDefinitions + kDeclaration + kData;

// dataOffset: kFirstBrace for "just behind the first '{' of the text".
constexpr std::int64_t kFirstBrace = -1;

// One row of the table. The defaulted tail lets a row that fails stop at its status, and one that
// succeeds stop at the last field it cares about.
struct HeaderCase {
    const char* name;
    std::string text;
    FilterStatus status;
    // Checked on Success only.
    std::int32_t width = 0;
    std::int32_t height = 0;
    // 1 for an array declared char, 0 for short.
    std::uint8_t valueWidth8 = 1;
    // A row needs its own number when the first "{" of the text is not the one that counts, or to
    // check the offset independently of the search for the brace.
    std::int64_t dataOffset = kFirstBrace;
};

// googletest finds this by its name and prints the row's name in place of the raw bytes of the
// struct.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

// Adds one byte for each line end, so the two definition lines in front of the declaration move
// the standard offset from 77 to 79.
std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Puts the value in as written, so a row can try any spelling of a number. The text ends with the
// "{" line, which is as far as a successful parse needs it.
std::string withWidth(const std::string& value)
{
    return "#define img_width " + value + "\n#define img_height 2\n" + kDeclaration;
}

// The rows fix how failures are told apart. BadText means that no declaration matching the
// identifier was reached, that no "{" followed it, or that a line could not be taken as text.
// BadFormat means that a line with the identifier and "_bits" was found, but width or height was
// still zero or the line named neither char nor short. A comment that names the array counts as
// such a line, hence BadFormat for CommentNamingTheArray.
std::vector<HeaderCase> headerCases()
{
    // Sizes go by the suffix alone, whatever the identifier, and the last one wins: a_width 8 and
    // then b_width 4 give 4. Numbers are read as C literals up to the first character that does
    // not fit, so "010" is 8, "16L" is 16, and "08" is 0 and refused, while -5 passes because only
    // zero is. "short" counts anywhere in the declaration line, even inside shortcut_bits. A line
    // of 254 characters without a comma passes and one of 306 does not; a run of blank lines is
    // limited in the same way, 200 passing and 300 not.
    return {
        {"Standard", kStandard, Success, 16, 2, 1, 77},
        {"StandardCrLf", crlf(kStandard), Success, 16, 2, 1, 79},
        {"StandardWithoutData", kDefinitions + kDeclaration, Success, 16, 2, 1, 77},
        // The identifier comes from the first definition with a value.
        {"IdentifierWithUnderscores", "#define my_img_width 8\n#define my_img_height 1\nstatic char my_img_bits[] = {\n",
         Success, 8, 1},
        {"IdentifierMustMatchTheDeclaration", "#define my_img_width 8\n#define my_img_height 1\nstatic char img_bits[] = {\n",
         BadText},
        {"FirstDefinitionNamesTheIdentifier", "#define HAVE_X 1\n" + kStandard, BadText},
        {"HotSpotFirst", "#define img_x_hot 1\n" + kStandard, BadText},
        {"DefinitionWithoutValueRecordsNothing", "#define foo_width\n" + kStandard, Success, 16, 2},
        {"DefinitionWithoutName", "#define\n#define   \n" + kStandard, Success, 16, 2},
        {"IdentifierNeverReplaced", kStandard.substr(0, 21) + "#define other_height 2\nstatic char other_bits[] = {\n",
         BadText},
        {"OtherIdentifiersStillSetTheSize", "#define img_width 16\n#define other_height 3\n" + kDeclaration, Success,
         16, 3},
        {"SuffixesThatSetNothing",
         kDefinitions + "#define WIDTH 8\n#define img_Width 3\n#define img_width2 5\n#define img_HEIGHT 4\n"
                        "#define img_height_ 4\n#define img_x_hot 7\n" + kDeclaration,
         Success, 16, 2},
        {"NoBlankBehindDefine", "#defineimg_width 8\n#define img_height 2\n" + kDeclaration, Success, 8, 2},
        {"TabsAsSeparators", "#define\timg_width\t8\n#define img_height\t\t2 extra words\n" + kDeclaration, Success, 8,
         2},
        {"LaterDefinitionsWin", "#define a_width 8\n#define b_width 4\n#define a_height 2\nstatic char a_bits[] = {\n",
         Success, 4, 2},
        {"HexValue", withWidth("0x10"), Success, 16, 2},
        {"OctalValue", withWidth("010"), Success, 8, 2},
        {"InvalidOctalIsZero", withWidth("08"), BadFormat},
        {"InvalidOctalOverridden", "#define img_width 08\n#define img_width 3\n#define img_height 2\n" + kDeclaration,
         Success, 3, 2},
        {"SuffixedValue", withWidth("16L"), Success, 16, 2},
        {"ParenthesisedValue", withWidth("(16)"), BadFormat},
        {"HexPrefixAlone", withWidth("0x"), BadFormat},
        {"WordValue", withWidth("WIDTH"), BadFormat},
        {"NegativeValue", withWidth("-5"), Success, -5, 2},
        {"SaturatedValue", withWidth("99999999999"), Success, 2147483647, 2},
        {"DefinitionInAComment", "/* #define img_width 8 */\n#define img_height 2\n" + kDeclaration, Success, 8, 2},
        {"BlankInsideDefine", "# define img_width 8\n#define img_height 2\n" + kDeclaration, BadFormat},
        {"UpperCaseDefine", "#DEFINE img_width 8\n#define img_height 2\n" + kDeclaration, BadFormat},
        {"DeclarationBeforeDefinitions", kDeclaration + kDefinitions + kData, BadText},
        {"DeclarationBeforeAndBehind", kDeclaration + kStandard, Success, 16, 2, 1,
         static_cast<std::int64_t>(kDeclaration.size()) + 77},
        {"ShortInTheIdentifier",
         "#define shortcut_width 16\n#define shortcut_height 2\nstatic unsigned char shortcut_bits[] = {\n", Success,
         16, 2, 0},
        {"Short", kDefinitions + "static short img_bits[] = {\n", Success, 16, 2, 0},
        {"UnsignedShort", kDefinitions + "static unsigned short img_bits[] = {\n", Success, 16, 2, 0},
        {"ShortInAComment", kDefinitions + "static char img_bits[] = { /* short */\n", Success, 16, 2, 0},
        {"Char", kDefinitions + "char img_bits[]={\n", Success, 16, 2, 1},
        {"Int", kDefinitions + "static unsigned int img_bits[] = {\n", BadFormat},
        {"CommentNamingTheArray", kDefinitions + "/* img_bits follow */\n" + kDeclaration, BadFormat},
        {"DeclarationIsCaseSensitive", kDefinitions + "static char IMG_bits[] = {\n", BadText},
        {"BraceOnALaterLine", kDefinitions + "static char img_bits[] =\n\n/* data */\n{ 0x00 };\n", Success, 16, 2},
        {"LinesBeforeTheBraceAreNotExamined",
         kDefinitions + "static char img_bits[] =\n#define img_width 99\n{ 0x00 };\n", Success, 16, 2},
        {"FirstBraceOfTheLine", kDefinitions + "static char img_bits[] = {{ 0x00 };\n", Success, 16, 2},
        {"NoBrace", kDefinitions + "static char img_bits[] =\n0x00 };\n", BadText},
        {"WidthOnlyBehindTheDeclaration", "#define img_height 2\n" + kDeclaration + "#define img_width 8\n", BadFormat},
        {"NoHeight", "#define img_width 8\n" + kDeclaration, BadFormat},
        {"ZeroHeight", "#define img_width 8\n#define img_height 0\n" + kDeclaration, BadFormat},
        {"BitsDefinitionIsNoDeclaration", kDefinitions + "#define img_bits 3\n", BadText},
        {"EmptyIdentifier", "#define _width 8\n#define _height 2\nstatic unsigned char _bits[] = {\n", Success, 8, 2},
        {"EmptyIdentifierMatchesAnyBits", "#define _width 8\n#define _height 2\nchar x_bits[] = {\n", Success, 8, 2},
        {"LongLineWithoutComma", "/* " + std::string(300, 'x') + " */\n" + kStandard, BadText},
        {"Line254WithoutComma", "/*" + std::string(250, 'x') + "*/\n" + kStandard, Success, 16, 2, 1, 255 + 77},
        {"LongLineWithCommas", "/*" + std::string(200, 'x') + "," + std::string(100, 'y') + "*/\n" + kStandard,
         Success, 16, 2, 1, 306 + 77},
        {"HighByteInAComment", "/* caf\xE9 */\n" + kStandard, BadText},
        {"ByteOrderMark", "\xEF\xBB\xBF" + kStandard, BadText},
        {"ManyBlankLines", std::string(300, '\n') + kStandard, BadText},
        {"SomeBlankLines", std::string(200, '\n') + kStandard, Success, 16, 2, 1, 200 + 77},
        {"DeclarationIsTheLastLine", "#define img_width 8\n#define img_height 1\nstatic char img_bits[] = { 0x00 };",
         Success, 8, 1},
        {"EmptyFile", "", BadText},
        {"NotXbm", "hello, world\n", BadText},
        {"DefinitionsOnly", kDefinitions, BadText},
    };
}

// Shared by the table and the fault tests, so that both start from the same temporary folder and
// the same count of live blocks.
class ParserTest : public KernelTest {
protected:
    // Parses `text` with the handle at `entry`, checks what every return
    // guarantees, and gives the status.
    FilterStatus parse(const std::string& text, std::int64_t entry, xbm::XbmHeader* header)
    {
        std::int64_t handle = expectOpenForRead(dir_.write("header.xbm", text));
        // The parse must read from the start of the file wherever the handle stands. For texts
        // shorter than 50 bytes this position lies past the end, and it must be restored all the
        // same.
        EXPECT_EQ(kernelSeek(handle, entry, KernelSeekSet), entry);
        // Gives the identifier a value other than null, so the null check after the call passes
        // only if the parser wrote the field.
        char sentinel = 0;
        *header = xbm::XbmHeader{&sentinel, 77, 77, 7, 77, 7};  // the parser clears it first
        // Starts the counts afresh, so that the checks below see the parser's own calls and not
        // the open and seek above.
        kernelTestReset();
        FilterStatus status = xbm::parseXbmHeader(handle, header);
        // The identifier is needed only during the parse. It is freed and null on return, even on
        // Success, so a caller has nothing to release.
        EXPECT_EQ(header->identifier, nullptr);
        EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_);
        EXPECT_LE(kernelTestCallCount(KernelFnAlloc), 1u);  // the identifier, once
        EXPECT_EQ(kernelTestCallCount(KernelFnFree), kernelTestCallCount(KernelFnAlloc));
        EXPECT_EQ(positionOf(handle), entry);
        kernelClose(handle);
        return status;
    }

    TempDir dir_;
};

class HeaderParser : public ParserTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderParser, Parses)
{
    const HeaderCase& c = GetParam();
    // 50 lies inside the declaration line of the standard text, so a parser that read on from the
    // handle would miss the definitions and fail.
    for (std::int64_t entry : {std::int64_t{0}, std::int64_t{50}}) {
        SCOPED_TRACE("handle at " + std::to_string(entry));
        xbm::XbmHeader header;
        ASSERT_EQ(parse(c.text, entry, &header), c.status);
        // A failed parse promises only what parse() checks, so the size and offset are not looked
        // at.
        if (c.status != Success) continue;
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.valueWidth8, c.valueWidth8);
        // For the row Char the "{" is at index 58, so the data starts at 59.
        // DeclarationBeforeAndBehind gives its own number because the first brace belongs to a
        // declaration met before any definition; the one that counts ends at 36 + 77 = 113.
        std::int64_t offset = c.dataOffset == kFirstBrace ? static_cast<std::int64_t>(c.text.find('{')) + 1 : c.dataOffset;
        EXPECT_EQ(header.dataOffset, offset);
        EXPECT_EQ(header.invert, 0);
    }
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, HeaderParser, ::testing::ValuesIn(headerCases()),
                         [](const ::testing::TestParamInfo<HeaderCase>& p) { return p.param.name; });

// Kernel failures during a parse of the standard header (three lines: one
// position query, one read and one seek each), with the handle at 50.
struct ParserFault {
    const char* name;
    // KernelFnCount names no function to fail; it marks the row that ends the file early.
    KernelFunction fn;
    // Counted from 1, starting with the parser's first call.
    std::uint64_t nth;
    FilterStatus status;
    std::int64_t after;  // where the handle is left
};

// Seek 1 asks for the entry position and seek 2 rewinds. Each line then takes two, the query
// before its read and the move behind it: 3 and 4, 5 and 6, 7 and 8. Seek 9 puts the handle back.
// From seek 3 on, a failure still runs that last step, hence 50; when the last step itself fails,
// the handle stays at 78, where the declaration line ends.
const ParserFault kFaults[] = {
    {"EntryPositionUnknown", KernelFnSeek, 1, SeekFailed, 50},
    {"RewindFails", KernelFnSeek, 2, SeekFailed, 50},
    {"FirstLinePositionUnknown", KernelFnSeek, 3, SeekFailed, 50},
    {"FirstLineNotFollowed", KernelFnSeek, 4, SeekFailed, 50},
    {"DeclarationNotFollowed", KernelFnSeek, 8, SeekFailed, 50},
    // Putting the handle back is not examined: it stays behind the "{" line.
    {"HandleNotPutBack", KernelFnSeek, 9, Success, 78},
    {"IdentifierNotAllocated", KernelFnAlloc, 1, NoMemory, 50},
    {"FirstReadFails", KernelFnRead, 1, ReadFailed, 50},
    {"DeclarationReadFails", KernelFnRead, 3, ReadFailed, 50},
    {"EndOfFileEarly", KernelFnCount, 2, BadText, 50},  // the second read ends the file
};

class HeaderParserFaults : public ParserTest {};

TEST_F(HeaderParserFaults, Table)
{
    for (const ParserFault& f : kFaults) {
        SCOPED_TRACE(f.name);
        std::int64_t handle = expectOpenForRead(dir_.write("header.xbm", kStandard));
        ASSERT_EQ(kernelSeek(handle, 50, KernelSeekSet), 50);
        // The fault is set after the reset and after the test's own seek to 50, since otherwise
        // that seek would shift the numbers of the table.
        kernelTestReset();
        if (f.fn == KernelFnCount) kernelTestEndOfFileAt(f.nth);
        else kernelTestFailCall(f.fn, f.nth, 0);
        xbm::XbmHeader header;
        EXPECT_EQ(xbm::parseXbmHeader(handle, &header), f.status);
        // Shows that the parse really reached the nth call; without it, a row whose fault never
        // fired could pass on its status alone.
        EXPECT_EQ(kernelTestFaultsInjected(), 1u);
        // With the entry position unknown or the rewind failed, the parser must give up before it
        // reads anything.
        if (f.fn == KernelFnSeek && f.nth <= 2) {
            EXPECT_EQ(kernelTestCallCount(KernelFnRead), 0u);
        }
        // The fault and call counts are read before this reset. The position is asked for after
        // it, so that the query cannot run into a fault still set.
        kernelTestReset();
        EXPECT_EQ(header.identifier, nullptr);
        EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_);
        EXPECT_EQ(positionOf(handle), f.after);
        kernelClose(handle);
    }
}

// Pins the call numbers that kFaults relies on: 2 seeks at the start, 2 for each of the 3 lines
// and 1 to put the handle back make 9. If the parser gains or loses a call, this test fails and
// the table has to be renumbered.
TEST_F(HeaderParserFaults, StandardHeaderCosts)
{
    std::int64_t handle = expectOpenForRead(dir_.write("header.xbm", kStandard));
    kernelTestReset();
    xbm::XbmHeader header;
    ASSERT_EQ(xbm::parseXbmHeader(handle, &header), Success);
    EXPECT_EQ(kernelTestCallCount(KernelFnSeek), 9u);
    EXPECT_EQ(kernelTestCallCount(KernelFnRead), 3u);
    EXPECT_EQ(kernelTestCallCount(KernelFnAlloc), 1u);
    EXPECT_EQ(kernelTestCallCount(KernelFnFree), 1u);
    kernelClose(handle);
}

} // namespace
