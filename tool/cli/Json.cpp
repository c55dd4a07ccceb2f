// SPDX-License-Identifier: MIT
#include "cli/Json.h"

#include <cstdint>
#include <cstdio>

namespace tool {

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0.
std::size_t validSequence(const unsigned char* s, std::size_t i, std::size_t n)
{
    const unsigned c = s[i];
    std::size_t extra;
    std::uint32_t value;
    std::uint32_t least;
    // ASCII is a sequence of one, the zero byte included; 0 is kept for invalid input.
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        value = c & 0x1Fu;
        least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        value = c & 0x0Fu;
        least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        value = c & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    // The lead byte and its `extra` followers must fit in what is left: with two bytes left, a
    // lead that needs two followers is refused before anything past the end is read.
    if (n - i <= extra) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (s[i + k] & 0x3Fu);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to 0,
    // below the 0x80 a two-byte form must reach, and ED A0 80 decodes to 0xD800.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return extra + 1;
}

} // namespace

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        const std::size_t length = validSequence(s, i, n);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            // Six characters and the terminating zero fit in the eight bytes.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    out += '"';
    return out;
}

} // namespace tool
