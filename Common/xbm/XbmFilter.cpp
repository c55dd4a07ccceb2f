// SPDX-License-Identifier: MIT
// The three entry points of the XBM filter module.
#include "xbm/XbmFilter.h"

#include "imgkernel/kernel.h"
#include "xbmfilter/xbmfilter.h"
#include "Tools/ScopeExit.h"
#include "Tools/XbmText.h"

namespace xbm {

namespace {

constexpr const char16_t* kSource = u"Common/xbm";

constexpr std::uint32_t kPaletteWhite = 0x00FFFFFF;
constexpr std::uint32_t kPaletteBlack = 0x00000000;
constexpr std::uint32_t kPaletteEntries = 2;

// What a load sets in the host's bitmap: row 0 is the top row, and the two
// fields at 52 and 68 hold 2.
constexpr std::int32_t kOrientationTopFirst = 1;
constexpr std::int32_t kLoadedField52 = 2;
constexpr std::int32_t kLoadedField68 = 2;

// The two constants the save hands its begin callback.
constexpr std::uint32_t kBeginConstant = 1;
constexpr std::uint32_t kBeginConstant2 = 1;

// One row per row callback, load and save alike.
constexpr std::uint32_t kOneRow = 1;

// The row writer's last-row flag and the header's invert flag.
constexpr std::int32_t kLastRow = 1;
constexpr std::int32_t kMoreRows = 0;
constexpr std::int32_t kInvert = 1;
constexpr std::int32_t kKeep = 0;

// The number of rows a bitmap holds: its width for the orientations 5 to 8
// (rotated by a quarter turn), its height otherwise.
std::int32_t rowCountOf(const BitmapDescriptor* bitmap)
{
    std::int32_t orientation = recordGet(bitmap, BitmapDescriptor, orientation);
    return orientation >= 5 && orientation <= 8 ? recordGet(bitmap, BitmapDescriptor, width)
                                                : recordGet(bitmap, BitmapDescriptor, height);
}

// ------------------------------------------------------------ DXF test ----

bool isDxfDelimiter(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next token of NUL-terminated text at *p, advancing *p behind it.
bool nextToken(const char** p, const char** begin, std::size_t* length)
{
    const char* s = *p;
    while (isDxfDelimiter(*s)) ++s;
    if (*s == '\0') return false;
    const char* e = s;
    while (*e != '\0' && !isDxfDelimiter(*e)) ++e;
    *begin = s;
    *length = static_cast<std::size_t>(e - s);
    *p = e;
    return true;
}

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool tokenIs(const char* token, std::size_t length, const char* word)
{
    for (std::size_t i = 0; i < length; ++i)
        if (word[i] == '\0' || foldCase(token[i]) != foldCase(word[i])) return false;
    return word[length] == '\0';
}

bool startsLikeDxf(const char* text)
{
    const char* token;
    std::size_t length;
    if (!nextToken(&text, &token, &length)) return false;
    if (tokenIs(token, length, "999")) return true;
    if (!tokenIs(token, length, "0")) return false;
    return nextToken(&text, &token, &length) && tokenIs(token, length, "SECTION");
}

// ---------------------------------------------------------------- save ----

// Asks the host for every row of `output` in the direction the source
// bitmap's orientation gives, and writes each one.
FilterStatus writeRows(const SaveRequest* request, std::int64_t handle, const XbmHeader& header,
                       BitmapDescriptor* output, std::uint8_t* rowBuffer, std::int32_t state,
                       void* saveInfo)
{
    BitmapDescriptor* source = recordGet(request, SaveRequest, bitmap);
    SaveRowCallback rowCallback = recordGet(request, SaveRequest, rowCallback);
    const std::uint64_t userData = recordGet(request, SaveRequest, userData);
    const std::uint64_t userData2 = recordGet(request, SaveRequest, userData2);

    const std::int32_t rows = rowCountOf(output);
    const bool topFirst = recordGet(source, BitmapDescriptor, orientation) == kOrientationTopFirst;
    for (std::int32_t i = 0; i < rows; ++i) {
        const std::int32_t r = topFirst ? i : rows - 1 - i;
        std::int32_t result =
            rowCallback(source, output, rowBuffer, r, kOneRow, state, userData, userData2, saveInfo);
        if (result != Success) return static_cast<FilterStatus>(result);
        FilterStatus status = writeXbmRow(handle, &header, rowBuffer, i == rows - 1 ? kLastRow : kMoreRows);
        if (status != Success) return status;
    }
    return Success;
}

} // namespace

FilterStatus isDxfText(const InfoRequest* request)
{
    const std::int64_t handle = recordGet(request, InfoRequest, handle);
    auto* text = static_cast<char*>(kernelAlloc(kDxfWindow + 1, 1, __LINE__, kSource));
    if (text == nullptr) return NoMemory;
    kernelMemSet(text, 0, kDxfWindow + 1);
    kernelSeek(handle, 0, KernelSeekSet);
    kernelRead(handle, text, kDxfWindow);  // a failed or short read leaves zeros
    text[kDxfWindow] = '\0';

    const bool dxf = startsLikeDxf(text);
    kernelFree(text, __LINE__, kSource);  // the buffer's only way out
    if (!dxf) return BadFormat;
    kernelSeek(handle, 0, KernelSeekSet);
    return Success;
}

void makeXbmIdentifier(const char16_t* fileName, char* identifier)
{
    // The last element begins behind the last backslash; any code unit above
    // 0xFF anywhere in the name leaves the identifier empty.
    const char16_t* element = fileName;
    for (const char16_t* p = fileName; *p != 0; ++p) {
        if (*p > 0xFF) {
            identifier[0] = '\0';
            return;
        }
        if (*p == u'\\') element = p + 1;
    }
    std::uint32_t length = 0;
    for (const char16_t* p = element; *p != 0 && length < kLongestIdentifier; ++p) {
        char c = static_cast<char>(static_cast<unsigned char>(*p));
        identifier[length++] = c == ' ' || c == '.' ? '_' : c;
    }
    identifier[length] = '\0';
}

} // namespace xbm

using namespace xbm;

extern "C" FilterStatus fltInfo(InfoRequest* request)
{
    if (request == nullptr) return NullRequest;
    if (isDxfText(request) == Success) return BadFormat;

    XbmHeader header;
    FilterStatus status = parseXbmHeader(recordGet(request, InfoRequest, handle), &header);
    if (status != Success) return status;

    // Rows aligned to 32 bits, in unsigned 32-bit arithmetic as the host
    // computes them; the size is 64-bit.
    const std::uint32_t bitsPerPixel = 1;
    const std::uint32_t stride = ((bitsPerPixel * static_cast<std::uint32_t>(header.width) + 31) >> 3) & ~3u;
    const std::uint64_t imageSize = std::uint64_t{stride} * static_cast<std::uint32_t>(header.height);

    FileInfo* info = recordGet(request, InfoRequest, fileInfo);
    recordSet(info, FileInfo, formatNumber, XBMFILTER_FORMAT_NUMBER);
    recordSet(info, FileInfo, width, header.width);
    recordSet(info, FileInfo, height, header.height);
    recordSet(info, FileInfo, bitsPerPixel, bitsPerPixel);
    recordSet(info, FileInfo, field1100, 1u);
    recordSet(info, FileInfo, field1104, 0u);
    recordSet(info, FileInfo, imageSize, imageSize);
    return Success;
}

extern "C" FilterStatus fltLoad(LoadRequest* request)
{
    if (request == nullptr) return NullRequest;
    const char16_t* fileName = recordGet(request, LoadRequest, fileName);
    if (fileName == nullptr) return NoFileName;

    const std::int64_t handle = kernelOpen(fileName, KernelOpenReadOnly, KernelPermissionRead);
    if (handle == -1) return OpenFailed;
    const detail::ScopeExit closeFile([handle] { kernelClose(handle); });

    XbmHeader header;
    FilterStatus status = parseXbmHeader(handle, &header);
    if (status != Success) return status;

    BitmapDescriptor* bitmap = recordGet(request, LoadRequest, bitmap);
    recordSet(bitmap, BitmapDescriptor, orientation, kOrientationTopFirst);
    recordSet(bitmap, BitmapDescriptor, field68, kLoadedField68);
    recordSet(bitmap, BitmapDescriptor, field52, kLoadedField52);
    const std::uint32_t palette[kPaletteEntries] = {kPaletteWhite, kPaletteBlack};
    kernelSetPalette(bitmap, palette, kPaletteEntries);

    // The row length is the bitmap's; the decoder checks it against the file's.
    const auto rowLength = static_cast<std::uint32_t>(xbmfilterRowLength(recordGet(bitmap, BitmapDescriptor, width)));
    auto* row = static_cast<std::uint8_t*>(kernelAlloc(rowLength, 1, __LINE__, kSource));
    if (row == nullptr) return NoMemory;
    // Declared after the file's guard: the buffer goes first, then the file.
    const detail::ScopeExit freeRow([row] { kernelFree(row, __LINE__, kSource); });

    if (kernelSeek(handle, header.dataOffset, KernelSeekSet) < 0) return SeekFailed;

    const LoadRowCallback rowCallback = recordGet(request, LoadRequest, rowCallback);
    const std::uint64_t hostContext = recordGet(request, LoadRequest, hostContext);
    const std::uint64_t userData = recordGet(request, LoadRequest, userData);
    for (std::int32_t r = 0; r < recordGet(bitmap, BitmapDescriptor, height); ++r) {
        status = readXbmRow(handle, &header, row, rowLength, header.valueWidth8);
        if (status != Success) return status;

        std::uint32_t flags = LoadRowAlways1 | LoadRowAlways2;
        if (r == 0) flags |= LoadRowFirst;
        if (std::int64_t{r} == std::int64_t{rowCountOf(bitmap)} - 1) flags |= LoadRowLast;
        const std::int32_t result = rowCallback(hostContext, bitmap, row, flags, r, kOneRow, userData);
        if (result != Success) return static_cast<FilterStatus>(result);
    }
    return Success;
}

extern "C" FilterStatus fltSave(SaveRequest* request)
{
    if (request == nullptr) return NullRequest;
    const char16_t* fileName = recordGet(request, SaveRequest, fileName);
    if (fileName == nullptr) return NoFileName;

    char identifier[kIdentifierBufferSize];
    makeXbmIdentifier(fileName, identifier);
    if (recordGet(request, SaveRequest, bitsPerPixel) != 1) return UnsupportedBitsPerPixel;

    BitmapDescriptor* source = recordGet(request, SaveRequest, bitmap);
    const SaveEndCallback endCallback = recordGet(request, SaveRequest, endCallback);
    std::int32_t state = recordGet(request, SaveRequest, hostState);
    BitmapDescriptor* output = nullptr;
    std::uint8_t* rowBuffer = nullptr;
    void* saveInfo = nullptr;

    std::int32_t begun = recordGet(request, SaveRequest, beginCallback)(
        source, &output, kBeginConstant, &state, &rowBuffer, kBeginConstant2, recordGet(request, SaveRequest, userData),
        recordGet(request, SaveRequest, userData2), &saveInfo);
    recordSet(request, SaveRequest, hostState, state);
    // From here on the host's end callback is the save's last action on
    // every path.
    const detail::ScopeExit endSave([&] { endCallback(source, &output, &state, &rowBuffer, &saveInfo); });
    if (begun != Success) return static_cast<FilterStatus>(begun);

    const std::int64_t handle = kernelOpen(fileName, KernelOpenReadWrite | KernelOpenCreate, KernelPermissionWrite);
    if (handle == -1) return OpenFailed;
    // Declared after the end callback's guard: the file is closed first.
    const detail::ScopeExit closeFile([handle] { kernelClose(handle); });

    XbmHeader header{};
    header.identifier = identifier;
    header.width = recordGet(output, BitmapDescriptor, width);
    header.height = recordGet(output, BitmapDescriptor, height);
    const FilterStatus status = writeXbmHeader(handle, &header);
    if (status != Success) return status;
    header.invert =
        static_cast<const std::uint8_t*>(saveInfo)[XBMFILTER_SAVE_INFO_INVERT_BYTE] < XBMFILTER_SAVE_INFO_KEEP_FROM ? kInvert : kKeep;
    return writeRows(request, handle, header, output, rowBuffer, state, saveInfo);
}
