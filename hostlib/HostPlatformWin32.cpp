// SPDX-License-Identifier: MIT
// The Windows side of the host library's platform layer (HostPlatform.h):
// wide (UTF-16) system calls behind UTF-8 names. The outcomes are those of
// the POSIX side by Windows's means: NUL, CON and pipes are written into; a
// read-only file is refused unless forced (and stays read-only); a new file
// is placed by a rename that fails when a name appeared meanwhile.
#include "HostPlatform.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "utf16.h"

namespace xbmhost {

namespace {

HANDLE toHandle(OsFile file) { return reinterpret_cast<HANDLE>(file); }
OsFile fromHandle(HANDLE handle) { return reinterpret_cast<OsFile>(handle); }

// Turns a Windows error code into UTF-8 text without the closing full stop and line break. Text is
// never empty: a code the system has no message for comes back as "system error" and its number.
std::string windowsErrorText(DWORD code)
{
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in message, hence
    // the cast of a pointer to a pointer; LocalFree must release it. IGNORE_INSERTS is needed
    // because no arguments are passed for placeholders in the message.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text;
    if (n != 0 && message != nullptr) {
        text = unicode::wideToUtf8(message);
        LocalFree(message);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
    }
    if (text.empty()) text = "system error " + std::to_string(code);
    return text;
}

// Keeps the slash when the folder is a root: "/a" gives "/", and "C:\x" (slash at 2) gives "C:\",
// while "C:\d\x" gives "C:\d". A bare name gives ".", which joinPath drops again.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash == 0 || (slash == 2 && path[1] == ':') ? slash + 1 : slash);
}

std::string lastElement(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Identifies a file by its volume and its index there, so two spellings of one path give equal
// values. When the query fails, the key goes back without known being set.
FileKey keyOfHandle(HANDLE handle)
{
    FileKey key;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return key;
    key.device = info.dwVolumeSerialNumber;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 2
    // give 0x100000002.
    key.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    key.known = true;
    return key;
}

// Sharing delete access lets removeNamedTemporaries delete a temporary whose handle is still open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Guards namedList and g_namesClosed. Neither the mutex nor the list is ever destroyed, so both
// stay usable while static destructors run.
std::mutex& namedLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::vector<std::wstring>& namedList()
{
    static std::vector<std::wstring>* list = new std::vector<std::wstring>;
    return *list;
}

// Read and written only under namedLock. Once true it stays so, and createTemp makes no more
// files.
bool g_namesClosed = false;
// Atomic because createTemp takes its number before it holds the lock.
std::atomic<unsigned> g_counter{0};

// The caller must hold namedLock; taking it here would lock a non-recursive mutex twice.
void forget(const std::wstring& name)
{
    auto& list = namedList();
    list.erase(std::remove(list.begin(), list.end(), name), list.end());
}

std::string temporaryFolder()
{
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    return n > 0 && n <= MAX_PATH ? unicode::wideToUtf8(buffer) : std::string(".");
}

} // namespace

// Loops because one WriteFile call takes a 32-bit count and may write less than asked. With pieces
// capped at 1 GiB, 2.5 GiB goes out as 1, 1 and 0.5. A call that succeeds but writes nothing
// counts as failure, or the loop would never end.
bool writeAll(OsFile file, const char* bytes, std::size_t count)
{
    while (count > 0) {
        DWORD done = 0;
        const DWORD piece = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        if (!WriteFile(toHandle(file), bytes, piece, &done, nullptr) || done == 0) return false;
        bytes += done;
        count -= done;
    }
    return true;
}


// Looks up the module that contains this function's own address, so inside a DLL it gives the
// DLL's folder and not that of the running program. Falls back to ".".
std::string ownFolder()
{
    HMODULE self = nullptr;
    // UNCHANGED_REFCOUNT means the module handle is only borrowed and must not be freed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ownFolder), &self))
        return ".";
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(self, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A result equal to the buffer size means the path was cut short.
    if (n == 0 || n >= buffer.size()) return ".";
    return folderOf(unicode::wideToUtf8(buffer.data()));
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder == ".") return name;
    const char last = folder.back();
    return last == '/' || last == '\\' ? folder + name : folder + "\\" + name;
}

// True for folders as well as files.
bool fileExists(const std::string& path)
{
    const std::wstring name = unicode::utf8ToWide(path);
    return !name.empty() && GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void* loadLibrary(const std::string& path, std::string& error)
{
    const std::wstring name = unicode::utf8ToWide(path);
    HMODULE library = name.empty() ? nullptr : LoadLibraryW(name.c_str());
    if (library == nullptr) error = windowsErrorText(GetLastError());
    return reinterpret_cast<void*>(library);
}

// Gives null when the library has no such symbol. The address is copied bytewise because a
// function pointer has no portable cast to void*.
void* findSymbol(void* library, const char* name)
{
    FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(library), name);
    void* symbol;
    static_assert(sizeof symbol == sizeof address, "function and data pointers have one size");
    std::memcpy(&symbol, &address, sizeof symbol);
    return symbol;
}

std::string systemErrorText() { return windowsErrorText(GetLastError()); }

// Opens a regular file for reading and fills key and size only on success, when the caller owns
// the handle and closes it with closeFile.
OsFile openInput(const std::string& path, FileKey& key, std::uint64_t& size, std::string& error)
{
    const std::wstring name = unicode::utf8ToWide(path);
    const DWORD attributes = name.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(name.c_str());
    // Checked before opening, since CreateFileW refuses a folder with "access denied", which would
    // be reported below as a permission problem.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "is a directory";
        return kNoFile;
    }
    HANDLE file = name.empty() ? INVALID_HANDLE_VALUE
                               : CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Fetched at once, before another system call can overwrite it.
        const DWORD reason = GetLastError();
        error = name.empty() ? std::string("the name is not valid UTF-8")
                : reason == ERROR_FILE_NOT_FOUND || reason == ERROR_PATH_NOT_FOUND ? std::string("no such file")
                : reason == ERROR_ACCESS_DENIED ? std::string("permission denied")
                                                : windowsErrorText(reason);
        return kNoFile;
    }
    LARGE_INTEGER length;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &length)) {
        CloseHandle(file);
        error = "not a regular file";
        return kNoFile;
    }
    key = keyOfHandle(file);
    size = static_cast<std::uint64_t>(length.QuadPart);
    return fromHandle(file);
}

FileKey keyOf(const std::string& path)
{
    const std::wstring name = unicode::utf8ToWide(path);
    if (name.empty()) return FileKey();
    // Asking for no access rights is enough to read the identity, even of a file the user may not
    // read. BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    HANDLE file = CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FileKey();
    const FileKey key = keyOfHandle(file);
    CloseHandle(file);
    return key;
}

// Ignores kNoFile, so dropTemp can call it after placeTemp has already closed the handle.
void closeFile(OsFile file)
{
    if (file != kNoFile) CloseHandle(toHandle(file));
}

// A failed query gives 0, the same as an empty file.
std::uint64_t sizeOf(OsFile file)
{
    LARGE_INTEGER length;
    return GetFileSizeEx(toHandle(file), &length) ? static_cast<std::uint64_t>(length.QuadPart) : 0;
}

bool isRegularFile(OsFile file) { return GetFileType(toHandle(file)) == FILE_TYPE_DISK; }

// Reads at the given offset whatever the current file position. Returns the bytes read, 0 at the
// end of the file and -1 on error; one call reads at most 1 GiB, so a short count is not by itself
// the end.
std::int64_t readAt(OsFile file, void* buffer, std::size_t count, std::uint64_t offset)
{
    // The offset is split into 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    const DWORD want = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    // With an explicit offset, reading at or past the end makes ReadFile fail with
    // ERROR_HANDLE_EOF instead of succeeding with zero bytes.
    if (!ReadFile(toHandle(file), buffer, want, &n, &where)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return n;
}

OsFile standardOutput() { return fromHandle(GetStdHandle(STD_OUTPUT_HANDLE)); }

// Decides how the output will be placed, without changing anything on disk. A missing name keeps
// the default kind, an existing disk file becomes Replace, and a device or pipe becomes WriteInto
// with its handle left open.
bool resolveTarget(const std::string& out, const FileKey& input, bool force, bool noClobber, Target& target,
                   Failure& failure)
{
    target = Target();
    target.out = out;
    target.final = out;
    const std::wstring name = unicode::utf8ToWide(out);
    if (name.empty()) {
        failure.text = "the name is not valid UTF-8";
        return false;
    }
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (noClobber) {
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            failure.text = "exists";
            failure.exists = true;
            return false;
        }
        // Nothing is opened here. A name that appears after this check is caught by placeTemp,
        // whose move then does not replace.
        return true;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        failure.text = "is a folder";
        return false;
    }
    // A file with the read-only attribute is one the user may not write,
    // whoever runs (Windows refuses to write it; so is it refused here).
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    HANDLE file = INVALID_HANDLE_VALUE;
    // Stands as the reason when a read-only file is not forced, as no open is tried in that case.
    DWORD reason = ERROR_ACCESS_DENIED;
    if (!readOnly) {
        // OPEN_EXISTING neither creates nor truncates, so this only tests that the file can be
        // written.
        file = CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        reason = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    } else if (force) {
        // Opened with no access rights, because the read-only attribute would make a request for
        // write access fail. The handle serves only for the type, identity and path queries below.
        file = CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        target.readOnly = true;
    }
    if (file == INVALID_HANDLE_VALUE) {
        if (reason == ERROR_FILE_NOT_FOUND || reason == ERROR_PATH_NOT_FOUND) return true;  // New
        failure.text = "cannot write it: " + windowsErrorText(reason);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            failure.text += " (a file the user may not write is replaced only when forced)";
        return false;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        target.kind = TargetKind::WriteInto;
        // The open handle passes to target, and ownsInto records that it has to be closed later.
        target.into = fromHandle(file);
        target.ownsInto = true;
        return true;
    }
    if (keyOfHandle(file) == input) {
        CloseHandle(file);
        failure.text = "is the input file";
        return false;
    }
    std::vector<wchar_t> buffer(32768);
    // Gives the path with symbolic links followed, so the later rename replaces the file a link
    // points to and not the link. If the query fails or the path does not fit, final stays as the
    // name given.
    const DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    CloseHandle(file);
    target.kind = TargetKind::Replace;
    if (n > 0 && n < buffer.size()) target.final = unicode::wideToUtf8(buffer.data());
    return true;
}

// Creates an empty file under a fresh name and lists it for removeNamedTemporaries. It normally
// stands beside the target, as placeTemp's move is not allowed to copy and so cannot cross
// volumes.
bool createTemp(const Target& target, bool privateFolder, Temp& temp, Failure& failure)
{
    temp = Temp();
    const bool elsewhere = privateFolder || target.kind == TargetKind::WriteInto;
    const std::string folder = elsewhere ? temporaryFolder() : folderOf(target.final);
    // At most 100 bytes of the target's name (cut between UTF-8 sequences)
    // keep the temporary name within a folder entry's 255 units.
    std::string base = elsewhere ? std::string("xbmhost") : lastElement(target.final);
    if (base.size() > 100) {
        // Steps back while the first byte cut off is a continuation byte. If a two-byte character
        // fills bytes 99 and 100, cut moves from 100 to 99 and the whole character is dropped.
        std::size_t cut = 100;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id keeps concurrent processes apart and the counter keeps threads and
        // retries apart, as in ".out.xbmhost-1234-0".
        const std::string name = joinPath(folder, "." + base + ".xbmhost-" + std::to_string(GetCurrentProcessId()) +
                                                      "-" + std::to_string(g_counter.fetch_add(1)));
        const std::wstring wide = unicode::utf8ToWide(name);
        // Held from the flag check until the name is listed, so removeNamedTemporaries either
        // stops this creation or finds the file in the list.
        std::lock_guard<std::mutex> guard(namedLock());
        if (g_namesClosed) break;
        HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            namedList().push_back(wide);
            temp.file = fromHandle(file);
            temp.name = name;
            return true;
        }
        // Only a name already taken is worth another try; other errors would come back each time.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    failure.text = std::string("cannot create a temporary file ") + (elsewhere ? "in " + folder : "beside it") + ": " +
                   systemErrorText();
    return false;
}

// Closes the file before deleting it, as a deleted name can linger while a handle is open.
// Resetting temp makes a second call harmless.
void dropTemp(Temp& temp)
{
    closeFile(temp.file);
    if (!temp.name.empty()) {
        const std::wstring wide = unicode::utf8ToWide(temp.name);
        std::lock_guard<std::mutex> guard(namedLock());
        DeleteFileW(wide.c_str());
        forget(wide);
    }
    temp = Temp();
}

// Puts the finished temporary in its final place by copying into a device or by renaming. Whatever
// the outcome, temp is empty afterwards.
bool placeTemp(Target& target, Temp& temp, bool noClobber, Failure& failure)
{
    // Runs dropTemp on every return. It must be declared before the lock guard below: destruction
    // goes in reverse order, so the mutex is released before dropTemp locks it.
    struct Drop {
        Temp& temp;
        ~Drop() { dropTemp(temp); }
    } drop{temp};
    if (target.kind == TargetKind::WriteInto) return copyInto(temp.file, target.into, failure);
    closeFile(temp.file);
    // Keeps dropTemp from closing the same handle again.
    temp.file = kNoFile;
    const std::wstring from = unicode::utf8ToWide(temp.name);
    const std::wstring to = unicode::utf8ToWide(target.final);
    // Makes the move and the removal from the list one step as seen by removeNamedTemporaries.
    std::lock_guard<std::mutex> guard(namedLock());
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    // MoveFileExW will not replace a read-only file, so the attribute is taken off first and the
    // saved attributes are put back afterwards.
    if (target.kind == TargetKind::Replace && target.readOnly) {
        attributes = GetFileAttributesW(to.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(to.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    // A new file is placed only where no name stands now.
    const DWORD how = target.kind == TargetKind::New && noClobber ? 0 : MOVEFILE_REPLACE_EXISTING;
    if (!MoveFileExW(from.c_str(), to.c_str(), how)) {
        const DWORD reason = GetLastError();
        // The old file is still there after a failed move, so it gets its read-only attribute
        // back.
        if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(to.c_str(), attributes);
        failure.exists = reason == ERROR_ALREADY_EXISTS || reason == ERROR_FILE_EXISTS;
        failure.text = failure.exists ? std::string("exists") : "cannot replace it: " + windowsErrorText(reason);
        return false;
    }
    // The name now holds the new file, which takes over the old one's attributes.
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(to.c_str(), attributes);
    forget(from);
    // An empty name leaves dropTemp nothing to delete.
    temp.name.clear();
    return true;
}

// Wraps a duplicate of the handle, so fclose on the stream leaves the original open; both share
// one file position.
std::FILE* streamOf(OsFile file, const char* mode)
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), toHandle(file), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    // From here the descriptor owns the duplicate, and after _fdopen the stream owns the
    // descriptor. That is why the failure paths differ: CloseHandle before this succeeds, _close
    // after it.
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(copy), _O_BINARY | (mode[0] == 'r' ? _O_RDONLY : 0));
    if (fd < 0) {
        CloseHandle(copy);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) _close(fd);
    return stream;
}

// Deletes each temporary still listed and bars createTemp from making more, so none can appear
// after the sweep. Files already placed have left the list and are not touched.
void removeNamedTemporaries()
{
    std::lock_guard<std::mutex> guard(namedLock());
    for (const std::wstring& name : namedList()) DeleteFileW(name.c_str());
    namedList().clear();
    g_namesClosed = true;
}

} // namespace xbmhost
