// The platform layer of xbmtool: one POSIX and one Windows implementation of
// ToolPlatform.h, and the UTF-8 / UTF-16 conversions both need.
#include "ToolPlatform.h"

#include "utf16.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif
#endif

namespace tool {

namespace {

// Every name the POSIX code hands to the system is made absolute first
// (absolutePath): a save may switch the working folder for a moment
// (callWithSaveName), and nothing else may depend on it.

// ------------------------------------------------------------- UTF ----

using standin::utf8ToUtf16;

#if defined(_WIN32)
// Text from the system (wchar_t is UTF-16 on Windows).
std::string utf16ToUtf8(const wchar_t* text)
{
    std::u16string units;
    for (const wchar_t* p = text; *p != 0; ++p) units += static_cast<char16_t>(*p);
    std::string out;
    standin::utf16ToUtf8(units.c_str(), out, true);
    return out;
}

// Returns an empty string for text that is not valid UTF-8 as well as for empty text, so callers
// test the result for emptiness before they use it as a name.
std::wstring toWide(const std::string& text)
{
    std::u16string units;
    if (!utf8ToUtf16(text, units)) return std::wstring();
    return std::wstring(units.begin(), units.end());
}

std::string windowsErrorText(DWORD code)
{
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `message`,
    // hence the cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, since
    // no arguments are passed for them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text;
    if (n != 0 && message != nullptr) {
        text = utf16ToUtf8(message);
        LocalFree(message);
        // System messages usually end in a full stop and a line break; both go, so that the text
        // fits inside a longer message.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
            text.pop_back();
    }
    if (text.empty()) text = "system error " + std::to_string(code);
    return text;
}
#endif

// ---------------------------------------------------- working folder ----

std::string& startFolder()
{
    // Filled once, by the first call, and kept for the whole run. commandArguments makes that call
    // early, because callWithSaveName may move the working folder later.
    static std::string folder = [] {
#if defined(_WIN32)
        wchar_t buffer[32768];
        DWORD n = GetCurrentDirectoryW(32768, buffer);
        return n > 0 && n < 32768 ? utf16ToUtf8(buffer) : std::string(".");
#else
        std::vector<char> buffer(4096);
        for (;;) {
            if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
            // The buffer doubles from 4096 bytes while getcwd reports ERANGE, with a last try at 2
            // MiB. The fallback "." makes joinPath return names unchanged, so absolutePath then
            // leaves relative paths relative.
            if (errno != ERANGE || buffer.size() > (std::size_t{1} << 20)) return std::string(".");
            buffer.resize(buffer.size() * 2);
        }
#endif
    }();
    return folder;
}

bool isSeparator(char c)
{
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Names for temporary files and folders: the process id and a counter keep
// them apart; creation is exclusive, so a clash only means another try.
std::string tempName(const std::string& target, int attempt)
{
    static std::atomic<std::uint32_t> counter{0};
#if defined(_WIN32)
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    // At most 100 bytes of the target's name (cut between UTF-8 sequences)
    // keep the temporary name within the 255 bytes a folder entry may have.
    std::string base = baseName(target);
    if (base.size() > 100) {
        // If a three-byte character fills bytes 99 to 101, byte 100 is a continuation byte; the
        // cut moves back to 99, the lead byte, and the whole character is dropped.
        std::size_t cut = 100;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    // The leading dot makes walk in Recurse.cpp pass over the name. The counter rises with each
    // call, so a retry differs in more than the attempt number, and threads of one process get
    // different names.
    std::string name = "." + base + ".xbmtool-" + std::to_string(pid) + "-" +
                       std::to_string(counter.fetch_add(1)) + "-" + std::to_string(attempt);
    return joinPath(dirName(target), name);
}

constexpr int kTempAttempts = 100;

} // namespace

// --------------------------------------------------------- interface ----

std::vector<std::string> commandArguments(int argc, char** argv)
{
    startFolder();  // remembered before anything can change it
    std::vector<std::string> args;
#if defined(_WIN32)
    (void)argv;
    int count = 0;
    // The wide command line is parsed again because argv holds text in the system's code page,
    // which cannot express every file name. The result is one block, so a single LocalFree
    // releases all of it; argv serves only when the parse fails.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 1; i < count; ++i) args.push_back(utf16ToUtf8(wide[i]));
        LocalFree(wide);
        return args;
    }
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#else
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    return args;
}

void prepareStandardStreams()
{
#if defined(_WIN32)
    // In text mode the Windows C library would write each newline byte as two bytes and change
    // line ends on input, which corrupts binary images.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    // Lets the console show UTF-8 output, such as the half blocks of the preview.
    SetConsoleOutputCP(CP_UTF8);
#endif
}

std::string executableDirectory()
{
#if defined(_WIN32)
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A return value equal to the buffer size means the path was cut short, so it counts as a
    // failure.
    if (n == 0 || n >= buffer.size()) return std::string();
    return dirName(utf16ToUtf8(buffer.data()));
#else
    std::vector<char> buffer(4096);
    // readlink adds no terminator; one byte is held back for the zero written below.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return std::string();
    buffer[static_cast<std::size_t>(n)] = '\0';
    return dirName(std::string(buffer.data()));
#endif
}

const char* moduleFileName()
{
#if defined(_WIN32)
    return "xbmfilter.dll";
#else
    return "libxbmfilter.so";
#endif
}

std::vector<std::string> moduleSearchFolders()
{
    std::vector<std::string> folders{"."};
#if !defined(_WIN32)
#if defined(XBMTOOL_INSTALL_LIBDIR)
    folders.push_back(std::string("../") + XBMTOOL_INSTALL_LIBDIR);
#endif
    folders.push_back("../lib");
#endif
    return folders;
}

void* openLibrary(const std::string& path, std::string& error)
{
#if defined(_WIN32)
    std::wstring name = toWide(path);
    HMODULE library = name.empty() ? nullptr : LoadLibraryW(name.c_str());
    if (library == nullptr) error = windowsErrorText(GetLastError());
    return reinterpret_cast<void*>(library);
#else
    // RTLD_NOW resolves the library's functions at once, so one that is missing shows up as a load
    // error here instead of at a later call. RTLD_LOCAL keeps its symbols from being used by
    // libraries loaded afterwards.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        error = reason != nullptr ? reason : "cannot be loaded";
    }
    return library;
#endif
}

void* librarySymbol(void* library, const char* name)
{
#if defined(_WIN32)
    FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(library), name);
    void* symbol;
    static_assert(sizeof symbol == sizeof address, "function and data pointers have one size");
    // The bytes are copied because C++ does not guarantee a cast from a function pointer to a data
    // pointer.
    std::memcpy(&symbol, &address, sizeof symbol);
    return symbol;
#else
    return ::dlsym(library, name);
#endif
}

std::string joinPath(const std::string& dir, const std::string& name)
{
    // dirName gives "." for a bare name, so dropping it here brings "x.xbm" back as "x.xbm", not
    // "./x.xbm".
    if (dir.empty() || dir == ".") return name;
#if defined(_WIN32)
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    if (isSeparator(dir.back())) return dir + name;
    return dir + separator + name;
}

// Takes what follows the last separator, so a path that ends in one, such as "a/", gives an empty
// name.
std::string baseName(const std::string& path)
{
    std::size_t i = path.size();
    while (i > 0 && !isSeparator(path[i - 1])) --i;
#if defined(_WIN32)
    if (i == 0 && path.size() >= 2 && path[1] == ':') i = 2;  // "C:name"
#endif
    return path.substr(i);
}

std::string dirName(const std::string& path)
{
    std::size_t i = path.size();
    while (i > 0 && !isSeparator(path[i - 1])) --i;
#if defined(_WIN32)
    if (i == 0 && path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
#endif
    if (i == 0) return ".";
    std::size_t end = i;
    while (end > 1 && isSeparator(path[end - 1])) --end;  // "a//b" -> "a"; "/b" -> "/"
    return path.substr(0, end);
}

std::string absolutePath(const std::string& path)
{
#if defined(_WIN32)
    std::wstring wide = toWide(path);
    if (wide.empty()) return path;
    wchar_t buffer[32768];
    DWORD n = GetFullPathNameW(wide.c_str(), 32768, buffer, nullptr);
    return n > 0 && n < 32768 ? utf16ToUtf8(buffer) : path;
#else
    // The path is not normalised: ".." and links stay in it for the system to resolve.
    if (!path.empty() && path[0] == '/') return path;
    return joinPath(startFolder(), path);
#endif
}

bool kernelFileName(const std::string& path, std::u16string& name)
{
    if (!utf8ToUtf16(path, name) || name.empty()) return false;
#if defined(_WIN32)
    for (char16_t& c : name)
        if (c == u'/') c = u'\\';
#endif
    return true;
}

std::FILE* openFile(const std::string& path, const char* mode)
{
#if defined(_WIN32)
    std::wstring name = toWide(path);
    std::wstring wideMode = toWide(mode);
    if (name.empty()) {
        // No system call has failed at this point, so errno is set by hand to give lastErrorText a
        // reason to report.
        errno = ENOENT;
        return nullptr;
    }
    return _wfopen(name.c_str(), wideMode.c_str());
#else
    return std::fopen(absolutePath(path).c_str(), mode);
#endif
}

std::string lastErrorText()
{
    // errno is read first, because later library calls may overwrite it.
    const int code = errno;
    char buffer[256] = "";
#if defined(_WIN32)
    strerror_s(buffer, sizeof buffer, code);
    return buffer;
#else
    // The GNU strerror_r returns its text; the POSIX one fills the buffer.
    auto result = ::strerror_r(code, buffer, sizeof buffer);
    if constexpr (std::is_same<decltype(result), char*>::value) return result != nullptr ? result : buffer;
    else return result == 0 ? buffer : "error " + std::to_string(code);
#endif
}

// Creates the file under a new name in the target's folder, which keeps the later rename on one
// file system. tempPath is set only on success; closing the returned stream also closes the
// descriptor.
std::FILE* createTempFileBeside(const std::string& target, std::string& tempPath, std::string& error)
{
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string candidate = tempName(target, attempt);
#if defined(_WIN32)
        std::wstring name = toWide(candidate);
        int fd = name.empty() ? -1
                              : _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                       _S_IREAD | _S_IWRITE);
#else
        // O_EXCL makes the call fail when the name exists, even as a link, so no existing file is
        // opened. Mode 0666 is narrowed by the process's umask.
        int fd = ::open(absolutePath(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = lastErrorText();
            return nullptr;
        }
#if defined(_WIN32)
        std::FILE* stream = _fdopen(fd, "wb");
#else
        std::FILE* stream = ::fdopen(fd, "wb");
#endif
        if (stream == nullptr) {
            // The text is taken before the close and the removal, which could change errno.
            error = lastErrorText();
#if defined(_WIN32)
            _close(fd);
#else
            ::close(fd);
#endif
            removeFile(candidate);
            return nullptr;
        }
        tempPath = candidate;
        return stream;
    }
    error = "no free temporary name";
    return nullptr;
}

bool createTempFolderBeside(const std::string& target, std::string& folder, std::string& error)
{
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string candidate = tempName(target, attempt);
#if defined(_WIN32)
        std::wstring name = toWide(candidate);
        int result = name.empty() ? -1 : _wmkdir(name.c_str());
#else
        // Mode 0700 keeps the folder to the current user.
        int result = ::mkdir(absolutePath(candidate).c_str(), 0700);
#endif
        if (result == 0) {
            folder = candidate;
            return true;
        }
        // Only a taken name is worth another try. Any other error ends the loop, and the text
        // below reports it.
        if (errno != EEXIST) break;
    }
    error = lastErrorText();
    return false;
}

bool replaceFile(const std::string& from, const std::string& to, std::string& error)
{
#if defined(_WIN32)
    std::wstring source = toWide(from);
    std::wstring destination = toWide(to);
    if (MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = windowsErrorText(GetLastError());
    return false;
#else
    // rename replaces an existing file in one step, so other processes see either the old file or
    // the new one. It does not work across file systems.
    if (::rename(absolutePath(from).c_str(), absolutePath(to).c_str()) == 0) return true;
    error = lastErrorText();
    return false;
#endif
}

// Makes only the last folder of the path, so its parents must exist. The second isFolder test
// turns a failed attempt into success when another thread or process made the same folder in the
// meantime.
bool makeFolder(const std::string& path, std::string& error)
{
    if (isFolder(path)) return true;
#if defined(_WIN32)
    std::wstring name = toWide(path);
    int result = name.empty() ? -1 : _wmkdir(name.c_str());
#else
    int result = ::mkdir(absolutePath(path).c_str(), 0777);
#endif
    if (result == 0 || isFolder(path)) return true;
    error = lastErrorText();
    return false;
}

bool removeFile(const std::string& path)
{
#if defined(_WIN32)
    std::wstring name = toWide(path);
    return !name.empty() && _wremove(name.c_str()) == 0;
#else
    return ::unlink(absolutePath(path).c_str()) == 0;
#endif
}

// Removes an empty folder only; its contents have to be gone first.
bool removeFolder(const std::string& path)
{
#if defined(_WIN32)
    std::wstring name = toWide(path);
    return !name.empty() && _wrmdir(name.c_str()) == 0;
#else
    return ::rmdir(absolutePath(path).c_str()) == 0;
#endif
}

bool isFolder(const std::string& path)
{
#if defined(_WIN32)
    std::wstring name = toWide(path);
    DWORD attributes = name.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(absolutePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

bool fileExists(const std::string& path)
{
#if defined(_WIN32)
    std::wstring name = toWide(path);
    return !name.empty() && GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st;
    // lstat looks at the entry itself, so a link whose target is gone still counts as existing.
    return ::lstat(absolutePath(path).c_str(), &st) == 0;
#endif
}

// Runs `save` with a name that leads into `folder`: the joined path on Windows, the bare name with
// the working folder switched elsewhere. True means that `save` was called, not that it succeeded;
// it has to report its own failure.
bool callWithSaveName(const std::string& folder, const std::string& name,
                      const std::function<void(const char16_t*)>& save, std::string& error)
{
#if defined(_WIN32)
    std::u16string kernelName;
    if (!kernelFileName(joinPath(folder, name), kernelName)) {
        error = "the file name is not valid UTF-8";
        return false;
    }
    save(kernelName.c_str());
    return true;
#else
    std::u16string kernelName;
    // Checked before the lock and the switch, so a bad name leaves the working folder untouched.
    if (!kernelFileName(name, kernelName)) {
        error = "the file name is not valid UTF-8";
        return false;
    }
    // The working folder is per process unless a thread asks for its own
    // (Linux: unshare(CLONE_FS)). Without that, saves take turns with the
    // process's working folder; every other path the tool opens is absolute.
    thread_local bool ownFolder = false;
#if defined(__linux__)
    thread_local bool asked = false;
    if (!asked) {
        // Each thread asks once and remembers the answer. After a successful unshare its chdir no
        // longer affects other threads, and it can skip the lock.
        asked = true;
        ownFolder = ::unshare(CLONE_FS) == 0;
    }
#endif
    static std::mutex sharedFolder;
    std::unique_lock<std::mutex> turn(sharedFolder, std::defer_lock);
    // Taken before "." is opened; otherwise `back` could refer to the folder of another thread's
    // save. The lock is held until the function returns, after the folder has been restored.
    if (!ownFolder) turn.lock();

    int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (::chdir(absolutePath(folder).c_str()) != 0) {
        error = lastErrorText();
        if (back >= 0) ::close(back);
        return false;
    }
    save(kernelName.c_str());
    // The descriptor leads back even if the old folder was renamed meanwhile. When it could not be
    // opened, or fchdir fails, the remembered start folder is used.
    bool restored = back >= 0 ? ::fchdir(back) == 0 : ::chdir(startFolder().c_str()) == 0;
    if (!restored) (void)::chdir(startFolder().c_str());
    if (back >= 0) ::close(back);
    return true;
#endif
}

bool isTerminal(std::FILE* stream)
{
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) != 0;
#endif
}

int terminalColumns()
{
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        long value = std::strtol(columns, &end, 10);
        // The whole value must be a number from 1 to 100000: "120" is taken, while "", "80x" and
        // "0" fall through to the terminal's own width.
        if (end != columns && *end == '\0' && value > 0 && value <= 100000) return static_cast<int>(value);
    }
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        // Both edges belong to the window: Left 0 and Right 119 make 120 columns.
        int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return width;
    }
#else
    // Standard error and input are asked too, so the width is still found when output goes to a
    // pipe or file. A width of 0 means the terminal does not know its size, and the next stream is
    // tried.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
        struct winsize size;
        if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    }
#endif
    return 80;
}

} // namespace tool
