// SPDX-License-Identifier: MIT
// The imaging kernel's files: saved files, reads through the read-ahead,
// coherence between handles, seeks, opens and handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>
#include <random>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/KernelHelpers.h"

using namespace testsupport;
using namespace kerneltests;

namespace {

using KernelFiles = KernelTest;

// ------------------------------------------------------- saved files ----

struct OverwriteCase {
    // Length of the old content, all 'z', so that any byte left over from it is easy to tell from
    // the new text.
    std::size_t existing;
    // Written one after another through the same handle, without a seek between them.
    std::vector<std::string> writes;
    std::string expected;
};

void PrintTo(const OverwriteCase& c, std::ostream* os)
{
    *os << c.existing << " bytes, " << c.writes.size() << " writes";
}

class SavedFile : public KernelTest, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(SavedFile, HoldsExactlyTheTextWrittenFromOffsetZero)
{
    TempDir dir;
    std::string path = dir.write("old.xbm", std::string(GetParam().existing, 'z'));
    std::int64_t handle = openForSave(path);
    ASSERT_NE(handle, -1);
    for (const std::string& text : GetParam().writes)
        ASSERT_EQ(writeText(handle, text), static_cast<std::int32_t>(text.size()));
    // The close has to come before the check: a saving handle cuts its file there, behind the
    // furthest byte it wrote.
    kernelClose(handle);
    EXPECT_EQ(readFile(path), GetParam().expected);
}

// With 5000 old bytes and "abc" written, 4997 must disappear. The case of 3 old bytes grows the
// file instead, and the last one starts from a file longer than a 256 KiB read-ahead.
INSTANTIATE_TEST_SUITE_P(Kernel, SavedFile,
                         ::testing::Values(OverwriteCase{0, {"abc"}, "abc"}, OverwriteCase{5000, {"abc"}, "abc"},
                                           OverwriteCase{5000, {"ab", "cd", "ef"}, "abcdef"},
                                           OverwriteCase{3, {"abcdef"}, "abcdef"},
                                           OverwriteCase{300000, {std::string(1000, 'y')}, std::string(1000, 'y')}));

TEST_F(KernelFiles, HandleThatWritesNothingLeavesTheFileAlone)
{
    TempDir dir;
    std::string path = dir.write("keep.txt", "unchanged text");
    // Two of the three handles may write but do not. Their furthest written offset is 0, and a cut
    // to it at the close would empty the file.
    for (std::int32_t flags : {std::int32_t{KernelOpenReadOnly}, std::int32_t{KernelOpenReadWrite}, std::int32_t{KernelOpenReadWrite | KernelOpenCreate}}) {
        std::int64_t handle = openFile(path, flags, KernelPermissionWrite);
        ASSERT_NE(handle, -1);
        EXPECT_EQ(readText(handle, 9), "unchanged");
        kernelClose(handle);
        EXPECT_EQ(readFile(path), "unchanged text");
    }
}

TEST_F(KernelFiles, RewritingTheStartKeepsWhatWasWrittenBeyond)
{
    TempDir dir;
    std::string path = dir.write("re.txt", std::string(100, 'z'));
    std::int64_t handle = openForSave(path);
    ASSERT_NE(handle, -1);
    ASSERT_EQ(writeText(handle, "hello world"), 11);
    // Going back must not lower the mark for the cut at the close. It stays at 11; a cut at the
    // final position would lose part of the text.
    ASSERT_EQ(kernelSeek(handle, 0, KernelSeekSet), 0);
    ASSERT_EQ(writeText(handle, "HE"), 2);
    EXPECT_EQ(positionOf(handle), 2);
    // Joins the two writes in one read: the handle stands at 2, behind "HE", and meets the rest of
    // the first text.
    EXPECT_EQ(readText(handle, 5), "llo w");
    kernelClose(handle);
    EXPECT_EQ(readFile(path), "HEllo world");
}

TEST_F(KernelFiles, AppendingHandleKeepsTheFileAndAddsAtItsEnd)
{
    TempDir dir;
    std::string path = dir.write("log.txt", "first line\n");
    // No seek is needed, as an appending handle writes at the end wherever it stands. Nor is its
    // file cut at the close: the 11 old bytes stay in front.
    std::int64_t handle = openFile(path, KernelOpenReadWrite | KernelOpenAppend, KernelPermissionWrite);
    ASSERT_NE(handle, -1);
    ASSERT_EQ(writeText(handle, "ab"), 2);
    ASSERT_EQ(writeText(handle, "cd"), 2);
    kernelClose(handle);
    EXPECT_EQ(readFile(path), "first line\nabcd");
}

// ------------------------------------------------------------- reads ----

TEST_F(KernelFiles, ReadsReturnTheFilesBytesAtThePositionAcrossTheReadAhead)
{
    TempDir dir;
    // Three whole buffers of 256 KiB and a partial one, 798777 bytes in all, so reads cross
    // boundaries and also meet an end in the middle of a buffer.
    const std::size_t size = 3 * 256 * 1024 + 12345;
    const std::string content = randomBytes(size, 7);
    std::string path = dir.write("big.bin", content);
    std::int64_t handle = expectOpenForRead(path);
    ASSERT_NE(handle, -1);

    // The seed is fixed and the standard defines the generator's output, so a failing step number
    // can be reproduced.
    std::mt19937 random(11);
    auto below = [&random](std::uint64_t bound) { return static_cast<std::int64_t>(random() % bound); };
    std::int64_t position = 0;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        std::int64_t choice = below(10);
        if (choice < 3) {
            // A seek from the start, often near a 256 KiB boundary.
            std::int64_t target = choice == 0 ? below(4) * 262144 - below(300) : below(size + 100);
            // A multiple of 0 gives targets down to -299. They are raised to 0, because this
            // branch expects its seek to succeed.
            target = std::max<std::int64_t>(target, 0);
            ASSERT_EQ(kernelSeek(handle, target, KernelSeekSet), target);
            position = target;
        } else if (choice < 5) {
            std::int64_t delta = below(20000) - 10000;
            std::int64_t target = position + delta;
            std::int64_t got = kernelSeek(handle, delta, KernelSeekCurrent);
            // A refused seek must not move the handle, so position is left alone; the check at the
            // end of the step would show a difference.
            if (target < 0) {
                ASSERT_LT(got, 0);
            } else {
                ASSERT_EQ(got, target);
                position = target;
            }
        }
        // About one read in fifty asks for 300000 bytes, more than one buffer holds, and so cannot
        // be served from a single refill.
        std::uint32_t count = below(50) == 0 ? 300000u : 1u + static_cast<std::uint32_t>(below(4000));
        std::string got = readText(handle, count);
        std::size_t at = static_cast<std::size_t>(position);
        // substr throws when it starts past the end, hence the test first. It also shortens a
        // count that runs over the end, just as the read must.
        std::string expected = at < size ? content.substr(at, count) : std::string();
        ASSERT_EQ(got.size(), expected.size()) << "at " << at << " count " << count;
        // Compared as a bool so that a failure does not print hundreds of thousands of random
        // bytes.
        ASSERT_TRUE(got == expected) << "at " << at << " count " << count;
        position += static_cast<std::int64_t>(got.size());
        ASSERT_EQ(positionOf(handle), position);
    }
    kernelClose(handle);
}

TEST_F(KernelFiles, ReadsAtAndPastTheEndGiveZero)
{
    TempDir dir;
    std::string path = dir.write("short.txt", "0123456789");
    std::int64_t handle = expectOpenForRead(path);
    ASSERT_EQ(readText(handle, 4), "0123");
    // Six of the 100 bytes asked for are left. A short count is a normal result here, and only the
    // read after it gives 0.
    ASSERT_EQ(readText(handle, 100), "456789");
    EXPECT_EQ(readText(handle, 100), "");
    EXPECT_EQ(positionOf(handle), 10);
    // A position past the end is allowed. The read there gives nothing and leaves the handle at 50
    // instead of pulling it back to 10.
    ASSERT_EQ(kernelSeek(handle, 50, KernelSeekSet), 50);
    EXPECT_EQ(readText(handle, 1), "");
    EXPECT_EQ(positionOf(handle), 50);
    kernelClose(handle);
}

TEST_F(KernelFiles, WritesAreSeenByLaterReadsOfTheSameHandle)
{
    TempDir dir;
    const std::string content = randomBytes(300000, 3);
    std::string path = dir.write("rw.bin", content);
    std::int64_t handle = openFile(path, KernelOpenReadWrite, KernelPermissionWrite);
    ASSERT_NE(handle, -1);
    ASSERT_EQ(readText(handle, 100), content.substr(0, 100));  // fills the read-ahead
    ASSERT_EQ(kernelSeek(handle, 50, KernelSeekSet), 50);
    // These bytes lie inside what the first read brought into the read-ahead, so the handle must
    // not answer from its old copy.
    ASSERT_EQ(writeText(handle, "XYZ"), 3);
    ASSERT_EQ(kernelSeek(handle, 48, KernelSeekSet), 48);
    // Two old bytes on either side of "XYZ" show that the write replaced exactly offsets 50 to 52.
    EXPECT_EQ(readText(handle, 7), content.substr(48, 2) + "XYZ" + content.substr(53, 2));
    kernelClose(handle);
}

TEST_F(KernelFiles, MixedWritesSeeksAndReadsMatchAModelOfTheFile)
{
    TempDir dir;
    const std::string original = randomBytes(400000, 5);
    std::string path = dir.write("mixed.bin", original);
    std::int64_t handle = openFile(path, KernelOpenReadWrite, KernelPermissionWrite);
    ASSERT_NE(handle, -1);

    std::mt19937 random(17);
    auto below = [&random](std::uint64_t bound) { return static_cast<std::size_t>(random() % bound); };
    // The model is the file as the handle must see it. The highest offset written is kept apart
    // from it, since that alone decides the length after the close.
    std::string model = original;
    std::size_t position = 0;
    std::size_t furthest = 0;
    for (int step = 0; step < 2000; ++step) {
        SCOPED_TRACE(step);
        const std::size_t choice = below(10);
        if (choice < 4) {
            // One write in forty is 300000 bytes, longer than a 256 KiB buffer. Of the others one
            // in eight is exactly 1024 bytes, and the rest have 1 to 3000.
            const std::size_t length = below(40) == 0 ? 300000 : below(8) == 0 ? 1024 : 1 + below(3000);
            const std::string data = randomBytes(length, static_cast<std::uint32_t>(step));
            ASSERT_EQ(writeText(handle, data), static_cast<std::int32_t>(length));
            // A write past the end leaves a gap that must read as zero bytes, so the model is
            // filled up with zeros before the data goes in.
            if (position + length > model.size()) model.resize(position + length, '\0');
            model.replace(position, length, data);
            position += length;
            furthest = std::max(furthest, position);
        } else if (choice < 6) {
            // Targets reach up to 4999 bytes past the end, which is how the gaps come about when a
            // write follows.
            const std::size_t target = below(model.size() + 5000);
            ASSERT_EQ(kernelSeek(handle, static_cast<std::int64_t>(target), KernelSeekSet),
                      static_cast<std::int64_t>(target));
            position = target;
        } else if (choice < 7) {
            const std::int64_t delta = static_cast<std::int64_t>(below(20000)) - 10000;
            const std::int64_t target = static_cast<std::int64_t>(position) + delta;
            const std::int64_t got = kernelSeek(handle, delta, KernelSeekCurrent);
            if (target < 0) {
                ASSERT_LT(got, 0);
            } else {
                ASSERT_EQ(got, target);
                position = static_cast<std::size_t>(target);
            }
        } else {
            const std::uint32_t count = 1 + static_cast<std::uint32_t>(below(5000));
            const std::string got = readText(handle, count);
            const std::string expected = position < model.size() ? model.substr(position, count) : std::string();
            ASSERT_EQ(got.size(), expected.size()) << "at " << position;
            ASSERT_TRUE(got == expected) << "at " << position;
            position += got.size();
        }
        // Checked after each step, whatever its kind, so that a wrong position is caught where it
        // arises and not some reads later.
        ASSERT_EQ(positionOf(handle), static_cast<std::int64_t>(position));
    }
    kernelClose(handle);
    // With no write at all the file would not be cut, and the comparison below would expect an
    // empty one.
    ASSERT_GT(furthest, 0u);
    const std::string text = readFile(path);
    // The file ends at the furthest byte written, even if the original went on behind it.
    ASSERT_EQ(text.size(), furthest);
    EXPECT_TRUE(text == model.substr(0, furthest));
}

TEST_F(KernelFiles, AnotherHandleReadsWhatAnOpenHandleWrote)
{
    TempDir dir;
    std::string path = dir.write("shared.txt", "0123456789");
    std::int64_t writer = openFile(path, KernelOpenReadWrite, KernelPermissionWrite);
    ASSERT_NE(writer, -1);
    ASSERT_EQ(kernelSeek(writer, 2, KernelSeekSet), 2);
    ASSERT_EQ(writeText(writer, "ab"), 2);
    ASSERT_EQ(writeText(writer, "cd"), 2);
    // Opened while the writer still has its handle and its bytes may not have reached the OS; the
    // reader must see them all the same.
    std::int64_t reader = expectOpenForRead(path);
    // Exactly the file's length: the read-ahead still holds all of it.
    EXPECT_EQ(readText(reader, 10), "01abcd6789");
    ASSERT_EQ(writeText(writer, "e"), 1);
    // Offset 6 was a '6' when the reader filled its read-ahead, so this read shows whether the
    // later write reached it.
    ASSERT_EQ(kernelSeek(reader, 6, KernelSeekSet), 6);
    EXPECT_EQ(readText(reader, 20), "e789");
    kernelClose(reader);
    kernelClose(writer);
    // The writer's furthest byte is at offset 6, so its close cuts the file to seven bytes. The
    // reader wrote nothing and cuts nothing.
    EXPECT_EQ(readFile(path), "01abcde");
}

// ------------------------------------------------------------- seeks ----

struct SeekCase {
    std::int64_t offset;
    // Also takes values that name no origin, such as 3, -1 and 99, which must fail.
    std::int32_t origin;
    std::int64_t result;  // negative: fails, the handle stays at 10
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.offset << " from " << c.origin; }

class Seek : public KernelTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(Seek, MovesFromTheOriginOrFailsWithoutMoving)
{
    TempDir dir;
    std::string path = dir.write("seek.txt", std::string(100, 's'));
    std::int64_t handle = expectOpenForRead(path);
    // A start away from 0 tells the origins apart: an offset of 0 gives 0, 10 or 100 depending on
    // the origin.
    ASSERT_EQ(kernelSeek(handle, 10, KernelSeekSet), 10);
    std::int64_t got = kernelSeek(handle, GetParam().offset, GetParam().origin);
    if (GetParam().result < 0) {
        EXPECT_LT(got, 0);
        EXPECT_EQ(positionOf(handle), 10);
    } else {
        EXPECT_EQ(got, GetParam().result);
        EXPECT_EQ(positionOf(handle), GetParam().result);
    }
    kernelClose(handle);
}

// From 10, an offset of -10 just reaches 0 and -11 fails. INT64_MAX from 10 would overflow and
// must fail instead of wrapping. Going to 500 in a file of 100 bytes is allowed, and the target
// above 2^33 does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Kernel, Seek,
    ::testing::Values(SeekCase{0, KernelSeekCurrent, 10}, SeekCase{0, KernelSeekSet, 0},
                      SeekCase{25, KernelSeekSet, 25}, SeekCase{5, KernelSeekCurrent, 15},
                      SeekCase{-10, KernelSeekCurrent, 0}, SeekCase{-11, KernelSeekCurrent, -1},
                      SeekCase{-1, KernelSeekSet, -1}, SeekCase{INT64_MIN, KernelSeekSet, -1},
                      SeekCase{INT64_MAX, KernelSeekCurrent, -1}, SeekCase{500, KernelSeekSet, 500},
                      SeekCase{(std::int64_t{1} << 33) + 3, KernelSeekSet, (std::int64_t{1} << 33) + 3},
                      SeekCase{0, KernelSeekEnd, 100}, SeekCase{-30, KernelSeekEnd, 70}, SeekCase{-101, KernelSeekEnd, -1},
                      SeekCase{0, 3, -1}, SeekCase{0, -1, -1}, SeekCase{0, 99, -1}));

TEST_F(KernelFiles, UnknownHandlesFail)
{
    char buffer[4];
    const std::int64_t base = std::int64_t{0x5A} << 32;  // the first slot's handle
    // The values lie just below the first handle, 4096 above it and at both ends of the range. The
    // difference between INT64_MIN and base does not fit in 64 bits, so a lookup that subtracts
    // must cope with that.
    for (std::int64_t handle : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{3}, std::int64_t{0x7FFFFFFFFFFFFFFF},
                                INT64_MIN, INT64_MIN + 1, base - 1, base + 4096, base - INT64_MAX, -base}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(kernelRead(handle, buffer, 4), -1);
        EXPECT_LT(kernelSeek(handle, 0, KernelSeekCurrent), 0);
        // Accepts 0 as well as -1: what matters is that no bytes are reported as written.
        EXPECT_LE(kernelWrite(handle, "abcd", 4), 0);
        kernelClose(handle);  // ignored
    }
}

// -------------------------------------------------------------- opens ----

TEST_F(KernelFiles, OpenFlagsMapToTheSystem)
{
    TempDir dir;
    std::string existing = dir.write("exists.txt", "abc");
    std::string missing = dir.file("missing.txt");

    // Read-only: reads, but cannot write.
    std::int64_t handle = openFile(existing, KernelOpenReadOnly, KernelPermissionRead);
    ASSERT_NE(handle, -1);
    EXPECT_LE(writeText(handle, "XY"), 0);
    // The refused write must not move the position either, or the read below would miss the start
    // of "abc".
    EXPECT_EQ(positionOf(handle), 0);
    EXPECT_EQ(readText(handle, 10), "abc");
    kernelClose(handle);
    EXPECT_EQ(readFile(existing), "abc");

    // A missing file is not created without 0x100.
    for (std::int32_t flags : {KernelOpenReadOnly, KernelOpenReadWrite}) {
        EXPECT_EQ(openFile(missing, flags, KernelPermissionWrite), -1);
        // A failed open must leave nothing behind, so the folder is checked and not just the
        // return value.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(missing)));
    }

    // 0x100 creates it.
    handle = openForSave(missing);
    ASSERT_NE(handle, -1);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(missing)));
    EXPECT_EQ(writeText(handle, "new"), 3);
    kernelClose(handle);
    EXPECT_EQ(readFile(missing), "new");
#if !defined(_WIN32)
    auto perms = std::filesystem::status(missing).permissions();
    // The owner needs both bits, to read the saved file again and to save over it.
    EXPECT_NE(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    EXPECT_NE(perms & std::filesystem::perms::owner_read, std::filesystem::perms::none);
#endif

    // Neither a folder nor a file in a missing folder opens.
    EXPECT_EQ(openFile(dir.path(), KernelOpenReadOnly, KernelPermissionRead), -1);
    EXPECT_EQ(openForSave(dir.path()), -1);
    EXPECT_EQ(openForSave(dir.file("no/such/folder.txt")), -1);
    // An empty name and a null pointer are both refused with -1.
    const char16_t empty[] = {0};
    EXPECT_EQ(kernelOpen(empty, KernelOpenReadOnly, KernelPermissionRead), -1);
    EXPECT_EQ(kernelOpen(nullptr, KernelOpenReadOnly, KernelPermissionRead), -1);
}

TEST_F(KernelFiles, NonAsciiNamesReachTheSystem)
{
    TempDir dir;
    const std::string element = "caf\xC3\xA9 \xD0\x96 \xF0\x9F\x98\x80.xbm";  // U+00E9, U+0416, U+1F600
    const std::u16string wideElement = u"caf\u00e9 \u0416 \U0001F600.xbm";
    const std::u16string wideName = utf8ToUtf16(dir.path() + "/" + element);
    // Makes sure that the two spellings of the name agree before the kernel is tested with them.
    // The last character is a surrogate pair in UTF-16 and four bytes in UTF-8.
    ASSERT_EQ(wideName.substr(wideName.size() - wideElement.size()), wideElement);

    std::int64_t handle = kernelOpen(wideName.c_str(), KernelOpenReadWrite | KernelOpenCreate, KernelPermissionWrite);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(writeText(handle, "named"), 5);
    kernelClose(handle);

    // Built from the UTF-16 spelling by the standard library, so the check does not depend on the
    // helper that made the kernel's name.
    std::filesystem::path expected = std::filesystem::u8path(dir.path()) / std::filesystem::path(wideElement);
    EXPECT_TRUE(std::filesystem::exists(expected));
#if !defined(_WIN32)
    EXPECT_EQ(readFile(dir.path() + "/" + element), "named");  // the name on disk is UTF-8
#endif
    handle = kernelOpen(wideName.c_str(), KernelOpenReadOnly, KernelPermissionRead);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(readText(handle, 10), "named");
    kernelClose(handle);
}

#if !defined(_WIN32)
// On Windows the name goes to the system as it is; elsewhere it must be
// valid UTF-16 to be converted.
TEST_F(KernelFiles, InvalidUtf16NamesFail)
{
    TempDir dir;
    // The part in front is valid, so a failure can only come from the tail added to it.
    const std::u16string base = utf8ToUtf16(dir.path() + "/x");
    const std::u16string tails[] = {
        std::u16string(1, char16_t{0xD800}),                           // high surrogate at the end
        std::u16string(1, char16_t{0xDC00}) + u"a",                    // lone low surrogate
        std::u16string(1, char16_t{0xDBFF}) + u"b",                    // high surrogate, no low one
        std::u16string(1, char16_t{0xD83D}) + std::u16string(1, char16_t{0xD83D}),  // two high ones
    };
    for (const std::u16string& tail : tails) {
        std::u16string name = base + tail;
        EXPECT_EQ(kernelOpen(name.c_str(), KernelOpenReadWrite | KernelOpenCreate, KernelPermissionWrite), -1);
    }
    // All the opens asked for the file to be created; an empty folder shows that no name was
    // shortened or replaced and then used.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
#endif

TEST_F(KernelFiles, HandlesAreDistinct64BitValues)
{
    TempDir dir;
    std::string path = dir.write("h.txt", "h");
    std::vector<std::int64_t> handles;
    for (int i = 0; i < 5; ++i) {
        handles.push_back(expectOpenForRead(path));
        // Each handle needs more than 32 bits, so a caller that keeps it in a 32-bit integer loses
        // part of it.
        EXPECT_GT(handles.back(), std::int64_t{0xFFFFFFFF});
    }
    // Counted against the fixture's starting number, so handles that were open before the test do
    // not matter.
    EXPECT_EQ(kernelTestOpenHandles(), baseHandles_ + 5);
    std::vector<std::int64_t> sorted = handles;
    std::sort(sorted.begin(), sorted.end());
    // std::unique only finds equal neighbours, hence the sorted copy. It returns the end when
    // there are no duplicates.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (std::int64_t h : handles) kernelClose(h);
    EXPECT_EQ(kernelTestOpenHandles(), baseHandles_);
}


// ------------------------------------------------------- coherence ----

TEST_F(KernelFiles, AHandleReadsWhatAnotherHandleSavedOverItsReadAhead)
{
    TempDir dir;
    std::string path = dir.write("over.xbm", "#define a_width 16\n#define a_height 2\n");
    std::int64_t reader = expectOpenForRead(path);
    ASSERT_EQ(readText(reader, 8), "#define ");  // the read-ahead holds the whole file
    // Longer than the old text, so the reader must notice the new length as well as the new bytes.
    const std::string saved = "#define b_width 40\n#define b_height 7\nstatic unsigned char b_bits[] = {\n";
    std::int64_t writer = openForSave(path);
    ASSERT_EQ(writeText(writer, saved), static_cast<std::int32_t>(saved.size()));
    kernelClose(writer);
    // The same handle as before the save: it is not opened again, so what it read earlier must
    // have lost its validity.
    ASSERT_EQ(kernelSeek(reader, 0, KernelSeekSet), 0);
    EXPECT_EQ(readText(reader, 200), saved);
    // And a cut: the text a shorter save leaves.
    writer = openForSave(path);
    ASSERT_EQ(writeText(writer, "#def"), 4);
    kernelClose(writer);
    // Starts inside the four bytes that are left. An old copy would go on with the longer text
    // instead of stopping behind "ef".
    ASSERT_EQ(kernelSeek(reader, 2, KernelSeekSet), 2);
    EXPECT_EQ(readText(reader, 200), "ef");
    kernelClose(reader);
}

#if !defined(_WIN32)
TEST_F(KernelFiles, HandlesOfOneFileUnderTwoNamesSeeEachOthersWrites)
{
    TempDir dir;
    std::string path = dir.write("one.txt", "0123456789");
    std::string link = dir.file("two.txt");
    // A hard link gives one file two names, so handles must be matched by the file itself and not
    // by the path they were opened with.
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    std::int64_t reader = expectOpenForRead(link);
    ASSERT_EQ(readText(reader, 3), "012");
    std::int64_t writer = openFile(path, KernelOpenReadWrite, KernelPermissionWrite);
    ASSERT_EQ(kernelSeek(writer, 3, KernelSeekSet), 3);
    ASSERT_EQ(writeText(writer, "abc"), 3);  // collected, not yet at the OS
    // Offsets 3 to 5 come from the other handle's write, 6 and 7 from the file as it was.
    EXPECT_EQ(readText(reader, 5), "abc67");
    kernelClose(writer);
    kernelClose(reader);
}

// ----------------------------------------------------- regular files ----

TEST_F(KernelFiles, OnlyRegularFilesOpenAndNothingBlocks)
{
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO without a writer would block an ordinary open for reading.
    for (std::int32_t flags : {std::int32_t{KernelOpenReadOnly}, std::int32_t{KernelOpenReadWrite},
                               std::int32_t{KernelOpenReadWrite | KernelOpenCreate}, std::int32_t{KernelOpenWriteOnly}}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(openFile(fifo, flags, KernelPermissionWrite), -1);
        // A character device opens without blocking, but it is not a regular file and must be
        // refused just the same.
        EXPECT_EQ(openFile("/dev/null", flags, KernelPermissionWrite), -1);
    }
    EXPECT_EQ(openFile(dir.path(), KernelOpenReadOnly, KernelPermissionRead), -1);
    // A regular file's handle blocks again: a read gives all the bytes asked for.
    const std::string content = randomBytes(100000, 9);
    std::int64_t handle = expectOpenForRead(dir.write("plain.bin", content));
    EXPECT_TRUE(readText(handle, 100000) == content);
    kernelClose(handle);
}
#endif

// ------------------------------------------- scripted edges of a handle ----

// One call on a handle and what it must give.
struct Step {
    // Seek counts from the start of the file, SeekEnd from its end; the test below turns them into
    // the matching origin.
    enum Kind { Read, Write, Seek, SeekEnd } kind;
    std::int64_t value;    // Read: the count; Seek, SeekEnd: the offset
    std::string text;      // Write: the bytes; Read: the bytes expected
    // Not looked at for Read, whose steps carry 0 here; the text alone decides.
    std::int64_t result;   // Write: the count; Seek, SeekEnd: the position (negative: fails)
};

struct ScriptCase {
    const char* name;
    std::string existing;
    // The steps share one handle, so the position left by one is where the next starts.
    std::vector<Step> steps;
    std::string after;  // the file once the handle is closed
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class HandleScript : public KernelTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(HandleScript, GivesWhatTheFileHolds)
{
    const ScriptCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("script.bin", c.existing);
    std::int64_t handle = openForSave(path);
    ASSERT_NE(handle, -1);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& step = c.steps[i];
        switch (step.kind) {
        case Step::Read: EXPECT_EQ(readText(handle, static_cast<std::uint32_t>(step.value)), step.text); break;
        case Step::Write: EXPECT_EQ(writeText(handle, step.text), step.result); break;
        case Step::Seek: {
            const std::int64_t got = kernelSeek(handle, step.value, KernelSeekSet);
            // Any negative value counts as a failure; the exact number in the table has no
            // meaning.
            if (step.result < 0) {
                EXPECT_LT(got, 0);
            } else {
                EXPECT_EQ(got, step.result);
            }
            break;
        }
        case Step::SeekEnd: {
            const std::int64_t got = kernelSeek(handle, step.value, KernelSeekEnd);
            if (step.result < 0) {
                EXPECT_LT(got, 0);
            } else {
                EXPECT_EQ(got, step.result);
            }
            break;
        }
        }
    }
    kernelClose(handle);
    EXPECT_EQ(readFile(path), c.after);
}

// Long enough that a write at offset 1100000 ends at 1170000, past the end of the first
// reservation at 70000 + 1048576 = 1118576.
const std::string kFar(70000, 'f');

// The second case writes at 3000000, goes back to overwrite offsets 2 and 3, and still ends with
// 3000003 bytes, the gap filled with zeros. In the fourth, "x" goes to offset 3 of an empty file,
// so the end is then at 4. The last asks for the end right after writes, which must count in the
// size even before they reach the OS.
INSTANTIATE_TEST_SUITE_P(
    Kernel, HandleScript,
    ::testing::Values(
        ScriptCase{"OverwriteTheStartOfTheReadAheadAndReadItBack",
                   "0123456789",
                   {{Step::Read, 4, "0123", 0}, {Step::Seek, 0, "", 0}, {Step::Write, 0, "ab", 2},
                    {Step::Seek, 0, "", 0}, {Step::Read, 6, "ab2345", 0}, {Step::Read, 10, "6789", 0}},
                   "ab"},  // a saving handle cuts its file behind the furthest byte it wrote
        ScriptCase{"WriteBelowTheLatestReservationAfterASeekBack",
                   "",
                   {{Step::Write, 0, "head", 4}, {Step::Seek, 3000000, "", 3000000}, {Step::Write, 0, "far", 3},
                    {Step::Seek, 2, "", 2}, {Step::Write, 0, "AD", 2}, {Step::Seek, 0, "", 0},
                    {Step::Read, 4, "heAD", 0}},
                   "heAD" + std::string(3000000 - 4, '\0') + "far"},
        ScriptCase{"WritesPastTheReservationAhead",
                   "",
                   {{Step::Write, 0, kFar, 70000}, {Step::Seek, 1100000, "", 1100000}, {Step::Write, 0, kFar, 70000},
                    {Step::Seek, 1169990, "", 1169990}, {Step::Read, 20, std::string(10, 'f'), 0}},
                   kFar + std::string(1100000 - 70000, '\0') + kFar},
        ScriptCase{"SeekFromTheEndOfAnEmptyFile",
                   "",
                   {{Step::SeekEnd, 0, "", 0}, {Step::SeekEnd, -1, "", -1}, {Step::Read, 5, "", 0},
                    {Step::SeekEnd, 3, "", 3}, {Step::Write, 0, "x", 1}, {Step::SeekEnd, 0, "", 4}},
                   std::string(3, '\0') + "x"},
        ScriptCase{"SeekFromTheEndSeesCollectedBytes",
                   "",
                   {{Step::Write, 0, "abc", 3}, {Step::SeekEnd, 0, "", 3}, {Step::Write, 0, "de", 2},
                    {Step::SeekEnd, -5, "", 0}, {Step::Read, 9, "abcde", 0}},
                   "abcde"}),
    [](const ::testing::TestParamInfo<ScriptCase>& param) { return std::string(param.param.name); });

#if defined(__linux__)
// Whether the file system of `path` reserves room without changing sizes.
bool systemReserves(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    // FALLOC_FL_KEEP_SIZE reserves blocks without changing the file's size. If the open fails,
    // fallocate is not called and the answer is false.
    const bool reserves = fd >= 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
    if (fd >= 0) ::close(fd);
    return reserves;
}
#endif

TEST_F(KernelFiles, ReservationReachesAStepAheadOfTheWrites)
{
    TempDir dir;
    std::int64_t handle = openForSave(dir.file("reserve.bin"));
    std::uint64_t start = 0, end = 0;
    EXPECT_EQ(kernelTestReservation(handle, &start, &end), 0) << "nothing written, nothing reserved";
    ASSERT_EQ(writeText(handle, std::string(1000, 'r')), 1000);
    // No reservation after a write is accepted only where the system cannot make one. On Linux a
    // probe file in the same folder decides that; elsewhere the test is skipped.
    if (kernelTestReservation(handle, &start, &end) == 0) {
        kernelClose(handle);
#if defined(__linux__)
        ASSERT_FALSE(systemReserves(dir.file("probe.bin"))) << "the file system reserves room: the kernel must collect";
#endif
        GTEST_SKIP() << "no reservations on this system: every write goes to the OS at once";
    }
    EXPECT_EQ(start, 0u);
    // One MiB beyond the end of the first write: 1000 + 1048576 = 1049576. The end is exclusive.
    EXPECT_EQ(end, 1000u + 1024u * 1024u);
    // Writes inside it, up to its last byte, keep it.
    ASSERT_EQ(writeText(handle, std::string(1000, 's')), 1000);
    // The ten bytes written here fill the reservation up to its last byte without crossing it, so
    // start and end must not change.
    ASSERT_EQ(kernelSeek(handle, static_cast<std::int64_t>(end) - 10, KernelSeekSet), static_cast<std::int64_t>(end) - 10);
    ASSERT_EQ(writeText(handle, std::string(10, 'e')), 10);
    ASSERT_EQ(kernelTestReservation(handle, &start, &end), 1);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 1000u + 1024u * 1024u);
    // A write beyond the reservation makes a new one from where it starts,
    // each reaching twice as far as the one before, up to 32 MiB.
    const std::uint64_t mib = 1024u * 1024u;
    // Well past 1049576, so the first write of the loop already lies outside the old reservation.
    std::uint64_t at = 5000000;
    // The first reservation reached 1 MiB ahead, so this goes on with 2. The second 32 shows that
    // the doubling stops there.
    for (const std::uint64_t ahead : {2 * mib, 4 * mib, 8 * mib, 16 * mib, 32 * mib, 32 * mib}) {
        ASSERT_EQ(kernelSeek(handle, static_cast<std::int64_t>(at), KernelSeekSet), static_cast<std::int64_t>(at));
        ASSERT_EQ(writeText(handle, "x"), 1);
        ASSERT_EQ(kernelTestReservation(handle, &start, &end), 1);
        EXPECT_EQ(start, at);
        // The one byte written comes first, then the room ahead: for 5000000 the end is 5000001 +
        // 2097152 = 7097153.
        EXPECT_EQ(end, at + 1 + ahead);
        // One byte past the exclusive end, so the next write cannot fall into the current
        // reservation.
        at = end + 1;
    }
    kernelClose(handle);
}

// The module's way of reading: a position query, a read of 255 bytes, a
// seek back to the end of the line found in them.
TEST_F(KernelFiles, ALineReaderCostsOneRefillPerBuffer)
{
    TempDir dir;
    std::string text;
    // Lines have 40 to 189 letters and a newline, at most 190 bytes. A window of 255 that starts
    // at a line therefore holds its end, which the ASSERT_NE below relies on.
    for (int line = 0; text.size() < 3 * 262144 + 50000; ++line)
        text += std::string(static_cast<std::size_t>(40 + line % 150), static_cast<char>('a' + line % 26)) + "\n";
    std::int64_t handle = expectOpenForRead(dir.write("lines.txt", text));
    // Sets the OS call counters to 0, so that the limit at the end covers this loop alone.
    kernelTestReset();
    std::string seen;
    for (;;) {
        const std::int64_t at = positionOf(handle);
        const std::string window = readText(handle, 255);
        if (window.empty()) break;
        const std::size_t end = window.find('\n');
        ASSERT_NE(end, std::string::npos);
        seen += window.substr(0, end + 1);
        // Goes back over the part of the window behind the newline. These short seeks must not
        // throw away the read-ahead, or each line would cost an OS read.
        ASSERT_EQ(kernelSeek(handle, at + static_cast<std::int64_t>(end) + 1, KernelSeekSet),
                  at + static_cast<std::int64_t>(end) + 1);
    }
    EXPECT_TRUE(seen == text);
    // Rounded up: a little over 836432 bytes make four buffers, so at most five OS reads are
    // allowed for thousands of small ones.
    const std::uint64_t buffers = (text.size() + 262143) / 262144;
    EXPECT_LE(kernelTestOsCalls(KernelOsRead), buffers + 1) << "the end of the file costs one more";
    kernelClose(handle);
}

#if !defined(_WIN32)
// The process's file-size limit: bytes are collected only below it, the
// bytes up to it are written, and a write at it fails with -1 instead of
// ending the process with SIGXFSZ.
TEST_F(KernelFiles, WritesStopAtTheFileSizeLimitWithoutASignal)
{
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 100000) GTEST_SKIP() << "hard limit below the test's";
    TempDir dir;
    // Created before the limit is lowered, as its 150000 bytes would not fit under it.
    const std::string path = dir.write("limited.bin", std::string(150000, 'z'));
    struct rlimit limit = saved;
    // Only the soft limit is lowered; the hard one stays, so that the old value can be set again
    // below.
    limit.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::int64_t handle = openForSave(path);
    const std::string piece(1024, 'p');
    std::int64_t total = 0;
    std::int32_t last = 0;
    // Stops at the first write that is not taken whole, and total adds up whole pieces only. 97 of
    // them make 99328 bytes, and the 98th gets the 672 that remain. The bound of 120 ends the loop
    // if the limit has no effect.
    for (int i = 0; i < 120 && (last = writeText(handle, piece)) == 1024; ++i) total += last;
    std::uint64_t start = 0, end = 0;
    // Where room is reserved, the reservation must stop at the limit too, although its usual 1 MiB
    // would go far beyond.
    if (kernelTestReservation(handle, &start, &end) == 1) { EXPECT_LE(end, 100000u); }
    // At the limit and past it: -1 with EFBIG, nothing written.
    errno = 0;
    EXPECT_EQ(writeText(handle, piece), -1);
    EXPECT_EQ(errno, EFBIG);
    ASSERT_EQ(kernelSeek(handle, 150000, KernelSeekSet), 150000);
    errno = 0;
    // Larger than a 256 KiB buffer and starting past the limit, so a big write is refused the same
    // way as a small one.
    EXPECT_EQ(writeText(handle, std::string(300 * 1024, 'q')), -1);
    EXPECT_EQ(errno, EFBIG);
    kernelClose(handle);
    // The limit holds for the whole process, so it is put back before the remaining checks and the
    // tests that follow.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(kernelLateWriteFailures(), 0u) << "every failure was the write's own";
    EXPECT_EQ(total, 97 * 1024);
    EXPECT_EQ(last, 100000 - 97 * 1024);  // the bytes up to the limit
    EXPECT_EQ(writeText(-1, "x"), -1);
    // The close cuts away the old bytes from 100000 to 150000; the refused writes have not moved
    // the mark for the cut.
    EXPECT_EQ(readFile(path), std::string(100000, 'p'));
}
#endif


// A handle opened to write only: the OS refuses every read, which fails the
// read (a refill and a read straight to the caller alike) and moves nothing.
TEST_F(KernelFiles, ReadsTheOsRefusesFail)
{
    TempDir dir;
    // Longer than either read below, so neither could come back empty just because the file ended.
    const std::string path = dir.write("write-only.bin", randomBytes(400 * 1024, 3));
    std::int64_t handle = openFile(path, KernelOpenWriteOnly, 0);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(readText(handle, 100), "<failed>");
    // More than the 256 KiB of a read-ahead, which takes the direct way to the caller; the 100
    // bytes above go through a refill.
    EXPECT_EQ(readText(handle, 300 * 1024), "<failed>");
    EXPECT_EQ(kernelSeek(handle, 0, KernelSeekCurrent), 0);
    kernelClose(handle);
}

// Handles of two files never share what is written: a save over a longer
// file is cut to its own text while a handle of another file has written
// further, and neither sees the other's bytes.
TEST_F(KernelFiles, HandlesOfTwoFilesKeepTheirWritesApart)
{
    TempDir dir;
    const std::string first = dir.write("first.bin", std::string(5000, 'z'));
    const std::string second = dir.write("second.bin", "");
    std::int64_t a = openForSave(first);
    std::int64_t b = openForSave(second);
    // The other file gets the longer write first. If both handles shared one mark, the first file
    // would be cut to 3000 bytes instead of 4.
    ASSERT_EQ(writeText(b, std::string(3000, 'b')), 3000);
    ASSERT_EQ(writeText(a, "aaaa"), 4);
    // The handle stands at 3000, the end of its own file; the first file has 5000 bytes, and its
    // 'z' bytes must not turn up here.
    EXPECT_EQ(readText(b, 10), "");
    // Closed and checked while the other handle is still open with its own bytes written.
    kernelClose(a);
    EXPECT_EQ(readFile(first), "aaaa");
    kernelClose(b);
    EXPECT_EQ(readFile(second), std::string(3000, 'b'));
}

// A write of no bytes writes nothing and needs no buffer; bytes without a
// buffer fail; either way the collected bytes before stay.
TEST_F(KernelFiles, WritesOfNoBytesAndWithoutABuffer)
{
    TempDir dir;
    const std::string path = dir.write("edges.bin", "");
    std::int64_t handle = openForSave(path);
    ASSERT_EQ(writeText(handle, "abc"), 3);
    // With a count of 0 the null pointer is not an error; with a count of 5 below it is.
    EXPECT_EQ(kernelWrite(handle, nullptr, 0), 0);
    EXPECT_EQ(kernelWrite(handle, "x", 0), 0);
    EXPECT_EQ(kernelWrite(handle, nullptr, 5), -1);
    // The refused write has not moved the handle, so "de" follows directly behind "abc".
    EXPECT_EQ(kernelSeek(handle, 0, KernelSeekCurrent), 3);
    EXPECT_EQ(writeText(handle, "de"), 2);
    kernelClose(handle);
    // The failure was reported by the call itself and must not be counted a second time as a late
    // one.
    EXPECT_EQ(kernelLateWriteFailures(), 0u);
    EXPECT_EQ(readFile(path), "abcde");
}

} // namespace
