// SPDX-License-Identifier: MIT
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
#include "host/LoadHost.h"
#include "host/ProbeHost.h"
#include "host/SaveHost.h"
#include "xbmfilter/xbmfilter.h"

namespace {

using fuzzsupport::KernelResources;

constexpr std::int32_t kStateIn = 0x0BADCAFE;
constexpr std::int32_t kStateOut = -77;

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
            std::snprintf(piece, sizeof piece, " 0x%02x ,", static_cast<unsigned>(host::reversed(row[k]) ^ mask));
            text += piece;
        }
    }
    text.pop_back();
    text += "}; \n";
    return text;
}

// The host's row `index`, as the save's row callback hands it over.
host::Bytes hostRow(const Image& image, std::int32_t index)
{
    const auto* row = &image.pixels[static_cast<std::size_t>(index) * image.rowLength];
    return host::Bytes(row, row + image.rowLength);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Image image = imageFrom(data, size);
    // The element goes behind a backslash: the identifier is what follows the
    // last backslash, whatever the temporary folder's path holds.
    std::string elementUtf8;
    FUZZ_CHECK(unicode::utf16ToUtf8(image.element.c_str(), elementUtf8));
    const fuzzsupport::ScratchFile file("save", "\\" + elementUtf8);
    file.remove();

    host::SaveHost save(0, kStateIn);
    save.setFile(file.path());
    save.setImage(image.sourceOrientation, image.outputOrientation, image.width, image.height,
                  [&image](std::size_t, std::int32_t index) { return hostRow(image, index); });
    save.saveInfo[XBMFILTER_SAVE_INFO_INVERT_BYTE] = image.saveInfo10;
    save.beginSetsState = true;
    save.beginState = kStateOut;

    const KernelResources resources;
    FUZZ_CHECK(save.run() == Success);
    FUZZ_CHECK(resources.unchanged());
    FUZZ_CHECK(save.beginCalls == 1 && save.endCalls == 1);
    FUZZ_CHECK(static_cast<std::int32_t>(save.rowIndexes.size()) == image.rows);
    // The begin got the source, 1 and 1, the user data and the request's state.
    FUZZ_CHECK(save.beginArgumentsRight);
    FUZZ_CHECK(save.stateSeenByBegin == kStateIn);
    // Every row: the begin's bitmaps, buffer and record, a count of 1, the
    // user data and the begin's state, in the source's direction.
    FUZZ_CHECK(save.rowArgumentsRight);
    for (std::size_t i = 0; i < save.rowIndexes.size(); ++i) {
        FUZZ_CHECK(save.rowStates[i] == kStateOut);
        FUZZ_CHECK(save.rowIndexes[i] == hostRowOfFileRow(image, static_cast<std::int32_t>(i)));
    }
    // The end got what the begin handed out.
    FUZZ_CHECK(save.endAddressesRight);
    FUZZ_CHECK(save.outputSeenByEnd == &save.output && save.stateSeenByEnd == kStateOut);
    FUZZ_CHECK(save.rowBufferSeenByEnd == save.rowBuffer.data() && save.saveInfoSeenByEnd == save.saveInfo);
    FUZZ_CHECK(save.hostState() == kStateOut);
    FUZZ_CHECK(file.read() == expectedText(image));

    const host::Probed probed = host::probeFile(file.path());
    FUZZ_CHECK(probed.opened);

    const host::Loaded loaded = host::loadFile(file.path(), image.width, image.rows);
    FUZZ_CHECK(resources.unchanged());
    // Row for row the saved bytes, complemented when the values were.
    bool rowsMatch = loaded.rows.size() == loaded.calls.size();
    const std::uint8_t mask = complemented(image) ? 0xFF : 0x00;
    for (std::size_t i = 0; i < loaded.calls.size(); ++i) {
        FUZZ_CHECK(loaded.calls[i].rowIndex == static_cast<std::int32_t>(i) &&
                   loaded.calls[i].rowIndex < image.rows);
        host::Bytes want = hostRow(image, hostRowOfFileRow(image, static_cast<std::int32_t>(i)));
        for (std::uint8_t& b : want) b = static_cast<std::uint8_t>(b ^ mask);
        if (loaded.rows[i] != want) rowsMatch = false;
    }

    if (!image.identifierIsText) {
        FUZZ_CHECK(probed.status == BadText && loaded.status == BadText && loaded.calls.empty());
        return 0;
    }
    FUZZ_CHECK(probed.status == Success);
    FUZZ_CHECK(probed.width == image.width);
    FUZZ_CHECK(probed.height == image.height);
    FUZZ_CHECK(loaded.status == Success);
    FUZZ_CHECK(static_cast<std::int32_t>(loaded.calls.size()) == image.rows);
    FUZZ_CHECK(rowsMatch);
    return 0;
}
