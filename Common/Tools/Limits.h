// SPDX-License-Identifier: MIT
// Every fixed size of the module, with its reason and what follows from it.
// Code uses these names; a number that depends on one of them is derived
// here, not typed again elsewhere.
#ifndef XBM_TOOLS_LIMITS_H
#define XBM_TOOLS_LIMITS_H

#include <cstdint>

namespace xbm {

// ------------------------------------------------------------- reading ----

// The line reader reads a line as one window of at most 255 bytes (the most
// one kernel read per line is allowed to ask for); its buffer adds the NUL.
// A line's visible text must end within the window, and a longer line is cut
// behind the window's last comma.
constexpr std::uint32_t kLineWindow = 255;
constexpr std::uint32_t kLineBufferSize = kLineWindow + 1;

// The header parser's work buffer holds a definition's name token and later
// the "<identifier>_bits" pattern; both come from one window, so a
// window-sized buffer holds either (checked in HeaderParser.cpp).
constexpr std::uint32_t kWorkBufferSize = kLineBufferSize;

// The probe's DXF test looks at the first 1024 bytes of the file.
constexpr std::uint32_t kDxfWindow = 1024;

// ------------------------------------------------------------- writing ----

// The writers collect their text in a 1024-byte buffer and write it whenever
// the next piece does not fit.
constexpr std::uint32_t kWriteBufferSize = 1024;

// A row value is written as " 0x%02x ," : 7 bytes.
constexpr std::uint32_t kValuePieceSize = 7;

// The closing "}; \n" after the last row's last value.
constexpr std::uint32_t kClosingSize = 4;

// ---------------------------------------------------------- identifiers ----

// A save's file name is narrowed into 260 bytes (a Windows path of at most
// 259 characters and its NUL), so an identifier has at most 259 bytes.
constexpr std::uint32_t kIdentifierBufferSize = 260;
constexpr std::uint32_t kLongestIdentifier = kIdentifierBufferSize - 1;

// The array opening "static unsigned char " I "_bits[] = { " has 33 bytes
// besides the identifier I, and is the longest header line the writer makes.
constexpr std::uint32_t kArrayOpeningFixed = 33;
// Read back, that line and its line end must fall inside the reader's
// window: a saved file reads back only while its identifier has at most
// 221 bytes. Hosts that refuse unreadable names check against this one.
constexpr std::uint32_t kLongestReadableIdentifier = kLineWindow - 1 - kArrayOpeningFixed;

// Header lines are formatted in an area that holds the longest one the save
// can ask for: a 259-byte identifier in "#define %s_height %d " with the
// longest 32-bit number.
constexpr std::uint32_t kFormatAreaSize = 512;
static_assert(kLongestIdentifier + sizeof "#define _height -2147483648 " <= kFormatAreaSize,
              "the longest header line fits the formatting area");
static_assert(3 * kLongestIdentifier + 100 <= kWriteBufferSize, "the longest header fits the write buffer");

} // namespace xbm

#endif
