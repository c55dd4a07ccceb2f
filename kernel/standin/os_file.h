// The stand-in kernel's one contact with the operating system: open, read and
// write at an offset, cut and close. One implementation per platform.
#ifndef IMGKERNEL_STANDIN_OS_FILE_H
#define IMGKERNEL_STANDIN_OS_FILE_H

#include <cstddef>
#include <cstdint>

namespace standin {

using OsHandle = std::intptr_t;
constexpr OsHandle kNoOsHandle = -1;

// flags and permission in the C runtime's low-level convention (kernel.h).
// Returns kNoOsHandle when the name is not valid UTF-16 or the OS refuses.
OsHandle osOpen(const char16_t* fileName, std::int32_t flags, std::int32_t permission);
void osClose(OsHandle file);
// Bytes transferred (short only at the end of the file), or -1 on error.
std::int64_t osReadAt(OsHandle file, void* buffer, std::size_t count, std::uint64_t offset);
std::int64_t osWriteAt(OsHandle file, const void* buffer, std::size_t count, std::uint64_t offset);
std::int64_t osSize(OsHandle file);  // -1 on error
bool osTruncate(OsHandle file, std::uint64_t size);
// Reserves room on disk for `length` bytes at `offset` without changing the
// file's size, so that writing them later cannot meet a full disk. False
// where the OS or the file system offers no such reservation.
bool osReserve(OsHandle file, std::uint64_t offset, std::uint64_t length);

} // namespace standin

#endif
