// SPDX-License-Identifier: MIT
// The host library (xbmhost/xbmhost.h) through its C interface: the
// identifier every host gets for a name, no-clobber decided when the file
// is placed, temporary files the user's alone, a late write failure and a
// refusal explained, and a save that changes no working folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "imgkernel/kernel_test.h"
#include "xbmhost/xbmhost.h"
#include "xbmfilter/xbmfilter.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace testsupport;

namespace {

// The module is opened on the first call and shared by the tests after it; the static keeps that
// first result, even a null one. EXPECT is used because ASSERT needs a function that returns void.
const XbmhostModule* module()
{
    static const XbmhostModule* loaded = [] {
        XbmhostOutcome outcome;
        const std::string path = XBM_BUILD_DIR "/" XBMFILTER_MODULE_FILE;
        const XbmhostModule* opened = xbmhostOpenModule(path.c_str(), &outcome);
        EXPECT_NE(opened, nullptr) << outcome.text;
        return opened;
    }();
    return loaded;
}

// A save's rows: 16 x 2 pixels; `during` runs before the first row.
struct Rows {
    std::function<void()> during;
};

std::int32_t giveRow(void* user, std::uint8_t* row, std::int32_t rowIndex)
{
    auto* rows = static_cast<Rows*>(user);
    // By row 0 the save is under way but the file is not yet at its final name, which lets a test
    // step in between.
    if (rowIndex == 0 && rows->during) rows->during();
    // Row 0 is 0xF0 0x0F and row 1 is 0xF1 0x0F. With XBM's reversed bit order they appear in the
    // file as 0x0f 0xf0 and 0x8f 0xf0.
    row[0] = static_cast<std::uint8_t>(0xF0 ^ rowIndex);
    row[1] = 0x0F;
    return 1;
}

std::int32_t save(const std::string& out, std::uint32_t flags, Rows& rows, XbmhostOutcome& outcome)
{
    return xbmhostSave(module(), out.c_str(), nullptr, nullptr, 16, 2, flags, &giveRow, &rows, &outcome);
}

std::string identifierFor(const std::string& name)
{
    char buffer[300];
    xbmhostIdentifierFor(name.c_str(), buffer, sizeof buffer);
    return buffer;
}

TEST(XbmhostIdentifier, IsTheStemMadeACIdentifierAndNeverEmpty)
{
    struct Case {
        const char* name;
        const char* identifier;
    };
    // Only the last extension goes, other dots turn into underscores, and a leading dot starts no
    // extension. The two UTF-8 bytes of one accented letter give a single underscore, as does a
    // lone byte that is not UTF-8. A name with no usable character becomes "image".
    for (const Case& c : {Case{"copy.xbm", "copy"}, Case{"dir/my pic.xbm", "my_pic"}, Case{"2x.xbm", "_2x"},
                          Case{"caf\xc3\xa9.xbm", "caf_"}, Case{"\xe6\x97\xa5\xe6\x9c\xac.xbm", "image"},
                          Case{"lat\xe9n.xbm", "lat_n"}, Case{".profile", "_profile"}, Case{"---.xbm", "image"},
                          Case{"", "image"}, Case{"a.b.c.xbm", "a_b_c"}})
        EXPECT_EQ(identifierFor(c.name), c.identifier) << c.name;
    // The stem of 300 letters is cut to 221, which with its terminator fits the buffer in
    // identifierFor.
    EXPECT_EQ(identifierFor(std::string(300, 'n') + ".xbm"), std::string(221, 'n'));
}

TEST(XbmhostSave, WritesTheIdentifierOfTheNameAndChangesNoWorkingFolder)
{
    TempDir dir;
    const auto before = std::filesystem::current_path();
    Rows rows;
    XbmhostOutcome outcome;
    ASSERT_EQ(save(dir.file("my pic.xbm"), 0, rows, outcome), 1) << outcome.text;
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_EQ(readFile(dir.file("my pic.xbm")),
              "#define my_pic_width 16 \n#define my_pic_height 2 \nstatic unsigned char my_pic_bits[] = { \n"
              " 0x0f , 0xf0 ,\n 0x8f , 0xf0 }; \n");
}

TEST(XbmhostSave, NoClobberFailsOnANameThatAppearsWhileTheFileIsMade)
{
    TempDir dir;
    const std::string out = dir.file("race.xbm");
    // The temporary stream is closed at the end of the statement, so "other" is in the file before
    // the save goes on.
    Rows rows{[&] { std::ofstream(out) << "other"; }};
    XbmhostOutcome outcome;
    EXPECT_EQ(save(out, XbmhostNoClobber, rows, outcome), XbmhostExists);
    EXPECT_EQ(readFile(out), "other");
    // A default-constructed directory_iterator is the end, so this counts entries: a single one
    // means the refused save left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // Without no-clobber the same race ends with the new file.
    EXPECT_EQ(save(out, 0, rows, outcome), 1) << outcome.text;
    EXPECT_EQ(readFile(out).substr(0, 8), "#define ");
}

TEST(XbmhostSave, AFailedOsWriteKeepsTheOldFile)
{
    TempDir dir;
    const std::string out = dir.write("late.xbm", "old");
    Rows rows;
    XbmhostOutcome outcome;
    kernelTestReset();
    // The first OS write fails: the flush at close of what the kernel had
    // acknowledged (a late failure), or a write that went straight through.
    kernelTestFailOsWrite(1, -1);
    const std::int32_t status = save(out, 0, rows, outcome);
    // Read before the reset that follows. At least one write shows that the armed failure was
    // reached, so the bad status has the intended cause.
    const std::uint64_t writes = kernelTestOsCalls(KernelOsWrite);
    kernelTestReset();
    EXPECT_GE(writes, 1u);
    EXPECT_NE(status, 1);
    EXPECT_EQ(readFile(out), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

#if !defined(_WIN32)
TEST(XbmhostSave, TheTemporaryFileIsTheUsersAloneAndHasNoName)
{
    TempDir dir;
    const std::string out = dir.file("private.xbm");
    std::vector<std::string> seen;
    // Starts at 0, so a search that finds no matching descriptor fails the 0600 check.
    std::uint32_t mode = 0;
    Rows rows{[&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) seen.push_back(entry.path());
        // The save's file, open in this process: the newest descriptor into the folder.
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
            struct stat st;
            // rfind at position 0 tests for a prefix. stat follows the /proc link to the open file
            // itself, which works even though the file has no name in the folder.
            if (!error && target.rfind(dir.path(), 0) == 0 && ::stat(fd.path().c_str(), &st) == 0)
                mode = st.st_mode & 07777;
        }
    }};
    XbmhostOutcome outcome;
    ASSERT_EQ(save(out, 0, rows, outcome), 1) << outcome.text;
    // front() is not called on an empty vector: gtest evaluates the streamed message only when the
    // check fails.
    EXPECT_TRUE(seen.empty()) << seen.front();
    EXPECT_EQ(mode, 0600u);
}
#endif

std::int32_t keepRow(void*, const std::uint8_t*, std::int32_t) { return 1; }

TEST(XbmhostLoad, ARefusalCarriesItsExplanation)
{
    TempDir dir;
    const std::string path =
        dir.write("bad.xbm", "#define a_width 8\n#define a_height 2\nstatic char a_bits[] = {\n0x01, 0xZZ };\n");
    XbmhostOutcome outcome;
    EXPECT_EQ(xbmhostLoad(module(), path.c_str(), nullptr, &keepRow, nullptr, &outcome), BadText);
    EXPECT_NE(std::string(outcome.hint).find("0xZZ"), std::string::npos) << outcome.hint;
    // 8000 rows of 1000 bytes need values of at least 7999999 bytes by the rule given at claimFits
    // in tool/Convert.cpp; this file has fewer than a hundred.
    const std::string tooShort = dir.write("short.xbm", "#define b_width 8000\n#define b_height 8000\nstatic char b_bits[] = {\n0x01 };\n");
    EXPECT_EQ(xbmhostLoad(module(), tooShort.c_str(), nullptr, &keepRow, nullptr, &outcome), XbmhostFailed);
    EXPECT_NE(std::string(outcome.text).find("the header claims 8000 x 8000 pixels"), std::string::npos);
}

} // namespace
