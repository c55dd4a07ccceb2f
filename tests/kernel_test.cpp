// The stand-in kernel: files, positions, names, memory bookkeeping and the
// test controls themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace testsupport;

namespace {

// The converted name sits in a local variable because kernelOpen takes a bare pointer, which must
// stay valid until the call returns.
std::int64_t openFile(const std::string& path, std::int32_t flags, std::int32_t permission)
{
    std::u16string name = wide(path);
    return kernelOpen(name.c_str(), flags, permission);
}

// Opens an existing file or creates a missing one. Opening alone does not discard old content; the
// tests below show that the old tail goes when a handle that has written is closed.
std::int64_t openForSave(const std::string& path)
{
    return openFile(path, KernelOpenReadWrite | KernelOpenCreate, KernelPermissionWrite);
}

// Returns the byte count reported by the kernel, so callers compare it with the text's length to
// tell a full write from a short or failed one.
std::int32_t writeText(std::int64_t handle, const std::string& text)
{
    return kernelWrite(handle, text.data(), static_cast<std::uint32_t>(text.size()));
}

// Shrinks the buffer to the bytes really delivered, so a short read gives a shorter string and end
// of file gives an empty one. A negative result becomes a marker text, which keeps a failure
// distinct from end of file.
std::string readText(std::int64_t handle, std::uint32_t count)
{
    std::string buffer(count, '\0');
    std::int32_t n = kernelRead(handle, &buffer[0], count);
    if (n < 0) return "<failed>";
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

// The standard fixes the sequence mt19937 produces for a seed, so the same seed gives the same
// bytes on every run and a failing step can be repeated.
std::string randomBytes(std::size_t length, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::string s(length, '\0');
    for (auto& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
}

using KernelFiles = KernelTest;

// ------------------------------------------------------- saved files ----

struct OverwriteCase {
    // Length of the old file, which is filled with 'z' so that leftovers are easy to recognise in
    // the result.
    std::size_t existing;
    // Written one after another through a single handle, without seeking in between.
    std::vector<std::string> writes;
    std::string expected;
};

// GoogleTest finds this overload through the parameter's namespace and uses it to describe a
// failing case instead of dumping the raw bytes of the struct.
void PrintTo(const OverwriteCase& c, std::ostream* os)
{
    *os << c.existing << " bytes, " << c.writes.size() << " writes";
}

class SavedFile : public KernelTest, public ::testing::WithParamInterface<OverwriteCase> {};

// Checks that closing a written handle cuts the file at the end of what was written. With 5000 old
// bytes and the writes "ab", "cd" and "ef", the file must end up as the 6 bytes "abcdef", with no
// 'z' left behind.
TEST_P(SavedFile, HoldsExactlyTheTextWrittenFromOffsetZero)
{
    TempDir dir;
    std::string path = dir.write("old.xbm", std::string(GetParam().existing, 'z'));
    std::int64_t handle = openForSave(path);
    ASSERT_NE(handle, -1);
    for (const std::string& text : GetParam().writes)
        ASSERT_EQ(writeText(handle, text), static_cast<std::int32_t>(text.size()));
    // The file is compared after the close because the old tail may still be there while the
    // handle is open.
    kernelClose(handle);
    EXPECT_EQ(readFile(path), GetParam().expected);
}

// The cases cover an empty old file, one longer than the new text, one shorter than it, and one of
// 300000 bytes, which is more than 256 KiB.
INSTANTIATE_TEST_SUITE_P(Kernel, SavedFile,
                         ::testing::Values(OverwriteCase{0, {"abc"}, "abc"}, OverwriteCase{5000, {"abc"}, "abc"},
                                           OverwriteCase{5000, {"ab", "cd", "ef"}, "abcdef"},
                                           OverwriteCase{3, {"abcdef"}, "abcdef"},
                                           OverwriteCase{300000, {std::string(1000, 'y')}, std::string(1000, 'y')}));

// The cut at close must depend on a write having happened, not on the position. Each handle here
// is closed at position 9 of a 14-byte file, and cutting there would lose " text". The create flag
// must make no difference to a file that already exists.
TEST_F(KernelFiles, HandleThatWritesNothingLeavesTheFileAlone)
{
    TempDir dir;
    std::string path = dir.write("keep.txt", "unchanged text");
    for (std::int32_t flags : {std::int32_t{KernelOpenReadOnly}, std::int32_t{KernelOpenReadWrite}, std::int32_t{KernelOpenReadWrite | KernelOpenCreate}}) {
        std::int64_t handle = openFile(path, flags, KernelPermissionWrite);
        ASSERT_NE(handle, -1);
        EXPECT_EQ(readText(handle, 9), "unchanged");
        kernelClose(handle);
        EXPECT_EQ(readFile(path), "unchanged text");
    }
}

// The cut at close follows the furthest byte written, not the last write or the current position.
// The first write ends at 11, the rewrite ends at 2 and the read leaves the handle at 7, yet all
// 11 bytes must survive while the remaining 89 'z' bytes go.
TEST_F(KernelFiles, RewritingTheStartKeepsWhatWasWrittenBeyond)
{
    TempDir dir;
    std::string path = dir.write("re.txt", std::string(100, 'z'));
    std::int64_t handle = openForSave(path);
    ASSERT_NE(handle, -1);
    ASSERT_EQ(writeText(handle, "hello world"), 11);
    ASSERT_EQ(kernelSeek(handle, 0, KernelSeekSet), 0);
    ASSERT_EQ(writeText(handle, "HE"), 2);
    EXPECT_EQ(positionOf(handle), 2);
    EXPECT_EQ(readText(handle, 5), "llo w");
    kernelClose(handle);
    EXPECT_EQ(readFile(path), "HEllo world");
}

// With the 0x8 flag both writes land after the existing 11 bytes although the test does no seek,
// and the close must not remove the text that was there before. The result is 11 + 4 = 15 bytes.
TEST_F(KernelFiles, AppendingHandleKeepsTheFileAndAddsAtItsEnd)
{
    TempDir dir;
    std::string path = dir.write("log.txt", "first line\n");
    std::int64_t handle = openFile(path, KernelOpenReadWrite | 0x8, KernelPermissionWrite);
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
    // Three full blocks of 256 KiB plus a partial one, 798777 bytes in all, so reads can cross
    // several block boundaries and also run into an end that is not on a boundary.
    const std::size_t size = 3 * 256 * 1024 + 12345;
    const std::string content = randomBytes(size, 7);
    std::string path = dir.write("big.bin", content);
    std::int64_t handle = openForRead(path);
    ASSERT_NE(handle, -1);

    std::mt19937 random(11);
    // Gives a value from 0 to bound - 1. The result is signed so that the subtractions below can
    // go negative.
    auto below = [&random](std::uint64_t bound) { return static_cast<std::int64_t>(random() % bound); };
    std::int64_t position = 0;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        // Out of ten values, 0 to 2 seek from the start, 3 and 4 seek from the current position,
        // and the other five read on from where the last step ended.
        std::int64_t choice = below(10);
        if (choice < 3) {
            // A seek from the start, often near a 256 KiB boundary.
            std::int64_t target = choice == 0 ? below(4) * 262144 - below(300) : below(size + 100);
            // A boundary multiple of 0 minus up to 299 would be negative, so it is clamped.
            // Otherwise the target lies just before or on a boundary: 2 * 262144 - 100 = 524188,
            // from where a read of more than 100 bytes crosses into the next block.
            target = std::max<std::int64_t>(target, 0);
            ASSERT_EQ(kernelSeek(handle, target, KernelSeekSet), target);
            position = target;
        } else if (choice < 5) {
            std::int64_t delta = below(20000) - 10000;
            std::int64_t target = position + delta;
            std::int64_t got = kernelSeek(handle, delta, KernelSeekCurrent);
            // A move to before the start must fail, and the expected position stays as it was, so
            // the read that follows also proves that the handle did not move.
            if (target < 0) {
                ASSERT_LT(got, 0);
            } else {
                ASSERT_EQ(got, target);
                position = target;
            }
        }
        // About one read in fifty asks for 300000 bytes, more than a whole 256 KiB block; the
        // others ask for 1 to 4000.
        std::uint32_t count = below(50) == 0 ? 300000u : 1u + static_cast<std::uint32_t>(below(4000));
        std::string got = readText(handle, count);
        std::size_t at = static_cast<std::size_t>(position);
        // substr shortens the count at the end of the content but throws when the start lies
        // beyond it, and seeks may go up to 99 bytes past the end, hence the check.
        std::string expected = at < size ? content.substr(at, count) : std::string();
        ASSERT_EQ(got.size(), expected.size()) << "at " << at << " count " << count;
        // Compared inside ASSERT_TRUE so that a mismatch reports the place and count instead of
        // printing thousands of random bytes.
        ASSERT_TRUE(got == expected) << "at " << at << " count " << count;
        position += static_cast<std::int64_t>(got.size());
        // The reported position must advance by the bytes handed out, not by what was fetched
        // ahead of them.
        ASSERT_EQ(positionOf(handle), position);
    }
    kernelClose(handle);
}

// A read that reaches the end returns what is left: after 4 of 10 bytes, asking for 100 gives 6.
// Seeking to 50 is allowed, but a read there returns nothing and leaves the position at 50 instead
// of pulling it back to 10.
TEST_F(KernelFiles, ReadsAtAndPastTheEndGiveZero)
{
    TempDir dir;
    std::string path = dir.write("short.txt", "0123456789");
    std::int64_t handle = openForRead(path);
    ASSERT_EQ(readText(handle, 4), "0123");
    ASSERT_EQ(readText(handle, 100), "456789");
    EXPECT_EQ(readText(handle, 100), "");
    EXPECT_EQ(positionOf(handle), 10);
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
    ASSERT_EQ(writeText(handle, "XYZ"), 3);
    ASSERT_EQ(kernelSeek(handle, 48, KernelSeekSet), 48);
    // The read starts two bytes before the change and ends two bytes after it: offsets 48 and 49
    // are old, 50 to 52 are XYZ, 53 and 54 are old again. Stale read-ahead data would show the old
    // bytes in the middle.
    EXPECT_EQ(readText(handle, 7), content.substr(48, 2) + "XYZ" + content.substr(53, 2));
    kernelClose(handle);
}

// Runs random operations on the handle and on a string that acts as the expected file. Results and
// position are compared at every step, and the file itself once the handle is closed.
TEST_F(KernelFiles, MixedWritesSeeksAndReadsMatchAModelOfTheFile)
{
    TempDir dir;
    const std::string original = randomBytes(400000, 5);
    std::string path = dir.write("mixed.bin", original);
    std::int64_t handle = openFile(path, KernelOpenReadWrite, KernelPermissionWrite);
    ASSERT_NE(handle, -1);

    std::mt19937 random(17);
    auto below = [&random](std::uint64_t bound) { return static_cast<std::size_t>(random() % bound); };
    std::string model = original;
    std::size_t position = 0;
    // End of the furthest write so far, which decides the file's length after the close. It is
    // tracked apart from the model's size, since the model keeps the original tail.
    std::size_t furthest = 0;
    for (int step = 0; step < 2000; ++step) {
        SCOPED_TRACE(step);
        const std::size_t choice = below(10);
        if (choice < 4) {
            // One write in forty is 300000 bytes long, one in eight of the rest is exactly 1024,
            // and the others are 1 to 3000 bytes, so tiny, round and very large writes are mixed.
            const std::size_t length = below(40) == 0 ? 300000 : below(8) == 0 ? 1024 : 1 + below(3000);
            const std::string data = randomBytes(length, static_cast<std::uint32_t>(step));
            ASSERT_EQ(writeText(handle, data), static_cast<std::int32_t>(length));
            // A write beyond the end leaves a gap that must read as zeros. With a size of 400000
            // and a write of 10 bytes at 403000, the model grows to 403010 and offsets 400000 to
            // 402999 are zero.
            if (position + length > model.size()) model.resize(position + length, '\0');
            model.replace(position, length, data);
            position += length;
            furthest = std::max(furthest, position);
        } else if (choice < 6) {
            // Targets reach up to 4999 bytes past the current end, so that later writes create
            // gaps and later reads start beyond the data.
            const std::size_t target = below(model.size() + 5000);
            ASSERT_EQ(kernelSeek(handle, static_cast<std::int64_t>(target), KernelSeekSet),
                      static_cast<std::int64_t>(target));
            position = target;
        } else if (choice < 7) {
            const std::int64_t delta = static_cast<std::int64_t>(below(20000)) - 10000;
            const std::int64_t target = static_cast<std::int64_t>(position) + delta;
            const std::int64_t got = kernelSeek(handle, delta, KernelSeekCurrent);
            // The model's position is left alone here, which makes the check at the end of the
            // step confirm that a refused seek did not move the handle.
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
        ASSERT_EQ(positionOf(handle), static_cast<std::int64_t>(position));
    }
    kernelClose(handle);
    // Without any write the file would keep its full length and the comparison below would not
    // apply, so make sure that at least one happened.
    ASSERT_GT(furthest, 0u);
    const std::string text = readFile(path);
    // Bytes of the original beyond the furthest write are gone after the close, even though reads
    // could still see them while the handle was open.
    ASSERT_EQ(text.size(), furthest);
    EXPECT_TRUE(text == model.substr(0, furthest));
}

// Writes must be visible to a second handle while the writer is still open, and so must the old
// tail "6789", because the cut waits for the close. The writes end at offset 7, so the file
// finally holds "01abcde" and loses "789".
TEST_F(KernelFiles, AnotherHandleReadsWhatAnOpenHandleWrote)
{
    TempDir dir;
    std::string path = dir.write("shared.txt", "0123456789");
    std::int64_t writer = openFile(path, KernelOpenReadWrite, KernelPermissionWrite);
    ASSERT_NE(writer, -1);
    ASSERT_EQ(kernelSeek(writer, 2, KernelSeekSet), 2);
    ASSERT_EQ(writeText(writer, "ab"), 2);
    ASSERT_EQ(writeText(writer, "cd"), 2);
    std::int64_t reader = openForRead(path);
    EXPECT_EQ(readText(reader, 20), "01abcd6789");
    ASSERT_EQ(writeText(writer, "e"), 1);
    // The reader has already read this part once. Seeking back to 6 must give the new "e" and not
    // the "6" it saw before.
    ASSERT_EQ(kernelSeek(reader, 6, KernelSeekSet), 6);
    EXPECT_EQ(readText(reader, 20), "e789");
    kernelClose(reader);
    kernelClose(writer);
    EXPECT_EQ(readFile(path), "01abcde");
}

// ------------------------------------------------------------- seeks ----

struct SeekCase {
    std::int64_t offset;
    // The numbers outside the named constants are deliberate: 2 counts from the end of the file,
    // while 3, -1 and 99 must be refused.
    std::int32_t origin;
    std::int64_t result;  // negative: fails, the handle stays at 10
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.offset << " from " << c.origin; }

class Seek : public KernelTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(Seek, MovesFromTheOriginOrFailsWithoutMoving)
{
    TempDir dir;
    std::string path = dir.write("seek.txt", std::string(100, 's'));
    std::int64_t handle = openForRead(path);
    // Starting at 10 makes a failed seek distinguishable from one that went to the start or to the
    // end.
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

// From 10, a move of -10 reaches 0 and works, while -11 would reach -1 and fails. INT64_MAX from
// 10 does not fit in 64 bits and must fail instead of wrapping. The offset 2^33 + 3 would turn
// into 3 if it were cut to 32 bits. Going to 500 works although the file has 100 bytes.
INSTANTIATE_TEST_SUITE_P(
    Kernel, Seek,
    ::testing::Values(SeekCase{0, KernelSeekCurrent, 10}, SeekCase{0, KernelSeekSet, 0},
                      SeekCase{25, KernelSeekSet, 25}, SeekCase{5, KernelSeekCurrent, 15},
                      SeekCase{-10, KernelSeekCurrent, 0}, SeekCase{-11, KernelSeekCurrent, -1},
                      SeekCase{-1, KernelSeekSet, -1}, SeekCase{INT64_MIN, KernelSeekSet, -1},
                      SeekCase{INT64_MAX, KernelSeekCurrent, -1}, SeekCase{500, KernelSeekSet, 500},
                      SeekCase{(std::int64_t{1} << 33) + 3, KernelSeekSet, (std::int64_t{1} << 33) + 3},
                      SeekCase{0, 2, 100}, SeekCase{-30, 2, 70}, SeekCase{-101, 2, -1},
                      SeekCase{0, 3, -1}, SeekCase{0, -1, -1}, SeekCase{0, 99, -1}));

// Covers a negative value, zero, a small number and the largest 64-bit value. Reads must give -1
// and seeks a negative result, while a write may report 0 or less.
TEST_F(KernelFiles, UnknownHandlesFail)
{
    char buffer[4];
    for (std::int64_t handle : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{3}, std::int64_t{0x7FFFFFFFFFFFFFFF}}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(kernelRead(handle, buffer, 4), -1);
        EXPECT_LT(kernelSeek(handle, 0, KernelSeekCurrent), 0);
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
    // A refused write must also leave the position alone, otherwise the read after it would miss
    // the start of "abc".
    EXPECT_LE(writeText(handle, "XY"), 0);
    EXPECT_EQ(positionOf(handle), 0);
    EXPECT_EQ(readText(handle, 10), "abc");
    kernelClose(handle);
    EXPECT_EQ(readFile(existing), "abc");

    // A missing file is not created without 0x100.
    for (std::int32_t flags : {KernelOpenReadOnly, KernelOpenReadWrite}) {
        // Write permission is passed on purpose: it must not be enough to create the file.
        EXPECT_EQ(openFile(missing, flags, KernelPermissionWrite), -1);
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
    // The created file must be both readable and writable for its owner. This is checked outside
    // Windows.
    auto perms = std::filesystem::status(missing).permissions();
    EXPECT_NE(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    EXPECT_NE(perms & std::filesystem::perms::owner_read, std::filesystem::perms::none);
#endif

    // Neither a folder nor a file in a missing folder opens.
    EXPECT_EQ(openFile(dir.path(), KernelOpenReadOnly, KernelPermissionRead), -1);
    EXPECT_EQ(openForSave(dir.path()), -1);
    EXPECT_EQ(openForSave(dir.file("no/such/folder.txt")), -1);
    // An empty name and a null name must both give the ordinary failure value.
    const char16_t empty[] = {0};
    EXPECT_EQ(kernelOpen(empty, KernelOpenReadOnly, KernelPermissionRead), -1);
    EXPECT_EQ(kernelOpen(nullptr, KernelOpenReadOnly, KernelPermissionRead), -1);
}

TEST_F(KernelFiles, NonAsciiNamesReachTheSystem)
{
    TempDir dir;
    // The same name is spelled out twice, here as UTF-8 bytes and below as UTF-16. The last
    // character lies above U+FFFF, so in UTF-16 it takes the surrogate pair D83D DE00.
    const std::string element = "caf\xC3\xA9 \xD0\x96 \xF0\x9F\x98\x80.xbm";  // U+00E9, U+0416, U+1F600
    const std::u16string wideElement = u"caf\u00e9 \u0416 \U0001F600.xbm";
    const std::u16string wideName = wide(dir.path() + "/" + element);
    // Checks the test's own conversion first, so that a later failure can be attributed to the
    // kernel's handling of the name.
    ASSERT_EQ(wideName.substr(wideName.size() - wideElement.size()), wideElement);

    std::int64_t handle = kernelOpen(wideName.c_str(), KernelOpenReadWrite | KernelOpenCreate, KernelPermissionWrite);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(writeText(handle, "named"), 5);
    kernelClose(handle);

    // Built from the UTF-16 literal by the standard library, which makes the check independent of
    // both wide and the kernel's conversion.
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
    const std::u16string base = wide(dir.path() + "/x");
    const std::u16string tails[] = {
        std::u16string(1, char16_t{0xD800}),                           // high surrogate at the end
        std::u16string(1, char16_t{0xDC00}) + u"a",                    // lone low surrogate
        std::u16string(1, char16_t{0xDBFF}) + u"b",                    // high surrogate, no low one
        std::u16string(1, char16_t{0xD83D}) + std::u16string(1, char16_t{0xD83D}),  // two high ones
    };
    // The create flag is set so that a conversion which dropped or replaced the bad unit would
    // leave a file behind. The folder must still be empty at the end.
    for (const std::u16string& tail : tails) {
        std::u16string name = base + tail;
        EXPECT_EQ(kernelOpen(name.c_str(), KernelOpenReadWrite | KernelOpenCreate, KernelPermissionWrite), -1);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
#endif

TEST_F(KernelFiles, HandlesAreDistinct64BitValues)
{
    TempDir dir;
    std::string path = dir.write("h.txt", "h");
    std::vector<std::int64_t> handles;
    for (int i = 0; i < 5; ++i) {
        handles.push_back(openForRead(path));
        // Values above 32 bits make sure that code storing a handle in a 32-bit variable gets a
        // different value back and fails.
        EXPECT_GT(handles.back(), std::int64_t{0xFFFFFFFF});
    }
    // Counted relative to baseHandles_, so handles that were open beforehand do not disturb the
    // check.
    EXPECT_EQ(kernelTestOpenHandles(), baseHandles_ + 5);
    std::vector<std::int64_t> sorted = handles;
    std::sort(sorted.begin(), sorted.end());
    // std::unique finds equal neighbours, so the values are sorted first. The sorting is done on a
    // copy.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (std::int64_t h : handles) kernelClose(h);
    EXPECT_EQ(kernelTestOpenHandles(), baseHandles_);
}

// ------------------------------------------------------------- memory ----

struct AllocCase {
    std::uint32_t count;
    std::uint32_t size;
    // False when the block cannot be given and null is expected. A product of zero is valid.
    bool valid;
};

void PrintTo(const AllocCase& c, std::ostream* os) { *os << c.count << " x " << c.size; }

class Alloc : public KernelTest, public ::testing::WithParamInterface<AllocCase> {};

// On success the counters must grow by one block and by count times size bytes; on failure the
// block count must not change. The block is freed at the end to restore the counters.
TEST_P(Alloc, GivesABlockOfCountTimesSizeOrNull)
{
    const AllocCase& c = GetParam();
    const std::uint64_t baseBytes = kernelTestLiveBytes();
    void* block = kernelAlloc(c.count, c.size, __LINE__, u"tests");
    if (!c.valid) {
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_);
        return;
    }
    ASSERT_NE(block, nullptr);
    // Widened before multiplying, since a 32-bit product could wrap.
    const std::uint64_t bytes = std::uint64_t{c.count} * c.size;
    EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_ + 1);
    EXPECT_EQ(kernelTestLiveBytes(), baseBytes + bytes);
    // A block of zero bytes is still a real block, non-null and counted, but it has no last byte:
    // bytes - 1 would wrap around.
    if (bytes > 0) {
        kernelMemSet(block, 0, bytes);
        EXPECT_EQ(static_cast<unsigned char*>(block)[bytes - 1], 0);
    }
    kernelFree(block, __LINE__, u"tests");
}

// 0x80000000 * 0x10000 is 2^47, whose low 32 bits are all zero. A size computed in 32 bits would
// take it for an empty request and succeed, so this case catches such a calculation. Zero times
// the largest value must still work.
INSTANTIATE_TEST_SUITE_P(Kernel, Alloc,
                         ::testing::Values(AllocCase{0, 0, true}, AllocCase{0, 1024, true}, AllocCase{1024, 0, true},
                                           AllocCase{0, 0xFFFFFFFFu, true}, AllocCase{0xFFFFFFFFu, 0, true},
                                           AllocCase{1, 1024, true}, AllocCase{1024, 1, true},
                                           AllocCase{3, 5, true},
                                           AllocCase{0xFFFFFFFFu, 0xFFFFFFFFu, false},
                                           AllocCase{0x80000000u, 0x10000u, false}));

// Two blocks of 3 * 5 = 15 and 1 * 7 = 7 bytes make the 22 live bytes. Each must be listed with
// the source and line given when it was allocated.
TEST_F(KernelFiles, BookkeepingRecordsSourceAndLine)
{
    void* a = kernelAlloc(3, 5, 4242, u"Common/Tools");
    void* b = kernelAlloc(1, 7, 17, u"Common/xbm");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_ + 2);
    EXPECT_EQ(kernelTestLiveBytes(), 22u) << "no other block is live";

    char report[256];
    std::size_t length = kernelTestDescribeLiveBlocks(report, sizeof report);
    std::string text(report);
    EXPECT_EQ(length, text.size());
    EXPECT_NE(text.find("Common/Tools:4242 15 bytes\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Common/xbm:17 7 bytes\n"), std::string::npos) << text;

    char small[8];
    std::memset(small, 'x', sizeof small);
    // A buffer that is too small gets as much as fits with its terminator, here 7 characters and a
    // zero, while the return value is still the full length. Passing null with size 0 therefore
    // just asks for the length.
    EXPECT_EQ(kernelTestDescribeLiveBlocks(small, sizeof small), length);
    EXPECT_EQ(std::strlen(small), 7u);
    EXPECT_EQ(std::string(small), text.substr(0, 7));
    EXPECT_EQ(kernelTestDescribeLiveBlocks(nullptr, 0), length);

    // The line given here differs from the one used for the allocation. The block is identified by
    // its pointer, and its entry must vanish all the same.
    kernelFree(a, 1, u"Common/Tools");
    length = kernelTestDescribeLiveBlocks(report, sizeof report);
    EXPECT_EQ(std::string(report), "Common/xbm:17 7 bytes\n");
    kernelFree(b, 2, u"Common/xbm");
    EXPECT_EQ(kernelTestDescribeLiveBlocks(report, sizeof report), 0u);
    EXPECT_EQ(kernelTestLiveBytes(), 0u);
}

// Bytes 5 to 10 of b land at a[2] to a[7], and a[10] to a[12] become zero; the 0x11 around them
// shows any byte written too many. The calls with length 0 change nothing but still count, hence
// two calls of each function.
TEST_F(KernelFiles, MemCopyAndMemSetTouchExactlyTheirBytes)
{
    unsigned char a[16];
    unsigned char b[16];
    std::memset(a, 0x11, sizeof a);
    for (unsigned i = 0; i < sizeof b; ++i) b[i] = static_cast<unsigned char>(i);
    kernelMemCopy(a + 2, b + 5, 6);
    kernelMemSet(a + 10, 0, 3);
    kernelMemCopy(a, b, 0);
    kernelMemSet(a, 0, 0);
    const unsigned char expected[16] = {0x11, 0x11, 5, 6, 7, 8, 9, 10, 0x11, 0x11, 0, 0, 0, 0x11, 0x11, 0x11};
    EXPECT_EQ(std::memcmp(a, expected, sizeof a), 0);
    EXPECT_EQ(kernelTestCallCount(KernelFnMemCopy), 2u);
    EXPECT_EQ(kernelTestCallCount(KernelFnMemSet), 2u);
}

// Changing the caller's array after the call must not alter what the query returns. The query
// reports the bitmap's address along with the entries.
TEST_F(KernelFiles, PaletteEntriesAreCopied)
{
    BitmapDescriptor bitmap{};
    std::uint32_t entries[2] = {0x00FFFFFF, 0};
    kernelSetPalette(&bitmap, entries, 2);
    entries[0] = 0x123456;  // the kernel kept its own copy
    const BitmapDescriptor* seen = nullptr;
    std::uint32_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(kernelTestLastPalette(&seen, out, 4), 2u);
    EXPECT_EQ(seen, &bitmap);
    EXPECT_EQ(out[0], 0x00FFFFFFu);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 9u);
    kernelTestReset();
    EXPECT_EQ(kernelTestLastPalette(&seen, out, 4), 0u);
}

// ------------------------------------------------------ fault controls ----

// Calls fn once in a way whose failure can be seen; true if it failed.
struct Probe {
    // Open for reading and writing; used by the read, seek and write probes, while the open probe
    // uses the path.
    std::int64_t handle;
    std::string path;
};

// Makes exactly one call of fn per probe, so the nth probe is the nth counted call. Blocks and
// handles obtained here are released at once, and the extra seeks around a read or write count as
// seeks, not as calls of fn.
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
        std::u16string name = wide(probe.path);
        std::int64_t h = kernelOpen(name.c_str(), KernelOpenReadOnly, KernelPermissionRead);
        if (h == -1) return true;
        kernelClose(h);
        return false;
    }
    case KernelFnRead:
        // Back to the start, so there is a byte to read and end of file cannot be mistaken for an
        // injected failure.
        kernelSeek(probe.handle, 0, KernelSeekSet);
        return kernelRead(probe.handle, &byte, 1) != 1;
    case KernelFnSeek:
        return kernelSeek(probe.handle, 0, KernelSeekSet) != 0;
    case KernelFnWrite: {
        // Rewinding keeps the file one byte long however many write probes run, and the seek
        // afterwards leaves the handle at the start.
        kernelSeek(probe.handle, 0, KernelSeekSet);
        bool failed = kernelWrite(probe.handle, "w", 1) != 1;
        kernelSeek(probe.handle, 0, KernelSeekSet);
        return failed;
    }
    // Other functions have no probe here and are reported as working.
    default: return false;
    }
}

struct FaultCase {
    KernelFunction fn;
    // Counted from 1, starting at the moment the control is set.
    std::uint64_t nth;
    // When set, the nth call and those after it fail; otherwise just the nth does.
    bool every;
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
    // The handle gets a placeholder because the file must exist before it can be opened.
    Probe probe{-1, dir.write("probe.txt", "p")};
    probe.handle = openFile(probe.path, KernelOpenReadWrite, KernelPermissionWrite);
    ASSERT_NE(probe.handle, -1);
    const FaultCase& c = GetParam();
    // Calls made before the control do not count towards nth.
    EXPECT_FALSE(callFails(c.fn, probe));
    EXPECT_FALSE(callFails(c.fn, probe));
    // Failed calls must be counted as well, so the counter has to rise by at least the number of
    // probes made from here on.
    const std::uint64_t before = kernelTestCallCount(c.fn);

    kernelTestFailCall(c.fn, c.nth, c.every ? 1 : 0);
    std::uint64_t expectedFaults = 0;
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(callFails(c.fn, probe), c.failures[i]);
        expectedFaults += c.failures[i] ? 1u : 0u;
    }
    // Each failing call counts as one injected fault, so a lasting control adds one per call.
    EXPECT_EQ(kernelTestFaultsInjected(), expectedFaults);
    EXPECT_GE(kernelTestCallCount(c.fn), before + c.failures.size());

    // An nth of 0 switches the control off, after which the same call works again, even where the
    // control was a lasting one.
    kernelTestFailCall(c.fn, 0, 0);  // disarmed
    EXPECT_FALSE(callFails(c.fn, probe));
    kernelClose(probe.handle);
    // The write probes replace "p" with "w"; the other probes must leave the file as it was.
    EXPECT_EQ(readFile(probe.path), c.fn == KernelFnWrite ? "w" : "p");
}

// With nth 3 and every false, the first two calls work, the third fails and the fourth works
// again. With nth 2 and every true, the first works and all later ones fail.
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

// The failed seek to 7 must leave the handle at 4, so the next read gives "45" and ends at 6.
// Reading the text checks the real position and not just the reported one.
TEST_F(KernelFiles, FailedSeekDoesNotMoveTheHandle)
{
    TempDir dir;
    std::string path = dir.write("s.txt", "0123456789");
    std::int64_t handle = openForRead(path);
    ASSERT_EQ(kernelSeek(handle, 4, KernelSeekSet), 4);
    kernelTestFailCall(KernelFnSeek, 1, 0);
    EXPECT_EQ(kernelSeek(handle, 7, KernelSeekSet), -1);
    EXPECT_EQ(readText(handle, 2), "45");
    EXPECT_EQ(positionOf(handle), 6);
    kernelClose(handle);
}

// The failed second write leaves the position at 2, so "ef" lands directly after "ab" and there is
// no gap where "cd" would have been.
TEST_F(KernelFiles, FailedWriteWritesNothingAndReportsZero)
{
    TempDir dir;
    std::string path = dir.file("w.txt");
    std::int64_t handle = openForSave(path);
    kernelTestFailCall(KernelFnWrite, 2, 0);
    EXPECT_EQ(writeText(handle, "ab"), 2);
    EXPECT_EQ(writeText(handle, "cd"), 0);
    EXPECT_EQ(positionOf(handle), 2);
    EXPECT_EQ(writeText(handle, "ef"), 2);
    kernelClose(handle);
    EXPECT_EQ(readFile(path), "abef");
}

TEST_F(KernelFiles, ShortWriteWritesTheGivenBytes)
{
    TempDir dir;
    std::string path = dir.file("w.txt");
    std::int64_t handle = openForSave(path);
    ASSERT_EQ(writeText(handle, "0"), 1);  // before the control
    // The second write from here on stores just 3 bytes. The write of "0" came earlier and does
    // not count.
    kernelTestShortWriteAt(2, 3);
    EXPECT_EQ(writeText(handle, "abcdef"), 6);
    EXPECT_EQ(writeText(handle, "ghijkl"), 3);
    // 1 + 6 + 3 = 10: the position follows the bytes stored, not the 6 asked for, so "mn"
    // continues right after "ghi".
    EXPECT_EQ(positionOf(handle), 10);
    EXPECT_EQ(writeText(handle, "mn"), 2);
    EXPECT_EQ(kernelTestFaultsInjected(), 1u);
    kernelClose(handle);
    EXPECT_EQ(readFile(path), "0abcdefghimn");
}

TEST_F(KernelFiles, EndOfFileControlMakesTheNthReadGiveZero)
{
    TempDir dir;
    std::string path = dir.write("r.txt", "abcdefgh");
    std::int64_t handle = openForRead(path);
    EXPECT_EQ(readText(handle, 1), "a");  // before the control
    // The second read from here on reports end of file although data is left. It must not move the
    // handle: the position stays at 3, and the third read goes on with "de".
    kernelTestEndOfFileAt(2);
    EXPECT_EQ(readText(handle, 2), "bc");
    EXPECT_EQ(readText(handle, 2), "");
    EXPECT_EQ(positionOf(handle), 3);
    EXPECT_EQ(readText(handle, 2), "de");
    EXPECT_EQ(kernelTestFaultsInjected(), 1u);
    kernelClose(handle);
}

// Calls each counted function once, except seek, which is called twice so that its counter can be
// told apart. The file helper must not touch the counters, or the exact values would not match.
TEST_F(KernelFiles, CountsAndResetCoverEveryFunction)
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

    // Indexed by function number; the 2 at index 7 belongs to the two seeks.
    const std::uint64_t expected[KernelFnCount] = {1, 1, 1, 1, 1, 1, 1, 2, 1, 1};
    for (int fn = 0; fn < KernelFnCount; ++fn) EXPECT_EQ(kernelTestCallCount(fn), expected[fn]) << fn;
    // Numbers just outside the valid range must give 0.
    EXPECT_EQ(kernelTestCallCount(-1), 0u);
    EXPECT_EQ(kernelTestCallCount(KernelFnCount), 0u);

    // Arms three different controls and resets before any of them can fire. The allocation further
    // down would fail if its control had survived.
    kernelTestFailCall(KernelFnAlloc, 1, 1);
    kernelTestShortWriteAt(1, 0);
    kernelTestEndOfFileAt(1);
    kernelTestReset();
    for (int fn = 0; fn < KernelFnCount; ++fn) EXPECT_EQ(kernelTestCallCount(fn), 0u) << fn;
    EXPECT_EQ(kernelTestWriteLog(nullptr, 0), 0u);
    block = kernelAlloc(1, 1, __LINE__, u"tests");
    EXPECT_NE(block, nullptr) << "reset disarms every fault";
    kernelFree(block, __LINE__, u"tests");
    EXPECT_EQ(kernelTestFaultsInjected(), 0u);
}

// The log holds the byte counts asked for, in call order, and keeps the latest 64 while its return
// value counts all writes since the reset.
TEST_F(KernelFiles, WriteLogKeepsTheCountsGivenOfTheLatestWrites)
{
    TempDir dir;
    std::string path = dir.file("log.txt");
    std::int64_t handle = openForSave(path);
    std::string text(200, 'l');
    kernelTestShortWriteAt(2, 1);
    // Each write asks for one byte more than the one before, so a logged value tells which call it
    // came from.
    for (std::uint32_t n = 1; n <= 70; ++n) kernelWrite(handle, text.data(), n);
    kernelClose(handle);

    std::uint32_t log[80];
    std::memset(log, 0, sizeof log);
    EXPECT_EQ(kernelTestWriteLog(log, 80), 70u);
    // Of the 70 writes the first 6 have dropped out, so the oldest entry left is 7 and the newest,
    // at index 63, is 70.
    for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(log[i], 7 + i) << i;  // the last 64
    EXPECT_EQ(log[64], 0u);
    // With room for three, the latest three come back, oldest first: 68, 69 and 70. The total is
    // still 70.
    EXPECT_EQ(kernelTestWriteLog(log, 3), 70u);
    EXPECT_EQ(log[0], 68u);
    EXPECT_EQ(log[2], 70u);

    kernelTestReset();
    EXPECT_EQ(kernelTestWriteLog(log, 80), 0u);
    kernelWrite(-1, "x", 1);  // logged even when it fails
    kernelTestShortWriteAt(1, 0);
    // The log must show the 3 bytes asked for, although the handle is invalid and a short write of
    // 0 is armed.
    kernelWrite(-1, "xyz", 3);
    EXPECT_EQ(kernelTestWriteLog(log, 80), 2u);
    EXPECT_EQ(log[0], 1u);
    EXPECT_EQ(log[1], 3u);
}

// Four threads make 1000 writes each, and neither the log nor the call counter may lose one: both
// must reach 4000. The invalid handle keeps files out of it, leaving the shared bookkeeping as the
// thing under test.
TEST_F(KernelFiles, WriteLogCountsTheWritesOfEveryThread)
{
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 1000; ++i) kernelWrite(-1, "abcd", 1 + t);
        });
    // Join before reading, so that the totals are final.
    for (std::thread& thread : threads) thread.join();
    std::uint32_t log[64];
    EXPECT_EQ(kernelTestWriteLog(log, 64), 4000u);
    // The order in which the threads' writes arrive is not fixed, so just the range is checked:
    // thread t always writes 1 + t bytes, which gives 1 to 4.
    for (std::uint32_t size : log) {
        EXPECT_GE(size, 1u);
        EXPECT_LE(size, 4u);
    }
    EXPECT_EQ(kernelTestCallCount(KernelFnWrite), 4000u);
}

} // namespace
