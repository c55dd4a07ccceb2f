// SPDX-License-Identifier: MIT
// PNG through libpng. libpng reports errors by longjmp to the last setjmp
// on its structure, so every function that calls into libpng sets its own
// jump point and keeps no object with a destructor between the two.
#include "formats/Png.h"

#include <png.h>

#include <dlfcn.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/Interrupt.h"
#include "batch/MemoryBudget.h"
#include "formats/Dither.h"
#include "formats/PngBounds.h"
#include "formats/ReadAhead.h"
#include "Limits.h"
#include "platform/ToolPlatform.h"
#include "xbmfilter/xbmfilter.h"

namespace tool {

namespace {

// libpng is loaded when a conversion first reads or writes a PNG, not at
// every start: with it come zlib and libm, which a start without PNG does
// not need. Its functions are called through this table.
#define XBMTOOL_PNG_FUNCTIONS(X) \
    X(png_create_info_struct) \
    X(png_create_read_struct) \
    X(png_create_write_struct) \
    X(png_destroy_read_struct) \
    X(png_destroy_write_struct) \
    X(png_error) \
    X(png_get_IHDR) \
    X(png_get_channels) \
    X(png_get_error_ptr) \
    X(png_get_io_ptr) \
    X(png_get_rowbytes) \
    X(png_get_valid) \
    X(png_init_io) \
    X(png_longjmp) \
    X(png_read_info) \
    X(png_read_row) \
    X(png_read_update_info) \
    X(png_set_IHDR) \
    X(png_set_chunk_cache_max) \
    X(png_set_chunk_malloc_max) \
    X(png_set_expand_gray_1_2_4_to_8) \
    X(png_set_filler) \
    X(png_set_keep_unknown_chunks) \
    X(png_set_gray_to_rgb) \
    X(png_set_longjmp_fn) \
    X(png_set_palette_to_rgb) \
    X(png_set_read_fn) \
    X(png_set_scale_16) \
    X(png_set_sig_bytes) \
    X(png_set_tRNS_to_alpha) \
    X(png_set_user_limits) \
    X(png_write_end) \
    X(png_write_info) \
    X(png_write_row)

struct Libpng {
#define XBMTOOL_PNG_POINTER(name) decltype(&::name) name = nullptr;
    XBMTOOL_PNG_FUNCTIONS(XBMTOOL_PNG_POINTER)
#undef XBMTOOL_PNG_POINTER
    std::string error;  // why it could not be loaded; "" once it is
};

#define XBMTOOL_PNG_TEXT(x) #x
#define XBMTOOL_PNG_NUMBER(x) XBMTOOL_PNG_TEXT(x)
constexpr const char* kLibpngName = "libpng" XBMTOOL_PNG_NUMBER(PNG_LIBPNG_VER_DLLNUM) ".so." XBMTOOL_PNG_NUMBER(
    PNG_LIBPNG_VER_SONUM);

Libpng loadLibpng()
{
    Libpng library;
    void* handle = ::dlopen(kLibpngName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        library.error = std::string("PNG needs ") + kLibpngName + ": " + (reason != nullptr ? reason : "not found");
        return library;
    }
#define XBMTOOL_PNG_BIND(name)                                                      \
    if (library.error.empty()) {                                                    \
        void* symbol = ::dlsym(handle, #name);                                      \
        static_assert(sizeof library.name == sizeof symbol, "one pointer size");    \
        if (symbol == nullptr) library.error = std::string(kLibpngName) + " has no " #name; \
        else std::memcpy(&library.name, &symbol, sizeof symbol);                    \
    }
    XBMTOOL_PNG_FUNCTIONS(XBMTOOL_PNG_BIND)
#undef XBMTOOL_PNG_BIND
    return library;  // the library stays loaded for the life of the process
}

// Loaded once, by whichever thread comes first.
const Libpng& libpng()
{
    static const Libpng library = loadLibpng();
    return library;
}

// png_jmpbuf through the table.
#define XBMTOOL_PNG_JMPBUF(png) (*libpng().png_set_longjmp_fn((png), std::longjmp, sizeof(std::jmp_buf)))

} // namespace

namespace {

struct PngErrors {
    char message[200] = "";
    char warning[200] = "";  // the last warning, which may say why an error came
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<PngErrors*>(libpng().png_get_error_ptr(png));
    if (errors != nullptr) std::snprintf(errors->message, sizeof errors->message, "%s", message);
    libpng().png_longjmp(png, 1);
    std::abort();  // png_longjmp does not return
}

void onPngWarning(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<PngErrors*>(libpng().png_get_error_ptr(png));
    if (errors != nullptr) std::snprintf(errors->warning, sizeof errors->warning, "%s", message);
}

// The Adam7 passes: first column, column step, first row, row step.
struct Pass {
    std::uint32_t x0, dx, y0, dy;
};
constexpr Pass kAdam7[7] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                            {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};

std::uint32_t passSpan(std::uint32_t size, std::uint32_t first, std::uint32_t step)
{
    return size > first ? (size - first + step - 1) / step : 0;
}

// What libpng reads: first the bytes read ahead, then the stream.
struct PngInput {
    std::FILE* stream;
    std::vector<std::uint8_t> ahead;
    std::size_t taken = 0;  // of `ahead`

    // Makes sure `bytes` more bytes are at hand, reading them ahead into a
    // buffer that grows as they arrive; false when the stream ends first.
    bool holds(std::size_t bytes)
    {
        const std::size_t have = ahead.size() - taken;
        return have >= bytes || readGrowing(stream, ahead, bytes - have);
    }
};

void readPngInput(png_structp png, png_bytep data, std::size_t length)
{
    auto* input = static_cast<PngInput*>(libpng().png_get_io_ptr(png));
    const std::size_t fromAhead = std::min(length, input->ahead.size() - input->taken);
    if (fromAhead > 0) {
        std::memcpy(data, input->ahead.data() + input->taken, fromAhead);
        input->taken += fromAhead;
        if (input->taken == input->ahead.size()) {
            input->ahead = std::vector<std::uint8_t>();
            input->taken = 0;
        }
    }
    if (std::fread(data + fromAhead, 1, length - fromAhead, input->stream) != length - fromAhead)
        libpng().png_error(png, std::ferror(input->stream) ? "read error" : "the file ends early");
}

// The fewest bytes a pixel takes in the rows (see PngReader::open): libpng's
// 8-bit RGBA row, the reader's copy of it and its tones.
constexpr std::uint64_t kLightestPixel = 12;

class PngReader final : public RowSource {
public:
    PngReader(std::FILE* stream, std::string name, const ToneRule& rule, std::uint64_t maxPixels)
        : input_{stream, {}, 0}, name_(std::move(name)), rule_(rule), maxPixels_(maxPixels)
    {
    }

    ~PngReader() override
    {
        if (png_ != nullptr) libpng().png_destroy_read_struct(&png_, &info_, nullptr);
    }

    bool open(std::string& error)
    {
        if (!libpng().error.empty()) {
            error = name_ + ": " + libpng().error;
            return false;
        }
        png_ = libpng().png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, onPngError, onPngWarning);
        if (png_ != nullptr) info_ = libpng().png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) {
            error = name_ + ": no memory for the PNG reader";
            return false;
        }
        std::uint64_t fileBytes = 0;
        const bool sized = streamBytesLeft(input_.stream, fileBytes);
        // libpng refuses a header past these, and a chunk past these, before
        // it allocates for them: no row wider than a row's memory allows at
        // the fewest bytes a pixel takes (the exact check for the file's
        // layout follows the header), no more rows than the cap has pixels.
        const std::uint64_t tallest = maxPixels_ == 0 || maxPixels_ > 0x7FFFFFFFu ? 0x7FFFFFFFu : maxPixels_;
        libpng().png_set_user_limits(png_, static_cast<png_uint_32>(kLargestRowMemory / kLightestPixel),
                                     static_cast<png_uint_32>(tallest));
        libpng().png_set_chunk_malloc_max(png_, static_cast<png_alloc_size_t>(kPngLargestChunk));
        libpng().png_set_chunk_cache_max(png_, kPngMostCachedChunks);
        // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND, none of which
        // changes the pixels, is passed over unread: libpng would otherwise
        // allocate what their own fields claim (an ICC profile's length, a
        // text's inflated size).
        libpng().png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        if (!readHeader()) {
            // libpng names the header's fault in a warning before its error.
            error = name_ + ": the PNG cannot be read: " + errors_.message +
                    (errors_.warning[0] != '\0' ? std::string(" (") + errors_.warning + ")" : std::string());
            return false;
        }
        if (width_ <= 0 || height_ <= 0) {
            error = name_ + ": the PNG is too large for an XBM image";
            return false;
        }
        const auto width = static_cast<std::uint32_t>(width_);
        const PngHeader header{width, static_cast<std::uint32_t>(height_), static_cast<std::uint32_t>(depth_),
                               bitsPerPixel_};
        const std::string refusal = pngSizeRefusal(header, maxPixels_, rule_.dither);
        if (!refusal.empty()) {
            error = name_ + ": " + refusal;
            return false;
        }
        const std::uint64_t pixels = std::uint64_t{width} * header.height;
        const std::uint64_t rows = pngRowMemory(header, rule_.dither);
        // The rows' bytes before compression, against what the file's
        // compressed bytes can expand to: all of them from a file, whose size
        // is known; from a pipe, what the rows set up now need (the first
        // row, or the whole of an interlaced image, which is read at once),
        // read ahead as it arrives before libpng allocates them.
        if (sized) {
            const std::string lacking = pngDataRefusal(header, fileBytes);
            if (!lacking.empty()) {
                error = name_ + ": " + lacking;
                return false;
            }
        } else {
            const std::uint64_t needed = interlaced_ ? pngRawBytes(header) : pngFileRowBytes(header);
            const std::uint64_t compressed = (needed + kLargestDeflateRatio - 1) / kLargestDeflateRatio;
            if (!input_.holds(static_cast<std::size_t>(compressed))) {
                error = name_ + ": the PNG header claims " + std::to_string(width_) + " x " +
                        std::to_string(height_) + " pixels, more than the " +
                        std::to_string(input_.ahead.size() - input_.taken) + " bytes after its header can hold";
                return false;
            }
        }
        // Dithering an interlaced image needs every pixel's tone at hand.
        const std::uint64_t held =
            !interlaced_ ? 0
            : rule_.dither ? pixels * sizeof(std::uint32_t)
                           : static_cast<std::uint64_t>(xbmfilterRowLength(width_)) *
                                 static_cast<std::uint64_t>(height_);
        if (held > kLargestHeldInterlacedImage) {
            error = name_ + ": an interlaced PNG of " + std::to_string(width_) + " x " + std::to_string(height_) +
                    " pixels is too large to hold (it is read whole)";
            return false;
        }
        if (!memory_.reserve(rows + kPngFixedMemory + held)) {
            error = name_ + ": interrupted";
            return false;
        }
        if (!setUpRows()) {
            error = name_ + ": the PNG cannot be read: " + errors_.message;
            return false;
        }
        rgba_.resize(rowStride_);
        binarizer_ = std::make_unique<Binarizer>(width_, rule_);
        if (interlaced_ && rule_.dither) {
            tones_.assign(static_cast<std::size_t>(pixels), kTransparentTone);
        } else {
            tones_.resize(static_cast<std::size_t>(width_));
        }
        if (interlaced_) {
            if (!rule_.dither) image_.assign(static_cast<std::size_t>(held), 0);
            if (!readPasses()) {
                error = name_ + (interrupted() ? std::string(": interrupted")
                                               : ": the PNG cannot be read: " + std::string(errors_.message));
                return false;
            }
        }
        return true;
    }

    bool readRow(std::uint8_t* row, std::string& error) override
    {
        const std::size_t bytes = static_cast<std::size_t>(xbmfilterRowLength(width_));
        if (rowsRead_ >= height_) {
            error = name_ + ": no row is left in the PNG";
            return false;
        }
        if (interlaced_ && rule_.dither) {
            binarizer_->row(tones_.data() + static_cast<std::size_t>(rowsRead_) * static_cast<std::size_t>(width_), row);
        } else if (interlaced_) {
            std::memcpy(row, image_.data() + static_cast<std::size_t>(rowsRead_) * bytes, bytes);
        } else {
            if (!readOne(rgba_.data())) {
                error = name_ + ": the PNG cannot be read: " + errors_.message;
                return false;
            }
            for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(width_); ++x)
                tones_[x] = toneAt(&rgba_[std::size_t{x} * 4]);
            binarizer_->row(tones_.data(), row);
        }
        ++rowsRead_;
        return true;
    }

private:
    static std::uint32_t toneAt(const png_byte* pixel) { return toneOf(pixel[0], pixel[1], pixel[2], pixel[3], 255); }

    bool isBlack(const png_byte* pixel) const
    {
        const std::uint32_t tone = toneAt(pixel);
        return tone != kTransparentTone && tone < static_cast<std::uint32_t>(rule_.threshold) * 1000u;
    }

    // Reads the chunks up to the image data: the header, and the palette
    // and transparency that decide the rows' transformations.
    bool readHeader()
    {
        if (setjmp(XBMTOOL_PNG_JMPBUF(png_))) return false;
        libpng().png_set_read_fn(png_, &input_, readPngInput);
        libpng().png_set_sig_bytes(png_, 8);
        libpng().png_read_info(png_, info_);
        png_uint_32 width = 0;
        png_uint_32 height = 0;
        int interlace = 0;
        libpng().png_get_IHDR(png_, info_, &width, &height, &depth_, &colour_, &interlace, nullptr, nullptr);
        bitsPerPixel_ = static_cast<std::uint32_t>(depth_) * libpng().png_get_channels(png_, info_);
        interlaced_ = interlace != PNG_INTERLACE_NONE;
        width_ = width > 0x7FFFFFFFu ? -1 : static_cast<std::int32_t>(width);
        height_ = height > 0x7FFFFFFFu ? -1 : static_cast<std::int32_t>(height);
        return true;
    }

    // Asks for 8-bit RGBA rows whatever the file holds; libpng allocates
    // its rows here.
    bool setUpRows()
    {
        if (setjmp(XBMTOOL_PNG_JMPBUF(png_))) return false;
        if (colour_ == PNG_COLOR_TYPE_PALETTE) libpng().png_set_palette_to_rgb(png_);
        if (colour_ == PNG_COLOR_TYPE_GRAY && depth_ < 8) libpng().png_set_expand_gray_1_2_4_to_8(png_);
        if (libpng().png_get_valid(png_, info_, PNG_INFO_tRNS)) libpng().png_set_tRNS_to_alpha(png_);
        if (depth_ == 16) libpng().png_set_scale_16(png_);
        if (colour_ == PNG_COLOR_TYPE_GRAY || colour_ == PNG_COLOR_TYPE_GRAY_ALPHA) libpng().png_set_gray_to_rgb(png_);
        if ((colour_ & PNG_COLOR_MASK_ALPHA) == 0) libpng().png_set_filler(png_, 0xFF, PNG_FILLER_AFTER);
        libpng().png_read_update_info(png_, info_);
        rowStride_ = libpng().png_get_rowbytes(png_, info_);
        if (rowStride_ < static_cast<std::size_t>(width_) * 4) libpng().png_error(png_, "unexpected row layout");
        return true;
    }

    bool readOne(png_byte* row)
    {
        if (setjmp(XBMTOOL_PNG_JMPBUF(png_))) return false;
        libpng().png_read_row(png_, row, nullptr);
        return true;
    }

    // Without libpng's interlace handling every pass comes as rows of its own
    // pixels only; each pixel is placed where Adam7 puts it.
    bool readPasses()
    {
        const auto width = static_cast<std::uint32_t>(width_);
        const auto height = static_cast<std::uint32_t>(height_);
        const std::size_t bytes = static_cast<std::size_t>(xbmfilterRowLength(width_));
        for (const Pass& pass : kAdam7) {
            const std::uint32_t columns = passSpan(width, pass.x0, pass.dx);
            const std::uint32_t rows = passSpan(height, pass.y0, pass.dy);
            if (columns == 0) continue;  // libpng skips a pass without columns
            for (std::uint32_t j = 0; j < rows; ++j) {
                if (interrupted() || !readOne(rgba_.data())) return false;
                const std::size_t y = pass.y0 + std::size_t{j} * pass.dy;
                for (std::uint32_t i = 0; i < columns; ++i) {
                    const std::uint32_t x = pass.x0 + i * pass.dx;
                    if (rule_.dither) {
                        // Held as tones; image_ is not used.
                        tones_[y * width + x] = toneAt(&rgba_[std::size_t{i} * 4]);
                        continue;
                    }
                    if (!isBlack(&rgba_[std::size_t{i} * 4])) continue;
                    std::uint8_t& byte = image_[y * bytes + x / 8];
                    byte = static_cast<std::uint8_t>(byte | (0x80u >> (x % 8)));
                }
            }
        }
        return true;
    }

    PngInput input_;
    std::string name_;
    ToneRule rule_;
    std::uint64_t maxPixels_;
    int depth_ = 0;
    int colour_ = 0;
    std::uint32_t bitsPerPixel_ = 0;
    MemoryReservation memory_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    PngErrors errors_;
    std::size_t rowStride_ = 0;
    bool interlaced_ = false;
    std::vector<png_byte> rgba_;
    std::vector<std::uint8_t> image_;  // interlaced, by threshold: the whole image, one bit per pixel
    std::vector<std::uint32_t> tones_;  // a row's tones; interlaced and dithered: the whole image's
    std::unique_ptr<Binarizer> binarizer_;
    std::int32_t rowsRead_ = 0;
};

class PngWriter final : public RowSink {
public:
    PngWriter(std::FILE* stream, std::string name) : stream_(stream), name_(std::move(name)) {}

    ~PngWriter() override
    {
        if (png_ != nullptr) libpng().png_destroy_write_struct(&png_, &info_);
    }

    bool begin(std::int32_t width, std::int32_t height, std::string& error) override
    {
        if (!libpng().error.empty()) {
            error = name_ + ": " + libpng().error;
            return false;
        }
        png_ = libpng().png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors_, onPngError, onPngWarning);
        if (png_ != nullptr) info_ = libpng().png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) {
            error = name_ + ": no memory for the PNG writer";
            return false;
        }
        width_ = width;
        row_.resize(static_cast<std::size_t>(xbmfilterRowLength(width)));
        if (!writeHeader(static_cast<png_uint_32>(width), static_cast<png_uint_32>(height))) return failed(error);
        return true;
    }

    bool writeRow(const std::uint8_t* row, std::string& error) override
    {
        // PNG's gray 0 is black, the host's set bit is black.
        for (std::size_t i = 0; i < row_.size(); ++i) row_[i] = static_cast<png_byte>(~row[i]);
        clearPadding(row_.data(), width_);
        if (!writeOne(row_.data())) return failed(error);
        return true;
    }

    bool finish(std::string& error) override
    {
        if (!writeEnd()) return failed(error);
        return true;
    }

private:
    bool failed(std::string& error) const
    {
        error = name_ + ": cannot write the PNG: " + errors_.message;
        if (std::ferror(stream_)) error += " (" + lastErrorText() + ")";
        return false;
    }

    bool writeHeader(png_uint_32 width, png_uint_32 height)
    {
        if (setjmp(XBMTOOL_PNG_JMPBUF(png_))) return false;
        libpng().png_init_io(png_, stream_);
        libpng().png_set_IHDR(png_, info_, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        libpng().png_write_info(png_, info_);
        return true;
    }

    bool writeOne(png_byte* row)
    {
        if (setjmp(XBMTOOL_PNG_JMPBUF(png_))) return false;
        libpng().png_write_row(png_, row);
        return true;
    }

    bool writeEnd()
    {
        if (setjmp(XBMTOOL_PNG_JMPBUF(png_))) return false;
        libpng().png_write_end(png_, nullptr);
        return true;
    }

    std::FILE* stream_;
    std::string name_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    PngErrors errors_;
    std::int32_t width_ = 0;
    std::vector<png_byte> row_;
};

} // namespace

bool pngAvailable() { return true; }

std::unique_ptr<RowSource> openPngReader(std::FILE* stream, const std::string& displayName, const ToneRule& rule,
                                         std::uint64_t maxPixels, std::string& error)
{
    auto reader = std::make_unique<PngReader>(stream, displayName, rule, maxPixels);
    if (!reader->open(error)) return nullptr;
    return reader;
}

std::unique_ptr<RowSink> makePngWriter(std::FILE* stream, const std::string& displayName)
{
    return std::make_unique<PngWriter>(stream, displayName);
}

} // namespace tool
