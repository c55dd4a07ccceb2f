// SPDX-License-Identifier: MIT
// Writes that fail after kernelWrite acknowledged them: at close, at the
// handle's next write, when another handle's read forces the flush, when the
// collected bytes fill their buffer. In every case the host learns of the
// loss (the next write's -1 or kernelLateWriteFailures) and the file never
// claims a byte that did not reach the OS. And end to end: xbmtool keeps no
// save that a late failure or the file-size limit cut short.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/KernelHelpers.h"

using namespace testsupport;
using namespace kerneltests;

namespace {

using KernelLateWrite = KernelTest;

enum class FlushPoint { Close, NextWrite, AnotherHandlesRead, FullBuffer };

struct LateCase {
    const char* name;
    FlushPoint point;
    std::int64_t accepted;  // bytes the failing OS write takes (negative: none)
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateFailure : public KernelTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateFailure, IsReportedAndTheFileEndsAtTheLastByteThatReachedIt)
{
    const LateCase& c = GetParam();
    TempDir dir;
    const std::size_t textSize = c.point == FlushPoint::FullBuffer ? 300 * 1024 : 3 * 1024;
    const std::string old(textSize + 5000, 'z');  // a longer file stood there
    const std::string path = dir.write("late.xbm", old);
    const std::string text = randomBytes(textSize, 31);
    std::int64_t writer = openForSave(path);
    ASSERT_NE(writer, -1);
    ASSERT_EQ(kernelLateWriteFailures(), 0u);

    const std::size_t firstPiece = c.point == FlushPoint::FullBuffer ? 256 * 1024 : textSize;
    for (std::size_t at = 0; at < firstPiece; at += 1024)
        ASSERT_EQ(kernelWrite(writer, text.data() + at, 1024), 1024);
    if (kernelTestReservation(writer, nullptr, nullptr) == 0) {
        kernelClose(writer);
        GTEST_SKIP() << "no reservations on this system: nothing is collected, every write reports its own failure";
    }
    kernelTestFailOsWrite(1, c.accepted);
    const std::size_t reached = c.accepted > 0 ? static_cast<std::size_t>(c.accepted) : 0;

    std::int64_t reader = -1;
    switch (c.point) {
    case FlushPoint::Close: break;
    case FlushPoint::NextWrite:
        ASSERT_EQ(kernelSeek(writer, 0, KernelSeekSet), 0);  // a write that does not continue the collected ones
        EXPECT_EQ(writeText(writer, "HEAD"), -1);
        EXPECT_EQ(writeText(writer, "HEAD"), -1) << "and every write after it";
        // Seen from outside before the close: what reached the OS over the old bytes.
        EXPECT_TRUE(readFile(path) == text.substr(0, reached) + old.substr(reached));
        break;
    case FlushPoint::AnotherHandlesRead:
        reader = expectOpenForRead(path);
        EXPECT_TRUE(readText(reader, 10) == (text.substr(0, reached) + old.substr(reached)).substr(0, 10));
        break;
    case FlushPoint::FullBuffer:
        EXPECT_EQ(kernelWrite(writer, text.data() + firstPiece, 1024), -1);
        break;
    }
    kernelClose(writer);
    EXPECT_EQ(kernelTestFaultsInjected(), 1u);
    EXPECT_EQ(kernelLateWriteFailures(), 1u) << "the close reports the loss";
    EXPECT_EQ(kernelLateWriteFailures(), 0u) << "once";
    const std::string after = readFile(path);
    EXPECT_EQ(after.size(), reached);
    EXPECT_TRUE(after == text.substr(0, reached)) << "no byte the OS did not take, no padding";
    if (reader != -1) {
        ASSERT_EQ(kernelSeek(reader, 0, KernelSeekSet), 0);
        EXPECT_TRUE(readText(reader, 100000) == after) << "the reader sees the cut";
        kernelClose(reader);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, LateFailure,
    ::testing::Values(LateCase{"AtCloseNothingTaken", FlushPoint::Close, -1},
                      LateCase{"AtClosePartlyTaken", FlushPoint::Close, 1000},
                      LateCase{"AtTheNextWriteNothingTaken", FlushPoint::NextWrite, -1},
                      LateCase{"AtTheNextWritePartlyTaken", FlushPoint::NextWrite, 2047},
                      LateCase{"AtAnotherHandlesReadNothingTaken", FlushPoint::AnotherHandlesRead, -1},
                      LateCase{"AtAnotherHandlesReadPartlyTaken", FlushPoint::AnotherHandlesRead, 5},
                      LateCase{"AtAFullBufferNothingTaken", FlushPoint::FullBuffer, -1},
                      LateCase{"AtAFullBufferPartlyTaken", FlushPoint::FullBuffer, 100000}),
    [](const ::testing::TestParamInfo<LateCase>& param) { return std::string(param.param.name); });

TEST_F(KernelLateWrite, FailuresCountForTheThreadThatClosesTheHandle)
{
    TempDir dir;
    const std::string path = dir.file("thread.txt");
    std::int64_t writer = openForSave(path);
    ASSERT_EQ(writeText(writer, "collected"), 9);
    if (kernelTestReservation(writer, nullptr, nullptr) == 0) {
        kernelClose(writer);
        GTEST_SKIP() << "no reservations on this system";
    }
    kernelTestFailOsWrite(1, -1);
    std::uint32_t seenThere = 99;
    std::thread closer([&] {
        kernelClose(writer);
        seenThere = kernelLateWriteFailures();
    });
    closer.join();
    EXPECT_EQ(seenThere, 1u);
    EXPECT_EQ(kernelLateWriteFailures(), 0u);
    EXPECT_EQ(readFile(path), "");
}

TEST_F(KernelLateWrite, AWriteThatReachesTheOsIsNoLateFailure)
{
    TempDir dir;
    const std::string path = dir.write("fine.txt", std::string(5000, 'z'));
    std::int64_t writer = openForSave(path);
    ASSERT_EQ(writeText(writer, "all of it"), 9);
    kernelClose(writer);
    EXPECT_EQ(kernelLateWriteFailures(), 0u);
    EXPECT_EQ(readFile(path), "all of it");
}

// ------------------------------------------------------------ end to end ----

#if !defined(_WIN32)
// xbmtool encode of a 400 x 400 PBM (140,498 bytes of XBM) into OUT, which
// holds "old" before; the shell line around it sets the fault.
struct EncodeRun {
    int status;
    std::string out;
    std::size_t entries;  // in the folder, OUT and the PBM included
};

EncodeRun encodeUnder(const std::string& prefix)
{
    TempDir dir;
    std::string pbm = "P4\n400 400\n";
    for (int row = 0; row < 400; ++row)
        for (int byte = 0; byte < 50; ++byte) pbm += static_cast<char>((row * 7 + byte * 13) & 0xFF);
    const std::string in = dir.write("in.pbm", pbm);
    const std::string out = dir.write("out.xbm", "old");
    const std::string command = "cd '" + dir.path() + "' && " + prefix + " '" XBM_BUILD_DIR "/xbmtool' encode '" + in +
                                "' '" + out + "' 2>/dev/null";
    const std::string shell = "bash -c \"" + command + "\"";
    EncodeRun run{std::system(shell.c_str()), readFile(out), 0};
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) (void)entry, ++run.entries;
    return run;
}

TEST(XbmtoolEncode, CleanRunReplacesOut)
{
    const EncodeRun run = encodeUnder("");
    EXPECT_EQ(run.status, 0);
    // 68 + 3 * 3 ("out") + 3 + 3 header bytes, 400 rows of 1 + 7 * 50, and 3.
    EXPECT_EQ(run.out.size(), 140486u);
    EXPECT_EQ(run.entries, 2u);
}

TEST(XbmtoolEncode, FileSizeLimitFailsAndLeavesOutUntouched)
{
    const EncodeRun run = encodeUnder("ulimit -f 64;");  // 64 KiB
    EXPECT_NE(run.status, 0);
    EXPECT_FALSE(WIFSIGNALED(run.status)) << "no SIGXFSZ";
    EXPECT_EQ(run.out, "old");
    EXPECT_EQ(run.entries, 2u) << "no temporary file or folder left";
}

// Run by the next test under the shim, which lets the first OS write take
// 1000 bytes and fails the rest: a write straight to the OS that the OS took
// in part reports what it took, and the file holds exactly that.
TEST(OsWriteUnderShim, DISABLED_PartOfAWriteThatTheOsTookIsItsCount)
{
    ASSERT_NE(std::getenv("XBM_EIO_SHIM_TAKES"), nullptr);
    TempDir dir;
    const std::string path = dir.write("part.bin", "");
    const std::string text = randomBytes(300 * 1024, 5);  // past the collected size: goes to the OS at once
    std::int64_t handle = openForSave(path);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(kernelWrite(handle, text.data(), static_cast<std::uint32_t>(text.size())), 1000);
    EXPECT_EQ(kernelWrite(handle, text.data(), static_cast<std::uint32_t>(text.size())), -1);
    kernelClose(handle);
    EXPECT_EQ(kernelLateWriteFailures(), 0u) << "every failure was the write's own";
    EXPECT_TRUE(readFile(path) == text.substr(0, 1000));
}

TEST(OsWriteUnderShim, AWriteTheOsTookInPartReportsWhatItTook)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "XBM_EIO_SHIM_TAKES=1000 ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 "
                                "LD_PRELOAD='" XBM_EIO_SHIM "' '" + self + "' --gtest_also_run_disabled_tests "
                                "--gtest_filter=OsWriteUnderShim.DISABLED_PartOfAWriteThatTheOsTookIsItsCount";
    const std::string shell = "exec env " + command + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(shell.c_str()), 0);
}

TEST(XbmtoolEncode, FailingOsWriteFailsAndLeavesOutUntouched)
{
    // Every pwrite of the process fails with EIO: the kernel's flush, at
    // close or at a write, whichever comes.
    const EncodeRun run = encodeUnder("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_PRELOAD='" XBM_EIO_SHIM "'");
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "old");
    EXPECT_EQ(run.entries, 2u);
}
#endif

} // namespace
