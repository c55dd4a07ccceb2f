// SPDX-License-Identifier: MIT
// kernelBindFileName: a name bound to a file the host opened reaches that
// file, whatever stands under the name in the folder, only on the thread
// that bound it, and only until the binding changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "support/KernelHelpers.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace testsupport;
using namespace kerneltests;

namespace {

// The host's own handle of `path`, for reading and writing.
struct HostFile {
    explicit HostFile(const std::string& path)
    {
#if defined(_WIN32)
        const std::u16string name = utf8ToUtf16(path);
        HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(name.c_str()), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        os = file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(file);
#else
        os = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
#endif
    }
    ~HostFile()
    {
        if (os == -1) return;
#if defined(_WIN32)
        CloseHandle(reinterpret_cast<HANDLE>(os));
#else
        ::close(static_cast<int>(os));
#endif
    }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    std::intptr_t os = -1;
};

using BoundName = KernelTest;

TEST_F(BoundName, OpensTheHostsFileAndNothingElse)
{
    TempDir dir;
    const std::string target = dir.write("target", "old text that is longer");
    HostFile host(target);
    ASSERT_NE(host.os, -1);
    const std::u16string name = u"picture";  // no such file in any folder
    ASSERT_EQ(kernelBindFileName(name.c_str(), host.os), 1);

    // A truncating open for writing empties the host's file and writes it.
    std::int64_t handle = kernelOpen(name.c_str(), KernelOpenReadWrite | KernelOpenCreate | KernelOpenTruncate,
                                     KernelPermissionWrite);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(writeText(handle, "new"), 3);
    kernelClose(handle);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(std::ifstream(dir.file("picture")).good()) << "nothing made under the bound name";

    // A read-only open reads it; a longer or shorter name is looked up.
    handle = kernelOpen(name.c_str(), KernelOpenReadOnly, KernelPermissionRead);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(readText(handle, 16), "new");
    kernelClose(handle);
    EXPECT_EQ(kernelOpen(u"picturex", KernelOpenReadOnly, KernelPermissionRead), -1);
    EXPECT_EQ(kernelOpen(u"pictur", KernelOpenReadOnly, KernelPermissionRead), -1);

    // Another thread has no binding.
    std::int64_t elsewhere = 0;
    std::thread([&] { elsewhere = kernelOpen(name.c_str(), KernelOpenReadOnly, KernelPermissionRead); }).join();
    EXPECT_EQ(elsewhere, -1);

    // Cleared, the name is a name again.
    ASSERT_EQ(kernelBindFileName(nullptr, 0), 1);
    EXPECT_EQ(kernelOpen(name.c_str(), KernelOpenReadOnly, KernelPermissionRead), -1);
}

// The length a host announces for its bound file ends the handle's room
// there, so that the cut at close has nothing reserved beyond the bytes to
// give back; writes past it reserve a step ahead as before, and the next
// binding forgets it.
TEST_F(BoundName, AnAnnouncedLengthEndsTheReservationThere)
{
    EXPECT_EQ(kernelBindFileLength(5000), 0) << "no name bound";
    TempDir dir;
    const std::string target = dir.write("saved", "");
    HostFile host(target);
    ASSERT_NE(host.os, -1);
    const std::u16string name = u"saved";
    const std::uint64_t length = 300000;
    ASSERT_EQ(kernelBindFileName(name.c_str(), host.os), 1);
    ASSERT_EQ(kernelBindFileLength(length), 1);
    std::int64_t handle = kernelOpen(name.c_str(), KernelOpenReadWrite | KernelOpenCreate | KernelOpenTruncate,
                                     KernelPermissionWrite);
    ASSERT_NE(handle, -1);
    const std::string piece(1000, 'b');
    ASSERT_EQ(writeText(handle, piece), 1000);
    std::uint64_t start = 0, end = 0;
    if (kernelTestReservation(handle, &start, &end) == 0) {
        kernelClose(handle);
        kernelBindFileName(nullptr, 0);
        GTEST_SKIP() << "no reservations on this system: every write goes to the OS at once";
    }
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, length) << "the room ends at the announced length, not a step ahead";
    for (std::uint64_t written = 1000; written < length; written += piece.size())
        ASSERT_EQ(writeText(handle, piece), 1000);
    ASSERT_EQ(kernelTestReservation(handle, &start, &end), 1);
    EXPECT_EQ(end, length) << "writes up to the length keep the one reservation";
    ASSERT_EQ(writeText(handle, piece), 1000);
    ASSERT_EQ(kernelTestReservation(handle, &start, &end), 1);
    EXPECT_EQ(start, length);
    EXPECT_GT(end, length + 1000) << "past the length, a step ahead again";
    kernelClose(handle);
    EXPECT_EQ(readFile(target), std::string(length + 1000, 'b'));
    EXPECT_EQ(kernelLateWriteFailures(), 0u);

    // Bound again, the file is a file of unknown length.
    ASSERT_EQ(kernelBindFileName(name.c_str(), host.os), 1);
    handle = kernelOpen(name.c_str(), KernelOpenReadWrite | KernelOpenTruncate, KernelPermissionWrite);
    ASSERT_NE(handle, -1);
    ASSERT_EQ(writeText(handle, piece), 1000);
    ASSERT_EQ(kernelTestReservation(handle, &start, &end), 1);
    EXPECT_GT(end, length);
    kernelClose(handle);
    kernelBindFileName(nullptr, 0);
}

TEST_F(BoundName, RefusesAnEmptyNameAndAFileThatIsNotOpen)
{
    EXPECT_EQ(kernelBindFileName(u"", 3), 0);
    ASSERT_EQ(kernelBindFileName(u"closed", 987654), 1);
    EXPECT_EQ(kernelOpen(u"closed", KernelOpenReadOnly, KernelPermissionRead), -1);
    kernelBindFileName(nullptr, 0);
}

} // namespace
