// SPDX-License-Identifier: MIT
// Everything in xbmtool that differs between Linux and Windows: the command
// line, file names, finding the module, temporary files and folders,
// listing folders and expanding wildcards, the terminal. Paths are UTF-8
// text everywhere else in the tool.
//
// ToolPlatformPosix.cpp and ToolPlatformWin32.cpp implement it, one per
// platform; Paths.cpp (path text) and Terminal.cpp (the terminal's width)
// hold the code both share.
#ifndef XBMTOOL_TOOLPLATFORM_H
#define XBMTOOL_TOOLPLATFORM_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tool {

// The arguments after the program name, as UTF-8 text.
std::vector<std::string> commandArguments(int argc, char** argv);

// Binary standard input and output, UTF-8 console output.
void prepareStandardStreams();

// Sets the C library's allocator up for the tool's pattern of use (Linux:
// buffers of 256 KiB made and released per file); call first in main.
void tuneAllocator();

// The folder that holds the running executable ("" if unknown).
std::string executableDirectory();

// Folders searched for the module, relative to the executable's folder,
// after the folder itself: where an installed tree keeps its libraries.
std::vector<std::string> moduleSearchFolders();

// Whether `c` separates the elements of a path: '/', and on Windows '\\'.
bool isPathSeparator(char c);

// `dir` and `name` joined with the platform's separator.
std::string joinPath(const std::string& dir, const std::string& name);

// The last element of a path, and everything before it ("." when none).
std::string baseName(const std::string& path);
std::string dirName(const std::string& path);

// `path` made absolute against the working folder the tool started in.
std::string absolutePath(const std::string& path);

// fopen with a UTF-8 name.
std::FILE* openFile(const std::string& path, const char* mode);

// The text of the last failed C library or system call (errno), and of
// an errno value.
std::string lastErrorText();
std::string errorText(int code);

// The process's id, for names of its own.
unsigned long processId();

// A name beside `target` for a temporary file or folder: hidden, with the
// process id and a counter, then `suffix`; `attempt` tells apart retries
// after a clash.
std::string tempName(const std::string& target, int attempt, const std::string& suffix = std::string());

// Creates the file `path`, which must not exist, for this user only (0600),
// open for writing ("wb");
// null with the reason, and `taken` when the name is taken.
std::FILE* createNewFile(const std::string& path, bool& taken, std::string& error);

// Creates a new, empty file beside `target` under a name of its own, open
// for writing ("wb"), the name ending in `suffix`. Null on failure, with the
// reason in `error`.
std::FILE* createTempFileBeside(const std::string& target, std::string& tempPath, std::string& error,
                                const std::string& suffix = std::string());

// Creates the folder `path` (its parent must exist); true when it exists.
bool makeFolder(const std::string& path, std::string& error);

// The size of the regular file `path`; false when it is none.
bool regularFileSize(const std::string& path, std::uint64_t& size);

// The bytes left behind the position of `stream` when it reads a regular
// file; false for a pipe, a terminal and the like.
bool streamBytesLeft(std::FILE* stream, std::uint64_t& bytes);

// A key that is equal for two paths that name one file by the file
// system's rules: the device and file number of an existing file on POSIX,
// the full path in upper case on Windows (whose names ignore case).
//
// A run of lookups of files that mostly do not exist yet in one folder (a
// batch's outputs) passes one FolderIdentities: it keeps the identity of
// the last folder looked at, which then costs no further system call.
struct FolderIdentities {
    std::string folder;
    std::string identity;
};
std::string fileIdentity(const std::string& path, FolderIdentities* folders = nullptr);

bool removeFile(const std::string& path);
bool removeFolder(const std::string& path);
bool isFolder(const std::string& path);
bool fileExists(const std::string& path);

// Whether the stream is a terminal.
bool isTerminal(std::FILE* stream);

// Width of the terminal: COLUMNS, then the terminal's own, then 80.
int terminalColumns();

// The terminal's own width (0 when there is no terminal).
int consoleColumns();

// Folders beyond single files: listing one (for -r), expanding wildcards
// (the shells of Windows leave them to the program), and the system's
// folder for temporary files (standard streams are spooled there).

struct FolderEntry {
    std::string name;
    bool folder = false;  // a folder (a symbolic link to one is not followed)
};

// The entries of `path` but "." and "..", sorted by name. False with the
// reason when it cannot be read.
bool listFolder(const std::string& path, std::vector<FolderEntry>& entries, std::string& error);

// The operands with each one that holds '*' or '?' in its last element
// replaced by the names of the files it matches, sorted; a pattern that
// matches nothing stays as it is (and fails as a missing file). Only on
// Windows; elsewhere the shell has done it and the operands come back as
// they are.
std::vector<std::string> expandWildcards(const std::vector<std::string>& operands);

// The folder for temporary files: TMPDIR or /tmp; on Windows the system's.
std::string temporaryFolder();

} // namespace tool

#endif
