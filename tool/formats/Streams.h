// SPDX-License-Identifier: MIT
// Buffered input and output files of xbmtool, and the row interfaces that
// connect image readers and writers to the module's callbacks.
#ifndef XBMTOOL_STREAMS_H
#define XBMTOOL_STREAMS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "Limits.h"
#include "xbmhost/xbmhost.h"

namespace tool {

// Large stdio buffers: rows are read and written one at a time.
constexpr std::size_t kStreamBufferSize = static_cast<std::size_t>(kStreamBufferBytes);

// A stream's buffer starts a page: stdio then reads and writes whole buffers
// at file offsets that are multiples of its size, between equally aligned
// pages, which some processors copy many times faster than pages a few
// bytes apart.
constexpr std::size_t kStreamBufferAlignment = 4096;
// Gives a stream buffer back for the next file (see Streams.cpp).
void releaseStreamBuffer(char* buffer);
struct StreamBufferDelete {
    void operator()(char* buffer) const { releaseStreamBuffer(buffer); }
};
using StreamBuffer = std::unique_ptr<char[], StreamBufferDelete>;

// fwrite for a stream that only the calling thread uses while it writes
// (an output file of one conversion): without the stream's lock where the
// C library offers that.
inline std::size_t writeOwnStream(const void* bytes, std::size_t count, std::FILE* stream)
{
#if defined(__GLIBC__)
    return ::fwrite_unlocked(bytes, 1, count, stream);
#else
    return std::fwrite(bytes, 1, count, stream);
#endif
}

// Gives standard input and output their large buffers; call once, before
// either is used.
void setupStandardStreamBuffers();

// The bits of a row's last byte that hold pixels.
inline std::uint8_t lastByteMask(std::int32_t width)
{
    const unsigned used = static_cast<unsigned>(width) % 8;
    return used == 0 ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(0xFFu << (8 - used));
}

// Clears the bits after the last pixel of a row (they carry no pixel).
void clearPadding(std::uint8_t* row, std::int32_t width);

// A file read from start to end, or standard input for "-".
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool open(const std::string& path, std::string& error);
    std::FILE* stream() const { return stream_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::FILE* stream_ = nullptr;
    bool owned_ = false;
    StreamBuffer buffer_;
};

// A file written for `path` by the host library's rules for an output
// (xbmhost/xbmhost.h): put in its place by commit(), dropped when it is not
// committed. "-" writes standard output.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // `input`: the file read, refused as the output; `flags`: XbmhostForce,
    // XbmhostNoClobber.
    bool open(const std::string& path, const std::string& input, std::uint32_t flags, std::string& error);
    std::FILE* stream() const { return stream_; }
    // Flushes, closes and places it; the reason when any of it fails.
    bool commit(std::string& error);
    // Drops what was written.
    void discard();

private:
    XbmhostOutput* output_ = nullptr;
    std::FILE* stream_ = nullptr;
    StreamBuffer buffer_;
};

// Rows in the host's layout: xbmfilterRowLength(width) bytes, the leftmost
// pixel in the most significant bit, a set bit black.
class RowSource {
public:
    virtual ~RowSource() = default;
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    // Reads the next row; padding bits come back clear.
    virtual bool readRow(std::uint8_t* row, std::string& error) = 0;

protected:
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
};

class RowSink {
public:
    virtual ~RowSink() = default;
    virtual bool begin(std::int32_t width, std::int32_t height, std::string& error) = 0;
    // The bits after the last pixel may hold anything: the module passes
    // on what the file's last value had.
    virtual bool writeRow(const std::uint8_t* row, std::string& error) = 0;
    virtual bool finish(std::string& error) = 0;
};

} // namespace tool

#endif
