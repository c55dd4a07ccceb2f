// SPDX-License-Identifier: MIT
// The imaging kernel's blocks: sizes, bookkeeping, guard bytes, copies
// and fills, and the kernel's own allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

using KernelMemory = KernelTest;

// The two factors are 32 bits wide, as kernelAlloc takes them, and `valid` says whether their
// product must give a block. A product of zero counts as valid, so 0 x 0xFFFFFFFF has to succeed
// while 0xFFFFFFFF x 0xFFFFFFFF must give null.
struct AllocCase {
    std::uint32_t count;
    std::uint32_t size;
    bool valid;
};

// GoogleTest finds this by argument lookup, so a failing case is printed as "3 x 5" rather than as
// raw bytes.
void PrintTo(const AllocCase& c, std::ostream* os) { *os << c.count << " x " << c.size; }

class Alloc : public KernelTest, public ::testing::WithParamInterface<AllocCase> {};

TEST_P(Alloc, GivesABlockOfCountTimesSizeOrNull)
{
    const AllocCase& c = GetParam();
    // Live bytes are compared with a figure taken just before the allocation, so only this block's
    // share is measured.
    const std::uint64_t baseBytes = kernelTestLiveBytes();
    void* block = kernelAlloc(c.count, c.size, __LINE__, u"tests");
    if (!c.valid) {
        EXPECT_EQ(block, nullptr);
        // A refused allocation must leave no trace in the bookkeeping, so the live count has to
        // stand where it was.
        EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_);
        return;
    }
    // An empty block still has an address of its own: it counts as one live block, adds no bytes
    // and must be freed like any other.
    ASSERT_NE(block, nullptr);
    // One factor is widened before the multiplication; multiplying first would wrap at 32 bits.
    const std::uint64_t bytes = std::uint64_t{c.count} * c.size;
    EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_ + 1);
    EXPECT_EQ(kernelTestLiveBytes(), baseBytes + bytes);
    // An empty block has no last byte, and bytes - 1 would wrap round to a huge index. For 3 x 5
    // the fill covers 15 bytes and index 14 is read back.
    if (bytes > 0) {
        kernelMemSet(block, 0, bytes);
        EXPECT_EQ(static_cast<unsigned char*>(block)[bytes - 1], 0);
    }
    kernelFree(block, __LINE__, u"tests");
}

// The last two cases show why the product needs more than 32 bits: 0x80000000 x 0x10000 is 2^47,
// which wraps to 0 and would pass for an empty block, and 0xFFFFFFFF squared wraps to 1.
INSTANTIATE_TEST_SUITE_P(Kernel, Alloc,
                         ::testing::Values(AllocCase{0, 0, true}, AllocCase{0, 1024, true}, AllocCase{1024, 0, true},
                                           AllocCase{0, 0xFFFFFFFFu, true}, AllocCase{0xFFFFFFFFu, 0, true},
                                           AllocCase{1, 1024, true}, AllocCase{1024, 1, true},
                                           AllocCase{3, 5, true},
                                           AllocCase{0xFFFFFFFFu, 0xFFFFFFFFu, false},
                                           AllocCase{0x80000000u, 0x10000u, false}));

TEST_F(KernelMemory, BookkeepingRecordsSourceAndLine)
{
    // The line numbers are arbitrary but distinct, so each report line can be traced to its call:
    // 3 x 5 gives 15 bytes, 1 x 7 gives 7, together the 22 expected below.
    void* a = kernelAlloc(3, 5, 4242, u"Common/Tools");
    void* b = kernelAlloc(1, 7, 17, u"Common/xbm");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_ + 2);
    EXPECT_EQ(kernelTestLiveBytes(), 22u) << "no other block is live";

    char report[256];
    std::size_t length = kernelTestDescribeLiveBlocks(report, sizeof report);
    std::string text(report);
    // The returned length leaves out the terminating NUL, so it equals the string's length when
    // the whole report fits.
    EXPECT_EQ(length, text.size());
    EXPECT_NE(text.find("Common/Tools:4242 15 bytes\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Common/xbm:17 7 bytes\n"), std::string::npos) << text;

    // A report that doesn't fit is cut, not refused: 8 bytes hold 7 characters and the NUL, while
    // the return value stays the full length. A caller can therefore size its buffer with a first
    // call on null and 0. The fill with 'x' makes sure that the NUL found was written by the call.
    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(kernelTestDescribeLiveBlocks(small, sizeof small), length);
    EXPECT_EQ(std::strlen(small), 7u);
    EXPECT_EQ(std::string(small), text.substr(0, 7));
    EXPECT_EQ(kernelTestDescribeLiveBlocks(nullptr, 0), length);

    kernelFree(a, 1, u"Common/Tools");
    length = kernelTestDescribeLiveBlocks(report, sizeof report);
    // The whole text is compared here, so a leftover of the freed block's line would fail the
    // test.
    EXPECT_EQ(std::string(report), "Common/xbm:17 7 bytes\n");
    kernelFree(b, 2, u"Common/xbm");
    EXPECT_EQ(kernelTestDescribeLiveBlocks(report, sizeof report), 0u);
    EXPECT_EQ(kernelTestLiveBytes(), 0u);
}

TEST_F(KernelMemory, MemCopyAndMemSetTouchExactlyTheirBytes)
{
    unsigned char a[16];
    unsigned char b[16];
    std::memset(a, 0x11, sizeof a);
    for (unsigned i = 0; i < sizeof b; ++i) b[i] = static_cast<unsigned char>(i);
    // Bytes 5 to 10 of b land on a[2] to a[7], and the fill then clears a[10] to a[12]. All other
    // bytes of a keep 0x11, so a copy or fill that is one byte too long or too short shows on
    // either side.
    kernelMemCopy(a + 2, b + 5, 6);
    kernelMemSet(a + 10, 0, 3);
    // Calls of length zero must change nothing, yet they are counted, which is why both counts
    // below are 2 and not 1.
    kernelMemCopy(a, b, 0);
    kernelMemSet(a, 0, 0);
    const unsigned char expected[16] = {0x11, 0x11, 5, 6, 7, 8, 9, 10, 0x11, 0x11, 0, 0, 0, 0x11, 0x11, 0x11};
    EXPECT_EQ(std::memcmp(a, expected, sizeof a), 0);
    EXPECT_EQ(kernelTestCallCount(KernelFnMemCopy), 2u);
    EXPECT_EQ(kernelTestCallCount(KernelFnMemSet), 2u);
}

// ------------------------------------------------------- guard bytes ----

struct OverrunCase {
    // This becomes the last part of the test's name, so it must be unique among the cases and hold
    // only characters GoogleTest accepts there.
    const char* name;
    std::uint32_t size;
    // Signed, because a negative offset lands before the block. An offset equal to `size` is the
    // first byte past the end.
    std::int64_t offset;  // of the byte overwritten, from the block's start
    const char* damage;
};

void PrintTo(const OverrunCase& c, std::ostream* os) { *os << c.name; }

class GuardBytes : public KernelTest, public ::testing::WithParamInterface<OverrunCase> {};

// A block overrun is caught in every build, by the check of live blocks and
// again at kernelFree, and named by the folder and line that allocated it.
TEST_P(GuardBytes, CatchAnOverrunOnEitherSide)
{
    const OverrunCase& c = GetParam();
    // The count is 1, so the block has exactly c.size bytes and the offsets of the cases can be
    // read against that size.
    auto* block = static_cast<unsigned char*>(kernelAlloc(1, c.size, 321, u"Common/Tools"));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(kernelTestDamagedBlocks(nullptr, 0), 0u);
    // The XOR with a nonzero value changes the byte whatever it held, so the damage can't happen
    // to match the guard. The offsets reach the 16th byte on either side: 31 in a block of 16, and
    // -16. Guards narrower than 16 bytes would miss these and let the write hit foreign memory.
    unsigned char* target = block + c.offset;  // outside the block: the test's own overrun
    *target = static_cast<unsigned char>(*target ^ 0x5A);

    char report[256];
    EXPECT_EQ(kernelTestDamagedBlocks(report, sizeof report), 1u);
    // For the first case this reads "Common/Tools:321 1025 bytes: written past its end", with the
    // line of the allocation and not the 322 given to the free.
    const std::string expected = "Common/Tools:321 " + std::to_string(c.size) + " bytes: " + c.damage + "\n";
    EXPECT_EQ(std::string(report), expected);
    kernelFree(block, 322, u"Common/Tools");
    // The count stays at 1 although the damage has now been met twice, by the check of live blocks
    // and by the free. The record must also outlive the block it describes.
    EXPECT_EQ(kernelTestDamagedBlocks(report, sizeof report), 1u) << "found at the free";
    EXPECT_EQ(std::string(report), expected);
    kernelTestReset();
    EXPECT_EQ(kernelTestDamagedBlocks(nullptr, 0), 1u) << "a reset keeps the record for the end-of-test check";
    // The damage was deliberate, so its record has to be dropped explicitly; the reset above
    // doesn't do it, and the end-of-test check would otherwise count it.
    kernelTestForgetDamagedBlocks();
    EXPECT_EQ(kernelTestDamagedBlocks(nullptr, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kernel, GuardBytes,
                         ::testing::Values(OverrunCase{"OneBytePastTheEnd", 1025, 1025, "written past its end"},
                                           OverrunCase{"PastAnEmptyBlock", 0, 0, "written past its end"},
                                           OverrunCase{"FarPastTheEnd", 16, 31, "written past its end"},
                                           OverrunCase{"JustBeforeTheStart", 8, -1, "written before its start"},
                                           OverrunCase{"FarBeforeTheStart", 8, -16, "written before its start"}),
                         [](const ::testing::TestParamInfo<OverrunCase>& param) { return std::string(param.param.name); });

TEST_F(KernelMemory, BlocksKeepTheAlignmentOfTheSystemsAllocator)
{
    // Sizes that are no multiple of 16 are included because the guard in front of the block must
    // not shift the address handed out, whatever the length.
    for (std::uint32_t size : {1u, 3u, 16u, 1000u}) {
        void* block = kernelAlloc(1, size, __LINE__, u"tests");
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
        kernelFree(block, __LINE__, u"tests");
    }
    EXPECT_EQ(kernelTestDamagedBlocks(nullptr, 0), 0u) << "writing exactly the block's bytes damages nothing";
}

// A freed block is kept and serves the next block of its size (the row
// writer's buffer of every row), as a new block in every respect: live
// only while allocated, with the new caller's bookkeeping and whole guards,
// and an allocation the test makes fail still fails.
TEST_F(KernelMemory, AFreedBlockServesTheNextOfItsSizeAsANewBlock)
{
    auto* first = static_cast<unsigned char*>(kernelAlloc(1, 1024, 10, u"Common/Tools"));
    ASSERT_NE(first, nullptr);
    // Index 1024 is the first byte past the block, so the guard is broken when the block is freed
    // and kept. The later check that the guards are whole only means something because of this
    // damage.
    first[1024] = static_cast<unsigned char>(first[1024] ^ 0x5A);  // the test's own overrun
    kernelFree(first, 11, u"Common/Tools");
    EXPECT_EQ(kernelTestDamagedBlocks(nullptr, 0), 1u) << "the overrun is found at the free";
    kernelTestForgetDamagedBlocks();
    EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_);
    EXPECT_EQ(kernelTestLiveBytes(), 0u);

    // The factors are swapped on purpose: 1 x 1024 and 1024 x 1 are both 1024 bytes, and a kept
    // block is matched by its total size.
    auto* second = static_cast<unsigned char*>(kernelAlloc(1024, 1, 20, u"Common/xbm"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second, first) << "the freed block of the same size is taken again";
    EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_ + 1);
    EXPECT_EQ(kernelTestLiveBytes(), 1024u);
    char report[256];
    kernelTestDescribeLiveBlocks(report, sizeof report);
    // The source and line are the second caller's; nothing of "Common/Tools:10" may remain.
    EXPECT_EQ(std::string(report), "Common/xbm:20 1024 bytes\n");
    // Filling all 1024 bytes shows that the reused block is usable to its full size without
    // touching a guard.
    std::memset(second, 0xA5, 1024);
    EXPECT_EQ(kernelTestDamagedBlocks(nullptr, 0), 0u) << "its guards stand whole again";

    auto* other = static_cast<unsigned char*>(kernelAlloc(1, 512, 30, u"Common/xbm"));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, second);
    // The block is freed before the failure is armed, so that a kept block of 1024 bytes is at
    // hand. Otherwise the null below wouldn't show that the failure comes before the reuse.
    kernelFree(second, 21, u"Common/xbm");
    kernelTestFailCall(KernelFnAlloc, 1, 0);
    EXPECT_EQ(kernelAlloc(1024, 1, 40, u"Common/xbm"), nullptr) << "an armed failure strikes before the kept block";
    // The reset clears the armed control but leaves `other` allocated, so it still has to be freed
    // for the live counts to return to their start.
    kernelTestReset();
    kernelFree(other, 31, u"Common/xbm");
    EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_);
    EXPECT_EQ(kernelTestLiveBytes(), 0u);
    EXPECT_EQ(kernelTestDescribeLiveBlocks(nullptr, 0), 0u);
}

#if !defined(_WIN32)
TEST_F(KernelMemory, AKeptBlockFreedAgainStopsTheProcess)
{
    // The first free runs in the test's own process and leaves the block kept. The second runs
    // inside the death test's child process, so the parent's bookkeeping sees just one free.
    void* block = kernelAlloc(1, 1024, __LINE__, u"tests");
    ASSERT_NE(block, nullptr);
    kernelFree(block, __LINE__, u"tests");
    // Under AddressSanitizer the kept block is poisoned and the sanitizer
    // stops the process first.
    EXPECT_DEATH(kernelFree(block, __LINE__, u"tests"), "");
}
#endif

// Threads allocating row buffers at once, some freed by another thread
// than their own: every block is counted, none is handed out twice.
TEST_F(KernelMemory, KeptBlocksAreSharedSafelyByThreads)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    // The exchange hands over ownership in one step: the thread that gets a pointer out is its
    // only owner and must free it, and the block it put in is no longer its own to touch.
    std::atomic<void*> passed{nullptr};  // a block left by one thread for whichever comes next
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the main thread reads them after the joins, so
    // no lock is needed.
    int faults[kThreads] = {};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Every third round asks for 256 bytes and the others for 1024, so kept blocks of
                // two sizes are in play at once.
                const std::uint32_t size = round % 3 == 0 ? 256u : 1024u;
                auto* block = static_cast<unsigned char*>(kernelAlloc(1, size, t, u"tests"));
                if (block == nullptr) { ++faults[t]; continue; }
                // The block is filled with the thread's own number and read back. Had the same
                // block gone to two threads, one could find the other's number in it.
                std::memset(block, t, size);
                for (std::uint32_t i = 0; i < size; ++i)
                    if (block[i] != static_cast<unsigned char>(t)) { ++faults[t]; break; }
                // Rounds 0, 5, 10 and so on, 400 per thread, leave their block for another thread.
                // The very first exchange finds null and has nothing to free.
                if (round % 5 == 0) {
                    void* left = passed.exchange(block);
                    if (left != nullptr) kernelFree(left, t, u"tests");
                } else {
                    kernelFree(block, t, u"tests");
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // The last block left behind has no later exchange to free it. It is freed here, after the
    // joins, or the live count would end one too high.
    if (void* left = passed.load()) kernelFree(left, 0, u"tests");
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
    EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_);
    EXPECT_EQ(kernelTestLiveBytes(), 0u);
    EXPECT_EQ(kernelTestDamagedBlocks(nullptr, 0), 0u);
}

TEST_F(KernelMemory, LongBookkeepingNamesAreCutNotOverrun)
{
    // The name is far longer than the 23 characters kept for a block, so the report shows those 23
    // followed by the line and 2 x 2 = 4 bytes.
    const std::u16string name(200, u'n');
    void* block = kernelAlloc(2, 2, 7, name.c_str());
    ASSERT_NE(block, nullptr);
    char report[256];
    kernelTestDescribeLiveBlocks(report, sizeof report);
    EXPECT_EQ(std::string(report), std::string(23, 'n') + ":7 4 bytes\n");
    kernelFree(block, 8, name.c_str());
    // A null source name is allowed and reported as an empty one, so the line starts with the
    // colon.
    block = kernelAlloc(1, 1, 9, nullptr);
    kernelTestDescribeLiveBlocks(report, sizeof report);
    EXPECT_EQ(std::string(report), ":9 1 bytes\n");
    kernelFree(block, 10, nullptr);
}

// ------------------------------------------------ the kernel's own memory ----

// Without memory for its own structures the kernel fails the call the way
// the contract lets a caller see it, or does without them; it never throws.
struct OwnCase {
    // Also the suffix of the test's name, through the generator at the instantiation.
    const char* name;
    std::uint64_t nth;  // the allocation that fails, counted after the set-up
    bool openFirst;     // the handle is opened before the failure is armed
    enum Call { Open, Read, Write } call;
};

void PrintTo(const OwnCase& c, std::ostream* os) { *os << c.name; }

class OwnMemory : public KernelTest, public ::testing::WithParamInterface<OwnCase> {};

TEST_P(OwnMemory, FailsTheCallOrDoesWithout)
{
    const OwnCase& c = GetParam();
    TempDir dir;
    // 3000 bytes are more than the first read of 100 and fewer than the second of 5000, so the
    // Read case runs through to the end of the file.
    const std::string content = randomBytes(3000, 4);
    const std::string path = dir.write("own.bin", content);
    std::int64_t handle = -1;
    // Opening allocates too. With the handle opened first, those allocations don't use up the
    // count, and allocation 1 is the one made by the read or write itself.
    if (c.openFirst) handle = openForSave(path);
    kernelTestFailOwnAlloc(c.nth);
    switch (c.call) {
    case OwnCase::Open:
        EXPECT_EQ(openForSave(path), -1);
        // An open that fails halfway must give back what it had taken, so no handle may remain
        // counted.
        EXPECT_EQ(kernelTestOpenHandles(), baseHandles_);
        break;
    case OwnCase::Read:  // without a read-ahead, reads go to the OS
        ASSERT_NE(handle, -1);
        EXPECT_TRUE(readText(handle, 100) == content.substr(0, 100));
        // The second read asks for 5000 bytes and gets the 2900 left, which shows that the
        // position moved on by exactly 100.
        EXPECT_TRUE(readText(handle, 5000) == content.substr(100));
        break;
    case OwnCase::Write:  // without room to collect, writes go to the OS
        ASSERT_NE(handle, -1);
        EXPECT_EQ(writeText(handle, "written"), 7);
        // The file is read while the handle is still open, so the bytes can't be waiting for the
        // close. Only the first 7 are compared, because the old content still follows them.
        EXPECT_EQ(readFile(path).substr(0, 7), "written");
        break;
    }
    // Where nothing is ever collected (no reservations), writes need no room.
    const bool collects = c.call != OwnCase::Write || kernelTestReservation(handle, nullptr, nullptr) == 1;
    // Exactly one failure must have struck, which proves that the case reached the allocation it
    // is about. Where writes aren't collected, the armed failure is never met and the count is 0.
    EXPECT_EQ(kernelTestFaultsInjected(), collects ? 1u : 0u);
    if (handle != -1) kernelClose(handle);
    // After the close the file holds just the 7 bytes written: the close cuts off the remaining
    // 2993 of the old content.
    if (c.call == OwnCase::Write) { EXPECT_EQ(readFile(path), "written"); }
}

INSTANTIATE_TEST_SUITE_P(Kernel, OwnMemory,
                         ::testing::Values(OwnCase{"TheHandlesRecord", 1, false, OwnCase::Open},
                                           OwnCase{"TheFilesSharedRecord", 2, false, OwnCase::Open},
                                           OwnCase{"TheReadAhead", 1, true, OwnCase::Read},
                                           OwnCase{"TheCollectedWrites", 1, true, OwnCase::Write}),
                         [](const ::testing::TestParamInfo<OwnCase>& param) { return std::string(param.param.name); });

// ------------------------------------------------ handles' big buffers ----

// A handle's read-ahead and its collected writes come from buffers its
// thread keeps when its handles close (at most two), released when the
// thread ends. Each case runs on a thread of its own, whose spares start
// at none.
template <typename Body>
void onNewThread(Body body)
{
    // The count is taken before the thread starts and passed to the body, which states its
    // expectations relative to it.
    const std::uint64_t before = kernelTestSpareBuffers();
    std::thread thread([&] { body(before); });
    // The thread's buffers are released as it ends, so the count may be compared only after the
    // join. The join also keeps `body` and `before` alive for as long as the thread uses them.
    thread.join();
    EXPECT_EQ(kernelTestSpareBuffers(), before) << "a thread that ended keeps no buffer";
}

TEST_F(KernelMemory, ABufferLeftByOneHandleServesTheNextWithoutItsBytes)
{
    TempDir dir;
    const std::string big = randomBytes(300000, 5);
    const std::string bigPath = dir.write("big.bin", big);
    const std::string shortPath = dir.write("short.txt", "0123456789");
    onNewThread([&](std::uint64_t before) {
        std::int64_t first = expectOpenForRead(bigPath);
        // The read is what makes the handle take a buffer; the close then turns it into the
        // thread's spare.
        EXPECT_TRUE(readText(first, 255) == big.substr(0, 255));
        kernelClose(first);
        EXPECT_EQ(kernelTestSpareBuffers(), before + 1);

        // Taken after the first file's reads, so that the difference at the end counts the second
        // file's alone.
        const std::uint64_t reads = kernelTestOsCalls(KernelOsRead);
        std::int64_t second = expectOpenForRead(shortPath);
        EXPECT_EQ(readText(second, 4), "0123");
        EXPECT_EQ(kernelTestSpareBuffers(), before) << "the spare became the read-ahead";
        // Four of the ten bytes are gone, so a request for 255 gives the remaining six, and the
        // next one gives none.
        EXPECT_EQ(readText(second, 255), "456789");
        EXPECT_EQ(readText(second, 255), "");
        // Where the buffer still holds the first file's bytes, the second
        // file has none.
        EXPECT_EQ(kernelSeek(second, 200, KernelSeekSet), 200);
        EXPECT_EQ(readText(second, 100), "");
        // Going back to offset 7 leaves three bytes, served from the buffer although the position
        // had been beyond the end in between.
        EXPECT_EQ(kernelSeek(second, 7, KernelSeekSet), 7);
        EXPECT_EQ(readText(second, 255), "789");
        EXPECT_EQ(kernelTestOsCalls(KernelOsRead) - reads, 1u) << "one refill served every read";
        kernelClose(second);
        EXPECT_EQ(kernelTestSpareBuffers(), before + 1);
    });
}

TEST_F(KernelMemory, CollectedWritesLeaveTheirBufferToTheReadBack)
{
    TempDir dir;
    const std::string path = dir.file("saved.bin");
    // Ten pieces of 1024 bytes, written one after the other by the loop below.
    const std::string text = randomBytes(10 * 1024, 6);
    onNewThread([&](std::uint64_t before) {
        std::int64_t save = openForSave(path);
        for (std::size_t at = 0; at < text.size(); at += 1024)
            EXPECT_EQ(writeText(save, text.substr(at, 1024)), 1024);
        // Asked before the close, while the handle still exists. The answer decides whether the
        // close leaves a buffer behind.
        const bool collected = kernelTestReservation(save, nullptr, nullptr) == 1;
        kernelClose(save);
        EXPECT_EQ(kernelTestSpareBuffers(), before + (collected ? 1u : 0u));

        std::int64_t check = expectOpenForRead(path);
        // The request is larger than the 10240 bytes saved, so surplus bytes in the file would
        // show as well.
        EXPECT_TRUE(readText(check, 20000) == text);
        EXPECT_EQ(kernelTestSpareBuffers(), before) << "the read-ahead is the writes' buffer";
        kernelClose(check);
        EXPECT_EQ(kernelTestSpareBuffers(), before + 1);
    });
}

TEST_F(KernelMemory, AThreadKeepsAtMostTwoSpareBuffers)
{
    TempDir dir;
    const std::string path = dir.write("file.txt", "contents");
    onNewThread([&](std::uint64_t before) {
        // All three handles are open at once, so none can take over a buffer from another. Their
        // closes offer three buffers, of which two are kept and the third is released.
        std::int64_t handles[3];
        for (std::int64_t& handle : handles) {
            handle = expectOpenForRead(path);
            EXPECT_EQ(readText(handle, 100), "contents");
        }
        for (std::int64_t handle : handles) kernelClose(handle);
        EXPECT_EQ(kernelTestSpareBuffers(), before + 2);
    });
}

// An armed failure strikes a buffer a spare would have given, and the spare
// stays for the next handle.
TEST_F(KernelMemory, AnOwnAllocationFailureStrikesBeforeTheSpares)
{
    TempDir dir;
    const std::string content = randomBytes(3000, 8);
    const std::string path = dir.write("own.bin", content);
    onNewThread([&](std::uint64_t before) {
        // This handle only serves to leave one spare for the thread.
        std::int64_t first = expectOpenForRead(path);
        EXPECT_TRUE(readText(first, 10) == content.substr(0, 10));
        kernelClose(first);

        std::int64_t second = expectOpenForRead(path);
        // Armed after the open, whose own allocations would otherwise meet the failure first.
        kernelTestFailOwnAlloc(1);
        EXPECT_TRUE(readText(second, 100) == content.substr(0, 100));
        EXPECT_EQ(kernelTestFaultsInjected(), 1u);
        EXPECT_EQ(kernelTestSpareBuffers(), before + 1);
        // The read without a buffer left the position at 100, so 2900 of the 5000 bytes asked for
        // come back.
        EXPECT_TRUE(readText(second, 5000) == content.substr(100));
        kernelClose(second);
        EXPECT_EQ(kernelTestSpareBuffers(), before + 1);
    });
}

} // namespace
