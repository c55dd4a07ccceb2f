// SPDX-License-Identifier: MIT
// parseXbmNumber on arbitrary NUL-terminated text, at every start offset of
// the first 64 bytes, against a reference written here: the digits are
// collected first and their value is then computed in 128 bits, so that the
// range decision does not share the parser's accumulate-and-check loop.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "Tools/XbmText.h"

namespace {

__extension__ typedef unsigned __int128 Wide;

struct Reference {
    std::int32_t value;
    std::size_t consumed;  // characters from the start of the text; 0: no number
};

unsigned digitValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10;
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10;
    return 99;
}

Reference reference(const unsigned char* text)
{
    std::size_t i = 0;
    while (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\v' || text[i] == '\f' ||
           text[i] == '\r')
        ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    unsigned base = 10;
    if (text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (text[i] == '0') {
        base = 8;
    }
    const std::size_t first = i;
    while (digitValue(text[i]) < base) ++i;
    if (i == first) return {0, 0};

    // The magnitude, stopped once it is past 32 bits (it cannot come back).
    Wide magnitude = 0;
    bool past32 = false;
    for (std::size_t k = first; k < i && !past32; ++k) {
        magnitude = magnitude * base + digitValue(text[k]);
        past32 = magnitude > 0xFFFFFFFFu;
    }
    const Wide limit = negative ? (Wide{1} << 31) : (Wide{1} << 31) - 1;
    std::int64_t value;
    if (past32 || magnitude > limit) value = negative ? INT32_MIN : INT32_MAX;
    else value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return {static_cast<std::int32_t>(value), i};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);  // c_str() ends it with a NUL
    const std::size_t length = std::strlen(text.c_str());
    for (std::size_t offset = 0; offset <= length && offset < 64; ++offset) {
        const char* start = text.c_str() + offset;
        const char* end = nullptr;
        const std::int32_t value = xbm::parseXbmNumber(start, &end);
        const Reference want = reference(reinterpret_cast<const unsigned char*>(start));
        FUZZ_CHECK(end != nullptr);
        FUZZ_CHECK(value == want.value);
        FUZZ_CHECK(end == start + want.consumed);
    }
    return 0;
}
