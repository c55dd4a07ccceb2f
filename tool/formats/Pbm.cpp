// SPDX-License-Identifier: MIT
#include "formats/Pbm.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "batch/MemoryBudget.h"
#include "formats/ReadAhead.h"
#include "Limits.h"
#include "platform/ToolPlatform.h"
#include "xbmfilter/xbmfilter.h"

namespace tool {

namespace {

bool isPbmSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

class PbmReader final : public RowSource {
public:
    PbmReader(std::FILE* stream, bool plain, std::string name, std::uint64_t maxPixels)
        : stream_(stream), plain_(plain), name_(std::move(name)), maxPixels_(maxPixels)
    {
    }

    bool readHeader(std::string& error)
    {
        std::uint32_t width;
        std::uint32_t height;
        if (!readNumber("width", width, error) || !readNumber("height", height, error)) return false;
        // readNumber consumed the one character after the height: white space
        // (or a comment) that ends the header, as P4's raster follows it.
        if (width == 0 || height == 0) {
            error = name_ + ": the PBM image is " + std::to_string(width) + " x " + std::to_string(height) +
                    ": it has no pixels";
            return false;
        }
        // Before any row is allocated: the pixel cap, and what the rest of
        // the file can hold. A P4 raster is xbmfilterRowLength(width) bytes a
        // row; a P1 pixel is at least one character.
        const std::uint64_t pixels = std::uint64_t{width} * height;
        if (maxPixels_ != 0 && pixels > maxPixels_) {
            error = name_ + ": the PBM image is " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, more than the cap of " + std::to_string(maxPixels_) + " (--max-pixels)";
            return false;
        }
        const std::uint64_t row = (std::uint64_t{width} + 7) / 8;
        std::uint64_t left = 0;
        if (streamBytesLeft(stream_, left)) {
            const std::uint64_t least = plain_ ? width : row;
            if (left / least < height) {
                // What reading would find: the rows the rest of the file holds.
                error = plain_ ? name_ + ": the PBM holds at most " + std::to_string(left) + " of the " +
                                     std::to_string(pixels) + " pixels its header claims"
                               : name_ + ": the PBM ends after " + std::to_string(left / least) + " of " +
                                     std::to_string(height) + " rows";
                return false;
            }
        }
        // A row is xbmfilterRowLength(width) bytes, held twice (here and by
        // the caller).
        if (row * 2 > kLargestRowMemory) {
            error = name_ + ": the PBM image is " + std::to_string(width) + " pixels wide: its rows would take " +
                    std::to_string(row * 2) + " bytes, more than the " + std::to_string(kLargestRowMemory) +
                    " a row may";
            return false;
        }
        width_ = static_cast<std::int32_t>(width);
        height_ = static_cast<std::int32_t>(height);
        if (!memory_.reserve(row)) {
            error = name_ + ": interrupted";
            return false;
        }
        // The first row is read before the caller allocates a row of the
        // image's width, into a buffer that grows as the row arrives: from a
        // pipe, whose size is not known, a header cannot claim memory its
        // data does not back.
        return readFirstRow(error);
    }

    bool readRow(std::uint8_t* row, std::string& error) override
    {
        const std::size_t bytes = static_cast<std::size_t>(xbmfilterRowLength(width_));
        if (rowsRead_ >= height_) {
            error = name_ + ": no row is left in the PBM";
            return false;
        }
        if (rowsRead_ == 0) {
            std::memcpy(row, first_.data(), bytes);
            first_ = std::vector<std::uint8_t>();
        } else if (plain_) {
            std::memset(row, 0, bytes);
            for (std::int32_t x = 0; x < width_; ++x) {
                const int pixel = plainPixel(error);
                if (pixel < 0) return false;
                if (pixel == 1) row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
            }
        } else {
            if (std::fread(row, 1, bytes, stream_) != bytes) {
                error = truncated();
                return false;
            }
            clearPadding(row, width_);
        }
        ++rowsRead_;
        return true;
    }

private:
    bool readFirstRow(std::string& error)
    {
        const std::size_t bytes = static_cast<std::size_t>(xbmfilterRowLength(width_));
        if (!plain_) {
            if (!readGrowing(stream_, first_, bytes)) {
                error = truncated();
                return false;
            }
            clearPadding(first_.data(), width_);
            return true;
        }
        for (std::int32_t x = 0; x < width_; ++x) {
            const int pixel = plainPixel(error);
            if (pixel < 0) return false;
            if (x % 8 == 0) first_.push_back(0);
            if (pixel == 1) first_.back() = static_cast<std::uint8_t>(first_.back() | (0x80u >> (x % 8)));
        }
        return true;
    }

    // The next P1 pixel, 0 or 1; -1 with the reason for anything else.
    int plainPixel(std::string& error)
    {
        int c;
        do c = nextNetpbmChar(stream_);
        while (isPbmSpace(c));
        if (c == '0' || c == '1') return c - '0';
        error = c == EOF ? truncated()
                         : name_ + ": the PBM holds '" + printable(c) + "' where a pixel (0 or 1) of row " +
                               std::to_string(rowsRead_) + " belongs";
        return -1;
    }

    std::string truncated() const
    {
        if (std::ferror(stream_)) return name_ + ": cannot read: " + lastErrorText();
        return name_ + ": the PBM ends after " + std::to_string(rowsRead_) + " of " + std::to_string(height_) +
               " rows";
    }

    static std::string printable(int c)
    {
        if (c >= 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
        char text[8];
        std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(c) & 0xFFu);
        return text;
    }

    // A decimal number after white space and comments, and the one character
    // behind it (white space, a comment, or the end of the file).
    bool readNumber(const char* what, std::uint32_t& value, std::string& error)
    {
        int c;
        do c = nextNetpbmChar(stream_);
        while (isPbmSpace(c));
        if (c < '0' || c > '9') {
            error = name_ + ": the PBM header has no " + what;
            return false;
        }
        std::uint64_t number = 0;
        for (; c >= '0' && c <= '9'; c = nextNetpbmChar(stream_)) {
            number = number * 10 + static_cast<std::uint64_t>(c - '0');
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                error = name_ + ": the PBM's " + what + " is too large";
                return false;
            }
        }
        if (c != EOF && !isPbmSpace(c)) {
            error = name_ + ": the PBM's " + what + " is not a number";
            return false;
        }
        value = static_cast<std::uint32_t>(number);
        return true;
    }

    std::FILE* stream_;
    bool plain_;
    std::string name_;
    std::uint64_t maxPixels_;
    std::int32_t rowsRead_ = 0;
    MemoryReservation memory_;
    std::vector<std::uint8_t> first_;  // the first row, read by readHeader
};

class PbmWriter final : public RowSink {
public:
    PbmWriter(std::FILE* stream, std::string name) : stream_(stream), name_(std::move(name)) {}

    bool begin(std::int32_t width, std::int32_t height, std::string& error) override
    {
        bytes_ = static_cast<std::size_t>(xbmfilterRowLength(width));
        width_ = width;
        if (std::fprintf(stream_, "P4\n%d %d\n", static_cast<int>(width), static_cast<int>(height)) < 0)
            return failed(error);
        return true;
    }

    bool writeRow(const std::uint8_t* row, std::string& error) override
    {
        // The last byte goes with its padding bits clear.
        if (bytes_ == 0) return true;
        const std::uint8_t last = row[bytes_ - 1] & lastByteMask(width_);
        if (writeOwnStream(row, bytes_ - 1, stream_) != bytes_ - 1 || writeOwnStream(&last, 1, stream_) != 1)
            return failed(error);
        return true;
    }

    bool finish(std::string&) override { return true; }

private:
    bool failed(std::string& error) const
    {
        error = name_ + ": cannot write: " + lastErrorText();
        return false;
    }

    std::FILE* stream_;
    std::string name_;
    std::size_t bytes_ = 0;
    std::int32_t width_ = 0;
};

} // namespace

int nextNetpbmChar(std::FILE* stream)
{
    int c = std::getc(stream);
    if (c == '#') {
        do c = std::getc(stream);
        while (c != EOF && c != '\n' && c != '\r');
        if (c != EOF) c = '\n';
    }
    return c;
}

std::unique_ptr<RowSource> openPbmReader(std::FILE* stream, bool plain, const std::string& displayName,
                                         std::uint64_t maxPixels, std::string& error)
{
    auto reader = std::make_unique<PbmReader>(stream, plain, displayName, maxPixels);
    if (!reader->readHeader(error)) return nullptr;
    return reader;
}

std::unique_ptr<RowSink> makePbmWriter(std::FILE* stream, const std::string& displayName)
{
    return std::make_unique<PbmWriter>(stream, displayName);
}

} // namespace tool
