// SPDX-License-Identifier: MIT
// Everything in the host library that differs between the systems: loading
// the module, opening inputs, finding out what stands at an output and
// placing a file there, temporary files. HostPlatformPosix.cpp and
// HostPlatformWin32.cpp implement it; names are UTF-8 (POSIX: any bytes).
#ifndef XBMHOST_HOSTPLATFORM_H
#define XBMHOST_HOSTPLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace xbmhost {

// A file descriptor (POSIX) or a HANDLE (Windows), as the kernel's
// kernelBindFileName takes it.
using OsFile = std::intptr_t;
constexpr OsFile kNoFile = -1;

// Which file a name or handle reaches (device and file number).
struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool known = false;
    bool operator==(const FileKey& other) const
    {
        return known && other.known && device == other.device && file == other.file;
    }
};

// ------------------------------------------------------------ module ----
std::string ownFolder();                           // the folder of the file that holds this code
std::string joinPath(const std::string& folder, const std::string& name);
bool fileExists(const std::string& path);
void* loadLibrary(const std::string& path, std::string& error);
void* findSymbol(void* library, const char* name);

// ------------------------------------------------------------ inputs ----
// Opens the regular file `path` for reading (a FIFO or device is refused
// without waiting for a writer); its key and size. kNoFile with the reason.
OsFile openInput(const std::string& path, FileKey& key, std::uint64_t& size, std::string& error);
// The key of whatever `path` names now (unknown when nothing does).
FileKey keyOf(const std::string& path);
void closeFile(OsFile file);
std::uint64_t sizeOf(OsFile file);  // of an open regular file
bool isRegularFile(OsFile file);
std::int64_t readAt(OsFile file, void* buffer, std::size_t count, std::uint64_t offset);

// ----------------------------------------------------------- outputs ----
enum class TargetKind {
    New,        // nothing stands at OUT: the file is placed under that name, failing if one appears
    Replace,    // a regular file (at the end of OUT's links, `final`): replaced whole
    WriteInto,  // a device, FIFO, standard output: written into through `into`
};

struct Target {
    TargetKind kind = TargetKind::New;
    std::string out;    // as given
    std::string final;  // New: OUT; Replace: the file the system opened for OUT
    OsFile into = kNoFile;
    bool ownsInto = false;
    bool readOnly = false;  // Replace: the user may not write the file (forced)
    bool descriptor = false;  // WriteInto: one of the process's own descriptors (/dev/stdout, /dev/fd/N)
    std::uint32_t mode = 0, owner = 0, group = 0;  // Replace (POSIX): the file's
};

// Why a call failed: the text, and whether a name at OUT was the reason
// (no-clobber).
struct Failure {
    std::string text;
    bool exists = false;
};

// The process's standard output, written into for OUT "-".
OsFile standardOutput();

// What stands at `out` and how a new file gets there (xbmhost.cpp's
// resolveOutput takes "-" first).
// Refuses a folder, the file `input` is, a file the user may not write
// unless `force`, and with `noClobber` any name standing at OUT.
bool resolveTarget(const std::string& out, const FileKey& input, bool force, bool noClobber, Target& target,
                   Failure& failure);
void closeFile(OsFile file);
// Closes what the target holds open.
inline void releaseTarget(Target& target)
{
    if (target.ownsInto) closeFile(target.into);
    target.into = kNoFile;
    target.ownsInto = false;
}

// A new temporary file, the user's alone: beside where the target is placed,
// or for WriteInto (and `privateFolder`) in the temporary folder (TMPDIR).
// On Linux it has no name at all until placed.
struct Temp {
    OsFile file = kNoFile;
    std::string name;  // "" while it has none
};
bool createTemp(const Target& target, bool privateFolder, Temp& temp, Failure& failure);
// Puts the temporary file's bytes at the target: renamed onto a Replace or
// New target (with the replaced file's permission bits, owner and group,
// or the usual ones of a new file), or copied into a WriteInto target.
// The temporary file is gone afterwards either way.
bool placeTemp(Target& target, Temp& temp, bool noClobber, Failure& failure);
void dropTemp(Temp& temp);
// Writes all of `count` bytes to `file` (which may be a pipe or a device).
bool writeAll(OsFile file, const char* bytes, std::size_t count);
// Copies the whole of the regular file `from` into `to` (CopyInto.cpp).
bool copyInto(OsFile from, OsFile to, Failure& failure);
// A stream of `file` (fopen's `mode`) through a handle of its own.
std::FILE* streamOf(OsFile file, const char* mode);
// Removes every named temporary file now (a forced end).
void removeNamedTemporaries();

std::string systemErrorText();  // the last system call's reason

} // namespace xbmhost

#endif
