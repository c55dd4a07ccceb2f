// SPDX-License-Identifier: MIT
// The POSIX side of the host library's platform layer (HostPlatform.h).
//
// Links at OUT are followed by the system's own open, never by reading
// them here: the system's rules (such as Linux's protected_symlinks, which
// refuses to follow another user's link in a sticky world-writable folder)
// then apply exactly as to a shell's redirection. The file the open reached
// is named by /proc/self/fd, so its replacement is made beside it.
#include "HostPlatform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace xbmhost {

namespace {

std::string errorText(int code)
{
    char buffer[256] = "";
    auto result = ::strerror_r(code, buffer, sizeof buffer);
    if constexpr (std::is_same<decltype(result), char*>::value) return result != nullptr ? result : buffer;
    else return result == 0 ? buffer : "error " + std::to_string(code);
}

FileKey keyOfStat(const struct stat& st)
{
    FileKey key;
    key.device = static_cast<std::uint64_t>(st.st_dev);
    key.file = static_cast<std::uint64_t>(st.st_ino);
    key.known = true;
    return key;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastElement(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether unnamed files can be named later: through /proc/self/fd (linking a
// descriptor by itself needs a privilege).
bool canNameUnnamed()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

// The file mode bits a new file of this process gets: 0666 less the umask,
// read without changing it (another thread may create files meanwhile).
mode_t newFileMode()
{
    static const mode_t mode = [] {
        mode_t mask = 022;
        if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[128];
            while (std::fgets(line, sizeof line, status) != nullptr)
                if (std::strncmp(line, "Umask:", 6) == 0) mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
            std::fclose(status);
        } else {
            mask = ::umask(022);  // older kernels: read once, at the first save
            ::umask(mask);
        }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// -------------------------------------------------- named temporaries ----
// Temporary files with a name (where unnamed ones cannot be made, and in
// the moment between naming one and renaming it onto its target). Each step
// that makes, renames or removes such a name holds `steps` shared, together
// with its entry in the list, so that removeNamedTemporaries (holding it
// alone) sees each name either standing and listed or gone; saves on
// different threads take their steps at the same time.

struct Named {
    std::shared_mutex steps;
    std::mutex lock;  // the list
    std::vector<std::string> names;
    bool closed = false;  // set holding `steps` alone: the process is ending, no new names
};

Named& named()
{
    static Named* register_ = new Named;  // never destroyed: a forced end may come during exit
    return *register_;
}

void remember(const std::string& name)
{
    Named& r = named();
    std::lock_guard<std::mutex> guard(r.lock);
    r.names.push_back(name);
}

void forget(const std::string& name)
{
    Named& r = named();
    std::lock_guard<std::mutex> guard(r.lock);
    r.names.erase(std::remove(r.names.begin(), r.names.end(), name), r.names.end());
}

std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? std::string(folder) : std::string("/tmp");
}

std::atomic<unsigned> g_counter{0};

// A fresh temporary name in `folder`, after `base`, that fits a folder entry.
std::string tempNameIn(const std::string& folder, const std::string& base)
{
    const std::string tail = ".xbmhost-" + std::to_string(::getpid()) + "-" + std::to_string(g_counter.fetch_add(1));
    std::string head = "." + base;
    if (head.size() + tail.size() > 255) head.resize(255 - tail.size());
    return joinPath(folder, head + tail);
}

// Creates a named temporary file, listed.
int createNamed(const std::string& folder, const std::string& base, std::string& name, int& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = tempNameIn(folder, base);
        std::shared_lock<std::shared_mutex> step(named().steps);
        if (named().closed) {
            error = EINTR;
            return -1;
        }
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) {
            remember(name);
            return fd;
        }
        error = errno;
        if (error != EEXIST) return -1;
    }
    return -1;
}


// A descriptor for writing into what the system opened at OUT: a device, a
// FIFO, a terminal. It blocks again as such files do.
void setBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

// A socket at OUT is written into as a stream client.
int connectSocket(const std::string& path)
{
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
        return -1;
    }
    return fd;
}

// The target the descriptor `fd`, opened at OUT by the system, reaches.
bool fromOpened(int fd, const FileKey& input, Target& target, Failure& failure)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        failure.text = "cannot look at it: " + systemErrorText();
        ::close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        failure.text = "is a folder";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        setBlocking(fd);
        target.kind = TargetKind::WriteInto;
        target.into = fd;
        target.ownsInto = true;
        return true;
    }
    if (keyOfStat(st) == input) {
        ::close(fd);
        failure.text = "is the input file";
        return false;
    }
    std::vector<char> buffer(4097);
    const ssize_t n = ::readlink(descriptorPath(fd).c_str(), buffer.data(), buffer.size() - 1);
    std::string final = n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
    const std::string deleted = " (deleted)";
    if (final.empty() || final[0] != '/' ||
        (final.size() > deleted.size() && final.compare(final.size() - deleted.size(), deleted.size(), deleted) == 0)) {
        // Without /proc: OUT itself when it is the file (no link), else the
        // file is written into where it stands.
        struct stat named;
        final.clear();
        if (::lstat(target.out.c_str(), &named) == 0 && !S_ISLNK(named.st_mode) && keyOfStat(named) == keyOfStat(st))
            final = target.out;
    }
    target.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    target.owner = static_cast<std::uint32_t>(st.st_uid);
    target.group = static_cast<std::uint32_t>(st.st_gid);
    if (final.empty()) {
        target.kind = TargetKind::WriteInto;
        target.into = fd;
        target.ownsInto = true;
        return true;
    }
    ::close(fd);
    target.kind = TargetKind::Replace;
    target.final = final;
    return true;
}

bool isUnwritable(int code) { return code == EACCES || code == EPERM || code == EROFS || code == ETXTBSY; }

// The descriptor a name of one of the process's own descriptors stands for
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), or -1. Such an
// OUT is written into through that descriptor, where its writes go (at its
// position, appending if it appends), as a shell's redirection set it up.
int ownDescriptor(const std::string& out)
{
    if (out == "/dev/stdout") return STDOUT_FILENO;
    if (out == "/dev/stderr") return STDERR_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t length = std::strlen(prefix);
        if (out.compare(0, length, prefix) != 0 || out.size() == length || out.size() > length + 6) continue;
        int fd = 0;
        for (std::size_t i = length; i < out.size(); ++i) {
            if (out[i] < '0' || out[i] > '9') return -1;
            fd = fd * 10 + (out[i] - '0');
        }
        return fd;
    }
    return -1;
}

} // namespace

// Writes all of `count` bytes to a descriptor that may be a pipe or
// terminal (a non-blocking one is waited for).
bool writeAll(OsFile file, const char* bytes, std::size_t count)
{
    const int fd = static_cast<int>(file);
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd wait = {fd, POLLOUT, 0};
            (void)::poll(&wait, 1, -1);
            continue;
        }
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// ------------------------------------------------------------ module ----


std::string ownFolder()
{
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr) return ".";
    return folderOf(info.dli_fname);
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder == ".") return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void* loadLibrary(const std::string& path, std::string& error)
{
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        error = reason != nullptr ? reason : "cannot be loaded";
    }
    return library;
}

void* findSymbol(void* library, const char* name) { return ::dlsym(library, name); }

std::string systemErrorText() { return errorText(errno); }

// ------------------------------------------------------------ inputs ----

OsFile openInput(const std::string& path, FileKey& key, std::uint64_t& size, std::string& error)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno == ENOENT || errno == ENOTDIR ? std::string("no such file")
                : errno == EACCES                   ? std::string("permission denied")
                                                    : systemErrorText();
        return kNoFile;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        ::close(fd);
        return kNoFile;
    }
    setBlocking(fd);
    key = keyOfStat(st);
    size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

FileKey keyOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? keyOfStat(st) : FileKey();
}

void closeFile(OsFile file)
{
    if (file != kNoFile) ::close(static_cast<int>(file));
}

std::uint64_t sizeOf(OsFile file)
{
    struct stat st;
    return ::fstat(static_cast<int>(file), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool isRegularFile(OsFile file)
{
    struct stat st;
    return ::fstat(static_cast<int>(file), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t readAt(OsFile file, void* buffer, std::size_t count, std::uint64_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(static_cast<int>(file), buffer, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// ----------------------------------------------------------- outputs ----

OsFile standardOutput() { return STDOUT_FILENO; }

bool resolveTarget(const std::string& out, const FileKey& input, bool force, bool noClobber, Target& target,
                   Failure& failure)
{
    target = Target();
    target.out = out;
    target.final = out;
    const int own = ownDescriptor(out);
    if (own >= 0 && !noClobber) {
        const int fd = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
        if (fd < 0 || (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
            failure.text = "cannot write it: " + errorText(fd < 0 ? errno : EBADF);
            if (fd >= 0) ::close(fd);
            return false;
        }
        target.kind = TargetKind::WriteInto;
        target.into = fd;
        target.ownsInto = true;
        target.descriptor = true;
        return true;
    }
    if (noClobber) {
        // Any name, a dangling link too; placing checks again, atomically.
        if (::faccessat(AT_FDCWD, out.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
            failure.text = "exists";
            failure.exists = true;
            return false;
        }
        target.kind = TargetKind::New;
        return true;
    }
    int fd;
    do {
        fd = ::open(out.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fromOpened(fd, input, target, failure);
    const int reason = errno;
    struct stat st;
    if (reason == ENOENT) {
        target.kind = TargetKind::New;  // or a link to nothing: placing finds out
        return true;
    }
    if (reason == EISDIR) {
        failure.text = "is a folder";
        return false;
    }
    if (reason == ENXIO && ::stat(out.c_str(), &st) == 0) {
        // A FIFO without a reader yet waits for one, as a shell's > does; a
        // socket is connected to.
        if (S_ISFIFO(st.st_mode)) {
            do {
                fd = ::open(out.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
        } else if (S_ISSOCK(st.st_mode)) {
            fd = connectSocket(out);
        } else {
            errno = reason;
        }
        if (fd >= 0) return fromOpened(fd, input, target, failure);
    }
    if (isUnwritable(reason) && force) {
#if defined(O_PATH)
        fd = ::open(out.c_str(), O_PATH | O_CLOEXEC);
#else
        fd = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            target.readOnly = true;
            if (!fromOpened(fd, input, target, failure)) return false;
            if (target.kind == TargetKind::Replace) return true;
            releaseTarget(target);
            failure.text = "cannot write it: " + errorText(reason);
            return false;
        }
        if (fd >= 0) ::close(fd);
    }
    failure.text = "cannot write it: " + errorText(reason);
    if (isUnwritable(reason) && reason != EROFS && !force && ::stat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        failure.text += " (a file the user may not write is replaced only when forced)";
    return false;
}

bool createTemp(const Target& target, bool privateFolder, Temp& temp, Failure& failure)
{
    temp = Temp();
    const bool elsewhere = privateFolder || target.kind == TargetKind::WriteInto;
    const std::string folder = elsewhere ? temporaryFolder() : folderOf(target.final);
#if defined(__linux__) && defined(O_TMPFILE)
    if (canNameUnnamed() || elsewhere) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temp.file = fd;
            return true;
        }
    }
#endif
    int reason = 0;
    const int fd = createNamed(folder, elsewhere ? std::string("xbmhost") : lastElement(target.final), temp.name, reason);
    if (fd < 0) {
        failure.text = std::string("cannot create a temporary file ") + (elsewhere ? "in " + folder : "beside it") +
                       ": " + errorText(reason);
        temp.name.clear();
        return false;
    }
    temp.file = fd;
    return true;
}

void dropTemp(Temp& temp)
{
    if (!temp.name.empty()) {
        std::shared_lock<std::shared_mutex> step(named().steps);
        ::unlink(temp.name.c_str());
        forget(temp.name);
    }
    closeFile(temp.file);
    temp = Temp();
}

namespace {

// A name at OUT that was not there when it was looked at (a link to nothing,
// or a file made meanwhile): the system's open follows it, creating its
// end, and the bytes are written into what it reached.
bool writeIntoAppeared(Target& target, Temp& temp, Failure& failure)
{
    int fd;
    do {
        fd = ::open(target.out.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, newFileMode());
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failure.text = "cannot create it: " + systemErrorText();
        return false;
    }
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    setBlocking(fd);
    bool ok = (!regular || ::ftruncate(fd, 0) == 0) && copyInto(temp.file, fd, failure);
    if (::close(fd) != 0 && ok) {
        failure.text = "cannot write: " + systemErrorText();
        ok = false;
    }
    return ok;
}

} // namespace

bool placeTemp(Target& target, Temp& temp, bool noClobber, Failure& failure)
{
    struct Drop {
        Temp& temp;
        ~Drop() { dropTemp(temp); }
    } drop{temp};
    const int fd = static_cast<int>(temp.file);
    if (target.kind == TargetKind::WriteInto) {
        // A regular file written into (where it could not be named) is
        // emptied only now, when the new bytes are ready.
        if (target.ownsInto && !target.descriptor && isRegularFile(target.into) &&
            ::ftruncate(static_cast<int>(target.into), 0) != 0) {
            failure.text = "cannot write: " + systemErrorText();
            return false;
        }
        return copyInto(temp.file, target.into, failure);
    }
    if (target.kind == TargetKind::Replace) {
        // The owner first: changing it may clear the set-user-id bits.
        struct stat now;
        if (::fstat(fd, &now) == 0 && (now.st_uid != target.owner || now.st_gid != target.group) &&
            ::fchown(fd, target.owner, target.group) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), target.group);
        (void)::fchmod(fd, static_cast<mode_t>(target.mode));
    } else {
        (void)::fchmod(fd, newFileMode());
    }
    if (target.kind == TargetKind::New) {
        // Placed under OUT's name only if no name stands there now.
        int reason = 0;
        {
            std::shared_lock<std::shared_mutex> step(named().steps);
            if (temp.name.empty()) {
                if (::linkat(AT_FDCWD, descriptorPath(fd).c_str(), AT_FDCWD, target.final.c_str(),
                             AT_SYMLINK_FOLLOW) == 0)
                    return true;
                reason = errno;
            } else if (::link(temp.name.c_str(), target.final.c_str()) == 0) {
                return true;  // the temporary name goes in `drop`
            } else {
                reason = errno;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
                // A file system without hard links.
                if (reason != EEXIST && ::renameat2(AT_FDCWD, temp.name.c_str(), AT_FDCWD, target.final.c_str(),
                                                    RENAME_NOREPLACE) == 0) {
                    forget(temp.name);
                    temp.name.clear();
                    return true;
                }
                if (reason != EEXIST && errno == EEXIST) reason = EEXIST;
#endif
            }
        }
        if (reason == EEXIST && noClobber) {
            failure.text = "exists";
            failure.exists = true;
            return false;
        }
        if (reason == EEXIST) return writeIntoAppeared(target, temp, failure);
        failure.text = "cannot create it: " + errorText(reason);
        return false;
    }
    // Replace: named beside the file (when it has no name yet), then renamed onto it.
    std::shared_lock<std::shared_mutex> step(named().steps);
    if (temp.name.empty()) {
        if (named().closed) {
            failure.text = "stopped";
            return false;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = tempNameIn(folderOf(target.final), lastElement(target.final));
            if (::linkat(AT_FDCWD, descriptorPath(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temp.name = name;
                remember(name);
                break;
            }
            if (errno != EEXIST) {
                failure.text = "cannot create a temporary file beside it: " + systemErrorText();
                return false;
            }
        }
    }
    if (::rename(temp.name.c_str(), target.final.c_str()) != 0) {
        failure.text = "cannot replace it: " + systemErrorText();
        return false;
    }
    forget(temp.name);
    temp.name.clear();
    return true;
}

std::FILE* streamOf(OsFile file, const char* mode)
{
    const int fd = ::fcntl(static_cast<int>(file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr) ::close(fd);
    return stream;
}

void removeNamedTemporaries()
{
    Named& r = named();
    std::unique_lock<std::shared_mutex> alone(r.steps);
    std::lock_guard<std::mutex> guard(r.lock);
    for (const std::string& name : r.names) ::unlink(name.c_str());
    r.names.clear();
    r.closed = true;
}

} // namespace xbmhost
