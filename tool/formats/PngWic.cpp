// SPDX-License-Identifier: MIT
// PNG through the Windows Imaging Component (windowscodecs.dll), which every
// Windows since Vista has. WIC reads and writes through a small IStream over
// the tool's open FILE*; rows go through one at a time (CopyPixels over a
// one-row rectangle, WritePixels per row). Each reader and writer starts COM
// on its thread for its own life and releases every object before leaving.
#include "formats/Png.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "batch/MemoryBudget.h"
#include "formats/Dither.h"
#include "formats/PngBounds.h"
#include "Limits.h"
#include "platform/ToolPlatform.h"
#include "xbmfilter/xbmfilter.h"

namespace tool {

namespace {

// ------------------------------------------------------------------ limits --
// The largest width and height read: libpng's default limits, which the
// codec under Wine (libpng's) keeps. The pixel cap, the row bound and what
// the file can hold come first, as in the libpng build (PngBounds.h).
constexpr std::uint32_t kLargestSide = 1000000;
// A PNG from a pipe is kept whole as it is read, since WIC seeks back in its
// input: the buffer grows as the bytes arrive, and past this size the PNG is
// refused (a file of any size is read in place).
constexpr std::uint64_t kLargestPipedPng = std::uint64_t{256} << 20;

// A 16-bit sample in 8 bits, rounded to nearest: v * 255 / 65535. This is
// what libpng's 16-to-8 scaling (png_set_scale_16, as the libpng build asks
// for) gives for every one of the 65536 values.
inline std::uint8_t scale16To8(std::uint16_t value)
{
    return static_cast<std::uint8_t>((std::uint32_t{value} * 255u + 32767u) / 65535u);
}

// ------------------------------------------------------- COM housekeeping --
// COM for the calling thread; it stays started for the owner's life. A
// thread already in another apartment can use WIC as it is.
class ComSession {
public:
    ComSession() = default;
    ComSession(const ComSession&) = delete;
    ComSession& operator=(const ComSession&) = delete;
    ~ComSession()
    {
        if (started_) CoUninitialize();
    }
    bool start()
    {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        started_ = SUCCEEDED(hr);
        return started_ || hr == RPC_E_CHANGED_MODE;
    }

private:
    bool started_ = false;
};

// One reference to a COM object, released when it goes.
template <typename T>
class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() { reset(); }
    void reset()
    {
        if (object_ != nullptr) object_->Release();
        object_ = nullptr;
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    // Takes over a reference the caller holds.
    void take(T* object)
    {
        reset();
        object_ = object;
    }
    T** out()
    {
        reset();
        return &object_;
    }

private:
    T* object_ = nullptr;
};

// --------------------------------------------------------------- the stream --
// An IStream over a FILE*, for reading or for writing, that starts with
// `prefix` (the PNG signature the caller has already read) before the
// file's bytes from its position at creation on. A disk file is read and
// written in place and may seek; a pipe is read forward and kept whole, so
// that WIC may seek back in it.
class FileStream final : public IStream {
public:
    static FileStream* create(std::FILE* file, const unsigned char* prefix, std::size_t prefixSize)
    {
        return new FileStream(file, prefix, prefixSize);
    }

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // What went wrong underneath, for the message.
    bool endReached() const { return endReached_; }
    bool failed() const { return !ioError_.empty(); }
    const std::string& ioError() const { return ioError_; }
    bool tooLarge() const { return tooLarge_; }
    bool seekable() const { return seekable_; }

    // The stream's size in bytes, reading a pipe to its end; false when it
    // cannot be had.
    bool size(std::uint64_t& bytes)
    {
        if (seekable_) {
            const HANDLE handle = fileHandle();
            LARGE_INTEGER fileSize{};
            if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &fileSize) || fileSize.QuadPart < base_)
                return false;
            const std::uint64_t ownBytes = static_cast<std::uint64_t>(fileSize.QuadPart - base_);
            bytes = prefix_.size() + std::max(ownBytes, written_);
            return true;
        }
        if (writing_) {
            bytes = prefix_.size() + written_;
            return true;
        }
        if (!spoolTo(UINT64_MAX) && (failed() || tooLarge_)) return false;
        bytes = prefix_.size() + spool_.size();
        return true;
    }

    // ----- IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISequentialStream) || IsEqualIID(iid, IID_IStream)) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // ----- ISequentialStream
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* done) override
    {
        ULONG got = 0;
        const HRESULT hr = read(static_cast<unsigned char*>(buffer), size, got);
        if (done != nullptr) *done = got;
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG size, ULONG* done) override
    {
        if (done != nullptr) *done = 0;
        if (buffer == nullptr) return STG_E_INVALIDPOINTER;
        writing_ = true;
        if (position_ < prefix_.size()) return STG_E_ACCESSDENIED;  // the prefix is only read
        const std::uint64_t offset = position_ - prefix_.size();
        if (!placeFile(offset)) return STG_E_SEEKERROR;
        const std::size_t wrote = std::fwrite(buffer, 1, size, file_);
        filePosition_ = offset + wrote;
        position_ += wrote;
        written_ = std::max(written_, filePosition_);
        if (done != nullptr) *done = static_cast<ULONG>(wrote);
        if (wrote != size) {
            noteError();
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    // ----- IStream
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        std::int64_t from = 0;
        switch (origin) {
        case STREAM_SEEK_SET: from = 0; break;
        case STREAM_SEEK_CUR: from = static_cast<std::int64_t>(position_); break;
        case STREAM_SEEK_END: {
            std::uint64_t bytes = 0;
            if (!size(bytes)) return STG_E_SEEKERROR;
            from = static_cast<std::int64_t>(bytes);
            break;
        }
        default: return STG_E_INVALIDFUNCTION;
        }
        const std::int64_t offset = move.QuadPart;
        if ((offset < 0 && from < -offset) || (offset > 0 && from > INT64_MAX - offset)) return STG_E_INVALIDFUNCTION;
        const auto target = static_cast<std::uint64_t>(from + offset);
        // Writing to a pipe goes forward only.
        if (writing_ && !seekable_ && target != position_) return STG_E_SEEKERROR;
        position_ = target;
        if (newPosition != nullptr) newPosition->QuadPart = position_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    // The tool's output file flushes and checks its writes when it commits.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return failed() ? STG_E_MEDIUMFULL : S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override
    {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        std::uint64_t bytes = 0;
        if (!size(bytes)) return STG_E_ACCESSDENIED;
        stat->cbSize.QuadPart = bytes;
        stat->grfMode = writing_ ? STGM_WRITE : STGM_READ;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** copy) override
    {
        if (copy != nullptr) *copy = nullptr;
        return E_NOTIMPL;
    }

private:
    FileStream(std::FILE* file, const unsigned char* prefix, std::size_t prefixSize)
        : file_(file), prefix_(prefix, prefix + prefixSize)
    {
        const HANDLE handle = fileHandle();
        if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK) {
            const std::int64_t at = _ftelli64(file_);
            if (at >= 0) {
                seekable_ = true;
                base_ = at;
            }
        }
    }
    ~FileStream() = default;  // through Release only

    HANDLE fileHandle() const { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_))); }

    void noteError()
    {
        const std::string reason = lastErrorText();
        if (ioError_.empty()) ioError_ = reason.empty() ? "input or output error" : reason;
    }

    // Puts the FILE at `offset` bytes past the base (disk files only move).
    bool placeFile(std::uint64_t offset)
    {
        if (offset == filePosition_) return true;
        if (!seekable_ || offset > static_cast<std::uint64_t>(INT64_MAX - base_)) return false;
        if (_fseeki64(file_, base_ + static_cast<std::int64_t>(offset), SEEK_SET) != 0) {
            noteError();
            return false;
        }
        filePosition_ = offset;
        return true;
    }

    // Reads a pipe on until `bytes` of it are kept (or it ends); false when
    // fewer are there.
    bool spoolTo(std::uint64_t bytes)
    {
        unsigned char chunk[64 * 1024];
        while (spool_.size() < bytes && !spoolDone_) {
            if (spool_.size() >= kLargestPipedPng) {
                tooLarge_ = true;
                return false;
            }
            const std::size_t got = std::fread(chunk, 1, sizeof chunk, file_);
            spool_.insert(spool_.end(), chunk, chunk + got);
            if (got < sizeof chunk) {
                spoolDone_ = true;
                if (std::ferror(file_)) noteError();
            }
        }
        if (spool_.size() > kLargestPipedPng) {
            tooLarge_ = true;
            return false;
        }
        return spool_.size() >= bytes;
    }

    HRESULT read(unsigned char* out, ULONG size, ULONG& got)
    {
        if (out == nullptr) return STG_E_INVALIDPOINTER;
        while (got < size) {
            const ULONG wanted = size - got;
            if (position_ < prefix_.size()) {
                const auto n = static_cast<ULONG>(std::min<std::uint64_t>(wanted, prefix_.size() - position_));
                std::memcpy(out + got, prefix_.data() + position_, n);
                got += n;
                position_ += n;
                continue;
            }
            const std::uint64_t offset = position_ - prefix_.size();
            std::size_t n = 0;
            if (seekable_) {
                if (!placeFile(offset)) return STG_E_READFAULT;
                n = std::fread(out + got, 1, wanted, file_);
                filePosition_ = offset + n;
                if (n < wanted && std::ferror(file_)) {
                    noteError();
                    return STG_E_READFAULT;
                }
            } else {
                spoolTo(offset + wanted);
                if (failed()) return STG_E_READFAULT;
                if (tooLarge_) return STG_E_MEDIUMFULL;
                if (offset < spool_.size()) {
                    n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, spool_.size() - offset));
                    std::memcpy(out + got, spool_.data() + offset, n);
                }
            }
            got += static_cast<ULONG>(n);
            position_ += n;
            if (n < wanted) {
                endReached_ = true;  // a short read at the end is no error for IStream
                break;
            }
        }
        return S_OK;
    }

    LONG references_ = 1;
    std::FILE* file_;
    std::vector<unsigned char> prefix_;
    bool seekable_ = false;
    bool writing_ = false;
    std::int64_t base_ = 0;            // the file's offset where the stream's own bytes start
    std::uint64_t position_ = 0;       // in the stream, prefix included
    std::uint64_t filePosition_ = 0;   // where the FILE is, past the base
    std::uint64_t written_ = 0;        // the bytes written past the base
    std::vector<unsigned char> spool_; // a pipe's bytes read so far
    bool spoolDone_ = false;
    bool endReached_ = false;
    bool tooLarge_ = false;
    std::string ioError_;
};

std::string hresultText(HRESULT hr)
{
    switch (hr) {
    case E_OUTOFMEMORY: return "not enough memory";
    case WINCODEC_ERR_BADHEADER: return "its header is damaged";
    case WINCODEC_ERR_BADIMAGE:
    case WINCODEC_ERR_BADSTREAMDATA: return "its image data is damaged";
    case WINCODEC_ERR_UNKNOWNIMAGEFORMAT:
    case WINCODEC_ERR_COMPONENTNOTFOUND: return "WIC does not take it as a PNG";
    case WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT: return "WIC cannot convert its pixel format";
    case WINCODEC_ERR_IMAGESIZEOUTOFRANGE: return "the image is too large for WIC";
    default: break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "WIC error 0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::uint32_t bigEndian32(const unsigned char* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// ------------------------------------------------------------------ reading --
// How the rows WIC hands over are laid out: 8-bit gray as the PNG holds it,
// 8-bit BGRA from the format converter for every other format of 8 bits or
// fewer (palettes, transparency, gray of 1, 2 or 4 bits), or a 16-bit
// format taken as it is and scaled here, so that 16-bit samples round
// exactly as the libpng build rounds them.
enum class Layout { Gray8, Bgra8, Gray16, Rgb16, Bgr16, Rgba16, Bgra16 };

struct NativeLayout {
    const GUID* format;
    Layout layout;
};
const NativeLayout kSixteenBit[] = {
    {&GUID_WICPixelFormat16bppGray, Layout::Gray16}, {&GUID_WICPixelFormat48bppRGB, Layout::Rgb16},
    {&GUID_WICPixelFormat48bppBGR, Layout::Bgr16},   {&GUID_WICPixelFormat64bppRGBA, Layout::Rgba16},
    {&GUID_WICPixelFormat64bppBGRA, Layout::Bgra16},
};
std::uint32_t bytesPerPixel(Layout layout)
{
    switch (layout) {
    case Layout::Gray8: return 1;
    case Layout::Bgra8: return 4;
    case Layout::Gray16: return 2;
    case Layout::Rgb16:
    case Layout::Bgr16: return 6;
    case Layout::Rgba16:
    case Layout::Bgra16: return 8;
    }
    return 4;
}

// The bits per pixel of a PNG colour type and depth, 0 for a pair PNG has not.
std::uint32_t pngBitsPerPixel(unsigned colour, unsigned depth)
{
    const bool sub8 = depth == 1 || depth == 2 || depth == 4;
    switch (colour) {
    case 0: return sub8 || depth == 8 || depth == 16 ? depth : 0;
    case 3: return sub8 || depth == 8 ? depth : 0;
    case 2: return depth == 8 || depth == 16 ? 3 * depth : 0;
    case 4: return depth == 8 || depth == 16 ? 2 * depth : 0;
    case 6: return depth == 8 || depth == 16 ? 4 * depth : 0;
    default: return 0;
    }
}

class WicReader final : public RowSource {
public:
    WicReader(std::FILE* stream, std::string name, const ToneRule& rule, std::uint64_t maxPixels)
        : file_(stream), name_(std::move(name)), rule_(rule), maxPixels_(maxPixels)
    {
    }

    bool open(std::string& error)
    {
        if (!com_.start()) return fail("COM cannot be started", error);
        stream_.take(FileStream::create(file_, kPngSignature, sizeof kPngSignature));
        if (!checkHeader(error)) return false;

        HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(factory_.out()));
        if (FAILED(hr)) return fail("the Windows Imaging Component is not available: " + hresultText(hr), error);
        LARGE_INTEGER start{};
        stream_->Seek(start, STREAM_SEEK_SET, nullptr);
        hr = factory_->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder_.out());
        if (SUCCEEDED(hr)) hr = decoder_->Initialize(stream_.get(), WICDecodeMetadataCacheOnDemand);
        if (SUCCEEDED(hr)) hr = decoder_->GetFrame(0, frame_.out());
        UINT width = 0;
        UINT height = 0;
        if (SUCCEEDED(hr)) hr = frame_->GetSize(&width, &height);
        if (FAILED(hr)) return failed(hr, error);
        if (width != static_cast<UINT>(width_) || height != static_cast<UINT>(height_))
            return fail("WIC reads another size than the header's", error);

        WICPixelFormatGUID native{};
        hr = frame_->GetPixelFormat(&native);
        if (FAILED(hr)) return failed(hr, error);
        source_ = frame_.get();
        layout_ = Layout::Bgra8;
        bool converted = true;
        for (const NativeLayout& entry : kSixteenBit) {
            if (IsEqualGUID(native, *entry.format)) {
                layout_ = entry.layout;
                converted = false;
            }
        }
        if (IsEqualGUID(native, GUID_WICPixelFormat8bppGray)) {
            layout_ = Layout::Gray8;
            converted = false;
        }
        if (converted) {
            hr = factory_->CreateFormatConverter(converter_.out());
            if (SUCCEEDED(hr))
                hr = converter_->Initialize(frame_.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                            nullptr, 0.0, WICBitmapPaletteTypeCustom);
            if (FAILED(hr)) return failed(hr, error);
            source_ = converter_.get();
        }
        pixels_.resize(std::size_t{width} * bytesPerPixel(layout_));
        tones_.resize(width);
        binarizer_ = std::make_unique<Binarizer>(width_, rule_);
        return true;
    }

    bool readRow(std::uint8_t* row, std::string& error) override
    {
        if (rowsRead_ >= height_) return fail("no row is left in the PNG", error);
        const WICRect rect{0, rowsRead_, width_, 1};
        const auto stride = static_cast<UINT>(pixels_.size());
        const HRESULT hr = source_->CopyPixels(&rect, stride, stride, pixels_.data());
        if (FAILED(hr)) return failed(hr, error);
        const std::uint32_t step = bytesPerPixel(layout_);
        for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(width_); ++x)
            tones_[x] = toneAt(&pixels_[std::size_t{x} * step]);
        binarizer_->row(tones_.data(), row);
        ++rowsRead_;
        return true;
    }

private:
    static std::uint8_t sample16(const std::uint8_t* at)
    {
        // WIC's 16-bit channels are little-endian words.
        return scale16To8(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
    }

    // A pixel's tone from 8-bit channels, 16-bit ones first scaled to 8 bits
    // as the libpng build does.
    std::uint32_t toneAt(const std::uint8_t* p) const
    {
        switch (layout_) {
        case Layout::Gray8: return toneOf(p[0], p[0], p[0], 255, 255);
        case Layout::Bgra8: return toneOf(p[2], p[1], p[0], p[3], 255);
        case Layout::Gray16: {
            const std::uint8_t v = sample16(p);
            return toneOf(v, v, v, 255, 255);
        }
        case Layout::Rgb16: return toneOf(sample16(p), sample16(p + 2), sample16(p + 4), 255, 255);
        case Layout::Bgr16: return toneOf(sample16(p + 4), sample16(p + 2), sample16(p), 255, 255);
        case Layout::Rgba16: return toneOf(sample16(p), sample16(p + 2), sample16(p + 4), sample16(p + 6), 255);
        case Layout::Bgra16: return toneOf(sample16(p + 4), sample16(p + 2), sample16(p), sample16(p + 6), 255);
        }
        return kWhiteTone;
    }

    // Reads the image header after the signature and checks its size against
    // the limits and against what the file can hold, before WIC sees it.
    bool checkHeader(std::string& error)
    {
        unsigned char header[25];  // length, "IHDR", 13 bytes of fields, CRC
        LARGE_INTEGER at{};
        at.QuadPart = sizeof kPngSignature;
        ULONG got = 0;
        stream_->Seek(at, STREAM_SEEK_SET, nullptr);
        const HRESULT hr = stream_->Read(header, sizeof header, &got);
        if (FAILED(hr) || stream_->failed()) return failed(hr, error);
        if (got >= 8 && (std::memcmp(header + 4, "IHDR", 4) != 0 || bigEndian32(header) != 13))
            return fail("not a PNG image: no image header follows the PNG signature", error);
        if (got < sizeof header) return fail("the file ends before the image does (it is cut short)", error);
        const PngHeader claim{bigEndian32(header + 8), bigEndian32(header + 12), header[16],
                              pngBitsPerPixel(header[17], header[16])};
        if (claim.width == 0 || claim.height == 0 || claim.width > 0x7FFFFFFFu || claim.height > 0x7FFFFFFFu ||
            claim.bitsPerPixel == 0)
            return fail("not a PNG image: its header is invalid", error);
        // The same refusals, in the same order and words, as the libpng
        // build: the pixel cap and the row bound from the header alone
        // (before a pipe is read on), then what the bytes behind the
        // signature can expand to; last the side limit.
        const std::string refusal = pngSizeRefusal(claim, maxPixels_, rule_.dither);
        if (!refusal.empty()) {
            error = name_ + ": " + refusal;
            return false;
        }
        std::uint64_t fileBytes = 0;
        if (!stream_->size(fileBytes)) {
            if (stream_->tooLarge())
                return fail("a PNG read from a pipe is limited to " + std::to_string(kLargestPipedPng >> 20) +
                                " MiB; give it as a file",
                            error);
            return failed(E_FAIL, error);
        }
        const std::uint64_t bytesLeft = fileBytes > sizeof kPngSignature ? fileBytes - sizeof kPngSignature : 0;
        const std::string lacking = pngDataRefusal(claim, bytesLeft);
        if (!lacking.empty()) {
            error = name_ + ": " + lacking;
            return false;
        }
        if (claim.width > kLargestSide || claim.height > kLargestSide)
            return fail("its " + std::to_string(claim.width) + " x " + std::to_string(claim.height) +
                            " pixels pass the limit of " + std::to_string(kLargestSide) + " on either side",
                        error);
        // What the reader and the codec hold besides: the rows; the codec's
        // decoded image, which it may keep whole (the one under Wine decodes
        // every row when it is set up), taken at the file's layout; and a
        // pipe's bytes, kept for the codec to seek in.
        const std::uint64_t spooled = stream_->seekable() ? 0 : fileBytes;
        if (!memory_.reserve(pngRowMemory(claim, rule_.dither) + pngRawBytes(claim) + spooled)) {
            error = name_ + ": interrupted";
            return false;
        }
        width_ = static_cast<std::int32_t>(claim.width);
        height_ = static_cast<std::int32_t>(claim.height);
        return true;
    }

    bool fail(const std::string& why, std::string& error) const
    {
        error = name_ + ": the PNG cannot be read: " + why;
        return false;
    }

    // A WIC failure, told by what the stream saw underneath where it can.
    bool failed(HRESULT hr, std::string& error) const
    {
        if (stream_.get() != nullptr && stream_->failed()) return fail("read error: " + stream_->ioError(), error);
        if (stream_.get() != nullptr && stream_->tooLarge())
            return fail("a PNG read from a pipe is limited to " + std::to_string(kLargestPipedPng >> 20) +
                            " MiB; give it as a file",
                        error);
        if (stream_.get() != nullptr && stream_->endReached())
            return fail("the file ends before the image does (it is cut short)", error);
        return fail(hresultText(hr), error);
    }

    ComSession com_;  // first in, last out: every object below is released before COM stops
    std::FILE* file_;
    std::string name_;
    ToneRule rule_;
    std::uint64_t maxPixels_;
    MemoryReservation memory_;
    std::vector<std::uint32_t> tones_;
    std::unique_ptr<Binarizer> binarizer_;
    Com<FileStream> stream_;
    Com<IWICImagingFactory> factory_;
    Com<IWICBitmapDecoder> decoder_;
    Com<IWICBitmapFrameDecode> frame_;
    Com<IWICFormatConverter> converter_;
    IWICBitmapSource* source_ = nullptr;  // the frame or the converter
    Layout layout_ = Layout::Bgra8;
    std::vector<std::uint8_t> pixels_;  // one row as WIC gives it
    std::int32_t rowsRead_ = 0;
};

// ------------------------------------------------------------------ writing --
class WicWriter final : public RowSink {
public:
    WicWriter(std::FILE* stream, std::string name) : file_(stream), name_(std::move(name)) {}

    bool begin(std::int32_t width, std::int32_t height, std::string& error) override
    {
        if (width <= 0 || height <= 0) return fail("the image has no pixels", error);
        if (!com_.start()) return fail("COM cannot be started", error);
        HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(factory_.out()));
        if (FAILED(hr)) return failed(hr, error);
        stream_.take(FileStream::create(file_, nullptr, 0));
        Com<IPropertyBag2> options;
        hr = factory_->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder_.out());
        if (SUCCEEDED(hr)) hr = encoder_->Initialize(stream_.get(), WICBitmapEncoderNoCache);
        if (SUCCEEDED(hr)) hr = encoder_->CreateNewFrame(frame_.out(), options.out());
        if (SUCCEEDED(hr)) hr = frame_->Initialize(options.get());
        if (SUCCEEDED(hr)) hr = frame_->SetSize(static_cast<UINT>(width), static_cast<UINT>(height));
        WICPixelFormatGUID format = GUID_WICPixelFormatBlackWhite;
        if (SUCCEEDED(hr)) hr = frame_->SetPixelFormat(&format);
        if (FAILED(hr)) return failed(hr, error);
        if (!IsEqualGUID(format, GUID_WICPixelFormatBlackWhite))
            return fail("WIC's PNG encoder does not write 1-bit pixels", error);
        width_ = width;
        row_.resize(static_cast<std::size_t>(xbmfilterRowLength(width)));
        return true;
    }

    bool writeRow(const std::uint8_t* row, std::string& error) override
    {
        // WIC's black-and-white 0 is black (as PNG's is), the host's set bit is black.
        for (std::size_t i = 0; i < row_.size(); ++i) row_[i] = static_cast<std::uint8_t>(~row[i]);
        clearPadding(row_.data(), width_);
        const auto stride = static_cast<UINT>(row_.size());
        const HRESULT hr = frame_->WritePixels(1, stride, stride, row_.data());
        if (FAILED(hr)) return failed(hr, error);
        return true;
    }

    bool finish(std::string& error) override
    {
        HRESULT hr = frame_->Commit();
        if (SUCCEEDED(hr)) hr = encoder_->Commit();
        if (FAILED(hr) || stream_->failed()) return failed(hr, error);
        return true;
    }

private:
    bool fail(const std::string& why, std::string& error) const
    {
        error = name_ + ": cannot write the PNG: " + why;
        return false;
    }

    bool failed(HRESULT hr, std::string& error) const
    {
        if (stream_.get() != nullptr && stream_->failed()) return fail(stream_->ioError(), error);
        return fail(hresultText(hr), error);
    }

    ComSession com_;  // first in, last out
    std::FILE* file_;
    std::string name_;
    Com<IWICImagingFactory> factory_;
    Com<FileStream> stream_;
    Com<IWICBitmapEncoder> encoder_;
    Com<IWICBitmapFrameEncode> frame_;
    std::int32_t width_ = 0;
    std::vector<std::uint8_t> row_;
};

} // namespace

bool pngAvailable() { return true; }

std::unique_ptr<RowSource> openPngReader(std::FILE* stream, const std::string& displayName, const ToneRule& rule,
                                         std::uint64_t maxPixels, std::string& error)
{
    auto reader = std::make_unique<WicReader>(stream, displayName, rule, maxPixels);
    if (!reader->open(error)) return nullptr;
    return reader;
}

std::unique_ptr<RowSink> makePngWriter(std::FILE* stream, const std::string& displayName)
{
    return std::make_unique<WicWriter>(stream, displayName);
}

} // namespace tool
