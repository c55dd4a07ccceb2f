// SPDX-License-Identifier: MIT
#include "batch/Pipes.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <poll.h>
#endif

#include "batch/Interrupt.h"
#include "Limits.h"
#include "platform/ToolPlatform.h"

namespace tool {

// On Windows this can only report a write that has already failed; elsewhere it asks the
// descriptor itself, so a closed reader shows before anything is written.
bool standardOutputBroken()
{
#if defined(_WIN32)
    return std::ferror(stdout) && errno == EPIPE;
#else
    // The write end of a pipe whose read end is closed polls as an error.
    pollfd out{1, 0, 0};
    // No events are requested because poll reports POLLERR and POLLHUP regardless; the zero
    // timeout makes it return at once.
    return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
#endif
}

StandardInputSpool::~StandardInputSpool()
{
    if (!path_.empty()) removeTrackedFile(path_);
}

// Standard input can be read only once, so the first call copies it and later calls repeat that
// call's path or error.
bool StandardInputSpool::path(std::string& path, std::string& error)
{
    if (!done_) {
        done_ = true;
        std::string temp;
        std::FILE* file = createTrackedTempFile(joinPath(temporaryFolder(), "xbmtool-stdin"), temp, error_);
        if (file == nullptr) {
            error_ = "cannot create a temporary file for it in " + temporaryFolder() + ": " + error_;
        } else {
            // Kept before the copy starts, so the destructor also removes a partly written file.
            path_ = temp;
            std::vector<char> buffer(static_cast<std::size_t>(kStreamBufferBytes));
            bool ok = true;
            std::size_t got;
            // A read of zero bytes is the end or an error; ferror tells them apart below.
            while (ok && !interrupted() && (got = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0)
                ok = std::fwrite(buffer.data(), 1, got, file) == got;
            if (interrupted()) error_ = "interrupted";
            else if (std::ferror(stdin)) error_ = "cannot read: " + lastErrorText();
            else if (!ok) error_ = "cannot hold it in a temporary file: " + lastErrorText();
            // Closing writes out what stdio still buffers, so a full disk may show only here. An
            // earlier error is kept.
            if (std::fclose(file) != 0 && error_.empty())
                error_ = "cannot hold it in a temporary file: " + lastErrorText();
        }
    }
    if (!error_.empty()) {
        error = std::string(kStandardInputName) + ": " + error_;
        return false;
    }
    path = path_;
    return true;
}

std::string withStandardInputName(std::string text, const std::string& spoolPath)
{
    // An empty search string matches at every position, and the loop below would never end.
    if (spoolPath.empty()) return text;
    for (std::size_t at = 0; (at = text.find(spoolPath, at)) != std::string::npos;) {
        text.replace(at, spoolPath.size(), kStandardInputName);
        at += std::char_traits<char>::length(kStandardInputName);
    }
    return text;
}

std::string withInputFile(const std::string& in, const std::function<std::string(const std::string&)>& handle)
{
    if (in != "-") return handle(in);
    // Lives until the return, so the temporary file stands while `handle` reads it and is removed
    // afterwards, whatever the result.
    StandardInputSpool spool;
    std::string file;
    std::string error;
    if (!spool.path(file, error)) return error;
    return withStandardInputName(handle(file), file);
}

bool copyToStandardOutput(const std::string& path, std::string& error)
{
    std::FILE* file = openFile(absolutePath(path), "rb");
    if (file == nullptr) {
        error = path + ": cannot open: " + lastErrorText();
        return false;
    }
    std::vector<char> buffer(static_cast<std::size_t>(kStreamBufferBytes));
    bool ok = true;
    std::size_t got;
    while (ok && (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
        ok = std::fwrite(buffer.data(), 1, got, stdout) == got;
    // Asked before the close, after which the stream may not be used.
    const bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    // Flushed here so that a failure to write the buffered tail still reaches the caller.
    if (ok) ok = std::fflush(stdout) == 0;
    if (!ok) error = std::string(kStandardOutputName) + ": cannot write: " + lastErrorText();
    else if (readFailed) error = path + ": cannot read: " + lastErrorText();
    return ok && !readFailed;
}

} // namespace tool
