// SPDX-License-Identifier: MIT
// The hot spot of an XBM header (xbmhostHotSpot): the NAME_x_hot and
// NAME_y_hot definitions for the NAME of its NAME_width definition. The
// module reads the size and the values and skips these; a cursor's reader
// needs them.
#include "xbmhost/xbmhost.h"

#include <cstring>
#include <string>

#include "HostPlatform.h"
#include "Identifier.h"

namespace {

// Scans the header text twice, line by line. The first pass takes the name from the first
// definition ending in `_width`; the second collects the two coordinates that carry this name, so
// the order of the lines does not matter. eachDefinition finds the lines and passes on only those
// whose value parseValue accepts. The entry point that takes a path reads the start of the file
// and hands it to the one that works on memory. The outputs are set together with a result of 1 or
// left alone with a result of 0, and exceptions end as 0 at the C interface.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A value from 0 to INT32_MAX, decimal or 0x hex, followed by a blank or the end of its line.
bool parseValue(const char* at, const char* end, std::int32_t& value)
{
    std::int64_t result = 0;
    int base = 10;
    // A bare "0x" at the end of the line stays decimal and is refused at the 'x'; "0x10" gives 16.
    if (end - at > 2 && at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
        base = 16;
        at += 2;
    }
    const char* first = at;
    for (; at < end && !isBlank(*at); ++at) {
        int digit;
        if (*at >= '0' && *at <= '9') digit = *at - '0';
        else if (base == 16 && *at >= 'a' && *at <= 'f') digit = *at - 'a' + 10;
        else if (base == 16 && *at >= 'A' && *at <= 'F') digit = *at - 'A' + 10;
        else return false;
        if (digit >= base) return false;
        result = result * base + digit;
        // Tested after each digit, so `result` is at most INT32_MAX before the next multiplication
        // and the 64-bit product cannot overflow. 2147483648 is refused at its last digit.
        if (result > INT32_MAX) return false;
    }
    // No digit was read: the value is missing, or a blank follows "0x".
    if (at == first) return false;
    value = static_cast<std::int32_t>(result);
    return true;
}

// Calls `take(name, value)` for each "#define NAME VALUE" line before the values' brace.
template <typename Take>
void eachDefinition(const char* text, std::size_t length, Take take)
{
    const char* end = text + length;
    if (const void* brace = std::memchr(text, '{', length)) end = static_cast<const char*>(brace);
    const char* line = text;
    while (line < end) {
        // Either '\r' or '\n' ends a line, so "\r\n" only adds an empty line, which matches
        // nothing.
        const char* lineEnd = line;
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r') ++lineEnd;
        const char* at = line;
        while (at < lineEnd && isBlank(*at)) ++at;
        // The length test covers "#define", the blank after it and at least one more character, so
        // at[7] lies inside the line.
        if (lineEnd - at > 8 && std::memcmp(at, "#define", 7) == 0 && isBlank(at[7])) {
            at += 7;
            while (at < lineEnd && isBlank(*at)) ++at;
            const char* name = at;
            while (at < lineEnd && !isBlank(*at)) ++at;
            const std::string defined(name, static_cast<std::size_t>(at - name));
            while (at < lineEnd && isBlank(*at)) ++at;
            std::int32_t value;
            if (parseValue(at, lineEnd, value)) take(defined, value);
        }
        line = lineEnd + 1;
    }
}

bool endsWith(const std::string& text, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    // The strict comparison refuses a text that is nothing but the suffix, so the name cut from
    // "_width" can never be empty.
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

} // namespace

extern "C" {

std::int32_t xbmhostHotSpotInText(const char* text, std::size_t length, std::int32_t* x, std::int32_t* y)
{
    if (text == nullptr || x == nullptr || y == nullptr) return 0;
    try {
        std::string name;
        eachDefinition(text, length, [&](const std::string& defined, std::int32_t) {
            // The first match wins; 6 is the length of "_width", so "cat_width" gives "cat".
            if (name.empty() && endsWith(defined, "_width")) name = defined.substr(0, defined.size() - 6);
        });
        if (name.empty()) return 0;
        bool haveX = false, haveY = false;
        std::int32_t hotX = 0, hotY = 0;
        eachDefinition(text, length, [&](const std::string& defined, std::int32_t value) {
            // The first definition of each coordinate counts; a repeated one is ignored.
            if (!haveX && defined == name + "_x_hot") haveX = true, hotX = value;
            if (!haveY && defined == name + "_y_hot") haveY = true, hotY = value;
        });
        if (!haveX || !haveY) return 0;
        *x = hotX;
        *y = hotY;
        return 1;
    } catch (...) {
        return 0;
    }
}

std::int32_t xbmhostHotSpot(const char* path, std::int32_t* x, std::int32_t* y)
{
    try {
        xbmhost::FileKey key;
        std::uint64_t size = 0;
        std::string reason;
        const xbmhost::OsFile file = xbmhost::openInput(path != nullptr ? path : "", key, size, reason);
        if (file == xbmhost::kNoFile) return 0;
        std::string text(xbmhost::kIdentifierSearchBytes, '\0');
        const std::int64_t got = xbmhost::readAt(file, &text[0], text.size(), 0);
        xbmhost::closeFile(file);
        // Covers both a failed read and an empty file; a shorter file than the buffer passes on
        // only the bytes read.
        if (got <= 0) return 0;
        return xbmhostHotSpotInText(text.data(), static_cast<std::size_t>(got), x, y);
    } catch (...) {
        return 0;
    }
}

} // extern "C"
