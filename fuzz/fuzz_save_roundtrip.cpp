// fltSave of an image made from the input, then fltInfo and fltLoad of the
// file written. The input gives the width (1-2200, so rows run to several
// write buffers and past the reader's 255-byte window), the height, the
// source and output orientations, byte 10 of the host's save record (the
// complement rule), an identifier (its characters become the file name's
// last element) and the pixels. Checks:
// - the callbacks are called as the host expects: begin and end once, rows
//   in the direction of the source orientation, each with the begin's state;
// - the file holds exactly the text built here for that image;
// - reading it back gives the width and height and, row for row, the same
//   bytes (complemented when the values were), bits past the width included;
//   an identifier with a byte above 0x7E makes the text unreadable (BadText).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "xbm/XbmFilter.h"

namespace {

using fuzzsupport::KernelResources;

constexpr std::int32_t kStateIn = 0x0BADCAFE;
constexpr std::int32_t kStateOut = -77;
constexpr std::uint64_t kUserData = 0xA1A2A3A4A5A6A7A8u;
constexpr std::uint64_t kUserData2 = 0x0102030405060708u;
constexpr std::uint64_t kHostContext = 42;

// No lowercase 's': an identifier holding "short" would make the declaration
// read as 16-bit values. The last entry stands for U+00E9.
constexpr char kAlphabet[] = "abcdefghijklmnopqrtuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ .-";
constexpr std::size_t kAlphabetSize = sizeof kAlphabet - 1;

struct Image {
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::int32_t rows = 1;            // the output bitmap's row count
    std::int32_t sourceOrientation = 1;
    std::int32_t outputOrientation = 1;
    std::uint8_t saveInfo10 = 0;
    std::u16string element;           // last element of the file name
    std::string identifier;           // what the header must name
    bool identifierIsText = true;     // no byte above 0x7E
    std::size_t rowLength = 1;
    std::vector<std::uint8_t> pixels; // rows x rowLength, in the host's row order
};

Image imageFrom(const std::uint8_t* data, std::size_t size)
{
    auto at = [&](std::size_t i) -> std::uint8_t { return i < size ? data[i] : 0; };
    Image image;
    image.width = 1 + static_cast<std::int32_t>((at(0) | (at(1) << 8)) % 2200);
    image.height = 1 + at(2) % 6;
    const std::uint8_t flags = at(3);
    image.sourceOrientation = (flags & 1) != 0 ? 1 : 2 + ((flags >> 1) & 3);
    static const std::int32_t kOutput[] = {1, 6, 3, 8};
    image.outputOrientation = kOutput[(flags >> 3) & 3];
    if (image.outputOrientation >= 5 && image.width > 64) image.outputOrientation = 1;
    image.rows = image.outputOrientation >= 5 ? image.width : image.height;
    image.saveInfo10 = at(4);

    const std::size_t length = at(5) % 41;
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t pick = at(6 + i) % (kAlphabetSize + 1);
        if (pick == kAlphabetSize) {
            image.element += u'\u00e9';
            image.identifier += '\xe9';
            image.identifierIsText = false;
        } else {
            const char c = kAlphabet[pick];
            image.element += static_cast<char16_t>(c);
            image.identifier += c == ' ' || c == '.' ? '_' : c;
        }
    }
    image.element += u".xbm";
    image.identifier += "_xbm";

    image.rowLength = static_cast<std::size_t>((image.width + 7) / 8);
    const std::size_t first = 6 + length;
    const std::size_t available = size > first ? size - first : 0;
    image.pixels.resize(image.rowLength * static_cast<std::size_t>(image.rows));
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = available == 0 ? std::uint8_t{0}
                                         : static_cast<std::uint8_t>(data[first + i % available] + i / available);
    return image;
}

std::uint8_t reversed(std::uint8_t b)
{
    std::uint8_t r = 0;
    for (int bit = 0; bit < 8; ++bit)
        if ((b >> bit) & 1) r = static_cast<std::uint8_t>(r | (0x80 >> bit));
    return r;
}

bool complemented(const Image& image) { return image.saveInfo10 < 127; }

// The host row that stands at position i of the file.
std::int32_t hostRowOfFileRow(const Image& image, std::int32_t i)
{
    return image.sourceOrientation == 1 ? i : image.rows - 1 - i;
}

std::string expectedText(const Image& image)
{
    const std::string& id = image.identifier;
    std::string text = "#define " + id + "_width " + std::to_string(image.width) + " \n";
    text += "#define " + id + "_height " + std::to_string(image.height) + " \n";
    text += "static unsigned char " + id + "_bits[] = { ";
    const std::uint8_t mask = complemented(image) ? 0xFF : 0x00;
    for (std::int32_t i = 0; i < image.rows; ++i) {
        text += '\n';
        const std::uint8_t* row = &image.pixels[static_cast<std::size_t>(hostRowOfFileRow(image, i)) * image.rowLength];
        for (std::size_t k = 0; k < image.rowLength; ++k) {
            char piece[16];
            std::snprintf(piece, sizeof piece, " 0x%02x ,", static_cast<unsigned>(reversed(row[k]) ^ mask));
            text += piece;
        }
    }
    text.pop_back();
    text += "}; \n";
    return text;
}

struct SaveHost {
    const Image* image = nullptr;
    BitmapDescriptor source{};
    BitmapDescriptor output{};
    std::vector<std::uint8_t> buffer;
    std::uint8_t info[16] = {};
    int begins = 0;
    int ends = 0;
    std::int32_t rowsAsked = 0;
};
SaveHost g_host;

std::int32_t onBegin(BitmapDescriptor* source, BitmapDescriptor** output, std::uint32_t one, std::int32_t* state,
                     std::uint8_t** rowBuffer, std::uint32_t one2, std::uint64_t userData, std::uint64_t userData2,
                     void** saveInfo)
{
    FUZZ_CHECK(source == &g_host.source);
    FUZZ_CHECK(one == 1u && one2 == 1u);
    FUZZ_CHECK(*state == kStateIn);
    FUZZ_CHECK(userData == kUserData && userData2 == kUserData2);
    ++g_host.begins;
    *output = &g_host.output;
    *rowBuffer = g_host.buffer.data();
    *saveInfo = g_host.info;
    *state = kStateOut;
    return 1;
}

std::int32_t onRow(BitmapDescriptor* source, BitmapDescriptor* output, std::uint8_t* rowBuffer, std::int32_t rowIndex,
                   std::uint32_t rowCount, std::int32_t state, std::uint64_t userData, std::uint64_t userData2,
                   void* saveInfo)
{
    const Image& image = *g_host.image;
    FUZZ_CHECK(source == &g_host.source && output == &g_host.output);
    FUZZ_CHECK(rowBuffer == g_host.buffer.data() && saveInfo == g_host.info);
    FUZZ_CHECK(rowCount == 1u && state == kStateOut);
    FUZZ_CHECK(userData == kUserData && userData2 == kUserData2);
    FUZZ_CHECK(g_host.rowsAsked < image.rows);
    FUZZ_CHECK(rowIndex == hostRowOfFileRow(image, g_host.rowsAsked));
    ++g_host.rowsAsked;
    std::memcpy(rowBuffer, &image.pixels[static_cast<std::size_t>(rowIndex) * image.rowLength], image.rowLength);
    return 1;
}

void onEnd(BitmapDescriptor* source, BitmapDescriptor** output, std::int32_t* state, std::uint8_t** rowBuffer,
           void** saveInfo)
{
    FUZZ_CHECK(source == &g_host.source && *output == &g_host.output);
    FUZZ_CHECK(*state == kStateOut && *rowBuffer == g_host.buffer.data() && *saveInfo == g_host.info);
    ++g_host.ends;
}

struct Loaded {
    const Image* image = nullptr;
    std::int32_t rows = 0;
    bool rowsMatch = true;
};
Loaded g_loaded;

std::int32_t onLoadedRow(std::uint64_t, BitmapDescriptor*, std::uint8_t* row, std::uint32_t, std::int32_t rowIndex,
                         std::uint32_t, std::uint64_t)
{
    const Image& image = *g_loaded.image;
    FUZZ_CHECK(rowIndex == g_loaded.rows && rowIndex < image.rows);
    const std::uint8_t mask = complemented(image) ? 0xFF : 0x00;
    const std::uint8_t* want =
        &image.pixels[static_cast<std::size_t>(hostRowOfFileRow(image, rowIndex)) * image.rowLength];
    for (std::size_t k = 0; k < image.rowLength; ++k)
        if (row[k] != (want[k] ^ mask)) g_loaded.rowsMatch = false;
    ++g_loaded.rows;
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Image image = imageFrom(data, size);
    // The element goes behind a backslash: the identifier is what follows the
    // last backslash, whatever the temporary folder's path holds.
    std::string elementUtf8;
    for (char16_t c : image.element) {
        if (c < 0x80) {
            elementUtf8 += static_cast<char>(c);
        } else {
            elementUtf8 += static_cast<char>(0xC0 | (c >> 6));
            elementUtf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    const fuzzsupport::ScratchFile file("save", "\\" + elementUtf8);
    file.remove();

    g_host = SaveHost{};
    g_host.image = &image;
    recordSet(&g_host.source, BitmapDescriptor, orientation, image.sourceOrientation);
    recordSet(&g_host.output, BitmapDescriptor, width, image.width);
    recordSet(&g_host.output, BitmapDescriptor, height, image.height);
    recordSet(&g_host.output, BitmapDescriptor, orientation, image.outputOrientation);
    g_host.buffer.assign(image.rowLength, 0);
    g_host.info[10] = image.saveInfo10;

    SaveRequest save;
    std::memset(&save, 0, sizeof save);
    recordSet(&save, SaveRequest, fileName, file.wideName());
    recordSet(&save, SaveRequest, bitmap, &g_host.source);
    recordSet(&save, SaveRequest, bitsPerPixel, 1u);
    recordSet(&save, SaveRequest, hostState, kStateIn);
    recordSet(&save, SaveRequest, userData, kUserData);
    recordSet(&save, SaveRequest, userData2, kUserData2);
    recordSet(&save, SaveRequest, beginCallback, &onBegin);
    recordSet(&save, SaveRequest, endCallback, &onEnd);
    recordSet(&save, SaveRequest, rowCallback, &onRow);

    const KernelResources resources;
    FUZZ_CHECK(fltSave(&save) == Success);
    FUZZ_CHECK(resources.unchanged());
    FUZZ_CHECK(g_host.begins == 1 && g_host.ends == 1 && g_host.rowsAsked == image.rows);
    FUZZ_CHECK(recordGet(&save, SaveRequest, hostState) == kStateOut);
    FUZZ_CHECK(file.read() == expectedText(image));

    const std::int64_t handle = kernelOpen(file.wideName(), KernelOpenReadOnly, KernelPermissionRead);
    FUZZ_CHECK(handle != -1);
    FileInfo info{};
    InfoRequest probe{};
    recordSet(&probe, InfoRequest, handle, handle);
    recordSet(&probe, InfoRequest, fileInfo, &info);
    const FilterStatus probed = fltInfo(&probe);
    kernelClose(handle);

    BitmapDescriptor bitmap{};
    recordSet(&bitmap, BitmapDescriptor, width, image.width);
    recordSet(&bitmap, BitmapDescriptor, height, image.rows);
    LoadRequest load{};
    recordSet(&load, LoadRequest, fileName, file.wideName());
    recordSet(&load, LoadRequest, bitmap, &bitmap);
    recordSet(&load, LoadRequest, rowCallback, &onLoadedRow);
    recordSet(&load, LoadRequest, hostContext, kHostContext);
    g_loaded = Loaded{};
    g_loaded.image = &image;
    const FilterStatus loaded = fltLoad(&load);
    FUZZ_CHECK(resources.unchanged());

    if (!image.identifierIsText) {
        FUZZ_CHECK(probed == BadText && loaded == BadText && g_loaded.rows == 0);
        return 0;
    }
    FUZZ_CHECK(probed == Success);
    FUZZ_CHECK(recordGet(&info, FileInfo, width) == image.width);
    FUZZ_CHECK(recordGet(&info, FileInfo, height) == image.height);
    FUZZ_CHECK(loaded == Success);
    FUZZ_CHECK(g_loaded.rows == image.rows);
    FUZZ_CHECK(g_loaded.rowsMatch);
    return 0;
}
