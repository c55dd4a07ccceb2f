// The XBM text reader: line reader, header parser and row decoder.
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../../kernel/kernel.h"
#include "CharTables.h"
#include "Platform.h"
#include "XbmText.h"

namespace xbm {

namespace {

constexpr const char16_t* kSource = u"Common/Tools";

// ------------------------------------------------------- line reader ----

enum ByteClass : std::uint8_t { Visible, Blank, Tab, LineEnd, Refused };

constexpr std::array<std::uint8_t, 256> makeByteClasses()
{
    std::array<std::uint8_t, 256> table{};
    for (std::size_t c = 0; c < 256; ++c) {
        if (c == '\n' || c == '\r') table[c] = LineEnd;
        else if (c == '\t') table[c] = Tab;
        else if (c == ' ') table[c] = Blank;
        else if (c > 0x20 && c < 0x7F) table[c] = Visible;
        else table[c] = Refused;
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kByteClass = makeByteClasses();

// The index of the first byte in [from, n) outside 0x20-0x7E (a line end, a
// tab or a refused byte), or n. With SSE2, sixteen bytes are tested at once
// (as signed bytes, 0x80-0xFF are negative and fail "above 0x1F"). Where the
// compiler allows, eight bytes are tested at once: per byte, the high bit of
// (b - 0x20) & ~b marks b < 0x20 and that of (b + 1) | b marks b > 0x7E. A
// borrow or carry between bytes comes only from a byte that is marked itself
// and can only mark bytes behind it, so the lowest mark is exact.
std::uint32_t plainTextEnd(const unsigned char* bytes, std::uint32_t from, std::uint32_t n)
{
    std::uint32_t i = from;
#if defined(__SSE2__)
    const __m128i aboveControls = _mm_set1_epi8(0x1F);
    const __m128i belowDelete = _mm_set1_epi8(0x7F);
    for (; i + 16 <= n; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i plain =
            _mm_and_si128(_mm_cmpgt_epi8(chunk, aboveControls), _mm_cmplt_epi8(chunk, belowDelete));
        const auto marks = static_cast<std::uint32_t>(~_mm_movemask_epi8(plain)) & 0xFFFFu;
        if (marks != 0) return i + static_cast<std::uint32_t>(__builtin_ctz(marks));
    }
#endif
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint64_t kEach = 0x0101010101010101u;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        const std::uint64_t marks = (((word - kEach * 0x20) & ~word) | (word + kEach) | word) & (kEach * 0x80);
        if (marks != 0) return i + static_cast<std::uint32_t>(__builtin_ctzll(marks) >> 3);
    }
#endif
    for (; i < n; ++i)
        if (bytes[i] < 0x20 || bytes[i] > 0x7E) return i;
    return n;
}

const char* lastComma(const char* text, std::size_t length)
{
    for (std::size_t i = length; i-- > 0;)
        if (text[i] == ',') return text + i;
    return nullptr;
}

// --------------------------------------------------------- row decoder ----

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

// ------------------------------------------------------ header parser ----

bool isSeparator(char c) { return c == ' ' || c == '\t'; }

const char* skipSeparators(const char* p)
{
    while (isSeparator(*p)) ++p;
    return p;
}

const char* tokenEnd(const char* p)
{
    while (*p != '\0' && !isSeparator(*p)) ++p;
    return p;
}

constexpr char kDefine[] = "#define";
constexpr std::size_t kDefineLength = sizeof kDefine - 1;
constexpr char kBitsSuffix[] = "_bits";
constexpr std::size_t kBitsSuffixLength = sizeof kBitsSuffix - 1;

// The name token of a definition and later the "<identifier>_bits" pattern.
// A line holds at most 255 characters, so a name token behind "#define" has
// at most 248 and the identifier in front of its last underscore at most 247:
// the pattern then needs 252 bytes and its NUL.
constexpr std::size_t kWorkBufferSize = 256;
static_assert(kLineWindow - kDefineLength - 1 + kBitsSuffixLength + 1 <= kWorkBufferSize,
              "the longest pattern fits the work buffer");

struct ParseState {
    std::int64_t handle;
    XbmHeader* header;
    char line[kLineBufferSize];
    char work[kWorkBufferSize];
    std::int64_t lineStart = 0;
};

// A "#define NAME VALUE" line. Sets the identifier (once) and the width or
// height; anything else on the line is ignored.
FilterStatus readDefinition(ParseState& state, const char* afterDefine)
{
    const char* name = skipSeparators(afterDefine);
    const char* nameEnd = tokenEnd(name);
    if (nameEnd == name) return Success;
    std::size_t nameLength = static_cast<std::size_t>(nameEnd - name);
    if (nameLength >= kWorkBufferSize) return Success;  // cannot happen in a 255-byte line
    std::memcpy(state.work, name, nameLength);
    state.work[nameLength] = '\0';

    const char* value = skipSeparators(nameEnd);
    if (*value == '\0') return Success;
    const char* valueEnd;
    std::int32_t number = parseXbmNumber(value, &valueEnd);

    const char* underscore = std::strrchr(state.work, '_');
    if (underscore == nullptr) return Success;

    XbmHeader* header = state.header;
    if (header->identifier == nullptr) {
        std::size_t length = static_cast<std::size_t>(underscore - state.work);
        auto* identifier = static_cast<char*>(
            kernelAlloc(static_cast<std::uint32_t>(length + 1), 1, __LINE__, kSource));
        if (identifier == nullptr) return NoMemory;
        kernelMemSet(identifier, 0, length + 1);
        kernelMemCopy(identifier, state.work, length);
        header->identifier = identifier;
    }

    const char* suffix = underscore + 1;
    if (std::strcmp(suffix, "width") == 0) header->width = number;
    else if (std::strcmp(suffix, "height") == 0) header->height = number;
    return Success;
}

// Reads lines from the handle until the array declaration and its "{".
FilterStatus findDeclaration(ParseState& state)
{
    XbmHeader* header = state.header;
    for (;;) {
        FilterStatus status = readTextLine(state.handle, state.line, &state.lineStart);
        if (status != Success) return status;

        if (const char* define = std::strstr(state.line, kDefine)) {
            status = readDefinition(state, define + kDefineLength);
            if (status != Success) return status;
            continue;
        }
        if (header->identifier == nullptr) continue;

        std::size_t length = std::strlen(header->identifier);
        if (length + kBitsSuffixLength >= kWorkBufferSize) continue;  // cannot match a line
        std::memcpy(state.work, header->identifier, length);
        std::memcpy(state.work + length, kBitsSuffix, kBitsSuffixLength + 1);
        if (std::strstr(state.line, state.work) == nullptr) continue;

        if (std::strstr(state.line, "short") != nullptr) header->valueWidth8 = 0;
        else if (std::strstr(state.line, "char") != nullptr) header->valueWidth8 = 1;
        else return BadFormat;

        const char* brace;
        while ((brace = std::strchr(state.line, '{')) == nullptr) {
            status = readTextLine(state.handle, state.line, &state.lineStart);
            if (status != Success) return status;
        }
        header->dataOffset = state.lineStart + (brace - state.line) + 1;
        return header->width == 0 || header->height == 0 ? BadFormat : Success;
    }
}

} // namespace

FilterStatus readTextLine(std::int64_t handle, char* line, std::int64_t* lineStart)
{
    line[kLineWindow] = '\0';
    // Every position handed out (line starts, the data offset, where the next
    // line or row begins) is computed from this one; a position the kernel
    // cannot tell, or cannot go to below, would silently shift or drop text,
    // so both are reported as SeekFailed instead.
    std::int64_t start = kernelSeek(handle, 0, KernelSeekCurrent);
    if (start < 0) return SeekFailed;
    *lineStart = start;
    std::int32_t count = kernelRead(handle, line, kLineWindow);
    if (count < 0) return ReadFailed;
    if (count == 0) return BadText;
    std::uint32_t n = count > static_cast<std::int32_t>(kLineWindow) ? kLineWindow : static_cast<std::uint32_t>(count);

    auto* bytes = reinterpret_cast<unsigned char*>(line);
    std::int64_t next;
    std::uint32_t i = 0;
    // Up to the first visible character: tabs and line ends become blanks.
    bool visibleSeen = false;
    for (; i < n && !visibleSeen; ++i) {
        switch (kByteClass[bytes[i]]) {
        case Visible: visibleSeen = true; break;
        case Blank: break;
        case Tab:
        case LineEnd: bytes[i] = ' '; break;
        default: return BadText;
        }
    }
    // Behind it, up to a line end: tabs become blanks, and plain text is
    // passed over in long strides.
    if (visibleSeen) {
        for (; (i = plainTextEnd(bytes, i, n)) < n; ++i) {
            const unsigned char c = bytes[i];
            if (c == '\n' || c == '\r') break;
            if (c != '\t') return BadText;
            bytes[i] = ' ';
        }
    }

    if (i < n) {  // a line end after visible text
        bytes[i] = '\0';
        next = start + i + 1;
    } else if (n == kLineWindow) {  // a full window: cut behind its last comma
        const char* comma = lastComma(line, n);
        if (comma == nullptr) return BadText;
        std::size_t k = static_cast<std::size_t>(comma - line);
        line[k + 1] = '\0';
        next = start + static_cast<std::int64_t>(k) + 1;
    } else {  // the data ran out inside the line
        bytes[n] = '\0';
        next = start + n + 1;
    }
    if (kernelSeek(handle, next, KernelSeekSet) < 0) return SeekFailed;
    return Success;
}

FilterStatus parseXbmHeader(std::int64_t handle, XbmHeader* header)
{
    kernelMemSet(header, 0, sizeof *header);
    // Without its entry position the handle could not be put back: refuse
    // before anything moves.
    std::int64_t entry = kernelSeek(handle, 0, KernelSeekCurrent);
    if (entry < 0 || kernelSeek(handle, 0, KernelSeekSet) < 0) return SeekFailed;

    ParseState state{handle, header, {}, {}, 0};
    FilterStatus status = findDeclaration(state);

    // Going back is not examined: should it fail, the parse's own result
    // stands and the handle stays behind the last line read.
    kernelSeek(handle, entry, KernelSeekSet);
    if (header->identifier != nullptr) kernelFree(header->identifier, __LINE__, kSource);
    header->identifier = nullptr;
    return status;
}

FilterStatus readXbmRow(std::int64_t handle, const XbmHeader* header, std::uint8_t* row,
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
            FilterStatus status = readTextLine(handle, line, &lineStart);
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

} // namespace xbm
