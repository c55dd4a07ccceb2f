// SPDX-License-Identifier: MIT
// Win32 file access for the kernel. UTF-16 names go to the OS as
// they are (wchar_t is the same 16-bit code unit on Windows).
#include "OsFile.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <limits>

#include "imgkernel/kernel.h"
#include "imgkernel/kernel_values.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16 code units");

namespace imgkernel {

namespace {

// Open flags, in the C runtime's low-level convention.
constexpr std::int32_t kWriteOnly = KernelOpenWriteOnly;
constexpr std::int32_t kReadWrite = KernelOpenReadWrite;
constexpr std::int32_t kAppend = KernelOpenAppend;
constexpr std::int32_t kCreate = KernelOpenCreate;
constexpr std::int32_t kTruncate = KernelOpenTruncate;
constexpr std::int32_t kExclusive = KernelOpenExclusive;
constexpr std::int32_t kPermissionWrite = KernelPermissionWrite;

// The largest transfer handed to one ReadFile or WriteFile call.
constexpr std::size_t kChunk = std::size_t{1} << 30;

HANDLE toHandle(OsHandle file) { return reinterpret_cast<HANDLE>(file); }

// A name the POSIX build would accept: not empty, no unpaired surrogate.
// Both builds thus refuse the same names.
bool isValidName(const char16_t* name)
{
    if (name == nullptr || *name == 0) return false;
    for (const char16_t* p = name; *p != 0; ++p) {
        if (*p >= 0xD800 && *p <= 0xDBFF) {
            if (p[1] < 0xDC00 || p[1] > 0xDFFF) return false;
            ++p;
        } else if (*p >= 0xDC00 && *p <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// Read-only, write-only and read-write map onto read and write access.
// Append asks for the right to append instead of the right to write, so
// that every write lands at the end of the file whatever offset it names
// (such a handle cannot cut the file either).
DWORD toAccess(std::int32_t flags)
{
    DWORD read = (flags & kWriteOnly) && !(flags & kReadWrite) ? 0 : FILE_GENERIC_READ;
    if (!(flags & (kWriteOnly | kReadWrite))) return read;
    if (flags & kAppend) return read | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | SYNCHRONIZE;
    return read | FILE_GENERIC_WRITE;
}

// Exclusive only counts together with create, as with POSIX open().
DWORD toDisposition(std::int32_t flags)
{
    bool create = (flags & kCreate) != 0;
    bool truncate = (flags & kTruncate) != 0;
    if (create && (flags & kExclusive)) return CREATE_NEW;
    if (create) return truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
    return truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

// Without the write permission a created file is read-only, as the C
// runtime does it; the handle that created it may still write.
DWORD toAttributes(std::int32_t permission)
{
    return (permission & kPermissionWrite) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

} // namespace

OsHandle osOpen(const char16_t* fileName, std::int32_t flags, std::int32_t permission, OsFileId* id)
{
    if (!isValidName(fileName)) return kNoOsHandle;
    // A truncating open needs write access; the C runtime refuses it too.
    if ((flags & kTruncate) && !(flags & (kWriteOnly | kReadWrite))) return kNoOsHandle;
    // Other handles, the module's and the host's, may read and write the same
    // file meanwhile, and it may be renamed or deleted, as on POSIX systems.
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(fileName), toAccess(flags),
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              toDisposition(flags), toAttributes(permission), nullptr);
    if (file == INVALID_HANDLE_VALUE) return kNoOsHandle;
    // Directories cannot be opened without backup semantics; devices such as
    // NUL or a console are refused as well: the kernel serves files.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)) {
        CloseHandle(file);
        return kNoOsHandle;
    }
    id->device = info.dwVolumeSerialNumber;
    id->file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return reinterpret_cast<OsHandle>(file);
}

OsHandle osDuplicate(OsHandle file, std::int32_t flags, OsFileId* id)
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), toHandle(file), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return kNoOsHandle;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_END_OF_FILE_INFO empty{};
    if (GetFileType(copy) != FILE_TYPE_DISK || !GetFileInformationByHandle(copy, &info) ||
        ((flags & kTruncate) && !SetFileInformationByHandle(copy, FileEndOfFileInfo, &empty, sizeof empty))) {
        CloseHandle(copy);
        return kNoOsHandle;
    }
    id->device = info.dwVolumeSerialNumber;
    id->file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return reinterpret_cast<OsHandle>(copy);
}

void osClose(OsHandle file) { CloseHandle(toHandle(file)); }

std::int64_t systemReadAt(OsHandle file, void* buffer, std::size_t count, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < count) {
        std::size_t want = count - done < kChunk ? count - done : kChunk;
        OVERLAPPED where = at(offset + done);
        DWORD n = 0;
        if (!ReadFile(toHandle(file), static_cast<char*>(buffer) + done, static_cast<DWORD>(want), &n, &where)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t systemWriteAt(OsHandle file, const void* buffer, std::size_t count, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < count) {
        std::size_t want = count - done < kChunk ? count - done : kChunk;
        OVERLAPPED where = at(offset + done);
        DWORD n = 0;
        if (!WriteFile(toHandle(file), static_cast<const char*>(buffer) + done, static_cast<DWORD>(want), &n,
                       &where))
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        if (n == 0) break;
        done += n;
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t osSize(OsHandle file)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(toHandle(file), &size)) return -1;
    return static_cast<std::int64_t>(size.QuadPart);
}

bool osTruncate(OsHandle file, std::uint64_t size)
{
    if (size > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) return false;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(toHandle(file), end, nullptr, FILE_BEGIN) && SetEndOfFile(toHandle(file));
}

// Windows has no reservation that keeps the file's size: every write goes
// to the system at once.
bool osReserve(OsHandle, std::uint64_t, std::uint64_t) { return false; }

// Windows sets no per-process limit on a file's size.
std::uint64_t osFileSizeLimit() { return std::numeric_limits<std::uint64_t>::max(); }

} // namespace imgkernel
