// The line reader: the file as normalised text lines of at most 255 bytes.
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../../kernel/kernel.h"
#include "XbmText.h"

namespace xbm {

namespace {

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

} // namespace xbm
