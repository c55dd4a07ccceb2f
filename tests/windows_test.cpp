// SPDX-License-Identifier: MIT
// What differs between the Windows and the Linux build: the row decoder's
// writability probe (IsBadWritePtr on Windows) and the imaging kernel's
// file layer (Win32 file API on Windows, POSIX elsewhere). The file-layer
// cases run on both platforms and expect the same outcome from both; the
// page-protection cases need VirtualAlloc and are skipped elsewhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Tools/XbmText.h"
#include "support/TestSupport.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#endif

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The text of two 16-pixel rows, as the load finds it after the "{".
const std::string kTwoRows = "0x0f, 0x35, 0x01, 0x80 };\n";

xbm::XbmHeader headerOfWidth(std::int32_t width)
{
    xbm::XbmHeader header{};
    header.width = width;
    header.valueWidth8 = 1;
    return header;
}

// Whatever the handle reads from its position on: the file's bytes there.
std::string readRest(std::int64_t handle)
{
    std::string out;
    char chunk[4096];
    for (;;) {
        std::int32_t n = kernelRead(handle, chunk, sizeof chunk);
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
}

std::int64_t openWide(const std::u16string& name, std::int32_t flags, std::int32_t permission)
{
    return kernelOpen(name.c_str(), flags, permission);
}

std::int32_t writeText(std::int64_t handle, const std::string& text)
{
    return kernelWrite(handle, text.data(), static_cast<std::uint32_t>(text.size()));
}

} // namespace

// ------------------------------------------------- row buffer probe ----

class RowBufferProbe : public KernelTest {};

// A null buffer is refused on every platform before anything is read;
// with a row length of 0 there is nothing to write and the row succeeds.
TEST_F(RowBufferProbe, NullBufferIsRefusedUnlessTheRowIsEmpty)
{
    struct Case {
        std::int32_t width;
        std::uint32_t rowLength;
        FilterStatus want;
    };
    const Case cases[] = {
        {16, 2, BadBuffer},
        {1, 1, BadBuffer},
        {-3, 0, Success},
    };
    TempDir dir;
    std::string path = dir.write("rows.txt", kTwoRows);
    for (const Case& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        std::int64_t handle = expectOpenForRead(path);
        xbm::XbmHeader header = headerOfWidth(c.width);
        kernelTestReset();
        EXPECT_EQ(xbm::readXbmRow(handle, &header, nullptr, c.rowLength, 1), c.want);
        EXPECT_EQ(kernelTestCallCount(KernelFnRead), 0u);
        EXPECT_EQ(positionOf(handle), 0);
        kernelClose(handle);
    }
}

#if defined(_WIN32)

namespace {

// Two adjacent pages: the first writable, the second with `secondProtection`.
class TwoPages {
public:
    explicit TwoPages(DWORD secondProtection)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        pageSize_ = info.dwPageSize;
        base_ = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, 2 * pageSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base_ == nullptr) return;
        std::memset(base_, 0x5A, 2 * pageSize_);
        DWORD old = 0;
        protectedOk_ = VirtualProtect(base_ + pageSize_, pageSize_, secondProtection, &old) != 0;
    }
    ~TwoPages()
    {
        if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
    }
    TwoPages(const TwoPages&) = delete;
    TwoPages& operator=(const TwoPages&) = delete;

    bool ready() const { return base_ != nullptr && protectedOk_; }
    std::uint8_t* secondPage() const { return base_ + pageSize_; }
    // The last `bytes` bytes of the writable page.
    std::uint8_t* endOfFirstPage(std::size_t bytes) const { return base_ + pageSize_ - bytes; }

private:
    std::uint8_t* base_ = nullptr;
    std::size_t pageSize_ = 0;
    bool protectedOk_ = false;
};

} // namespace

// A buffer is refused when any byte of the row cannot be written: a
// read-only page, a page without access, or a row that runs from a writable
// page into a read-only one. A refused row reads nothing, leaves the handle
// where it was and the buffer as it was.
TEST_F(RowBufferProbe, UnwritablePagesGiveBadBuffer)
{
    struct Case {
        const char* name;
        DWORD secondProtection;
        bool inSecondPage;     // the row lies in the second page; else it ends 1 byte into it
        bool readableAfter;    // the buffer can be read back to see that it is untouched
    };
    const Case cases[] = {
        {"read-only page", PAGE_READONLY, true, true},
        {"no-access page", PAGE_NOACCESS, true, false},
        {"row running into a read-only page", PAGE_READONLY, false, true},
        {"read-execute page", PAGE_EXECUTE_READ, true, true},
    };
    TempDir dir;
    std::string path = dir.write("rows.txt", kTwoRows);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoPages pages(c.secondProtection);
        ASSERT_TRUE(pages.ready());
        std::uint8_t* row = c.inSecondPage ? pages.secondPage() : pages.endOfFirstPage(1);
        std::int64_t handle = expectOpenForRead(path);
        xbm::XbmHeader header = headerOfWidth(16);
        kernelTestReset();
        EXPECT_EQ(xbm::readXbmRow(handle, &header, row, 2, 1), BadBuffer);
        EXPECT_EQ(kernelTestCallCount(KernelFnRead), 0u);
        EXPECT_EQ(kernelTestCallCount(KernelFnMemSet), 0u);
        EXPECT_EQ(positionOf(handle), 0);
        if (c.readableAfter) {
            EXPECT_EQ(row[0], 0x5A);
            EXPECT_EQ(row[1], 0x5A);
        }
        kernelClose(handle);
    }
}

// The same pages pass when the row stays in writable memory, right up to
// the page's last byte, and the row is decoded there.
TEST_F(RowBufferProbe, RowAtTheEndOfAWritablePageIsDecoded)
{
    TwoPages pages(PAGE_READONLY);
    ASSERT_TRUE(pages.ready());
    TempDir dir;
    std::int64_t handle = expectOpenForRead(dir.write("rows.txt", kTwoRows));
    xbm::XbmHeader header = headerOfWidth(16);
    std::uint8_t* row = pages.endOfFirstPage(2);
    ASSERT_EQ(xbm::readXbmRow(handle, &header, row, 2, 1), Success);
    EXPECT_EQ(row[0], 0xF0);
    EXPECT_EQ(row[1], 0xAC);
    EXPECT_EQ(positionOf(handle), 11);
    ASSERT_EQ(xbm::readXbmRow(handle, &header, row, 2, 1), Success);
    EXPECT_EQ(row[0], 0x80);
    EXPECT_EQ(row[1], 0x01);
    kernelClose(handle);
}

#else

TEST_F(RowBufferProbe, UnwritablePagesGiveBadBuffer)
{
    GTEST_SKIP() << "page protection is probed on Windows only; elsewhere only a null buffer is refused";
}

#endif

// ------------------------------------------------------- file layer ----

class OsFileLayer : public KernelTest {};

// How each combination of open flags treats a missing and an existing file
// ("0123456789"), what a write through it leaves, and whether it reads.
TEST_F(OsFileLayer, OpenFlagsMapOntoTheSystem)
{
    constexpr std::int32_t kWriteOnly = 0x1, kReadWrite = 0x2, kCreate = 0x100, kTruncate = 0x200,
                           kExclusive = 0x400;
    struct Case {
        const char* name;
        std::int32_t flags;
        bool exists;
        bool opens;
        bool reads;                // a read returns the file's first bytes
        std::string write;         // written through the handle when it opens
        bool writes;               // the write is accepted in full
        std::string after;         // the file afterwards ("-" when absent)
    };
    const std::string old = "0123456789";
    const Case cases[] = {
        {"read-only, missing", 0, false, false, false, "", false, "-"},
        {"read-only, existing", 0, true, true, true, "ab", false, old},
        {"read-write, missing", kReadWrite, false, false, false, "", false, "-"},
        {"read-write, existing", kReadWrite, true, true, true, "ab", true, "ab"},
        {"write-only, existing", kWriteOnly, true, true, false, "ab", true, "ab"},
        {"create, missing", kCreate | kReadWrite, false, true, false, "abc", true, "abc"},
        {"create, existing and longer", kCreate | kReadWrite, true, true, true, "abc", true, "abc"},
        {"create, existing, nothing written", kCreate | kReadWrite, true, true, true, "", false, old},
        {"create exclusive, missing", kCreate | kExclusive | kReadWrite, false, true, false, "x", true, "x"},
        {"create exclusive, existing", kCreate | kExclusive | kReadWrite, true, false, false, "", false, old},
        {"create truncate, existing", kCreate | kTruncate | kReadWrite, true, true, false, "", false, ""},
        {"truncate, existing", kTruncate | kReadWrite, true, true, false, "z", true, "z"},
        {"truncate, missing", kTruncate | kReadWrite, false, false, false, "", false, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = c.exists ? dir.write("file.bin", old) : dir.file("file.bin");
        std::u16string name = utf8ToUtf16(path);
        std::int64_t handle = openWide(name, c.flags, KernelPermissionRead | KernelPermissionWrite);
        EXPECT_EQ(handle != -1, c.opens);
        if (handle != -1) {
            char first[2] = {0, 0};
            std::int32_t got = kernelRead(handle, first, 2);
            if (c.reads) {
                EXPECT_EQ(got, 2);
                EXPECT_EQ(std::string(first, 2), old.substr(0, 2));
            } else {
                EXPECT_LE(got, 0);
            }
            if (!c.write.empty()) {
                ASSERT_EQ(kernelSeek(handle, 0, KernelSeekSet), 0);
                std::int32_t wrote = writeText(handle, c.write);
                if (c.writes) EXPECT_EQ(wrote, static_cast<std::int32_t>(c.write.size()));
                else EXPECT_LE(wrote, 0);
            }
            kernelClose(handle);
        }
        if (c.after == "-") EXPECT_FALSE(fs::exists(path));
        else EXPECT_EQ(readFile(path), c.after);
    }
}

// The module's own opens: a save creates (0x102, writable) over whatever
// stood there, a load then reads exactly the text saved.
TEST_F(OsFileLayer, SaveThenLoadOpens)
{
    TempDir dir;
    std::string path = dir.write("img.xbm", std::string(300, 'q'));
    std::u16string name = utf8ToUtf16(path);
    std::int64_t out = openWide(name, 0x102, 0x80);
    ASSERT_NE(out, -1);
    EXPECT_EQ(writeText(out, "#define a_width 1\n"), 18);
    kernelClose(out);
    std::int64_t in = openWide(name, 0, 0x100);
    ASSERT_NE(in, -1);
    EXPECT_EQ(readRest(in), "#define a_width 1\n");
    EXPECT_EQ(kernelSeek(in, 0, 2), 18);
    kernelClose(in);
}

// Names reach the system as UTF-16 text, unchanged: letters outside Latin-1
// and pairs of surrogates make files of exactly that name, which the kernel
// opens again. A name that is not UTF-16 (an unpaired surrogate) or empty
// is refused, and nothing is created.
TEST_F(OsFileLayer, WideNamesReachTheSystemUnchanged)
{
    const std::u16string good[] = {
        u"plain.xbm",
        u"caf\u00e9 \u00fc.xbm",
        u"\u540d\u524d.xbm",
        u"\U0001F600 smile.xbm",
        u"\u0394\u03b5\u03bb\u03c4\u03b1-\u0436.xbm",
    };
    for (const std::u16string& leaf : good) {
        TempDir dir;
        std::u16string name = utf8ToUtf16(dir.path()) + u"/" + leaf;
        std::int64_t handle = openWide(name, 0x102, 0x80);
        ASSERT_NE(handle, -1);
        EXPECT_EQ(writeText(handle, "bits"), 4);
        kernelClose(handle);

        std::vector<std::u16string> entries;
        for (const auto& entry : fs::directory_iterator(fs::path(dir.path())))
            entries.push_back(entry.path().filename().u16string());
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries[0] == leaf);

        handle = openWide(name, 0, 0x100);
        ASSERT_NE(handle, -1);
        EXPECT_EQ(readRest(handle), "bits");
        kernelClose(handle);
    }

    const std::u16string bad[] = {
        std::u16string(u"lone high ") + char16_t(0xD83D) + u".xbm",
        std::u16string(u"lone low ") + char16_t(0xDE00) + u".xbm",
        std::u16string(u"reversed ") + char16_t(0xDE00) + char16_t(0xD83D) + u".xbm",
        std::u16string(u"at the end ") + char16_t(0xD83D),
    };
    for (const std::u16string& leaf : bad) {
        TempDir dir;
        std::u16string name = utf8ToUtf16(dir.path()) + u"/" + leaf;
        EXPECT_EQ(openWide(name, 0x102, 0x80), -1);
        EXPECT_TRUE(fs::is_empty(fs::path(dir.path())));
    }
    EXPECT_EQ(openWide(u"", 0x102, 0x80), -1);
    EXPECT_EQ(kernelOpen(nullptr, 0, 0x100), -1);
}

// A folder is not a file.
TEST_F(OsFileLayer, FolderDoesNotOpen)
{
    TempDir dir;
    for (std::int32_t flags : {0, 0x2}) EXPECT_EQ(openWide(utf8ToUtf16(dir.path()), flags, 0x100), -1);
}

// Other handles may read and write a file while the kernel holds it open,
// and the kernel may open a file that others hold open: a host keeps its
// own handle on a file while the module opens it again by name.
TEST_F(OsFileLayer, OpenHandlesShareTheFile)
{
    TempDir dir;
    std::string path = dir.write("shared.xbm", "0123456789");
    std::u16string name = utf8ToUtf16(path);
    std::int64_t host = openWide(name, 0x2, 0x100);
    ASSERT_NE(host, -1);
    std::int64_t reader = openWide(name, 0, 0x100);
    ASSERT_NE(reader, -1);
    std::int64_t writer = openWide(name, 0x102, 0x80);
    ASSERT_NE(writer, -1);

    ASSERT_EQ(kernelSeek(writer, 4, KernelSeekSet), 4);
    EXPECT_EQ(writeText(writer, "ab"), 2);
    // Each handle has a position of its own; writes reach the file at once.
    EXPECT_EQ(readRest(reader), "0123ab6789");
    ASSERT_EQ(kernelSeek(host, 8, KernelSeekSet), 8);
    EXPECT_EQ(readRest(host), "89");

    kernelClose(reader);
    kernelClose(host);
    kernelClose(writer);
}

// Reads of every size return exactly the file's bytes at the handle's
// position, across the kernel's read-ahead and past it; the end of the file
// reads as 0 and the size is the file's.
TEST_F(OsFileLayer, ReadsReturnTheFileBytes)
{
    std::string content(700 * 1024 + 13, '\0');
    std::uint32_t state = 12345;
    for (char& c : content) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    TempDir dir;
    std::string path = dir.write("big.bin", content);
    const std::uint32_t steps[] = {1, 255, 4096, 262144, 300001, 1 << 20};
    for (std::uint32_t step : steps) {
        SCOPED_TRACE("reads of " + std::to_string(step));
        std::int64_t handle = expectOpenForRead(path);
        EXPECT_EQ(kernelSeek(handle, 0, 2), static_cast<std::int64_t>(content.size()));
        ASSERT_EQ(kernelSeek(handle, 0, KernelSeekSet), 0);
        std::string got;
        std::vector<char> buffer(step);
        for (;;) {
            std::int32_t n = kernelRead(handle, buffer.data(), step);
            ASSERT_GE(n, 0);
            if (n == 0) break;
            got.append(buffer.data(), static_cast<std::size_t>(n));
        }
        EXPECT_TRUE(got == content) << got.size() << " bytes read";
        EXPECT_EQ(positionOf(handle), static_cast<std::int64_t>(content.size()));
        kernelClose(handle);
    }
}

// Offsets past 4 GiB: the high half of every position reaches the system.
// The file is sparse, so nothing near that size is stored.
TEST_F(OsFileLayer, OffsetsPastFourGibibytes)
{
    TempDir dir;
    std::string path = dir.file("sparse.bin");
    std::u16string name = utf8ToUtf16(path);
#if defined(_WIN32)
    {
        HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(name.c_str()), GENERIC_READ | GENERIC_WRITE, 0,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD returned = 0;
        bool sparse = DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
        CloseHandle(file);
        if (!sparse) GTEST_SKIP() << "the temporary folder holds no sparse files";
    }
#endif
    const std::int64_t farOffset = (std::int64_t{5} << 30) + 7;  // 5 GiB + 7
    std::int64_t handle = openWide(name, 0x102, 0x80);
    ASSERT_NE(handle, -1);
    ASSERT_EQ(kernelSeek(handle, farOffset, KernelSeekSet), farOffset);
    EXPECT_EQ(writeText(handle, "end"), 3);
    ASSERT_EQ(kernelSeek(handle, 0, KernelSeekSet), 0);
    EXPECT_EQ(writeText(handle, "start"), 5);
    kernelClose(handle);

    handle = openWide(name, 0, 0x100);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(kernelSeek(handle, 0, 2), farOffset + 3);
    char text[8] = {};
    ASSERT_EQ(kernelSeek(handle, farOffset - 1, KernelSeekSet), farOffset - 1);
    EXPECT_EQ(kernelRead(handle, text, sizeof text), 4);
    EXPECT_EQ(std::string(text, 4), std::string("\0end", 4));
    // The low 32 bits of the far offset name a place near the start, which
    // must still hold zeros and "start".
    ASSERT_EQ(kernelSeek(handle, 0, KernelSeekSet), 0);
    EXPECT_EQ(kernelRead(handle, text, 8), 8);
    EXPECT_EQ(std::string(text, 8), std::string("start\0\0\0", 8));
    kernelClose(handle);
}

// Append: every write lands at the end of the file whatever the handle's
// position, as another handle sees while the writer is still open.
TEST_F(OsFileLayer, AppendWritesAtTheEnd)
{
    TempDir dir;
    std::string path = dir.write("log.txt", "0123");
    std::int64_t writer = openWide(utf8ToUtf16(path), 0x8 | 0x2, 0x100);
    ASSERT_NE(writer, -1);
    ASSERT_EQ(kernelSeek(writer, 0, KernelSeekSet), 0);
    EXPECT_EQ(writeText(writer, "xy"), 2);
    ASSERT_EQ(kernelSeek(writer, 1, KernelSeekSet), 1);
    EXPECT_EQ(writeText(writer, "z"), 1);
    std::int64_t reader = expectOpenForRead(path);
    EXPECT_EQ(readRest(reader), "0123xyz");
    kernelClose(reader);
    kernelClose(writer);
}
