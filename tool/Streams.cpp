// SPDX-License-Identifier: MIT
#include "Streams.h"

#include <mutex>
#include <vector>

#include "Interrupt.h"
#include "ToolPlatform.h"

namespace tool {

namespace {

// Buffers of closed files, kept for the next files. glibc seldom places a
// new page-aligned block in the hole a freed one left (small blocks have
// taken its edges by then), so without them every file of a batch thread
// got a buffer at a new place and faulted its pages in anew. Never
// destroyed: a file may close while the process exits.
struct SpareStreamBuffers {
    SpareStreamBuffers() { buffers.reserve(kSpareStreamBuffers); }
    std::mutex lock;
    std::vector<char*> buffers;  // at most kSpareStreamBuffers: adding never allocates
};

SpareStreamBuffers& spareStreamBuffers()
{
    static SpareStreamBuffers* spares = new SpareStreamBuffers;
    return *spares;
}

// A stream's buffer, left uninitialised: stdio fills it before it reads from
// it, and a page of it costs a fault only once a read or write reaches it
// (a small file touches a few pages of the 256 KiB, not all of them).
StreamBuffer newStreamBuffer()
{
    SpareStreamBuffers& spares = spareStreamBuffers();
    {
        std::lock_guard<std::mutex> guard(spares.lock);
        if (!spares.buffers.empty()) {
            char* buffer = spares.buffers.back();
            spares.buffers.pop_back();
            return StreamBuffer(buffer);
        }
    }
    return StreamBuffer(new (std::align_val_t{kStreamBufferAlignment}) char[kStreamBufferSize]);
}

} // namespace

void releaseStreamBuffer(char* buffer)
{
    SpareStreamBuffers& spares = spareStreamBuffers();
    {
        std::lock_guard<std::mutex> guard(spares.lock);
        if (spares.buffers.size() < kSpareStreamBuffers) {
            spares.buffers.push_back(buffer);
            return;
        }
    }
    ::operator delete[](buffer, std::align_val_t{kStreamBufferAlignment});
}

void clearPadding(std::uint8_t* row, std::int32_t width)
{
    const unsigned used = static_cast<unsigned>(width) % 8;
    if (used != 0 && width > 0)
        row[rowBytes(width) - 1] &= static_cast<std::uint8_t>(0xFFu << (8 - used));
}

void setupStandardStreamBuffers()
{
    // setvbuf must come before the first read or write of a stream, and the
    // buffers must outlive the final flush at exit: plain static arrays.
    alignas(kStreamBufferAlignment) static char in[kStreamBufferSize];
    alignas(kStreamBufferAlignment) static char out[kStreamBufferSize];
    std::setvbuf(stdin, in, _IOFBF, sizeof in);
    std::setvbuf(stdout, out, isTerminal(stdout) ? _IOLBF : _IOFBF, sizeof out);
}

InputFile::~InputFile()
{
    if (owned_ && stream_ != nullptr) std::fclose(stream_);
}

bool InputFile::open(const std::string& path, std::string& error)
{
    path_ = path;
    if (path == "-") {
        stream_ = stdin;  // buffered by setupStandardStreamBuffers
        return true;
    }
    stream_ = openFile(absolutePath(path), "rb");
    if (stream_ == nullptr) {
        error = "cannot open: " + lastErrorText();
        return false;
    }
    owned_ = true;
    buffer_ = newStreamBuffer();
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBufferSize);
    return true;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string& error)
{
    target_ = path;
    if (path == "-") {
        stream_ = stdout;  // buffered by setupStandardStreamBuffers
        isStdout_ = true;
        return true;
    }
    std::string reason;
    target_ = replacementTarget(path);
    stream_ = createUnnamedFile(dirName(target_));
    unnamed_ = stream_ != nullptr;
    if (!unnamed_) stream_ = createTrackedTempFile(target_, temp_, reason);
    if (stream_ == nullptr) {
        error = "cannot create a temporary file beside it: " + reason;
        return false;
    }
    buffer_ = newStreamBuffer();
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBufferSize);
    return true;
}

bool OutputFile::commit(std::string& error)
{
    if (stream_ == nullptr) {
        error = "not open";
        return false;
    }
    bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
    if (!ok) error = "cannot write: " + lastErrorText();
    if (isStdout_) {
        stream_ = nullptr;
        return ok;
    }
    // An unnamed file is named while it is still open: OUT itself when
    // there is none, which saves the rename (and the folder's lock, which
    // the workers of a batch share); else a temporary name, moved onto OUT
    // like a named temporary file.
    bool isOut = false;
    if (ok && unnamed_) {
        std::string reason;
        bool taken = false;
        isOut = nameTracked(stream_, target_, taken, reason);
        if (!isOut && !taken) {
            ok = false;
            error = "cannot create it: " + reason;
        } else if (!isOut && !nameTrackedTemp(stream_, target_, temp_, reason)) {
            ok = false;
            error = "cannot create a temporary file beside it: " + reason;
        }
    }
    if (std::fclose(stream_) != 0 && ok) {
        ok = false;
        error = "cannot write: " + lastErrorText();
        if (isOut) removeFile(target_);  // made by this call, and not whole
    }
    stream_ = nullptr;
    if (ok && !isOut) {
        std::string reason;
        keepPermissions(target_, temp_);
        ok = moveTracked(temp_, target_, reason);
        if (!ok) error = "cannot replace it: " + reason;
    }
    if (!ok && !temp_.empty()) removeTrackedFile(temp_);
    temp_.clear();
    return ok;
}

void OutputFile::discard()
{
    if (stream_ != nullptr) {
        if (isStdout_) {
            std::fflush(stream_);
        } else {
            std::fclose(stream_);
        }
        stream_ = nullptr;
    }
    if (!temp_.empty()) {
        removeTrackedFile(temp_);
        temp_.clear();
    }
}

} // namespace tool
