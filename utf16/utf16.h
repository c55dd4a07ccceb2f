// SPDX-License-Identifier: MIT
// UTF-16 to UTF-8 and back, refusing what is not valid text. Used wherever
// a wide name meets the system or a person: the kernel's POSIX file
// layer, xbmtool, the tests and the fuzz targets.
#ifndef XBM_UTF16_UTF16_H
#define XBM_UTF16_UTF16_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace unicode {

// With replaceInvalid, an unpaired surrogate becomes U+FFFD (for text from
// the system, shown to people); otherwise it makes the conversion fail.
inline bool utf16ToUtf8(const char16_t* text, std::string& out, bool replaceInvalid = false)
{
    out.clear();
    for (const char16_t* p = text; *p != 0; ++p) {
        char32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{p[1]} - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (!replaceInvalid) return false;
            c = 0xFFFD;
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

// Strict UTF-8 to UTF-16: overlong forms, surrogates and values past
// U+10FFFF are refused.
inline bool utf8ToUtf16(const std::string& text, std::u16string& out)
{
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        std::uint32_t c = s[i];
        std::size_t extra;
        std::uint32_t least;
        if (c < 0x80) {
            extra = 0;
            least = 0;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            least = 0x80;
            c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            least = 0x800;
            c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            least = 0x10000;
            c &= 0x07;
        } else {
            return false;
        }
        if (n - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (s[i + k] & 0x3Fu);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c == 0) return false;  // a NUL would end the kernel's name early
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += extra + 1;
    }
    return true;
}

// The same, returning the text: empty when it is not valid UTF-8.
inline std::u16string utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    if (!utf8ToUtf16(text, out)) out.clear();
    return out;
}

#if defined(_WIN32)
// The same for the system's wide text (wchar_t is UTF-16 on Windows): a name
// that is not valid UTF-8 gives an empty string; unpaired surrogates from
// the system become U+FFFD.
inline std::wstring utf8ToWide(const std::string& text)
{
    std::u16string units;
    if (!utf8ToUtf16(text, units)) return std::wstring();
    return std::wstring(units.begin(), units.end());
}

inline std::string wideToUtf8(const wchar_t* text)
{
    std::u16string units;
    for (const wchar_t* p = text; *p != 0; ++p) units += static_cast<char16_t>(*p);
    std::string out;
    utf16ToUtf8(units.c_str(), out, true);
    return out;
}
#endif

} // namespace unicode

#endif
