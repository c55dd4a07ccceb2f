// UTF-16 to UTF-8, refusing unpaired surrogates.
#ifndef IMGKERNEL_STANDIN_UTF16_H
#define IMGKERNEL_STANDIN_UTF16_H

#include <string>

namespace standin {

// Converts zero-terminated UTF-16 in one pass, joining surrogate pairs before encoding each code
// point as one to four bytes. On false, out keeps what was converted before the bad unit.
inline bool utf16ToUtf8(const char16_t* text, std::string& out)
{
    out.clear();
    for (const char16_t* p = text; *p != 0; ++p) {
        char32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // Reading p[1] stays in bounds: at worst it is the terminator, which fails the range
            // check below.
            char32_t low = p[1];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            // Steps over the low half, which would otherwise be refused as unpaired.
            ++p;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

} // namespace standin

#endif
