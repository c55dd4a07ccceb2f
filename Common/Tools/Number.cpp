// SPDX-License-Identifier: MIT
// The number parser of the reader.
#include "Tools/CharTables.h"
#include "Tools/XbmText.h"

namespace xbm {

std::int32_t parseXbmNumber(const char* text, const char** end)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (detail::isXbmSpace(*p)) ++p;

    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }

    std::uint32_t base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;  // the 0 itself is read as an octal digit below
    }

    const unsigned char* digits = p;
    std::uint32_t magnitude = 0;
    bool overflow = false;
    for (std::uint32_t digit; (digit = detail::kDigitValue[*p]) < base; ++p) {
        std::uint64_t next = std::uint64_t{magnitude} * base + digit;
        if (next > 0xFFFFFFFFu) overflow = true;
        magnitude = static_cast<std::uint32_t>(next);
    }

    if (p == digits) {  // a sign alone, or 0x with no hex digit: no number
        *end = text;
        return 0;
    }
    *end = reinterpret_cast<const char*>(p);
    if (negative) {
        if (overflow || magnitude > 0x80000000u) return INT32_MIN;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    }
    if (overflow || magnitude > 0x7FFFFFFFu) return INT32_MAX;
    return static_cast<std::int32_t>(magnitude);
}

} // namespace xbm
