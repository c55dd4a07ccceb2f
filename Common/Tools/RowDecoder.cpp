// The row decoder: the pixel array's text, one image row per call.
#include <cstring>

#include "../../kernel/kernel.h"
#include "CharTables.h"
#include "Platform.h"
#include "ScanPath.h"
#include "XbmText.h"

namespace xbm {

namespace {

// parseXbmNumber, with the values of a pixel array as XBM writers make them
// read in place: blanks, "0x" or "0X" and one to seven hex digits, followed
// by a character that is no digit of base 16. The result is then the digits'
// value (below 2^28, so no saturation) and the end is behind them, exactly
// as parseXbmNumber gives them; any other text goes to parseXbmNumber.
inline std::int32_t readValue(const char* text, const char** end)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ') ++p;
    if (*p == '\0') {  // the rest of a line behind its last comma: no number
        *end = text;
        return 0;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        const unsigned char* q = p + 2;
        std::uint32_t value = detail::kDigitValue[q[0]];
        if (value < 16) {
            // Two digits first, as 8-bit arrays have them; each byte is read
            // only behind a digit, so never past the terminator.
            std::uint32_t digit = detail::kDigitValue[q[1]];
            if (digit >= 16) {
                *end = reinterpret_cast<const char*>(q + 1);
                return static_cast<std::int32_t>(value);
            }
            value = value << 4 | digit;
            q += 2;
            for (const unsigned char* last = q + 5; q < last && (digit = detail::kDigitValue[*q]) < 16; ++q)
                value = value << 4 | digit;
            if (detail::kDigitValue[*q] >= 16) {
                *end = reinterpret_cast<const char*>(q);
                return static_cast<std::int32_t>(value);
            }
        }
    }
    return parseXbmNumber(text, end);
}

// The first comma at or behind `text`, or null.
inline const char* nextComma(const char* text)
{
    if (*text == ',') return text;
    return *text == '\0' ? nullptr : std::strchr(text, ',');
}

} // namespace

namespace detail {

FilterStatus readXbmRowOn(ScanPath path, std::int64_t handle, const XbmHeader* header, std::uint8_t* row,
                          std::uint32_t rowLength, std::uint8_t valueWidth8)
{
    if (std::int64_t{rowLength} != xbmRowLength(header->width)) return BadBuffer;
    if (!platform::isWritable(row, rowLength)) return BadBuffer;
    kernelMemSet(row, 0, rowLength);
    if (rowLength == 0) return Success;

    const std::uint32_t step = valueWidth8 != 0 ? 1 : 2;
    char line[kLineBufferSize];
    std::int64_t lineStart = 0;
    const char* position = nullptr;
    bool needLine = true;
    bool commaFollowed = false;

    for (std::uint64_t fill = 0; fill < rowLength;) {
        if (needLine) {
            FilterStatus status = readTextLineOn(path, handle, line, &lineStart);
            if (status != Success) return status;
            position = line;
            needLine = false;
        }

        // The layout XBM writers use, blanks, "0x", two hex digits (8-bit
        // values) or four (16-bit values) and the comma right behind
        // ("   0x12, 0x34,"), goes through this lane; it stops in front of
        // anything else, which the steps below take. Each byte is read only
        // behind one that matched, so never past the line's terminator.
        {
            const auto* p = reinterpret_cast<const unsigned char*>(position);
            std::uint64_t f = fill;
            for (;;) {
                while (*p == ' ') ++p;
                if (p[0] != '0' || (p[1] != 'x' && p[1] != 'X')) break;
                const std::uint32_t d0 = detail::kDigitValue[p[2]];
                if (d0 >= 16) break;
                const std::uint32_t d1 = detail::kDigitValue[p[3]];
                if (d1 >= 16) break;
                if (step == 1) {
                    if (p[4] != ',') break;
                    row[f] = detail::kReversed[d0 << 4 | d1];
                    p += 5;
                } else {
                    const std::uint32_t d2 = detail::kDigitValue[p[4]];
                    if (d2 >= 16) break;
                    const std::uint32_t d3 = detail::kDigitValue[p[5]];
                    if (d3 >= 16 || p[6] != ',') break;
                    if (f + 1 == rowLength) break;  // half a value: taken below
                    row[f] = detail::kReversed[d2 << 4 | d3];
                    row[f + 1] = detail::kReversed[d0 << 4 | d1];
                    p += 7;
                }
                position = reinterpret_cast<const char*>(p);
                commaFollowed = true;
                f += step;
                if (f >= rowLength) break;
            }
            fill = f;
            if (fill >= rowLength) break;
        }

        // Whatever follows a number (or stands where none is), up to the
        // next comma, is skipped; with no comma left in the line, the next
        // value comes from a new line.
        const char* numberEnd;
        std::int32_t value = readValue(position, &numberEnd);
        const bool isNumber = numberEnd != position;
        if (isNumber) {
            // Reversed over 8 bits; over 16 bits, the low byte reversed
            // comes first and the high byte reversed second.
            const auto bits = static_cast<std::uint32_t>(value);
            row[fill] = detail::kReversed[bits & 0xFF];
            if (step == 2 && fill + 1 < rowLength) row[fill + 1] = detail::kReversed[(bits >> 8) & 0xFF];
            fill += step;
            if (*numberEnd == ',') {  // the common case: the comma right behind
                position = numberEnd + 1;
                commaFollowed = true;
                continue;
            }
        }
        const char* comma = nextComma(isNumber ? numberEnd : position);
        if (comma != nullptr) {
            position = comma + 1;
        } else {
            needLine = true;
        }
        if (isNumber) commaFollowed = comma != nullptr;
    }

    // The next row begins right behind the comma that followed this row's
    // last value; without that seek its values would be lost.
    if (commaFollowed && kernelSeek(handle, lineStart + (position - line), KernelSeekSet) < 0)
        return SeekFailed;
    return Success;
}

} // namespace detail

FilterStatus readXbmRow(std::int64_t handle, const XbmHeader* header, std::uint8_t* row,
                        std::uint32_t rowLength, std::uint8_t valueWidth8)
{
    return detail::readXbmRowOn(detail::ScanPath::Fast, handle, header, row, rowLength, valueWidth8);
}

} // namespace xbm
