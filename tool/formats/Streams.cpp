// SPDX-License-Identifier: MIT
#include "formats/Streams.h"

#include <mutex>
#include <vector>

#include "batch/Interrupt.h"
#include "imgkernel/records.h"
#include "platform/ToolPlatform.h"
#include "xbmfilter/xbmfilter.h"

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
        row[xbmfilterRowLength(width) - 1] &= static_cast<std::uint8_t>(0xFFu << (8 - used));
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

bool OutputFile::open(const std::string& path, const std::string& input, std::uint32_t flags, std::string& error)
{
    XbmhostOutcome outcome;
    const std::string target = path == "-" ? path : absolutePath(path);
    const std::string read = input.empty() || input == "-" ? std::string() : absolutePath(input);
    output_ = xbmhostOpenOutput(target.c_str(), read.empty() ? nullptr : read.c_str(), flags, &outcome);
    if (output_ == nullptr) {
        error = outcome.text;
        return false;
    }
    stream_ = xbmhostOutputStream(output_);
    if (stream_ != stdout) {  // standard output has its buffer (setupStandardStreamBuffers)
        buffer_ = newStreamBuffer();
        std::setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBufferSize);
    }
    return true;
}

bool OutputFile::commit(std::string& error)
{
    if (output_ == nullptr) {
        error = "not open";
        return false;
    }
    XbmhostOutcome outcome;
    const bool ok = xbmhostCommitOutput(output_, &outcome) == Success;
    output_ = nullptr;
    stream_ = nullptr;
    if (!ok) error = outcome.text;
    return ok;
}

void OutputFile::discard()
{
    if (output_ != nullptr) xbmhostDiscardOutput(output_);
    output_ = nullptr;
    stream_ = nullptr;
}

} // namespace tool
