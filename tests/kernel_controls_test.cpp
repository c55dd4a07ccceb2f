// SPDX-License-Identifier: MIT
// The imaging kernel's test controls: faults at the nth call, counts, the
// write log, and the faults of its OS layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/KernelHelpers.h"

using namespace testsupport;
using namespace kerneltests;

namespace {

using KernelControls = KernelTest;

// ------------------------------------------------------ fault controls ----

// Calls fn once in a way whose failure can be seen; true if it failed.
struct Probe {
    // Stays -1 until the file at path exists and has been opened; the read, seek and write probes
    // share this one handle.
    std::int64_t handle;
    std::string path;
};

// Makes one counted call of fn and undoes its effect, so that it can be repeated any number of
// times. The read and write probes also seek, but those calls count under KernelFnSeek and leave
// the count of fn alone. A function without a case reports false.
bool callFails(KernelFunction fn, const Probe& probe)
{
    char byte = 0;
    switch (fn) {
    case KernelFnAlloc: {
        void* block = kernelAlloc(1, 8, __LINE__, u"tests");
        if (block == nullptr) return true;
        kernelFree(block, __LINE__, u"tests");
        return false;
    }
    case KernelFnOpen: {
        std::u16string name = utf8ToUtf16(probe.path);
        std::int64_t h = kernelOpen(name.c_str(), KernelOpenReadOnly, KernelPermissionRead);
        if (h == -1) return true;
        // A successful open is closed at once, so that repeated probes do not pile up handles.
        kernelClose(h);
        return false;
    }
    case KernelFnRead:
        // The probe file is one byte long. Without the rewind a second read would meet the end,
        // return 0 and look like an injected failure.
        kernelSeek(probe.handle, 0, KernelSeekSet);
        return kernelRead(probe.handle, &byte, 1) != 1;
    case KernelFnSeek:
        return kernelSeek(probe.handle, 0, KernelSeekSet) != 0;
    case KernelFnWrite: {
        // Each probe writes at offset 0, so the file stays one byte long however many writes
        // succeed.
        kernelSeek(probe.handle, 0, KernelSeekSet);
        bool failed = kernelWrite(probe.handle, "w", 1) != 1;
        kernelSeek(probe.handle, 0, KernelSeekSet);
        return failed;
    }
    default: return false;
    }
}

struct FaultCase {
    KernelFunction fn;
    // Counted from 1, starting with the first call after the control is set.
    std::uint64_t nth;
    bool every;
    // Its length also sets how many calls the test makes.
    std::vector<bool> failures;  // of the next calls
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << "function " << static_cast<int>(c.fn) << " call " << c.nth << (c.every ? " and after" : "");
}

class FaultControl : public KernelTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultControl, FailsTheNthCallCountedFromTheControl)
{
    TempDir dir;
    Probe probe{-1, dir.write("probe.txt", "p")};
    // Opened for writing in all cases, since the write probes go through the same handle.
    probe.handle = openFile(probe.path, KernelOpenReadWrite, KernelPermissionWrite);
    ASSERT_NE(probe.handle, -1);
    const FaultCase& c = GetParam();
    // Calls made before the control do not count towards nth.
    EXPECT_FALSE(callFails(c.fn, probe));
    EXPECT_FALSE(callFails(c.fn, probe));
    const std::uint64_t before = kernelTestCallCount(c.fn);

    // With nth 2 and the last argument 1, the first call passes and all later ones fail; with 0
    // only the second fails.
    kernelTestFailCall(c.fn, c.nth, c.every ? 1 : 0);
    std::uint64_t expectedFaults = 0;
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(callFails(c.fn, probe), c.failures[i]);
        expectedFaults += c.failures[i] ? 1u : 0u;
    }
    EXPECT_EQ(kernelTestFaultsInjected(), expectedFaults);
    // Failed calls count too. The test asks for a lower bound, at least one counted call for each
    // probe.
    EXPECT_GE(kernelTestCallCount(c.fn), before + c.failures.size());

    // An nth of 0 takes the control back, which matters most for the "every" cases: without it the
    // next probe would fail as well.
    kernelTestFailCall(c.fn, 0, 0);  // disarmed
    EXPECT_FALSE(callFails(c.fn, probe));
    kernelClose(probe.handle);
    // In the write cases the probe after disarming has put "w" over the "p"; the other functions
    // leave the content alone.
    EXPECT_EQ(readFile(probe.path), c.fn == KernelFnWrite ? "w" : "p");
}

// The row with nth 3 expects one fault in four calls, the row with nth 2 and "every" expects three
// in four.
INSTANTIATE_TEST_SUITE_P(
    Kernel, FaultControl,
    ::testing::Values(FaultCase{KernelFnAlloc, 1, false, {true, false, false}},
                      FaultCase{KernelFnAlloc, 3, false, {false, false, true, false}},
                      FaultCase{KernelFnAlloc, 2, true, {false, true, true, true}},
                      FaultCase{KernelFnOpen, 1, false, {true, false}},
                      FaultCase{KernelFnOpen, 2, true, {false, true, true}},
                      FaultCase{KernelFnRead, 2, false, {false, true, false}},
                      FaultCase{KernelFnRead, 1, true, {true, true, true}},
                      FaultCase{KernelFnSeek, 1, false, {true, false}},
                      FaultCase{KernelFnWrite, 2, false, {false, true, false}},
                      FaultCase{KernelFnWrite, 1, true, {true, true}}));

TEST_F(KernelControls, FailedSeekDoesNotMoveTheHandle)
{
    TempDir dir;
    std::string path = dir.write("s.txt", "0123456789");
    std::int64_t handle = expectOpenForRead(path);
    ASSERT_EQ(kernelSeek(handle, 4, KernelSeekSet), 4);
    kernelTestFailCall(KernelFnSeek, 1, 0);
    EXPECT_EQ(kernelSeek(handle, 7, KernelSeekSet), -1);
    // The two bytes come from offset 4, where the handle stood before the refused seek to 7, and
    // bring it to 6.
    EXPECT_EQ(readText(handle, 2), "45");
    EXPECT_EQ(positionOf(handle), 6);
    kernelClose(handle);
}

TEST_F(KernelControls, FailedWriteWritesNothingAndReportsZero)
{
    TempDir dir;
    std::string path = dir.file("w.txt");
    std::int64_t handle = openForSave(path);
    kernelTestFailCall(KernelFnWrite, 2, 0);
    EXPECT_EQ(writeText(handle, "ab"), 2);
    // An injected failure of the call itself gives 0, unlike a failed write at the OS, which gives
    // -1. The position stays at 2, so "ef" lands right behind "ab".
    EXPECT_EQ(writeText(handle, "cd"), 0);
    EXPECT_EQ(positionOf(handle), 2);
    EXPECT_EQ(writeText(handle, "ef"), 2);
    kernelClose(handle);
    EXPECT_EQ(readFile(path), "abef");
}

TEST_F(KernelControls, ShortWriteWritesTheGivenBytes)
{
    TempDir dir;
    std::string path = dir.file("w.txt");
    std::int64_t handle = openForSave(path);
    ASSERT_EQ(writeText(handle, "0"), 1);  // before the control
    // The second write from here takes three bytes of its six. Positions run 1, 7, 10 and 12, so
    // the file lacks just "jkl".
    kernelTestShortWriteAt(2, 3);
    EXPECT_EQ(writeText(handle, "abcdef"), 6);
    EXPECT_EQ(writeText(handle, "ghijkl"), 3);
    EXPECT_EQ(positionOf(handle), 10);
    EXPECT_EQ(writeText(handle, "mn"), 2);
    EXPECT_EQ(kernelTestFaultsInjected(), 1u);
    kernelClose(handle);
    EXPECT_EQ(readFile(path), "0abcdefghimn");
}

TEST_F(KernelControls, EndOfFileControlMakesTheNthReadGiveZero)
{
    TempDir dir;
    std::string path = dir.write("r.txt", "abcdefgh");
    std::int64_t handle = expectOpenForRead(path);
    EXPECT_EQ(readText(handle, 1), "a");  // before the control
    // The second read from here reports an end although "defgh" is still ahead. It moves nothing,
    // so the following read goes on at offset 3.
    kernelTestEndOfFileAt(2);
    EXPECT_EQ(readText(handle, 2), "bc");
    EXPECT_EQ(readText(handle, 2), "");
    EXPECT_EQ(positionOf(handle), 3);
    EXPECT_EQ(readText(handle, 2), "de");
    EXPECT_EQ(kernelTestFaultsInjected(), 1u);
    kernelClose(handle);
}

TEST_F(KernelControls, CountsAndResetCoverEveryFunction)
{
    TempDir dir;
    std::string path = dir.write("c.txt", "c");
    std::int64_t handle = openFile(path, KernelOpenReadWrite, KernelPermissionWrite);
    char byte;
    void* block = kernelAlloc(1, 1, __LINE__, u"tests");
    kernelMemSet(block, 0, 1);
    kernelMemCopy(block, "x", 1);
    kernelFree(block, __LINE__, u"tests");
    kernelRead(handle, &byte, 1);
    kernelSeek(handle, 0, KernelSeekSet);
    kernelSeek(handle, 0, KernelSeekSet);
    kernelWrite(handle, "c", 1);
    BitmapDescriptor bitmap{};
    const std::uint32_t entries[2] = {1, 2};
    kernelSetPalette(&bitmap, entries, 2);
    kernelClose(handle);

    // One entry for each function number, in the order of the enumeration. The seek alone is
    // called twice, which puts the 2 at index 7; the open and close count as well.
    const std::uint64_t expected[KernelFnCount] = {1, 1, 1, 1, 1, 1, 1, 2, 1, 1};
    for (int fn = 0; fn < KernelFnCount; ++fn) EXPECT_EQ(kernelTestCallCount(fn), expected[fn]) << fn;
    // Numbers just outside the range give 0 instead of reading beside the counters.
    EXPECT_EQ(kernelTestCallCount(-1), 0u);
    EXPECT_EQ(kernelTestCallCount(KernelFnCount), 0u);

    // No call is made between arming and the reset, so all three controls are still pending when
    // it comes. The allocation below would be the first to fail.
    kernelTestFailCall(KernelFnAlloc, 1, 1);
    kernelTestShortWriteAt(1, 0);
    kernelTestEndOfFileAt(1);
    kernelTestReset();
    for (int fn = 0; fn < KernelFnCount; ++fn) EXPECT_EQ(kernelTestCallCount(fn), 0u) << fn;
    // A null buffer with room for 0 entries asks for the total alone.
    EXPECT_EQ(kernelTestWriteLog(nullptr, 0), 0u);
    block = kernelAlloc(1, 1, __LINE__, u"tests");
    EXPECT_NE(block, nullptr) << "reset disarms every fault";
    kernelFree(block, __LINE__, u"tests");
    EXPECT_EQ(kernelTestFaultsInjected(), 0u);
}

TEST_F(KernelControls, WriteLogKeepsTheCountsGivenOfTheLatestWrites)
{
    TempDir dir;
    std::string path = dir.file("log.txt");
    std::int64_t handle = openForSave(path);
    std::string text(200, 'l');
    // A shortened write still counts as one of the 70, though its entry is among the six oldest,
    // which the log has dropped by the end.
    kernelTestShortWriteAt(2, 1);
    for (std::uint32_t n = 1; n <= 70; ++n) kernelWrite(handle, text.data(), n);
    kernelClose(handle);

    std::uint32_t log[80];
    std::memset(log, 0, sizeof log);
    // The return value is the number of writes made, not of entries copied: 70 here, while 64 are
    // kept. Those are the sizes 7 to 70, oldest first.
    EXPECT_EQ(kernelTestWriteLog(log, 80), 70u);
    for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(log[i], 7 + i) << i;  // the last 64
    // The slot behind the 64 entries still holds the zero from memset, so nothing was copied
    // there.
    EXPECT_EQ(log[64], 0u);
    // With room for three, the latest three are given, 68 to 70, and not the oldest ones kept.
    EXPECT_EQ(kernelTestWriteLog(log, 3), 70u);
    EXPECT_EQ(log[0], 68u);
    EXPECT_EQ(log[2], 70u);

    kernelTestReset();
    EXPECT_EQ(kernelTestWriteLog(log, 80), 0u);
    kernelWrite(-1, "x", 1);  // logged even when it fails
    // The log holds the count asked for: this write may take 0 bytes, yet 3 is logged.
    kernelTestShortWriteAt(1, 0);
    kernelWrite(-1, "xyz", 3);
    EXPECT_EQ(kernelTestWriteLog(log, 80), 2u);
    EXPECT_EQ(log[0], 1u);
    EXPECT_EQ(log[1], 3u);
}

TEST_F(KernelControls, WriteLogCountsTheWritesOfEveryThread)
{
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // The unknown handle makes each write fail without touching a file, so the threads
            // meet only in the counter and the log. Each thread has its own size from 1 to 4.
            for (int i = 0; i < 1000; ++i) kernelWrite(-1, "abcd", 1 + t);
        });
    for (std::thread& thread : threads) thread.join();
    std::uint32_t log[64];
    // More than 64 writes were made, so the whole array is filled and each entry must be one of
    // the four sizes; a lost update would show in the total.
    EXPECT_EQ(kernelTestWriteLog(log, 64), 4000u);
    for (std::uint32_t size : log) {
        EXPECT_GE(size, 1u);
        EXPECT_LE(size, 4u);
    }
    EXPECT_EQ(kernelTestCallCount(KernelFnWrite), 4000u);
}

TEST_F(KernelControls, OutOfRangeFunctionNumbersArmNothing)
{
    for (std::int32_t fn : {-1, std::int32_t{KernelFnCount}, 1000, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(fn);
        kernelTestFailCall(fn, 1, 1);
        EXPECT_EQ(kernelTestCallCount(fn), 0u);
    }
    // An nth of 0 arms nothing at the OS layer either.
    kernelTestFailOsRead(0, 0);
    EXPECT_EQ(kernelTestOsCalls(-1), 0u);
    EXPECT_EQ(kernelTestOsCalls(KernelOsCallCount), 0u);
    void* block = kernelAlloc(1, 1, __LINE__, u"tests");
    EXPECT_NE(block, nullptr);
    kernelFree(block, __LINE__, u"tests");
    char byte = 0;
    // Fails because of the handle, not through a control, so the number of injected faults must
    // stay 0.
    EXPECT_EQ(kernelRead(-1, &byte, 1), -1);
    EXPECT_EQ(kernelTestFaultsInjected(), 0u);
}

// A handle's first refill brings 16 KiB from where it reads, every later one
// 256 KiB: a look at a header copies little of a large file.
TEST_F(KernelControls, FirstRefillIsSmallTheNextOnesAreLarge)
{
    TempDir dir;
    const std::string content = randomBytes(600000, 22);
    std::int64_t handle = expectOpenForRead(dir.write("refills.bin", content));
    const std::uint64_t start = kernelTestOsCalls(KernelOsRead);
    // Seeks, checks ten bytes against the content and returns the OS reads made since the start.
    // The expected numbers below are therefore running totals, and the order of the calls matters.
    const auto readAt = [&](std::int64_t at) {
        EXPECT_EQ(kernelSeek(handle, at, KernelSeekSet), at);
        EXPECT_TRUE(readText(handle, 10) == content.substr(static_cast<std::size_t>(at), 10)) << at;
        return kernelTestOsCalls(KernelOsRead) - start;
    };
    EXPECT_EQ(readAt(0), 1u);
    // The ten bytes end exactly at 16384, with the last byte of the first refill.
    EXPECT_EQ(readAt(16 * 1024 - 10), 1u);       // inside the first refill
    EXPECT_EQ(readAt(16 * 1024), 2u);            // behind it: a refill of 256 KiB
    // 250000 bytes further on is less than the 262144 of a large refill, 270000 is more; hence no
    // new OS read here and one on the next line.
    EXPECT_EQ(readAt(16 * 1024 + 250000), 2u);   // inside that one
    EXPECT_EQ(readAt(16 * 1024 + 270000), 3u);   // behind it
    kernelClose(handle);
}

// The OS faults strike the system calls beneath the kernel's calls: here the
// refills of a read-ahead, the nth from the control.
struct OsReadCase {
    const char* name;
    std::int64_t seekTo;     // before the read that refills
    std::int64_t delivered;  // what the failing OS read delivers (negative: an error)
    std::string expected;    // of a read of 10 bytes ("<failed>": -1)
};

void PrintTo(const OsReadCase& c, std::ostream* os) { *os << c.name; }

class OsReadFault : public KernelTest, public ::testing::WithParamInterface<OsReadCase> {};

TEST_P(OsReadFault, GivesTheBytesTheOsGaveAndNoOthers)
{
    const OsReadCase& c = GetParam();
    TempDir dir;
    const std::string content = randomBytes(300000, 21);
    std::int64_t handle = expectOpenForRead(dir.write("refill.bin", content));
    ASSERT_EQ(readText(handle, 10), content.substr(0, 10));  // the first refill: [0, 16 KiB)
    const std::uint64_t before = kernelTestOsCalls(KernelOsRead);
    ASSERT_EQ(kernelSeek(handle, c.seekTo, KernelSeekSet), c.seekTo);
    // Strikes the very next OS read, which the read below causes because its bytes are not all in
    // the first 16 KiB.
    kernelTestFailOsRead(1, c.delivered);
    const std::string got = readText(handle, 10);
    EXPECT_EQ(kernelTestFaultsInjected(), 1u);
    EXPECT_EQ(kernelTestOsCalls(KernelOsRead), before + 1);
    std::int64_t moved = 0;
    // Starts at 1 so that the 0 expected below must have been written by the call.
    std::int32_t collected = 1;
    EXPECT_EQ(kernelTestLastOsFault(KernelOsRead, nullptr, nullptr, &moved, &collected), 1);
    EXPECT_EQ(moved, c.delivered);
    EXPECT_EQ(collected, 0);
    // Faults are remembered separately for reads and writes; a read fault leaves none to report
    // for writes.
    EXPECT_EQ(kernelTestLastOsFault(KernelOsWrite, nullptr, nullptr, nullptr, nullptr), 0);
    const std::size_t at = static_cast<std::size_t>(c.seekTo);
    // readText gives this text when the kernel returns -1; the handle must then still stand where
    // the seek put it.
    if (c.expected == "<failed>") {
        EXPECT_EQ(got, "<failed>");
        EXPECT_EQ(positionOf(handle), c.seekTo);
    } else {
        // The dots in expected only stand for a length; the bytes themselves are compared with the
        // file.
        EXPECT_TRUE(got == content.substr(at, c.expected.size())) << got.size();
        EXPECT_EQ(got.size(), c.expected.size());
        EXPECT_EQ(positionOf(handle), c.seekTo + static_cast<std::int64_t>(got.size()));
    }
    // The next read, with the OS well again, goes on with the file's bytes;
    // after a short refill the handle holds the end the OS reported, until
    // it reads elsewhere.
    const std::int64_t now = positionOf(handle);
    // Up to this size the refill ended before it could give all ten bytes, so the handle remembers
    // an end. An error (-1) leaves no such end, and 5000 bytes were enough.
    if (c.delivered >= 0 && c.delivered < 4096 + 10) {
        EXPECT_EQ(readText(handle, 10), "");
        // Reading at offset 0 makes the handle drop the remembered end, so that the return to the
        // old position finds the file's bytes again.
        ASSERT_EQ(kernelSeek(handle, 0, KernelSeekSet), 0);
        EXPECT_TRUE(readText(handle, 10) == content.substr(0, 10));
        ASSERT_EQ(kernelSeek(handle, now, KernelSeekSet), now);
    }
    EXPECT_TRUE(readText(handle, 10) == content.substr(static_cast<std::size_t>(now), 10));
    kernelClose(handle);
}

// A refill for offset 270000 starts 4096 bytes before it. So 4000 bytes stop 96 short of the
// position and give nothing, 4101 give five bytes, and 5000 reach past all ten.
INSTANTIATE_TEST_SUITE_P(
    Kernel, OsReadFault,
    ::testing::Values(
        // The read starts inside the read-ahead and crosses its end.
        OsReadCase{"ErrorMidReadGivesThePartBefore", 16 * 1024 - 4, -1, std::string(4, '.')},
        OsReadCase{"ShortRefillMidReadGivesThePartBefore", 16 * 1024 - 4, 100, std::string(4, '.')},
        // The read starts beyond the read-ahead.
        OsReadCase{"ErrorAtTheStartFails", 270000, -1, "<failed>"},
        OsReadCase{"ShortRefillBeforeThePositionIsAnEnd", 270000, 4000, ""},
        OsReadCase{"RefillOfNothingIsAnEnd", 270000, 0, ""},
        OsReadCase{"ShortRefillPastThePositionGivesItsBytes", 270000, 4101, std::string(5, '.')},
        OsReadCase{"LongEnoughRefillGivesAll", 270000, 5000, std::string(10, '.')}),
    [](const ::testing::TestParamInfo<OsReadCase>& param) { return std::string(param.param.name); });

TEST_F(KernelControls, OsWriteFaultStrikesTheNthWriteToTheOs)
{
    TempDir dir;
    const std::string path = dir.file("os.txt");
    std::int64_t handle = openFile(path, KernelOpenReadWrite | KernelOpenCreate | KernelOpenAppend, KernelPermissionWrite);
    ASSERT_EQ(writeText(handle, "ab"), 2);  // appending: every write goes to the OS
    EXPECT_EQ(kernelTestOsCalls(KernelOsWrite), 1u);
    // Counting starts here, so "cd" is the first write and passes; "ef" is the second and fails
    // without leaving a byte.
    kernelTestFailOsWrite(2, -1);
    EXPECT_EQ(writeText(handle, "cd"), 2);
    EXPECT_EQ(writeText(handle, "ef"), -1);
    kernelTestFailOsWrite(1, 1);
    EXPECT_EQ(writeText(handle, "gh"), 1) << "the OS took one byte, then failed";
    EXPECT_EQ(writeText(handle, "ij"), 2);
    kernelTestFailOsWrite(1, 3);  // room for three more bytes
    EXPECT_EQ(writeText(handle, "kl"), 2);
    // "kl" has used two of the three bytes, so one is left for "m". The fault is then spent, and
    // "op" passes whole.
    EXPECT_EQ(writeText(handle, "mn"), 1);
    EXPECT_EQ(writeText(handle, "op"), 2);
    kernelTestFailOsWrite(1, 2);  // room for exactly the next write: it passes whole
    EXPECT_EQ(writeText(handle, "qr"), 2);
    EXPECT_EQ(writeText(handle, "st"), -1) << "no room left";
    std::uint64_t offset = 0, count = 0;
    std::int64_t moved = 0;
    std::int32_t collected = 1;
    EXPECT_EQ(kernelTestLastOsFault(KernelOsWrite, &offset, &count, &moved, &collected), 1);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(moved, -1);
    EXPECT_EQ(collected, 0) << "a write of its own: appended bytes are never collected";
    // The four are the writes of "ef", "gh", "mn" and "st"; "qr" fitted exactly and does not
    // count.
    EXPECT_EQ(kernelTestFaultsInjected(), 4u);
    kernelClose(handle);
    // What is missing is what the results reported as not written: "ef", "h", "n" and "st".
    EXPECT_EQ(readFile(path), "abcdgijklmopqr");
    EXPECT_EQ(kernelLateWriteFailures(), 0u) << "each failure was its write's own";
    kernelTestReset();
    EXPECT_EQ(kernelTestOsCalls(KernelOsWrite), 0u);
    EXPECT_EQ(kernelTestLastOsFault(KernelOsWrite, nullptr, nullptr, nullptr, nullptr), 0) << "forgotten at a reset";
}

} // namespace
