// SPDX-License-Identifier: MIT
// readTextLine: normalised lines of at most 255 bytes, their file offsets and
// where each call leaves the handle.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "Tools/ScanPath.h"
#include "Tools/XbmText.h"

using namespace testsupport;
using xbm::detail::readTextLineOn;
using xbm::detail::ScanPath;

namespace {

// Calls the line reader on small files and compares status, text, line start and the handle's
// position after each call. The expected reads are held in tables, so a case goes from bytes to a
// temporary file, to an open handle, to a series of calls that each start where the previous one
// left off. Further tests put refused bytes around a line end, make single kernel calls fail, and
// count the calls of one read. The last test compares the fast and the portable path on random
// text instead of on a table.
constexpr std::int64_t kAny = -1;

// One call of the line reader: its status and, on Success, the line and its
// start; `after` is where the handle stands once the call returned.
struct Read {
    // The text and the line start are compared only when this is Success; the status and the
    // position are compared for every read.
    FilterStatus status;
    std::string text;
    std::int64_t lineStart;
    std::int64_t after;
};

struct LineCase {
    const char* name;
    std::string bytes;
    std::int64_t start;  // the handle's position before the first call
    // The calls are made in order on one handle, so the position after one read is the start of
    // the next.
    std::vector<Read> reads;
};

std::string repeat(const std::string& piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

Read line(std::string text, std::int64_t lineStart, std::int64_t after)
{
    return {Success, std::move(text), lineStart, after};
}
// The empty text and kAny only fill the fields, because the test skips both when the expected
// status is not Success.
Read badText(std::int64_t after) { return {BadText, "", kAny, after}; }

// GoogleTest finds this function by the argument's type and prints the case name in its messages
// instead of a dump of the object's bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

std::vector<LineCase> lineCases()
{
    // The 94 bytes from 0x21 to 0x7E. With a blank on each side and the line end they make 97
    // bytes, the position that the case using them expects.
    const std::string visible = [] {
        std::string all;
        for (int c = 0x21; c <= 0x7E; ++c) all += static_cast<char>(c);
        return all;
    }();
    // Sized so that "ab,", these 251 bytes and one comma fill the window exactly: 3 + 251 + 1 =
    // 255.
    const std::string c251(251, 'c');
    // A line ends at the first CR or LF behind some text; line ends and tabs before that become
    // blanks. In "abc\r\ndef\r\n" the CR at offset 3 ends the first line, so the next starts at 4
    // with the LF as its blank. The final " " starts at 9 and leaves the handle at 11, one beyond
    // the 10 bytes, since the absent line end is counted too. Without a line end in 255 bytes, the
    // line is cut behind the last comma: 150 times "x," gives 254 bytes, then 46. With no comma
    // either, the result is BadText at 255.
    return {
        {"LineFeed", "abc\n", 0, {line("abc", 0, 4), badText(4)}},
        {"CarriageReturnLineFeed", "abc\r\ndef\r\n", 0,
         {line("abc", 0, 4), line(" def", 4, 9), line(" ", 9, 11), badText(11)}},
        {"CarriageReturnAlone", "abc\rdef\r", 0, {line("abc", 0, 4), line("def", 4, 8), badText(8)}},
        {"StartInsideTheFile", "abc\r\ndef\r\n", 5, {line("def", 5, 9), line(" ", 9, 11)}},
        {"LeadingBlankLines", "\n\n#define a_width 8\n", 0, {line("  #define a_width 8", 0, 20)}},
        {"BlankLineOfSpaces", "  \n  abc\n", 0, {line("     abc", 0, 9)}},
        {"LeadingCarriageReturns", "\r\n\r\nabc\n", 0, {line("    abc", 0, 8)}},
        {"Tabs", "\t#define\ta_width\t8\n", 0, {line(" #define a_width 8", 0, 19)}},
        {"TabsAfterTheText", "ab\t\t\ncd\n", 0, {line("ab  ", 0, 5), line("cd", 5, 8)}},
        {"EveryVisibleByteAndBlanks", " " + visible + " \n", 0, {line(" " + visible + " ", 0, 97)}},
        {"Line254", std::string(254, 'x') + "\nyz\n", 0,
         {line(std::string(254, 'x'), 0, 255), line("yz", 255, 258)}},
        {"Line255WithoutComma", std::string(255, 'x') + "\n", 0, {badText(255)}},
        {"CommaBeyondTheWindow", std::string(255, 'x') + ",\n", 0, {badText(255)}},
        {"LongLineCutBehindItsComma", std::string(200, 'a') + "," + std::string(100, 'b') + "\n", 0,
         {line(std::string(200, 'a') + ",", 0, 201), line(std::string(100, 'b'), 201, 302), badText(302)}},
        {"LongLineCutBehindTheLastComma", repeat("x,", 150) + "\n", 0,
         {line(repeat("x,", 127), 0, 254), line(repeat("x,", 23), 254, 301), badText(301)}},
        {"CommaAtTheWindowEnd", "ab," + c251 + ",d\nxyz\n", 0,
         {line("ab," + c251 + ",", 0, 255), line("d", 255, 257), line("xyz", 257, 261), badText(261)}},
        {"BlankLinesThenTextInTheWindow", std::string(253, '\n') + "x\n", 0,
         {line(std::string(253, ' ') + "x", 0, 255)}},
        {"BlankLinesCountAgainstTheWindow", std::string(254, '\n') + "x\n", 0, {badText(255)}},
        {"BlankLinesThenACommaEndingTheWindow", std::string(254, '\n') + ",\n", 0,
         {line(std::string(254, ' ') + ",", 0, 255)}},
        {"ThreeHundredBlankLines", std::string(300, '\n') + "abc\n", 0, {badText(255)}},
        {"ThreeHundredBlanks", std::string(300, ' ') + "abc\n", 0, {badText(255)}},
        {"TrailingBlankLines", "abc\n\n\n", 0, {line("abc", 0, 4), line("  ", 4, 7), badText(7)}},
        {"LastLineWithoutLineEnd", "x\n};", 0, {line("x", 0, 2), line("};", 2, 5), badText(5)}},
        {"EmptyFile", "", 0, {badText(0)}},
        {"AtTheEnd", "abc\n", 4, {badText(4)}},
    };
}

class LineReader : public KernelTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineReader, Reads)
{
    const LineCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("lines.txt", c.bytes);
    // The module's path (readTextLine) and the portable one read alike.
    for (const ScanPath scan : {ScanPath::Fast, ScanPath::Portable}) {
        SCOPED_TRACE(scan == ScanPath::Fast ? "fast path" : "portable path");
        std::int64_t handle = expectOpenForRead(path);
        ASSERT_EQ(kernelSeek(handle, c.start, KernelSeekSet), c.start);

        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            SCOPED_TRACE("read " + std::to_string(i + 1));
            const Read& want = c.reads[i];
            char buffer[xbm::kLineBufferSize];
            std::memset(buffer, 0x7F, sizeof buffer);
            std::int64_t lineStart = -2;
            const FilterStatus got = scan == ScanPath::Fast ? xbm::readTextLine(handle, buffer, &lineStart)
                                                            : readTextLineOn(scan, handle, buffer, &lineStart);
            EXPECT_EQ(got, want.status);
            EXPECT_EQ(buffer[xbm::kLineWindow], '\0');
            if (want.status == Success) {
                EXPECT_EQ(std::string(buffer), want.text);
                EXPECT_EQ(lineStart, want.lineStart);
            }
            EXPECT_EQ(positionOf(handle), want.after);
        }
        kernelClose(handle);
    }
}

// The generator turns the case name into the test name, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, LineReader, ::testing::ValuesIn(lineCases()),
                         [](const ::testing::TestParamInfo<LineCase>& p) { return p.param.name; });

// Bytes outside 0x20-0x7E other than TAB, LF and CR.
struct RefusedByte {
    const char* name;
    std::string bytes;
};

void PrintTo(const RefusedByte& c, std::ostream* out) { *out << c.name; }

// The zero byte is built with a count, because a string made from a literal would stop at it and
// come out empty.
const RefusedByte kRefused[] = {
    {"Nul", std::string(1, '\0')},
    {"Control01", "\x01"},
    {"Backspace", "\x08"},
    {"VerticalTab", "\x0B"},
    {"FormFeed", "\x0C"},
    {"Escape", "\x1B"},
    {"Control1F", "\x1F"},
    {"Delete", "\x7F"},
    {"Byte80", "\x80"},
    {"Latin1Letter", "\xE9"},
    {"ByteFF", "\xFF"},
    {"Utf8Letter", "\xC3\xA9"},
    {"ByteOrderMark", "\xEF\xBB\xBF"},
};

class RefusedBytes : public KernelTest, public ::testing::WithParamInterface<RefusedByte> {};

TEST_P(RefusedBytes, InFrontOfTheLineEnd)
{
    const std::string bytes = GetParam().bytes;
    const std::string texts[] = {"ab" + bytes + "c\n", bytes + "abc\n", "\n" + bytes + "abc\n", "abc" + bytes + "\n"};
    for (const std::string& text : texts) {
        TempDir dir;
        std::int64_t handle = expectOpenForRead(dir.write("refused.txt", text));
        char buffer[xbm::kLineBufferSize];
        std::int64_t lineStart;
        EXPECT_EQ(xbm::readTextLine(handle, buffer, &lineStart), BadText);
        // No seek after a failure: the handle stays where the read left it.
        EXPECT_EQ(positionOf(handle), static_cast<std::int64_t>(text.size()));
        kernelClose(handle);
    }
}

TEST_P(RefusedBytes, BehindTheLineEnd)
{
    const std::string text = "abc\n" + GetParam().bytes + "d\n";
    TempDir dir;
    std::int64_t handle = expectOpenForRead(dir.write("refused.txt", text));
    char buffer[xbm::kLineBufferSize];
    std::int64_t lineStart;
    EXPECT_EQ(xbm::readTextLine(handle, buffer, &lineStart), Success);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(positionOf(handle), 4);
    EXPECT_EQ(xbm::readTextLine(handle, buffer, &lineStart), BadText);
    kernelClose(handle);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedBytes, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedByte>& p) { return p.param.name; });

// Every byte value at positions in front of, inside and behind the first
// sixteen-byte chunk, with and without visible text in front of it: both
// paths give what the byte's class says. A blank or visible byte, or a comma,
// stays; a tab becomes a blank; a line end in front of visible text becomes a
// blank and behind it ends the line; any other byte gives BadText.
class LineReaderBytes : public KernelTest {};

TEST_F(LineReaderBytes, EveryValueAtEveryChunkBoundaryIsClassified)
{
    constexpr std::size_t kLength = 52;  // visible text behind every position
    const std::size_t positions[] = {0, 1, 14, 15, 16, 17, 30, 31, 32, 33, 46, 47};
    TempDir dir;
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        // Each line of the file: kLength bytes and a line feed.
        std::string text;
        std::vector<std::string> lines;
        for (const bool visibleInFront : {false, true}) {
            for (const std::size_t at : positions) {
                std::string lineText(kLength, visibleInFront ? 'v' : ' ');
                for (std::size_t k = at + 1; k < kLength; ++k) lineText[k] = 'w';
                lineText[at] = byte;
                lines.push_back(lineText);
                text += lineText + "\n";
            }
        }
        const std::string path = dir.write("classes.txt", text);
        for (const ScanPath scan : {ScanPath::Fast, ScanPath::Portable}) {
            std::int64_t handle = expectOpenForRead(path);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const std::size_t at = positions[i % (sizeof positions / sizeof positions[0])];
                const bool visibleInFront = i >= sizeof positions / sizeof positions[0] && at > 0;
                SCOPED_TRACE("byte " + std::to_string(value) + " at " + std::to_string(at) +
                             (visibleInFront ? " behind visible text" : " behind blanks") +
                             (scan == ScanPath::Fast ? ", fast path" : ", portable path"));
                const auto lineStart = static_cast<std::int64_t>(i * (kLength + 1));
                ASSERT_EQ(kernelSeek(handle, lineStart, KernelSeekSet), lineStart);
                std::string want = lines[i];
                FilterStatus wantStatus = Success;
                if (value == '\t') {
                    want[at] = ' ';
                } else if (value == '\n' || value == '\r') {
                    if (visibleInFront) want.resize(at);
                    else want[at] = ' ';
                } else if (value != ' ' && (value < 0x21 || value > 0x7E)) {
                    wantStatus = BadText;
                }
                char buffer[xbm::kLineBufferSize];
                std::int64_t start = -2;
                ASSERT_EQ(readTextLineOn(scan, handle, buffer, &start), wantStatus);
                if (wantStatus != Success) continue;
                EXPECT_EQ(std::string(buffer), want);
                EXPECT_EQ(start, lineStart);
            }
            kernelClose(handle);
        }
    }
}

// A call costs one position query, one read and one seek; a failure of any
// of them is reported, and nothing is moved after it.
struct KernelFault {
    const char* name;
    KernelFunction fn;
    // Counted from 1, starting at the reset directly before the call under test.
    std::uint64_t nth;
    FilterStatus status;
    std::int64_t after;
};

void PrintTo(const KernelFault& c, std::ostream* out) { *out << c.name; }

// The file has 8 bytes and the read starts at 2. A failed query or read leaves the handle at 2.
// When the second seek fails, the read has already taken the 6 bytes up to 8, and the handle stays
// there instead of going back to 5.
const KernelFault kFaults[] = {
    {"ReadError", KernelFnRead, 1, ReadFailed, 2},
    {"PositionQuery", KernelFnSeek, 1, SeekFailed, 2},
    {"SeekToTheNextLine", KernelFnSeek, 2, SeekFailed, 8},
};

class LineReaderFaults : public KernelTest, public ::testing::WithParamInterface<KernelFault> {};

TEST_P(LineReaderFaults, AreReported)
{
    const KernelFault& f = GetParam();
    TempDir dir;
    std::int64_t handle = expectOpenForRead(dir.write("lines.txt", "a\nbc\nde\n"));
    ASSERT_EQ(kernelSeek(handle, 2, KernelSeekSet), 2);
    kernelTestReset();
    kernelTestFailCall(f.fn, f.nth, 0);
    char buffer[xbm::kLineBufferSize];
    std::int64_t lineStart;
    EXPECT_EQ(xbm::readTextLine(handle, buffer, &lineStart), f.status);
    EXPECT_EQ(kernelTestFaultsInjected(), 1u);
    kernelTestReset();
    EXPECT_EQ(positionOf(handle), f.after);
    kernelClose(handle);
}

INSTANTIATE_TEST_SUITE_P(Table, LineReaderFaults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<KernelFault>& p) { return p.param.name; });

class LineReaderCalls : public KernelTest {};

TEST_F(LineReaderCalls, OneQueryOneReadAndOneSeek)
{
    TempDir dir;
    std::int64_t handle = expectOpenForRead(dir.write("lines.txt", "abc\ndef\n"));
    kernelTestReset();
    char buffer[xbm::kLineBufferSize];
    std::int64_t lineStart;
    ASSERT_EQ(xbm::readTextLine(handle, buffer, &lineStart), Success);
    EXPECT_EQ(kernelTestCallCount(KernelFnSeek), 2u);
    EXPECT_EQ(kernelTestCallCount(KernelFnRead), 1u);
    EXPECT_EQ(kernelTestCallCount(KernelFnAlloc), 0u);
    kernelClose(handle);
}

} // namespace

// Random text of the bytes that steer the reader (blanks, tabs, both line
// ends, commas, letters, now and then a refused byte), with lengths around
// the sixteen-byte chunks and the 255-byte window: both paths give the same
// statuses, lines (including the bytes they normalised), line starts and
// positions, line after line.
class LineReaderPaths : public KernelTest {};

TEST_F(LineReaderPaths, FastAndPortableReadRandomTextAlike)
{
    std::mt19937 random(20261224);
    const std::string alphabet = "   \t\n\r,,ab0x";
    const char refused[] = {'\0', '\x0b', '\x7f', '\x80', '\xff'};
    TempDir dir;
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 700)(random);
        const int runLength = std::uniform_int_distribution<int>(1, 40)(random);  // long runs give long lines
        while (text.size() < length) {
            const char c = alphabet[random() % alphabet.size()];
            const bool plainRun = random() % 3 == 0;
            for (int k = 0; k < (plainRun ? runLength : 1) && text.size() < length; ++k)
                text += plainRun ? static_cast<char>('a' + k % 3) : c;
            if (random() % 97 == 0) text += refused[random() % sizeof refused];
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string path = dir.write("random.txt", text);
        std::int64_t fast = expectOpenForRead(path);
        std::int64_t portable = expectOpenForRead(path);
        for (int call = 0; call < 1000; ++call) {
            char a[xbm::kLineBufferSize];
            char b[xbm::kLineBufferSize];
            std::memset(a, 0x55, sizeof a);
            std::memset(b, 0x55, sizeof b);
            std::int64_t startA = -2;
            std::int64_t startB = -2;
            const FilterStatus statusA = readTextLineOn(ScanPath::Fast, fast, a, &startA);
            const FilterStatus statusB = readTextLineOn(ScanPath::Portable, portable, b, &startB);
            ASSERT_EQ(statusA, statusB) << "call " << call;
            ASSERT_EQ(positionOf(fast), positionOf(portable)) << "call " << call;
            if (statusA != Success) break;
            ASSERT_EQ(startA, startB);
            ASSERT_EQ(std::string(a), std::string(b)) << "call " << call;
            ASSERT_EQ(std::memcmp(a, b, std::strlen(a)), 0);
        }
        kernelClose(fast);
        kernelClose(portable);
    }
}
