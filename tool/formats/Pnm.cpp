// SPDX-License-Identifier: MIT
#include "formats/Pnm.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "batch/MemoryBudget.h"
#include "formats/Pbm.h"
#include "formats/ReadAhead.h"
#include "Limits.h"
#include "platform/ToolPlatform.h"

namespace tool {

namespace {

// Takes an int so that the result of a character read can be passed straight in. EOF is not a
// space, which is what ends the skipping loops at the end of the file.
bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Plain and raw kinds share a name. The result is a string literal, so the reader can keep the
// bare pointer.
const char* formatName(int kind)
{
    switch (kind) {
    case '2': case '5': return "PGM";
    case '3': case '6': return "PPM";
    default: return "PAM";
    }
}

// Turns one gray, colour or PAM image into rows of bits. readHeader has to succeed before readRow
// is called, since it sets the sizes and creates the table, tones and binarizer that readRow uses.
// A row goes from the stream into raw_ or plainSamples_, is checked against maxval_, scaled
// through eight_, reduced to tones_ and written to the caller's row by binarizer_.
class PnmReader final : public RowSource {
public:
    PnmReader(std::FILE* stream, int kind, std::string name, const ToneRule& rule, std::uint64_t maxPixels)
        : stream_(stream), kind_(kind), plain_(kind == '2' || kind == '3'), name_(std::move(name)),
          format_(formatName(kind)), rule_(rule), maxPixels_(maxPixels)
    {
    }

    // Every check on the claimed sizes comes before the first allocation that depends on them. On
    // success the first row is already in the sample buffer, so a file cut short within that row
    // fails here and not in readRow.
    bool readHeader(std::string& error)
    {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (kind_ == '7') {
            if (!readPamHeader(width, height, error)) return false;
        } else {
            depth_ = kind_ == '3' || kind_ == '6' ? 3 : 1;
            if (!readNumber("width", width, error) || !readNumber("height", height, error) ||
                !readNumber("maxval", maxval_, error))
                return false;
        }
        // Beyond being useless, an empty image would make the plain minimum below, samples * 2 -
        // 1, wrap round to a huge number.
        if (width == 0 || height == 0)
            return fail(error, "image is " + std::to_string(width) + " x " + std::to_string(height) +
                                   ": it has no pixels");
        // Zero would be a divisor in the scaling table, and anything above 65535 would not fit the
        // two bytes a sample is held in.
        if (maxval_ == 0 || maxval_ > 65535)
            return fail(error, "maxval " + std::to_string(maxval_) + " is not from 1 to 65535");
        // Widened before multiplying: both factors can reach 2147483647, whose product needs 62
        // bits.
        const std::uint64_t pixels = std::uint64_t{width} * height;
        if (maxPixels_ != 0 && pixels > maxPixels_)
            return fail(error, "image is " + std::to_string(width) + " x " + std::to_string(height) +
                                   " pixels, more than the cap of " + std::to_string(maxPixels_) + " (--max-pixels)");
        // A raw sample is one byte, or two past maxval 255; a plain one is a
        // digit and a separator, and is held in two bytes.
        sampleBytes_ = maxval_ > 255 ? 2 : 1;
        const std::uint64_t rowSamples = std::uint64_t{width} * depth_;
        // The row's samples, its tones, the ditherer's two rows of error and
        // the row of bits handed on.
        const std::uint64_t rowMemory = rowSamples * (plain_ ? 2 : sampleBytes_) + std::uint64_t{width} * 4 +
                                        (rule_.dither ? std::uint64_t{width} * 8 + 16 : 0) + (width + 7) / 8;
        // For a raw PPM 100 pixels wide with maxval 255 and dithering, the sum is 300 for samples,
        // 400 for tones, 816 for errors and 13 for bits, 1529 bytes in all.
        if (rowMemory > kLargestRowMemory)
            return fail(error, "image is " + std::to_string(width) + " pixels wide: its rows would take " +
                                   std::to_string(rowMemory) + " bytes, more than the " +
                                   std::to_string(kLargestRowMemory) + " a row may");
        // Before any row is allocated: what the rest of the file can hold.
        const std::uint64_t samples = pixels * depth_;
        std::uint64_t left = 0;
        // When the size left cannot be told, the check is skipped and a short file shows up only
        // as its rows are read.
        if (streamBytesLeft(stream_, left)) {
            // The last plain sample needs no separator behind it: a 2 x 2 gray image has 4 samples
            // and takes at least 7 bytes.
            const std::uint64_t least = plain_ ? samples * 2 - 1 : samples * sampleBytes_;
            if (left < least)
                return fail(error, "header claims " + std::to_string(width) + " x " + std::to_string(height) +
                                       " pixels, whose samples need at least " + std::to_string(least) +
                                       " bytes; the file has " + std::to_string(left) + " left");
        }
        // Both casts keep the value, because the number parsers refuse anything above the largest
        // int32.
        width_ = static_cast<std::int32_t>(width);
        height_ = static_cast<std::int32_t>(height);
        rowSamples_ = static_cast<std::size_t>(rowSamples);
        // The extra maxval_ + 1 bytes are for the scaling table. fail recognises the word
        // "interrupted" and leaves the format name out of that message.
        if (!memory_.reserve(rowMemory + maxval_ + 1)) return fail(error, "interrupted");
        // The first row is read before anything of the image's width is
        // allocated, into buffers that grow as it arrives: from a pipe, whose
        // size is not known, a header cannot claim memory its data does not
        // back.
        if (!readSamples(error)) return false;
        // One entry for each sample from 0 to maxval_, so a checked sample can index it directly.
        // Adding half of maxval_ rounds to nearest: with maxval 100, sample 50 gives (12750 + 50)
        // / 100 = 128, where plain division would give 127.
        eight_.resize(maxval_ + 1);
        for (std::uint32_t s = 0; s <= maxval_; ++s)
            eight_[s] = static_cast<std::uint8_t>((s * 255u + maxval_ / 2) / maxval_);
        tones_.resize(width);
        binarizer_ = std::make_unique<Binarizer>(width_, rule_);
        haveRow_ = true;
        return true;
    }

    bool readRow(std::uint8_t* row, std::string& error) override
    {
        if (rowsRead_ >= height_) return fail(error, "holds no more rows");
        // The first call finds its row already read by readHeader; later calls read the next one
        // over the same buffer.
        if (!haveRow_ && !readSamples(error)) return false;
        haveRow_ = false;
        // Every sample is taken to the 8-bit scale first, as a PNG's are:
        // an image gives the pixels of its 8-bit form.
        for (std::int32_t x = 0; x < width_; ++x) {
            const std::size_t at = static_cast<std::size_t>(x) * depth_;
            const std::uint32_t first = eight_[sample(at)];
            // Gray is repeated for red, green and blue, and depths without alpha pass 255, fully
            // opaque. The default case is depth 4, as the header admits nothing above it.
            switch (depth_) {
            case 1: tones_[static_cast<std::size_t>(x)] = toneOf(first, first, first, 255, 255); break;
            case 2: tones_[static_cast<std::size_t>(x)] = toneOf(first, first, first, eight_[sample(at + 1)], 255); break;
            case 3:
                tones_[static_cast<std::size_t>(x)] = toneOf(first, eight_[sample(at + 1)], eight_[sample(at + 2)], 255, 255);
                break;
            default:
                tones_[static_cast<std::size_t>(x)] =
                    toneOf(first, eight_[sample(at + 1)], eight_[sample(at + 2)], eight_[sample(at + 3)], 255);
                break;
            }
        }
        binarizer_->row(tones_.data(), row);
        // Counted only once the row is handed on, so while a row is being read this is its index
        // from 0 and also the number of complete rows before it, as the error messages use it.
        ++rowsRead_;
        return true;
    }

private:
    // Returns false in every case, so that a check can report and leave in one statement.
    bool fail(std::string& error, const std::string& what) const
    {
        error = name_ + ": " + (what == "interrupted" ? what : std::string("the ") + format_ + " " + what);
        return false;
    }

    // A read error and an early end of file both look like missing data to the callers; the
    // stream's error flag tells them apart.
    std::string truncated() const
    {
        if (std::ferror(stream_)) return name_ + ": cannot read: " + lastErrorText();
        return name_ + ": the " + format_ + " ends after " + std::to_string(rowsRead_) + " of " +
               std::to_string(height_) + " rows";
    }

    // True means failure here, the reverse of fail: the error is set and the caller has to return
    // false.
    bool sampleTooLarge(std::uint32_t value, std::string& error) const
    {
        if (value <= maxval_) return false;
        return reportTooLarge(value, error);
    }

    bool reportTooLarge(std::uint32_t value, std::string& error) const
    {
        error = name_ + ": the " + format_ + " holds the sample " + std::to_string(value) + " in row " +
                std::to_string(rowsRead_) + ", above its maxval " + std::to_string(maxval_);
        return true;
    }

    // Sample `i` of the row read, checked against maxval already.
    std::uint32_t sample(std::size_t i) const
    {
        // Tested first because plain samples sit in 16-bit elements whatever the maxval, so
        // sampleBytes_ does not describe them.
        if (plain_) return plainSamples_[i];
        if (sampleBytes_ == 1) return raw_[i];
        // The bytes 1 and 44 give 1 * 256 + 44 = 300.
        return (std::uint32_t{raw_[2 * i]} << 8) | raw_[2 * i + 1];  // big-endian
    }

    bool readSamples(std::string& error) { return plain_ ? readPlainSamples(error) : readRawSamples(error); }

    bool readRawSamples(std::string& error)
    {
        const std::size_t bytes = rowSamples_ * sampleBytes_;
        // The buffer has its full size once the first row is in, so later rows are read in place;
        // the first one goes through readGrowing.
        if (raw_.size() == bytes) {
            if (std::fread(raw_.data(), 1, bytes, stream_) != bytes) {
                error = truncated();
                return false;
            }
        } else if (!readGrowing(stream_, raw_, bytes)) {
            error = truncated();
            return false;
        }
        // The usual row costs one pass for its maximum. Only a row that breaks the limit is walked
        // again, to name the first offending sample. An unchecked sample would index past the end
        // of eight_.
        std::uint32_t largest = 0;
        for (std::size_t i = 0; i < rowSamples_; ++i) largest = std::max(largest, sample(i));
        if (largest <= maxval_) return true;
        for (std::size_t i = 0; i < rowSamples_; ++i)
            if (sampleTooLarge(sample(i), error)) return false;
        return true;
    }

    // The first row's samples are appended as they are read, later rows'
    // take their places.
    bool readPlainSamples(std::string& error)
    {
        const bool first = plainSamples_.size() < rowSamples_;
        for (std::size_t i = 0; i < rowSamples_; ++i) {
            int c;
            do c = nextChar();
            while (isSpace(c));
            // Catches the end of the file as well as signs and letters, so a negative sample is
            // refused here.
            if (c < '0' || c > '9') {
                if (c == EOF) error = truncated();
                else error = name_ + ": the " + format_ + " holds a character that is not a sample in row " +
                             std::to_string(rowsRead_);
                return false;
            }
            std::uint32_t value = 0;
            // Digits are still consumed once the value passes 65535, but no longer added, so a
            // long run cannot overflow: the value never exceeds 655359. For 123456789 it stays at
            // 123456, which is above any maxval.
            for (; c >= '0' && c <= '9'; c = nextChar())
                if (value <= 65535) value = value * 10 + static_cast<std::uint32_t>(c - '0');
            // The end of the file may directly follow the digits, since the last sample needs no
            // separator.
            if (c != EOF && !isSpace(c)) {
                error = name_ + ": the " + format_ + " holds a character that is not a sample in row " +
                        std::to_string(rowsRead_);
                return false;
            }
            // Has to come before the casts to 16 bits, which would otherwise wrap a large value
            // into the valid range.
            if (sampleTooLarge(value, error)) return false;
            if (first) plainSamples_.push_back(static_cast<std::uint16_t>(value));
            else plainSamples_[i] = static_cast<std::uint16_t>(value);
        }
        return true;
    }

    // Comments belong to the header; plain samples take them too.
    int nextChar() { return nextNetpbmChar(stream_); }

    // A header number after white space and comments, and the one white
    // space character behind it that ends the header.
    bool readNumber(const char* what, std::uint32_t& value, std::string& error)
    {
        int c;
        do c = nextChar();
        while (isSpace(c));
        if (c < '0' || c > '9') return fail(error, std::string("header has no ") + what);
        std::uint64_t number = 0;
        for (; c >= '0' && c <= '9'; c = nextChar()) {
            number = number * 10 + static_cast<std::uint64_t>(c - '0');
            // Checked after each digit, so the 64-bit number is refused long before it could
            // overflow.
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                return fail(error, std::string("header's ") + what + " is too large");
        }
        if (c == EOF || !isSpace(c)) return fail(error, std::string("header's ") + what + " is not a number");
        value = static_cast<std::uint32_t>(number);
        return true;
    }

    // PAM: lines of "KEY value" up to ENDHDR. The raster starts behind the
    // line end of ENDHDR.
    bool readPamHeader(std::uint32_t& width, std::uint32_t& height, std::string& error)
    {
        // Kept apart from the values, so that a missing field is told from one given as 0. A
        // repeated field replaces the earlier value.
        bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
        std::uint32_t depth = 0;
        for (int lines = 0; lines < 1000; ++lines) {
            std::string line;
            int c;
            // Read with getc and not nextChar, so a '#' marks a comment only at the start of a
            // line's text. Characters past 256 are dropped but still consumed, which keeps the
            // next read at the start of a line.
            while ((c = std::getc(stream_)) != EOF && c != '\n') {
                if (line.size() < 256) line += static_cast<char>(c);
            }
            if (c == EOF) return fail(error, "header has no ENDHDR line");
            std::size_t at = 0;
            while (at < line.size() && isSpace(static_cast<unsigned char>(line[at]))) ++at;
            if (at == line.size() || line[at] == '#') continue;
            std::size_t end = at;
            while (end < line.size() && !isSpace(static_cast<unsigned char>(line[end]))) ++end;
            // "WIDTH 640" splits into the key "WIDTH" and the rest " 640"; pamNumber skips the
            // space.
            const std::string key = line.substr(at, end - at);
            const std::string rest = line.substr(end);
            if (key == "ENDHDR") break;
            // The tuple type is not looked at; DEPTH alone decides how samples are read.
            if (key == "TUPLTYPE") continue;
            // MAXVAL goes straight into the member, while the others go to locals of this function
            // or its caller. Null marks a key that is not known.
            std::uint32_t* field = key == "WIDTH" ? &width : key == "HEIGHT" ? &height
                                 : key == "DEPTH" ? &depth : key == "MAXVAL" ? &maxval_ : nullptr;
            if (field == nullptr) return fail(error, "header holds the unknown line " + key);
            if (!pamNumber(rest, *field)) return fail(error, "header's " + key + " is not a number");
            (key == "WIDTH" ? haveWidth : key == "HEIGHT" ? haveHeight : key == "DEPTH" ? haveDepth : haveMaxval) =
                true;
            if (lines == 999) return fail(error, "header has no ENDHDR line");
        }
        if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval)
            return fail(error, "header lacks one of WIDTH, HEIGHT, DEPTH and MAXVAL");
        if (depth < 1 || depth > 4)
            return fail(error, "depth " + std::to_string(depth) +
                                   " is none of 1 (gray), 2 (gray, alpha), 3 (RGB) and 4 (RGB, alpha)");
        depth_ = depth;
        return true;
    }

    // Accepts digits with white space around them and nothing else: " 640 " gives 640, while
    // "640x" and blank text fail and leave value untouched. A carriage return counts as white
    // space, so lines ending in CR LF are read too.
    static bool pamNumber(const std::string& text, std::uint32_t& value)
    {
        std::size_t at = 0;
        while (at < text.size() && isSpace(static_cast<unsigned char>(text[at]))) ++at;
        if (at == text.size()) return false;
        std::uint64_t number = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            number = number * 10 + static_cast<std::uint64_t>(text[at] - '0');
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
        }
        while (at < text.size() && isSpace(static_cast<unsigned char>(text[at]))) ++at;
        if (at != text.size()) return false;
        value = static_cast<std::uint32_t>(number);
        return true;
    }

    // Nothing in this class closes it, so it has to stay open for as long as rows are read.
    std::FILE* stream_;
    int kind_;
    bool plain_;
    std::string name_;
    const char* format_;
    ToneRule rule_;
    std::uint64_t maxPixels_;
    std::uint32_t depth_ = 1;
    std::uint32_t maxval_ = 0;
    std::uint32_t sampleBytes_ = 1;
    std::size_t rowSamples_ = 0;
    std::int32_t rowsRead_ = 0;
    bool haveRow_ = false;  // the first row, read by readHeader
    // Declared before the buffers it accounts for, so it is destroyed after them.
    MemoryReservation memory_;
    // Only one of raw_ and plainSamples_ is filled, as plain_ decides.
    std::vector<std::uint8_t> raw_;
    std::vector<std::uint16_t> plainSamples_;
    std::vector<std::uint8_t> eight_;  // a sample on the 8-bit scale, rounded
    std::vector<std::uint32_t> tones_;
    std::unique_ptr<Binarizer> binarizer_;
};

} // namespace

// PnmReader does not refuse other kinds itself: it would take them as raw gray, so a kind has to
// pass this test before a reader is opened.
bool isPnmKind(int kind) { return kind == '2' || kind == '3' || kind == '5' || kind == '6' || kind == '7'; }

// The rule and the name are copied into the reader, but the stream is only borrowed. When null is
// returned, the stream has been read some way past the magic and is not rewound.
std::unique_ptr<RowSource> openPnmReader(std::FILE* stream, int kind, const std::string& displayName,
                                         const ToneRule& rule, std::uint64_t maxPixels, std::string& error)
{
    auto reader = std::make_unique<PnmReader>(stream, kind, displayName, rule, maxPixels);
    if (!reader->readHeader(error)) return nullptr;
    return reader;
}

} // namespace tool
