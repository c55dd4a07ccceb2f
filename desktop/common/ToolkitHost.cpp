// SPDX-License-Identifier: MIT
#include "ToolkitHost.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "DesktopLimits.h"
#include "xbmfilter/xbmfilter.h"

#ifndef XBMDESKTOP_MODULE_FROM_HOST
#define XBMDESKTOP_MODULE_FROM_HOST "."
#endif

namespace xbmdesktop {

namespace {

// Finds the filter module, opens it once and runs saves through it. filterModule holds the
// process's one OpenedModule, which openModule makes by searching around ownFolder. saveToBytes
// asks for that module first, has xbmhostSave write a file into a TempFolder, and reads it back
// with readAll before the folder goes. The other functions keep no state: they word a refusal or
// an outcome, or derive an identifier from a descriptor.
constexpr const char* kModuleFile = XBMFILTER_MODULE_FILE;

std::string ownFolder()
{
    Dl_info info;
    // Looks up the loaded object that contains this very function, so the folder is that of the
    // host's own binary, not the working directory.
    if (::dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr) return ".";
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

struct OpenedModule {
    const XbmhostModule* module = nullptr;
    std::string error;
};

OpenedModule openModule()
{
    OpenedModule opened;
    const std::string folder = ownFolder();
    for (const std::string& path :
         {folder + "/" + kModuleFile, folder + "/../" + kModuleFile,
          folder + "/" + XBMDESKTOP_MODULE_FROM_HOST + "/" + kModuleFile}) {
        // Only a missing file moves the search on. The first one that exists decides: if it cannot
        // be opened, its error is reported and later folders are not tried.
        if (::access(path.c_str(), F_OK) != 0) continue;
        XbmhostOutcome outcome;
        opened.module = xbmhostOpenModule(path.c_str(), &outcome);
        if (opened.module != nullptr) return opened;
        opened.error = outcome.text;
        return opened;
    }
    opened.error = std::string("the XBM filter module ") + kModuleFile + " is not installed beside " + folder +
                   " or in " + folder + "/" + XBMDESKTOP_MODULE_FROM_HOST;
    return opened;
}

// Removes the private folder of a save and what stands in it.
struct TempFolder {
    std::string path;
    std::string file;
    ~TempFolder()
    {
        // The file goes first, since rmdir removes only an empty folder. Empty strings mean
        // nothing was made yet.
        if (!file.empty()) ::unlink(file.c_str());
        if (!path.empty()) ::rmdir(path.c_str());
    }
};

bool readAll(const std::string& path, std::string& bytes, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot read the saved file: ") + std::strerror(errno);
        return false;
    }
    bytes.clear();
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("cannot read the saved file: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        // Zero bytes mark the end of the file.
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

} // namespace

const XbmhostModule* filterModule(std::string& error)
{
    // A failure is kept as well: later calls return the same reason without another search.
    static const OpenedModule opened = openModule();  // made once, by whichever thread comes first
    if (opened.module == nullptr) error = opened.error;
    return opened.module;
}

std::string sizeRefusal(std::int32_t width, std::int32_t height)
{
    // Widened before multiplying, as 65536 x 65536 is 2^32 and would overflow 32 bits. 16384 x
    // 16384 is exactly 2^28 and passes; one more column is refused.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (pixels <= kMaxPixels) return std::string();
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
           std::to_string(kMaxPixels) + " a desktop image may have";
}

std::string outcomeText(const XbmhostOutcome& outcome)
{
    std::string text = outcome.text[0] != '\0' ? outcome.text : xbmhostStatusText(outcome.status);
    if (outcome.hint[0] != '\0') text += std::string("; ") + outcome.hint;
    return text;
}

std::int32_t saveToBytes(const std::string& identifier, std::int32_t width, std::int32_t height, XbmhostSaveRow row,
                         void* user, std::string& bytes, std::string& error, std::uint32_t flags)
{
    const XbmhostModule* module = filterModule(error);
    if (module == nullptr) return XbmhostFailed;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/xbm-save-XXXXXX";
    TempFolder folder;
    // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
    // `folder.path` is set only then, so a failure here leaves nothing to remove.
    if (::mkdtemp(&pattern[0]) == nullptr) {
        error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return XbmhostFailed;
    }
    folder.path = pattern;
    folder.file = folder.path + "/image.xbm";
    XbmhostOutcome outcome;
    const std::int32_t status = xbmhostSave(module, folder.file.c_str(), nullptr, identifier.c_str(), width, height, flags,
                                            row, user, &outcome);
    if (status != 1) {
        error = outcomeText(outcome);
        return status;
    }
    // The result is computed before `folder` is destroyed, so the file still exists while it is
    // read.
    return readAll(folder.file, bytes, error) ? 1 : XbmhostFailed;
}

std::string identifierOfOpenFile(int fd)
{
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminator; `n` gives the length.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    std::string name = "-";
    // A file with no name in the file system ("/memfd:...", "pipe:[...]", "... (deleted)") gives none.
    if (n > 0 && target[0] == '/' && std::memcmp(target, "/memfd:", 7) != 0) {
        name.assign(target, static_cast<std::size_t>(n));
        const std::string deleted = " (deleted)";
        if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
            name = "-";
    }
    char identifier[256];
    xbmhostIdentifierFor(name.c_str(), identifier, sizeof identifier);
    return identifier;
}

} // namespace xbmdesktop
