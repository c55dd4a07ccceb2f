// SPDX-License-Identifier: MIT
// The kernel's one contact with the operating system: open, read and
// write at an offset, cut and close. One implementation per platform
// (OsFilePosix.cpp, OsFileWin32.cpp); reads and writes pass through the
// test seam of OsSeam.cpp on their way.
#ifndef IMGKERNEL_SRC_OS_FILE_H
#define IMGKERNEL_SRC_OS_FILE_H

#include <cstddef>
#include <cstdint>

namespace imgkernel {

using OsHandle = std::intptr_t;
constexpr OsHandle kNoOsHandle = -1;

// Which file a handle reaches, whatever name opened it: equal for two
// handles of one file (hard links included).
struct OsFileId {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
};

// flags and permission in the C runtime's low-level convention (kernel.h,
// kernel_values.h). Returns kNoOsHandle when the name is not valid UTF-16,
// the OS refuses, or the name is not a regular file (directories, FIFOs and
// devices are refused without blocking).
OsHandle osOpen(const char16_t* fileName, std::int32_t flags, std::int32_t permission, OsFileId* id);
// kernelOpen's way to a file: a new handle of the file the calling thread
// bound `fileName` to (kernelBindFileName, BoundNames.cpp), else osOpen.
// `expectedLength` receives the bound file's length the host announced
// (kernelBindFileLength), 0 for none or a file looked up by name.
OsHandle openBoundOrNamed(const char16_t* fileName, std::int32_t flags, std::int32_t permission, OsFileId* id,
                          std::uint64_t* expectedLength);
// A new handle of the open regular file `file`, emptied first when
// `flags` truncate; kNoOsHandle when `file` is no open regular file.
OsHandle osDuplicate(OsHandle file, std::int32_t flags, OsFileId* id);
void osClose(OsHandle file);
// Bytes transferred, or -1 on error. A read is short only at the end of the
// file; a write is short when the OS took part of the bytes and then failed.
// Both go through the test seam (OsSeam.cpp).
std::int64_t osReadAt(OsHandle file, void* buffer, std::size_t count, std::uint64_t offset);
std::int64_t osWriteAt(OsHandle file, const void* buffer, std::size_t count, std::uint64_t offset);
// The platform's own transfers, without the seam.
std::int64_t systemReadAt(OsHandle file, void* buffer, std::size_t count, std::uint64_t offset);
std::int64_t systemWriteAt(OsHandle file, const void* buffer, std::size_t count, std::uint64_t offset);
std::int64_t osSize(OsHandle file);  // -1 on error
bool osTruncate(OsHandle file, std::uint64_t size);
// Reserves room on disk for `length` bytes at `offset` without changing the
// file's size, so that writing them later cannot meet a full disk. False
// where the OS or the file system offers no such reservation.
bool osReserve(OsHandle file, std::uint64_t offset, std::uint64_t length);
// The largest size the process may give a file (the POSIX RLIMIT_FSIZE);
// writes beyond it fail with EFBIG instead of raising SIGXFSZ.
std::uint64_t osFileSizeLimit();

// Test seam controls (kernel_test.h).
void armOsFault(int which, std::uint64_t nth, std::int64_t partial);
std::uint64_t osCalls(int which);
void resetOsSeam();
// Set by the kernel while the thread's OS write carries collected bytes, so
// that a struck write tells a late loss from a write's own failure.
extern thread_local bool t_osWriteCollected;
struct OsFaultStruck {
    bool struck = false;
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    std::int64_t moved = -1;
    bool collected = false;
};
OsFaultStruck lastStruck(int which);

} // namespace imgkernel

#endif
