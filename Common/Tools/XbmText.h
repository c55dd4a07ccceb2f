// SPDX-License-Identifier: MIT
// The XBM text reader and writer.
//
// How a load flows
//   fltLoad -> parseXbmHeader -> readTextLine, line by line, from offset 0
//                                up to the "{" of the pixel array
//           -> seek to the data offset
//           -> per row: readXbmRow -> readTextLine (one or more lines),
//                                     parseXbmNumber for values off the
//                                     common layout
//                    -> the host's row callback
//   Between two rows nothing is kept but the handle's position: readXbmRow
//   leaves the handle where the next row's text begins (behind the comma
//   that followed its last value, or at the start of the next line), and
//   the next call starts with a fresh line read from there.
//   Buffers: fltLoad owns the row buffer (kernel memory, one row, released
//   before it returns); readXbmRow and the parser each own a line buffer
//   of kLineBufferSize bytes on their stack (the decoder's with a zeroed
//   tail for its eight-byte loads); the parser alone allocates (its
//   identifier copy, released before it returns). A line buffer's bytes
//   behind the terminator are left-overs and belong to no line.
//   Each line costs one position query, one read of up to 255 bytes and one
//   seek; a row that ends inside a line costs one seek more.
//   The line reader scans its window once, sixteen bytes at a time, and the
//   row decoder reads values of the common layout eight bytes at a time;
//   both keep a portable byte-at-a-time path (ScanPath.h) that the tests
//   hold against the fast one. Every size named here comes from Limits.h.
//
// Accepted grammar (lines are normalised first: tabs and leading line ends
// become blanks, a line holds at most 255 bytes of 0x20-0x7E)
//     #define NAME_width W          two definitions sharing one identifier
//     #define NAME_height H         (more, such as NAME_x_hot, are ignored)
//     static unsigned char NAME_bits[] = {      or "short" for 16-bit values
//        0x13, 0x00, ... };
//   The identifier is taken from the first definition with a value; later
//   definitions of width and height win; the declaration is the first line
//   holding NAME_bits. Values are separated by commas: only the first
//   number behind a comma is read (parseXbmNumber), any other text up to the
//   next comma is skipped, and the closing brace is not recognised.
//
// Bit order: a value holds 8 (char) or 16 (short) pixels, the leftmost in its
// least significant bit. The host's rows hold the leftmost pixel in the most
// significant bit of each byte, so every value is bit-reversed on the way in
// and out; a 16-bit value reversed is stored high byte first.
//
// Positions are byte offsets from the start of the file; every character of
// a line stands at file offset lineStart + its index.
#ifndef XBM_TOOLS_XBMTEXT_H
#define XBM_TOOLS_XBMTEXT_H

#include <cstdint>

#include "imgkernel/records.h"
#include "xbmfilter/xbmfilter.h"
#include "Tools/Limits.h"

namespace xbm {

// What the reader learns from a header, and what the writer writes into one.
// A new record is all zeros.
struct XbmHeader {
    // The reader's own copy while a parse runs (null once it returns); for the
    // writer, the caller's identifier text.
    char* identifier;
    std::int32_t width;
    std::int32_t height;
    std::uint8_t valueWidth8;  // 1: 8-bit char values, 0: 16-bit short values
    std::int64_t dataOffset;   // file offset of the first byte after the "{"
    std::int32_t invert;       // non-zero: the writer complements every byte
};

// ------------------------------------------------------------ helpers ----

// Reads one integer at `text` (NUL-terminated): white space skipped, an
// optional sign, then 0x/0X for hex, a leading 0 for octal, decimal
// otherwise; digits 0-9 and letters a-z/A-Z (10-35) below the base. Values
// past the signed 32-bit range saturate. *end receives the first character
// not consumed, or `text` itself when no digit was read (result 0).
std::int32_t parseXbmNumber(const char* text, const char** end);

// Bytes in a row of `width` pixels: xbmfilterRowLength (the public header),
// truncating toward zero (0 for -14 to 0, negative below that).

// The number of bytes writeXbmHeader and writeXbmRow give a whole file of
// `height` rows (at least 1) with an identifier of `identifierLength` bytes:
// the three header lines (29 fixed bytes, 3 copies of the identifier and
// the decimal width and height), then per row a line feed and one value
// piece per row byte, the closing in place of the last row's final comma.
// Hosts check a save's length against it.
constexpr std::uint64_t xbmDecimalCharacters(std::int64_t value)
{
    std::uint64_t count = value < 0 ? 2 : 1;
    for (value = value < 0 ? -value : value; value >= 10; value /= 10) ++count;
    return count;
}
constexpr std::uint64_t xbmSavedLength(std::uint64_t identifierLength, std::int32_t width, std::int32_t height)
{
    const std::uint64_t header = sizeof "#define _width  \n#define _height  \nstatic unsigned char _bits[] = { " - 1 +
                                 3 * identifierLength + xbmDecimalCharacters(width) +
                                 xbmDecimalCharacters(height);
    const std::uint64_t rowLength = width > -7 ? static_cast<std::uint64_t>(xbmfilterRowLength(width)) : 0;
    const std::uint64_t rows = height > 0 ? static_cast<std::uint64_t>(height) : 0;
    return rows == 0 ? header : header + rows * (1 + kValuePieceSize * rowLength) + kClosingSize - 1;
}

// ------------------------------------------------------------- reader ----

// Reads the line that begins at the handle's position into `line`
// (kLineBufferSize bytes). On Success the line is NUL-terminated text of
// bytes 0x20-0x7E (tabs and leading line ends turned into spaces), *lineStart
// is its file offset and the handle stands where the next line begins: after
// the line end, after the last comma of a full window with no line end, or
// one byte beyond the data when the file ends inside the line. Every byte of
// the buffer is then defined: behind a short read the window holds zeros.
// ReadFailed: the kernel's read failed. BadText: the end of the file, a byte
// outside the text set before the line end, or a full window holding no
// line end after visible text and no comma. SeekFailed: the kernel could not
// tell or set the handle's position (a line read on would be misplaced).
FilterStatus readTextLine(std::int64_t handle, char* line, std::int64_t* lineStart);

// Parses the header from the start of the file, wherever the handle stands,
// and puts the handle back where it found it on every return (SeekFailed:
// it never moved). On Success: width and height (non-zero), the value width
// and the data offset; the identifier field is null on every return.
// Failures: SeekFailed, ReadFailed, BadText (the end of the file came first),
// BadFormat (neither "short" nor "char", or a zero width or height),
// NoMemory (no room for the identifier's copy).
FilterStatus parseXbmHeader(std::int64_t handle, XbmHeader* header);

// Decodes one row into `row` (rowLength bytes) from the handle's position,
// which must be where this row's text begins, and leaves the handle where the
// next row's text begins. rowLength must equal the header width's row length.
// BadBuffer: wrong row length or an unwritable buffer (nothing read).
// ReadFailed, BadText, SeekFailed: from the line reader (too few values gives
// BadText); SeekFailed also when the handle cannot be put behind the comma
// that followed the row's last value.
FilterStatus readXbmRow(std::int64_t handle, const XbmHeader* header, std::uint8_t* row,
                        std::uint32_t rowLength, std::uint8_t valueWidth8);

// ------------------------------------------------------------- writer ----

// Writes the two definitions and the array opening for header->identifier,
// width and height, in one write at offset 0.
// NoWriteBuffer, SeekFailed or WriteFailed (a short write).
FilterStatus writeXbmHeader(std::int64_t handle, const XbmHeader* header);

// Appends one row of (header->width + 7) / 8 bytes at `data`: a line feed and
// " 0x%02x ," per byte (reversed, complemented when header->invert is set);
// with `last` non-zero the closing "}; \n" replaces the row's final character.
// NoWriteBuffer or WriteFailed (a short write; the rest of the row is dropped).
FilterStatus writeXbmRow(std::int64_t handle, const XbmHeader* header, const std::uint8_t* data,
                         std::int32_t last);

} // namespace xbm

#endif
