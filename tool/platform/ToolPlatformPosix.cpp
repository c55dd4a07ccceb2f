// SPDX-License-Identifier: MIT
// The POSIX side of xbmtool's platform layer (ToolPlatform.h).
//
// Names handed to the system are made absolute against the folder the tool
// started in (absolutePath); nothing changes the working folder.
#include "platform/ToolPlatform.h"

#include "batch/Interrupt.h"
#include "Limits.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include <csignal>
#include <thread>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tool {

namespace {

std::string& startFolder()
{
    static std::string folder = [] {
        std::vector<char> buffer(4096);
        for (;;) {
            if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
            if (errno != ERANGE || buffer.size() > (std::size_t{1} << 20)) return std::string(".");
            buffer.resize(buffer.size() * 2);
        }
    }();
    return folder;
}

} // namespace

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

std::vector<std::string> commandArguments(int argc, char** argv)
{
    startFolder();  // remembered before anything can change it
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

void tuneAllocator()
{
#if defined(__GLIBC__)
    // Every file takes and gives back the same few blocks of a few hundred
    // KiB (the tool's stream buffers, rows, images). By default glibc maps
    // and unmaps such a block, or trims it from the thread's heap, each
    // time: every file would fault its pages in again, and in a batch every
    // unmapping takes the process's memory map lock, stalling the page
    // faults of all the other threads. Blocks below 1 MiB come from the
    // heaps, and a heap keeps up to 2 MiB free at its top before it shrinks;
    // larger blocks (big images) are still mapped and handed back. A heap
    // grows by 1 MiB beyond what is asked: a batch thread's new heap then
    // holds its file's blocks from the start, where growing page by page
    // changed the memory map (under that lock) for each block. Untouched,
    // those pages cost no memory.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
    mallopt(M_TOP_PAD, 1 << 20);
#endif
}

void prepareStandardStreams() {}

std::string executableDirectory()
{
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return std::string();
    buffer[static_cast<std::size_t>(n)] = '\0';
    return dirName(std::string(buffer.data()));
}


std::vector<std::string> moduleSearchFolders()
{
    std::vector<std::string> folders{"."};
#if defined(XBMTOOL_INSTALL_LIBDIR)
    folders.push_back(std::string("../") + XBMTOOL_INSTALL_LIBDIR);
#endif
    folders.push_back("../lib");
    return folders;
}

std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/') return path;
    return joinPath(startFolder(), path);
}

std::FILE* openFile(const std::string& path, const char* mode)
{
    return std::fopen(absolutePath(path).c_str(), mode);
}

std::string lastErrorText() { return errorText(errno); }

std::string errorText(int code)
{
    char buffer[256] = "";
    // The GNU strerror_r returns its text; the POSIX one fills the buffer.
    auto result = ::strerror_r(code, buffer, sizeof buffer);
    if constexpr (std::is_same<decltype(result), char*>::value) return result != nullptr ? result : buffer;
    else return result == 0 ? buffer : "error " + std::to_string(code);
}

std::FILE* createNewFile(const std::string& path, bool& taken, std::string& error)
{
    taken = false;
    int fd = ::open(absolutePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        taken = errno == EEXIST;
        error = lastErrorText();
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
        error = lastErrorText();
        ::close(fd);
        removeFile(path);
    }
    return stream;
}

bool makeFolder(const std::string& path, std::string& error)
{
    if (isFolder(path)) return true;
    if (::mkdir(absolutePath(path).c_str(), 0777) == 0) return true;
    const int reason = errno;  // isFolder's stat would overwrite it
    if (isFolder(path)) return true;
    error = errorText(reason);
    return false;
}

bool regularFileSize(const std::string& path, std::uint64_t& size)
{
    struct stat st;
    if (::stat(absolutePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool streamBytesLeft(std::FILE* stream, std::uint64_t& bytes)
{
    struct stat st;
    if (::fstat(::fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const off_t at = ::ftello(stream);
    if (at < 0) return false;
    bytes = st.st_size > at ? static_cast<std::uint64_t>(st.st_size - at) : 0;
    return true;
}

std::string fileIdentity(const std::string& path, FolderIdentities* folders)
{
    const auto deviceAndFile = [](const struct stat& st) {
        return std::to_string(static_cast<std::uint64_t>(st.st_dev)) + ":" +
               std::to_string(static_cast<std::uint64_t>(st.st_ino));
    };
    // The system follows a link, as it will when the file is written.
    const std::string target = absolutePath(path);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) return deviceAndFile(st);
    // Not there yet: the folder's identity and the name.
    const std::string folder = dirName(target);
    if (folders != nullptr && !folders->identity.empty() && folders->folder == folder)
        return folders->identity + "/" + baseName(target);
    if (::stat(folder.c_str(), &st) != 0) return target;
    std::string identity = deviceAndFile(st);
    if (folders != nullptr) *folders = FolderIdentities{folder, identity};
    return identity + "/" + baseName(target);
}

bool removeFile(const std::string& path) { return ::unlink(absolutePath(path).c_str()) == 0; }

bool removeFolder(const std::string& path) { return ::rmdir(absolutePath(path).c_str()) == 0; }

bool isFolder(const std::string& path)
{
    struct stat st;
    return ::stat(absolutePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::lstat(absolutePath(path).c_str(), &st) == 0;
}

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

int consoleColumns()
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
        struct winsize size;
        if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    }
    return 0;
}

// ----------------------------------------------------------- stops ----
// The handlers only note the signal and wake the watcher through a pipe;
// the watcher, a thread with every signal blocked, waits for the tool to end
// on its own and otherwise ends it (Interrupt.h). SA_RESTART is left out so
// that a read of the tool's own that waits (a pipe, a terminal) returns.

namespace {

// SIGPIPE too: a reader of the progress lines that goes away must not leave
// a half-written file behind.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE};
int wakePipe[2] = {-1, -1};

extern "C" void onStopSignal(int signal)
{
    const int saved = errno;
    const bool first = stopSignal() == 0;
    noteStopRequest(signal);
    // Every write to a closed pipe raises SIGPIPE again: only a first one
    // wakes the watcher, never as a second request.
    const char byte = 1;
    if (wakePipe[1] >= 0 && (first || signal != SIGPIPE)) (void)!::write(wakePipe[1], &byte, 1);
    errno = saved;
}

bool waitForWake(int milliseconds)
{
    struct pollfd wait = {wakePipe[0], POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&wait, 1, milliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char byte;
        return ::read(wakePipe[0], &byte, 1) == 1;
    }
}

void watch()
{
    while (!waitForWake(-1)) {
    }
    (void)waitForWake(static_cast<int>(kStopGraceMilliseconds));  // a second request ends it at once
    forceStop();
}

} // namespace

void installStopHandlers()
{
    if (::pipe(wakePipe) != 0) return;
    for (int fd : wakePipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(wakePipe[1], F_SETFL, ::fcntl(wakePipe[1], F_GETFL) | O_NONBLOCK);

    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        std::thread(watch).detach();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return;  // no watcher: the signals keep their default action
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    for (int signal : kStopSignals) {
        struct sigaction current;
        // A signal ignored at start (a job started in the background by a
        // shell without job control ignores SIGINT) stays ignored.
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(signal, &action, nullptr);
    }
}

void endBySignal(int signal)
{
    // SIGXFSZ's own action writes a core file: its status is given instead.
    if (signal != 0 && signal != SIGXFSZ) {
        ::signal(signal, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(signal);
    }
    ::_exit(128 + signal);
}

// ------------------------------------------------------------ folders --

bool listFolder(const std::string& path, std::vector<FolderEntry>& entries, std::string& error)
{
    entries.clear();
    const std::string full = absolutePath(path);
    DIR* dir = ::opendir(full.c_str());
    if (dir == nullptr) {
        error = lastErrorText();
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        const bool folder = ::lstat(joinPath(full, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        entries.push_back(FolderEntry{name, folder});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

std::vector<std::string> expandWildcards(const std::vector<std::string>& operands) { return operands; }

std::string temporaryFolder()
{
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && dir[0] != '\0') return dir;
    return "/tmp";
}

} // namespace tool
