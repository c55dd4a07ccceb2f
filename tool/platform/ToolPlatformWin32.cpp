// SPDX-License-Identifier: MIT
// The Windows side of xbmtool's platform layer (ToolPlatform.h): wide
// (UTF-16) system calls behind UTF-8 paths.
#include "platform/ToolPlatform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <shellapi.h>

#include "batch/Interrupt.h"
#include "Limits.h"
#include "utf16.h"

namespace tool {

unsigned long processId() { return GetCurrentProcessId(); }

// Reads the command line from the system in UTF-16 and converts it, because `argv` is in the
// process's ANSI code page and may have lost characters. Element 0, the program name, is left out
// on both routes.
std::vector<std::string> commandArguments(int argc, char** argv)
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 1; i < count; ++i) args.push_back(unicode::wideToUtf8(wide[i]));
        // CommandLineToArgvW puts the pointer array and its strings in one block, so a single
        // LocalFree releases them all.
        LocalFree(wide);
        return args;
    }
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

// The Windows heap already keeps released blocks for reuse.
void tuneAllocator() {}

void prepareStandardStreams()
{
    // In text mode the C runtime would write each "\n" as "\r\n" and take a Ctrl-Z byte in the
    // input as its end; either would damage binary PBM or PNG data.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

std::string executableDirectory()
{
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A return value equal to the buffer size means the path was cut off, so it counts as a
    // failure and gives an empty string, as 0 does.
    if (n == 0 || n >= buffer.size()) return std::string();
    return dirName(unicode::wideToUtf8(buffer.data()));
}


std::vector<std::string> moduleSearchFolders() { return {"."}; }

std::string absolutePath(const std::string& path)
{
    std::wstring wide = unicode::utf8ToWide(path);
    if (wide.empty()) return path;
    wchar_t buffer[32768];
    DWORD n = GetFullPathNameW(wide.c_str(), 32768, buffer, nullptr);
    // When the buffer is too small, GetFullPathNameW returns the size it needs instead of a
    // length, so both bounds are checked. On failure the path comes back as it was given. The file
    // need not exist.
    return n > 0 && n < 32768 ? unicode::wideToUtf8(buffer) : path;
}

std::FILE* openFile(const std::string& path, const char* mode)
{
    std::wstring name = unicode::utf8ToWide(path);
    std::wstring wideMode = unicode::utf8ToWide(mode);
    // An empty name never reaches the system; errno is set here so that lastErrorText() still has
    // a reason to give.
    if (name.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    return _wfopen(name.c_str(), wideMode.c_str());
}

std::string lastErrorText() { return errorText(errno); }

std::string errorText(int code)
{
    char buffer[256] = "";
    strerror_s(buffer, sizeof buffer, code);
    return buffer;
}

std::FILE* createNewFile(const std::string& path, bool& taken, std::string& error)
{
    taken = false;
    std::wstring name = unicode::utf8ToWide(path);
    // _O_EXCL makes the existence test and the creation one step: of two callers racing for the
    // same name, one gets the file and the other fails with EEXIST, which is reported through
    // `taken`.
    int fd = name.empty() ? -1
                          : _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        taken = errno == EEXIST;
        error = lastErrorText();
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    // Until _fdopen succeeds the descriptor still belongs to this function. The error text is
    // taken first, since the clean-up may change errno, and the file is closed before removal
    // because Windows refuses to delete it while the runtime holds it open.
    if (stream == nullptr) {
        error = lastErrorText();
        _close(fd);
        removeFile(path);
    }
    return stream;
}

bool makeFolder(const std::string& path, std::string& error)
{
    if (isFolder(path)) return true;
    std::wstring name = unicode::utf8ToWide(path);
    if ((name.empty() ? -1 : _wmkdir(name.c_str())) == 0) return true;
    const int reason = errno;  // isFolder would overwrite it
    // Another thread or process may have made the folder between the first check and _wmkdir; that
    // counts as success too.
    if (isFolder(path)) return true;
    error = errorText(reason);
    return false;
}

bool regularFileSize(const std::string& path, std::uint64_t& size)
{
    std::wstring name = unicode::utf8ToWide(path);
    struct _stat64 st;
    if (name.empty() || _wstat64(name.c_str(), &st) != 0 || (st.st_mode & _S_IFREG) == 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool streamBytesLeft(std::FILE* stream, std::uint64_t& bytes)
{
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0 || (st.st_mode & _S_IFREG) == 0) return false;
    const __int64 at = _ftelli64(stream);
    if (at < 0) return false;
    // A position at or past the end gives 0 instead of wrapping round: in a 100-byte file,
    // position 40 leaves 60 and position 120 leaves 0.
    bytes = st.st_size > at ? static_cast<std::uint64_t>(st.st_size - at) : 0;
    return true;
}

// The key is the absolute path in upper case, so "a.xbm" and ".\A.XBM" in the same folder give the
// same string. The second parameter is not needed here.
std::string fileIdentity(const std::string& path, FolderIdentities*)
{
    std::wstring name = unicode::utf8ToWide(absolutePath(path));
    if (name.empty()) return path;
    // Names compare as the file system does: without case, by the system's
    // own upper-case table.
    CharUpperBuffW(&name[0], static_cast<DWORD>(name.size()));
    return unicode::wideToUtf8(name.c_str());
}

bool removeFile(const std::string& path)
{
    std::wstring name = unicode::utf8ToWide(path);
    return !name.empty() && _wremove(name.c_str()) == 0;
}

bool removeFolder(const std::string& path)
{
    std::wstring name = unicode::utf8ToWide(path);
    return !name.empty() && _wrmdir(name.c_str()) == 0;
}

bool isFolder(const std::string& path)
{
    std::wstring name = unicode::utf8ToWide(path);
    DWORD attributes = name.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool fileExists(const std::string& path)
{
    std::wstring name = unicode::utf8ToWide(path);
    return !name.empty() && GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

int consoleColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        // The window's edges are both inclusive, hence the + 1: columns 0 to 79 make 80. When
        // standard output is no console the call fails and the result is 0.
        int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return width;
    }
    return 0;
}

// ----------------------------------------------------------- stops ----
// The console calls the control handler on a thread of its own, which may
// wait: the first Ctrl-C or Ctrl-Break is noted and the handler then waits
// for the tool to end on its own; a second one, or the end of the wait,
// ends it (Interrupt.h). Closing the console gives no time: it ends at once.

namespace {

constexpr int kInterruptSignal = 2;  // SIGINT: the status is 130 as on POSIX
HANDLE secondRequest = nullptr;
LONG requests = 0;

BOOL WINAPI onConsoleControl(DWORD type)
{
    // FALSE hands other events, such as logoff, to the next handler in the chain.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
    noteStopRequest(kInterruptSignal);
    if (type == CTRL_CLOSE_EVENT) forceStop();
    // Two requests may be handled on two threads at once, so the count is atomic. The first
    // request gets 1 and waits below; a later one gets 2 or more, sets the event to wake the
    // first, and returns.
    if (InterlockedIncrement(&requests) > 1) {
        if (secondRequest != nullptr) SetEvent(secondRequest);
        return TRUE;
    }
    if (secondRequest != nullptr) WaitForSingleObject(secondRequest, kStopGraceMilliseconds);
    else Sleep(kStopGraceMilliseconds);
    forceStop();
}

} // namespace

void installStopHandlers()
{
    // The event is manual-reset, so it stays set once signalled. It is created before the handler
    // is registered, so that the handler finds it; if creation fails, the handler sleeps instead.
    secondRequest = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void endBySignal(int signal)
{
    // _Exit skips atexit handlers and static destructors. Signal 2 gives status 130.
    std::_Exit(128 + signal);
}

// ------------------------------------------------------------ folders --

namespace {

bool hasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// The names FindFirstFileW gives for `pattern` ("" when none), skipping
// "." and "..".
template <typename Visit>
bool findEach(const std::string& pattern, Visit visit)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(unicode::utf8ToWide(pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        const std::string name = unicode::wideToUtf8(data.cFileName);
        // `continue` in a do-while loop goes to the condition, so FindNextFileW still advances.
        if (name == "." || name == "..") continue;
        // A junction or directory link is reported as not being a folder, so a caller that
        // descends by this flag does not follow links.
        visit(name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

} // namespace

bool listFolder(const std::string& path, std::vector<FolderEntry>& entries, std::string& error)
{
    entries.clear();
    if (!isFolder(path)) {
        error = "not a folder";
        return false;
    }
    findEach(joinPath(absolutePath(path), "*"),
             [&](const std::string& name, bool folder) { entries.push_back(FolderEntry{name, folder}); });
    // The order of FindFirstFileW depends on the file system; sorting by bytes makes it
    // repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

std::vector<std::string> expandWildcards(const std::vector<std::string>& operands)
{
    std::vector<std::string> out;
    for (const std::string& operand : operands) {
        const std::string base = baseName(operand);
        if (!hasWildcard(base)) {
            out.push_back(operand);
            continue;
        }
        // The folder part is kept as it was written, so the outputs and
        // messages name the files the way the pattern did.
        const std::string prefix = operand.substr(0, operand.size() - base.size());
        std::vector<std::string> names;
        findEach(joinPath(absolutePath(prefix.empty() ? "." : prefix), base),
                 [&](const std::string& name, bool folder) {
                     if (!folder && name[0] != '.') names.push_back(name);
                 });
        // A pattern without a match stays as an operand, so that a later message can name it.
        if (names.empty()) {
            out.push_back(operand);
            continue;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) out.push_back(prefix + name);
    }
    return out;
}

std::string temporaryFolder()
{
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // A result above the buffer size is the size needed, not a length.
    if (n == 0 || n > MAX_PATH + 1) return ".";
    return unicode::wideToUtf8(buffer);
}

} // namespace tool
