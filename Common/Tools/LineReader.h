// SPDX-License-Identifier: MIT
// The line reader: the file as normalised text lines of at most 255 bytes.
//
// One pass over the window does everything: it turns tabs and the line ends
// in front of the text into blanks, refuses bytes outside the text set,
// stops at the first line end behind visible text; a full window that holds
// no line end is cut behind its last comma, looked for from its end.
//
// Inline, for LineReader.cpp's entry points and for the row decoder.
#ifndef XBM_TOOLS_LINEREADER_H
#define XBM_TOOLS_LINEREADER_H

#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imgkernel/kernel.h"
#include "Tools/ScanPath.h"
#include "Tools/XbmText.h"

namespace xbm::detail::lines {

enum ByteClass : std::uint8_t { Visible, Comma, Blank, Tab, LineEnd, Refused };

constexpr std::array<std::uint8_t, 256> makeByteClasses()
{
    std::array<std::uint8_t, 256> table{};
    for (std::size_t c = 0; c < 256; ++c) {
        if (c == '\n' || c == '\r') table[c] = LineEnd;
        else if (c == '\t') table[c] = Tab;
        else if (c == ' ') table[c] = Blank;
        else if (c == ',') table[c] = Comma;
        else if (c > 0x20 && c < 0x7F) table[c] = Visible;
        else table[c] = Refused;
    }
    return table;
}
inline constexpr std::array<std::uint8_t, 256> kByteClass = makeByteClasses();

inline constexpr std::int32_t kNone = -1;

// What a scan of the window found.
struct Scan {
    std::uint32_t end;        // index of the line end behind visible text; n when there is none
    std::int32_t lastComma;   // with end == n: index of the window's last comma, or kNone
    bool refused;             // a byte outside the text set stands in front of the line end
};

// The scan's state between bytes, and its rule for one byte. Returns true
// when the scan ends at byte i (a line end behind visible text, or a
// refused byte).
struct ScanState {
    bool visibleSeen = false;
    std::int32_t lastComma = kNone;
    bool refused = false;

    bool step(unsigned char* bytes, std::uint32_t i)
    {
        switch (kByteClass[bytes[i]]) {
        case Comma: lastComma = static_cast<std::int32_t>(i); visibleSeen = true; return false;
        case Visible: visibleSeen = true; return false;
        case Blank: return false;
        case Tab: bytes[i] = ' '; return false;
        case LineEnd:
            if (visibleSeen) return true;
            bytes[i] = ' ';
            return false;
        default: refused = true; return true;
        }
    }
};

inline Scan scanPortable(unsigned char* bytes, std::uint32_t n, ScanState state = {}, std::uint32_t from = 0)
{
    for (std::uint32_t i = from; i < n; ++i)
        if (state.step(bytes, i)) return {i, state.lastComma, state.refused};
    return {n, state.lastComma, false};
}

#if defined(__SSE2__)
// The index of the window's last comma, or kNone.
inline std::int32_t lastCommaOf(const unsigned char* bytes, std::uint32_t n)
{
    for (std::uint32_t k = n; k-- > 0;)
        if (bytes[k] == ',') return static_cast<std::int32_t>(k);
    return kNone;
}

// scanFast's phase behind visible text, from byte `from` on: for a
// window whose bytes in front of `from` are known to be plain text, at least
// one of them visible (a reader that took values from the unscanned window
// up to there). Gives what scanFast gives for the whole window.
__attribute__((always_inline)) inline Scan scanBehindVisible(unsigned char* bytes, std::uint32_t n,
                                                             std::uint32_t from)
{
    if (n < 16) return scanPortable(bytes, n);
    const __m128i aboveControls = _mm_set1_epi8(0x1F);
    const __m128i belowDelete = _mm_set1_epi8(0x7F);
    const std::uint32_t lastChunk = n - 16;
    for (std::uint32_t i = from < lastChunk ? from : lastChunk;; i = i + 16 < lastChunk ? i + 16 : lastChunk) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const auto plain = static_cast<std::uint32_t>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpgt_epi8(chunk, aboveControls), _mm_cmplt_epi8(chunk, belowDelete))));
        for (std::uint32_t special = ~plain & 0xFFFFu; special != 0; special &= special - 1) {
            const auto k = static_cast<std::uint32_t>(__builtin_ctz(special));
            switch (kByteClass[bytes[i + k]]) {
            case Tab: bytes[i + k] = ' '; break;
            case LineEnd: return {i + k, kNone, false};
            default: return {i + k, kNone, true};
            }
        }
        if (i == lastChunk) return {n, lastCommaOf(bytes, n), false};
    }
}

// Sixteen bytes at a time, in two phases (the second is scanBehindVisible). Until a visible byte has been
// passed, a chunk's bytes outside plain text (0x20-0x7E) go through the byte
// rule in order, with the chunk's visible bytes in front of each one taken
// into account. Behind the first visible byte, the first line end ends the
// scan, a tab becomes a blank and any other byte outside plain text is
// refused. The last comma is looked for only when the window holds no line
// end, from its end backwards. The window's last bytes are
// taken as one more chunk that overlaps the one before: the bytes scanned
// twice are plain text by then (their tabs and leading line ends are blanks
// already), and seeing a visible byte twice changes nothing.
__attribute__((always_inline)) inline Scan scanFast(unsigned char* bytes, std::uint32_t n)
{
    if (n < 16) return scanPortable(bytes, n);
    const __m128i aboveControls = _mm_set1_epi8(0x1F);
    const __m128i aboveBlank = _mm_set1_epi8(0x20);
    const __m128i belowDelete = _mm_set1_epi8(0x7F);
    const std::uint32_t lastChunk = n - 16;
    const auto nextChunk = [lastChunk](std::uint32_t i) { return i + 16 < lastChunk ? i + 16 : lastChunk; };
    std::uint32_t i = 0;
    for (;; i = nextChunk(i)) {  // no visible byte yet
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i below = _mm_cmplt_epi8(chunk, belowDelete);  // 0x80-0xFF are negative: below too
        const auto plain = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(chunk, aboveControls), below)));
        const auto visible = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(chunk, aboveBlank), below)));
        for (std::uint32_t special = ~plain & 0xFFFFu; special != 0; special &= special - 1) {
            const auto k = static_cast<std::uint32_t>(__builtin_ctz(special));
            switch (kByteClass[bytes[i + k]]) {
            case Tab: bytes[i + k] = ' '; break;
            case LineEnd:
                if ((visible & ((1u << k) - 1)) != 0) return {i + k, kNone, false};
                bytes[i + k] = ' ';
                break;
            default: return {i + k, kNone, true};
            }
        }
        if (i == lastChunk) return {n, lastCommaOf(bytes, n), false};
        if (visible != 0) break;
    }
    return scanBehindVisible(bytes, n, nextChunk(i));
}
#else
inline Scan scanFast(unsigned char* bytes, std::uint32_t n) { return scanPortable(bytes, n); }
inline Scan scanBehindVisible(unsigned char* bytes, std::uint32_t n, std::uint32_t) { return scanPortable(bytes, n); }
#endif

// A line in two steps, for readers that take what they can from the window
// before it is scanned. openLine asks the kernel for the position and the
// window: `*count` bytes of it are the file's, the rest of the buffer is
// cleared. closeLine scans the window from `from` on (0: all of it, on the
// given path; above 0 only on the fast path, see scanBehindVisible), ends the
// line (its terminator at `*length`) and seeks to the start of the next one.
// Together they are readLine.
__attribute__((always_inline)) inline FilterStatus openLine(std::int64_t handle, char* line, std::int64_t* lineStart,
                                                            std::uint32_t* count)
{
    line[kLineWindow] = '\0';
    // Every position handed out (line starts, the data offset, where the next
    // line or row begins) is computed from this one; a position the kernel
    // cannot tell, or cannot go to below, would silently shift or drop text,
    // so both are reported as SeekFailed instead.
    const std::int64_t start = kernelSeek(handle, 0, KernelSeekCurrent);
    if (start < 0) return SeekFailed;
    *lineStart = start;
    const std::int32_t got = kernelRead(handle, line, kLineWindow);
    if (got < 0) return ReadFailed;
    if (got == 0) return BadText;
    const std::uint32_t n =
        got > static_cast<std::int32_t>(kLineWindow) ? kLineWindow : static_cast<std::uint32_t>(got);
    // A short read (the end of the file) leaves the window's rest as it was,
    // possibly never written: cleared, every byte of the buffer is defined
    // for callers that load whole words.
    if (n < kLineWindow) std::memset(line + n, 0, kLineWindow - n);
    *count = n;
    return Success;
}

__attribute__((always_inline)) inline FilterStatus closeLine(ScanPath path, std::int64_t handle, char* line,
                                                             std::int64_t start, std::uint32_t n,
                                                             std::uint32_t from, std::uint32_t* length)
{
    auto* bytes = reinterpret_cast<unsigned char*>(line);
    const Scan scan = from != 0                ? scanBehindVisible(bytes, n, from)
                      : path == ScanPath::Fast ? scanFast(bytes, n)
                                               : scanPortable(bytes, n);
    if (scan.refused) return BadText;

    std::uint32_t end;
    std::int64_t next;
    if (scan.end < n) {  // a line end after visible text
        end = scan.end;
        next = start + end + 1;
    } else if (n == kLineWindow) {  // a full window: cut behind its last comma
        if (scan.lastComma == kNone) return BadText;
        end = static_cast<std::uint32_t>(scan.lastComma) + 1;
        next = start + end;
    } else {  // the data ran out inside the line
        end = n;
        next = start + n + 1;
    }
    bytes[end] = '\0';
    *length = end;
    if (kernelSeek(handle, next, KernelSeekSet) < 0) return SeekFailed;
    return Success;
}

// readTextLineOn's work, inlined where it is called.
__attribute__((always_inline)) inline FilterStatus readLine(ScanPath path, std::int64_t handle, char* line,
                                                            std::int64_t* lineStart)
{
    std::uint32_t n = 0;
    const FilterStatus status = openLine(handle, line, lineStart, &n);
    if (status != Success) return status;
    std::uint32_t length = 0;
    return closeLine(path, handle, line, *lineStart, n, 0, &length);
}

} // namespace xbm::detail::lines

#endif
