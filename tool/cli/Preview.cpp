// SPDX-License-Identifier: MIT
#include "cli/Preview.h"

#include <algorithm>
#include <vector>

#include "platform/ToolPlatform.h"
#include "xbmfilter/xbmfilter.h"

namespace tool {

namespace {

// Draws a one-bit image as text, shrinking square blocks of pixels to dots; a dot is set when any
// pixel of its block is. begin must come first, as it derives the scale and sizes the buffers, and
// writeRow then gathers pixel rows in current_ until a dot row is complete. That row is printed as
// characters, or kept in upper_ until a second one can share its line as half blocks. finish has
// to follow the last row to print one left without a partner.
class Preview final : public RowSink {
public:
    Preview(std::FILE* stream, const PreviewOptions& options) : stream_(stream), options_(options) {}

    bool begin(std::int32_t width, std::int32_t height, std::string&) override
    {
        width_ = width;
        height_ = height;
        // In 64 bits: width + columns - 1 passes 2^31 for the widest images.
        const std::int64_t columns = options_.columns > 0 ? options_.columns : 1;
        // Rounded up so that the dots fit the columns: a width of 200 in 80 columns gives a scale
        // of 3 and, rounded up again, 67 dots.
        const std::int64_t scale = std::max<std::int64_t>(1, (std::int64_t{width} + columns - 1) / columns);
        scale_ = static_cast<std::int32_t>(scale);
        dots_ = static_cast<std::size_t>((std::int64_t{width} + scale - 1) / scale);
        current_.assign(dots_, 0);
        upper_.assign(dots_, 0);
        return true;
    }

    bool writeRow(const std::uint8_t* row, std::string& error) override
    {
        const std::size_t bytes = static_cast<std::size_t>(xbmfilterRowLength(width_));
        const auto scale = static_cast<std::size_t>(scale_);
        for (std::size_t i = 0; i < bytes; ++i) {
            const unsigned value = row[i];
            if (value == 0) continue;
            for (unsigned bit = 0; bit < 8; ++bit) {
                if ((value & (0x80u >> bit)) == 0) continue;
                const std::size_t x = i * 8 + bit;
                // Bits past the width are padding, and could index beyond current_.
                if (x >= static_cast<std::size_t>(width_)) break;
                const std::size_t dot = x / scale;
                current_[dot] = 1;
                // The rest of the dot's block cannot change it: go on from
                // the byte that holds the next block's first pixel.
                const std::size_t nextByte = (dot + 1) * scale / 8;
                if (nextByte > i) {
                    // One less, because the loop adds it back. With a scale of 20, pixel 3 sets
                    // dot 0 and the scan resumes at byte 2, which holds pixels 16 to 23 and so the
                    // start of dot 1.
                    i = nextByte - 1;
                    break;
                }
            }
        }
        ++rowsInDot_;
        ++rowsSeen_;
        // The last dot row may cover fewer pixel rows: a height of 7 at scale 3 closes rows after
        // 3, 6 and 7.
        if (rowsInDot_ == scale_ || rowsSeen_ == height_) return endDotRow(error);
        return true;
    }

    bool finish(std::string& error) override
    {
        if (!options_.ascii && haveUpper_) {
            std::fill(current_.begin(), current_.end(), 0);
            if (!emitHalfBlocks(error)) return false;
        }
        return true;
    }

private:
    bool endDotRow(std::string& error)
    {
        rowsInDot_ = 0;
        bool ok = true;
        if (options_.ascii) {
            line_.clear();
            for (std::uint8_t dot : current_) line_ += dot ? '#' : '.';
            ok = emit(error);
        } else if (!haveUpper_) {
            // Swapping avoids a copy; the old contents that land in current_ are cleared below.
            upper_.swap(current_);
            haveUpper_ = true;
        } else {
            ok = emitHalfBlocks(error);
        }
        std::fill(current_.begin(), current_.end(), 0);
        return ok;
    }

    // upper_ on top, current_ below.
    bool emitHalfBlocks(std::string& error)
    {
        static const char* const kCells[4] = {" ", "\xE2\x96\x84", "\xE2\x96\x80", "\xE2\x96\x88"};
        line_.clear();
        // The upper dot counts 2 and the lower 1, so an upper dot alone picks cell 2 and both
        // together cell 3.
        for (std::size_t x = 0; x < dots_; ++x) line_ += kCells[(upper_[x] ? 2 : 0) + (current_[x] ? 1 : 0)];
        haveUpper_ = false;
        return emit(error);
    }

    bool emit(std::string& error)
    {
        line_ += '\n';
        if (std::fwrite(line_.data(), 1, line_.size(), stream_) != line_.size()) {
            error = "standard output: cannot write: " + lastErrorText();
            return false;
        }
        return true;
    }

    std::FILE* stream_;
    PreviewOptions options_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t scale_ = 1;
    std::size_t dots_ = 0;
    std::vector<std::uint8_t> current_;
    std::vector<std::uint8_t> upper_;
    // True while upper_ holds a dot row not yet printed.
    bool haveUpper_ = false;
    std::int32_t rowsInDot_ = 0;
    std::int32_t rowsSeen_ = 0;
    std::string line_;
};

} // namespace

std::unique_ptr<RowSink> makePreview(std::FILE* stream, const PreviewOptions& options)
{
    return std::make_unique<Preview>(stream, options);
}

} // namespace tool
