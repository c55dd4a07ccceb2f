// SPDX-License-Identifier: MIT
// The row decoder: the pixel array's text, one image row per call.
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imgkernel/kernel.h"
#include "Tools/CharTables.h"
#include "Tools/LineReader.h"
#include "Tools/Platform.h"
#include "Tools/ScanPath.h"
#include "Tools/XbmText.h"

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

// ------------------------------------------------------- value lanes ----
//
// The layout XBM writers use, blanks, "0x", two hex digits (8-bit values)
// or four (16-bit values) and the comma right behind ("   0x12, 0x34,"),
// goes through a lane; it stops in front of anything else, which the
// general steps of the decoder take. A lane returns the new fill, moves
// *position behind the last comma it took and then sets *commaFollowed.

// A byte at a time. Each byte is read only behind one that matched, so
// never past the line's terminator.
inline std::uint64_t byteLane(const char** position, std::uint8_t* row, std::uint64_t fill,
                              std::uint32_t rowLength, std::uint32_t step, bool* commaFollowed)
{
    const auto* p = reinterpret_cast<const unsigned char*>(*position);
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
            if (f + 1 == rowLength) break;  // half a value: taken by the general steps
            row[f] = detail::kReversed[d2 << 4 | d3];
            row[f + 1] = detail::kReversed[d0 << 4 | d1];
            p += 7;
        }
        *position = reinterpret_cast<const char*>(p);
        *commaFollowed = true;
        f += step;
        if (f >= rowLength) break;
    }
    return f;
}

// Bytes the word lane may load behind a line's terminator (sixteen at once
// from the terminator itself): the decoder's line buffer has this many
// more, zeroed.
constexpr std::uint32_t kLanePadding = 16;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kWordLane = true;
#else
constexpr bool kWordLane = false;
#endif

// Both digits of a value at once: for the two bytes A, B of "0xAB" read as
// the 16-bit number A + 256 B, the value reversed, or above 0xFF when either
// byte is no hex digit. 128 KiB, of which hex text touches about 3 KiB.
struct PairTable {
    std::uint16_t entry[65536];
};
constexpr PairTable makeReversedPairs()
{
    PairTable table{};
    for (std::size_t i = 0; i < 65536; ++i) {
        const std::uint32_t high = detail::kDigitValue[i & 0xFF];
        const std::uint32_t low = detail::kDigitValue[i >> 8];
        table.entry[i] = static_cast<std::uint16_t>(high < 16 && low < 16 ? detail::kReversed[high << 4 | low] : 0x100);
    }
    return table;
}
constexpr PairTable kPairs = makeReversedPairs();

inline std::uint32_t reversedPair(std::uint64_t word, unsigned at)
{
    return kPairs.entry[(word >> (8 * at)) & 0xFFFF];
}

constexpr std::uint64_t byteAt(unsigned char c, unsigned at) { return std::uint64_t{c} << (8 * at); }

// Eight bytes at a time: one load holds a whole value, " 0x12," (or
// " 0x1234,") behind a comma, "   0x12," at the start of one of libX11's
// lines, else "0x12," behind blanks, checked with one mask. Every byte a
// pattern checks must match a non-NUL character (the hex digits through the
// tables), so a match never takes in the line's terminator; the loads stay
// inside the padded buffer. 'x' and 'X' are told apart from every other
// byte of a line by folding away 0x20.
inline std::uint64_t wordLane(const char** position, std::uint8_t* row, std::uint64_t fill,
                              std::uint32_t rowLength, std::uint32_t step, bool* commaFollowed)
{
    const auto* p = reinterpret_cast<const unsigned char*>(*position);
    std::uint64_t f = fill;
    const auto load = [](const unsigned char* at) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    };
    if (step == 1) {
        constexpr std::uint64_t kBlankMask = byteAt(0xFF, 0) | byteAt(0xFF, 1) | byteAt(0xDF, 2) | byteAt(0xFF, 5);
        constexpr std::uint64_t kBlank = byteAt(' ', 0) | byteAt('0', 1) | byteAt('X', 2) | byteAt(',', 5);
        constexpr std::uint64_t kBareMask = byteAt(0xFF, 0) | byteAt(0xDF, 1) | byteAt(0xFF, 4);
        constexpr std::uint64_t kBare = byteAt('0', 0) | byteAt('X', 1) | byteAt(',', 4);
        constexpr std::uint64_t kIndentedMask =
            byteAt(0xFF, 0) | byteAt(0xFF, 1) | byteAt(0xFF, 2) | byteAt(0xFF, 3) | byteAt(0xDF, 4) | byteAt(0xFF, 7);
        constexpr std::uint64_t kIndented =
            byteAt(' ', 0) | byteAt(' ', 1) | byteAt(' ', 2) | byteAt('0', 3) | byteAt('X', 4) | byteAt(',', 7);
        for (;;) {
#if defined(__SSE2__)
            // Two values behind commas, " 0x12, 0x34,", the usual text, at
            // once: sixteen bytes compared with what two turns of this loop
            // would check one value at a time (the first pattern below; the
            // 0x20 folded into the 'x' bytes takes 'X' as 'x' as its mask
            // takes 'x' as 'X'), and both digit pairs through the table as
            // there. 0.97x the time of a 16384² decode. The load reaches at
            // most fifteen bytes behind the terminator, as p never passes it.
            if (f + 1 < rowLength) {
                const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i folded =
                    _mm_or_si128(chunk, _mm_setr_epi8(0, 0, 0x20, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0));
                const __m128i pattern = _mm_setr_epi8(' ', '0', 'x', 0, 0, ',', ' ', '0', 'x', 0, 0, ',', 0, 0, 0, 0);
                constexpr std::uint32_t kChecked = 0x9E7;  // every byte of both but the digits
                const auto matched = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, pattern)));
                if ((matched & kChecked) == kChecked) {
                    // 16-bit lanes 1 and 4, zero-extended: the digit pairs.
                    const __m128i digits = _mm_srli_si128(chunk, 1);
                    const std::uint32_t first = kPairs.entry[_mm_extract_epi16(digits, 1)];
                    const std::uint32_t second = kPairs.entry[_mm_extract_epi16(digits, 4)];
                    if ((first | second) <= 0xFF) {
                        row[f] = static_cast<std::uint8_t>(first);
                        row[f + 1] = static_cast<std::uint8_t>(second);
                        p += 12;
                        if ((f += 2) >= rowLength) break;
                        continue;
                    }
                }
            }
#endif
            std::uint64_t word = load(p);
            std::uint32_t value;
            if ((word & kBlankMask) == kBlank) {
                value = reversedPair(word, 3);
                if (value > 0xFF) break;
                p += 6;
            } else if ((word & kIndentedMask) == kIndented) {
                value = reversedPair(word, 5);
                if (value > 0xFF) break;
                p += 8;
            } else {
                while (*p == ' ') ++p;
                word = load(p);
                if ((word & kBareMask) != kBare) break;
                value = reversedPair(word, 2);
                if (value > 0xFF) break;
                p += 5;
            }
            row[f] = static_cast<std::uint8_t>(value);
            if (++f >= rowLength) break;
        }
    } else {
        constexpr std::uint64_t kBlankMask = byteAt(0xFF, 0) | byteAt(0xFF, 1) | byteAt(0xDF, 2) | byteAt(0xFF, 7);
        constexpr std::uint64_t kBlank = byteAt(' ', 0) | byteAt('0', 1) | byteAt('X', 2) | byteAt(',', 7);
        constexpr std::uint64_t kBareMask = byteAt(0xFF, 0) | byteAt(0xDF, 1) | byteAt(0xFF, 6);
        constexpr std::uint64_t kBare = byteAt('0', 0) | byteAt('X', 1) | byteAt(',', 6);
        while (f + 1 < rowLength) {  // half a value at the row's end: taken by the general steps
            std::uint64_t word = load(p);
            std::uint32_t high;
            std::uint32_t low;
            if ((word & kBlankMask) == kBlank) {
                high = reversedPair(word, 3);
                low = reversedPair(word, 5);
                if ((high | low) > 0xFF) break;
                p += 8;
            } else {
                while (*p == ' ') ++p;
                word = load(p);
                if ((word & kBareMask) != kBare) break;
                high = reversedPair(word, 2);
                low = reversedPair(word, 4);
                if ((high | low) > 0xFF) break;
                p += 7;
            }
            row[f] = static_cast<std::uint8_t>(low);
            row[f + 1] = static_cast<std::uint8_t>(high);
            f += 2;
        }
    }
    if (f != fill) {
        *position = reinterpret_cast<const char*>(p);
        *commaFollowed = true;
    }
    return f;
}

} // namespace

namespace detail {

FilterStatus readXbmRowOn(ScanPath path, std::int64_t handle, const XbmHeader* header, std::uint8_t* row,
                          std::uint32_t rowLength, std::uint8_t valueWidth8)
{
    if (std::int64_t{rowLength} != xbmfilterRowLength(header->width)) return BadBuffer;
    if (!platform::isWritable(row, rowLength)) return BadBuffer;
    kernelMemSet(row, 0, rowLength);
    if (rowLength == 0) return Success;

    const std::uint32_t step = valueWidth8 != 0 ? 1 : 2;
    // The word lane's eight-byte loads may take in up to seven bytes behind a
    // line's terminator: the line reader leaves every byte of its buffer
    // defined, and the padding behind it is zeroed here.
    char line[kLineBufferSize + kLanePadding];
    std::memset(line + kLineBufferSize, 0, kLanePadding);
    std::int64_t lineStart = 0;
    const bool useWordLane = kWordLane && path == ScanPath::Fast;
    const char* position = nullptr;
    bool needLine = true;
    bool commaFollowed = false;

    for (std::uint64_t fill = 0; fill < rowLength;) {
        if (needLine) {
            std::uint32_t count = 0;
            FilterStatus status = lines::openLine(handle, line, &lineStart, &count);
            if (status != Success) return status;
            position = line;
            needLine = false;
            if (useWordLane) {
                // The values the word lane takes from the window before it is
                // scanned are plain text, so the scan need only start behind
                // them. Should the rest of the line be refused, the values
                // taken from it are undone: the row is as a scan first would
                // have left it.
                const std::uint64_t before = fill;
                fill = wordLane(&position, row, fill, rowLength, step, &commaFollowed);
                // A full window is cut behind its last comma, which may lie
                // in front of blanks the lane passed when it stopped there.
                const auto taken = static_cast<std::uint32_t>(position - line);
                std::uint32_t length = 0;
                status = lines::closeLine(path, handle, line, lineStart, count, fill != before ? taken : 0, &length);
                if (status != Success) {
                    std::memset(row + before, 0, static_cast<std::size_t>(fill - before));
                    return status;
                }
                if (taken > length) position = line + length;
                if (fill == before) fill = wordLane(&position, row, fill, rowLength, step, &commaFollowed);
            } else {
                std::uint32_t length = 0;
                status = lines::closeLine(path, handle, line, lineStart, count, 0, &length);
                if (status != Success) return status;
                fill = byteLane(&position, row, fill, rowLength, step, &commaFollowed);
            }
        } else {
            fill = useWordLane ? wordLane(&position, row, fill, rowLength, step, &commaFollowed)
                               : byteLane(&position, row, fill, rowLength, step, &commaFollowed);
        }
        if (fill >= rowLength) break;
        if (*position == '\0') {  // the line used up behind its last comma
            needLine = true;
            continue;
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
