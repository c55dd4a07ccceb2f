// SPDX-License-Identifier: MIT
// The floor of XBM decoding, for the benchmarks: the least work that turns
// the bench's XBM files into the same PBM bytes as `xbmtool decode`.
//
//   xbm_decode_floor IN.xbm OUT.pbm
//
// The header (up to the "{") gives the width, the height and the value
// width ("short" or not). The array is then read in 256 KiB pieces (each
// into a page-aligned place, at a file offset that is a multiple of 256 KiB),
// which stay in the cache, and scanned once, 64 bytes at a time: a SIMD compare
// marks every "x", and each mark is the start of one hexadecimal value.
// For 8-bit values on a CPU with AVX2 (or SSSE3), 32 (16) bytes at a time
// are classified, the two digits behind every "x" turned into the
// bit-reversed byte with table shuffles, and the bytes at the marks packed
// into the raster; 16-bit values in rows of an even length go the same way,
// 16 bytes at a time, their four digits turned into two bytes. A window
// whose values are not all of that length, and the 16-bit values of rows of
// an odd length (whose last value gives one byte only), are parsed one value
// at a time (two or four digits without a branch, other lengths digit by
// digit). XBM_FLOOR_PATH=sse
// or =scalar picks a narrower path, so that the bench can check each. The
// bits behind each row's last pixel are cleared, as xbmtool clears them,
// and the rows go out as binary PBM in writes of about 256 KiB, each from
// its file offset's place in a page. No kernel, no lines, no
// positions, no checks beyond what the bench's well-formed files need: a
// file outside that shape (decimal or octal values, values of more than 8
// digits, too few values) ends the program with status 1.
#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#define FLOOR_SIMD 1
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kWriteChunk = std::size_t{256} << 10;
constexpr std::size_t kReadChunk = std::size_t{256} << 10;
// A value is parsed only where this many bytes follow its "x" in the
// buffer, so that no value is cut by the end of a piece.
constexpr std::size_t kLookahead = 16;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "xbm_decode_floor: %s\n", what);
    std::exit(1);
}

struct Tables {
    std::uint8_t hex[256];
    std::uint8_t reversed[256];
    Tables()
    {
        std::memset(hex, 0xFF, sizeof hex);
        for (int c = '0'; c <= '9'; ++c) hex[c] = static_cast<std::uint8_t>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) hex[c] = static_cast<std::uint8_t>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c) hex[c] = static_cast<std::uint8_t>(c - 'A' + 10);
        for (unsigned v = 0; v < 256; ++v) {
            unsigned r = 0;
            for (unsigned bit = 0; bit < 8; ++bit)
                if (v & (1u << bit)) r |= 1u << (7 - bit);
            reversed[v] = static_cast<std::uint8_t>(r);
        }
    }
};
const Tables kTables;

// A bit for every "x" among the 64 bytes at p.
inline std::uint64_t marks64(const std::uint8_t* p)
{
#if defined(__SSE2__)
    const __m128i x = _mm_set1_epi8('x');
    std::uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i v;
        std::memcpy(&v, p + 16 * i, sizeof v);
        m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, x))))
             << (16 * i);
    }
    return m;
#else
    std::uint64_t m = 0;
    for (int i = 0; i < 64; ++i)
        if (p[i] == 'x') m |= std::uint64_t{1} << i;
    return m;
#endif
}

// The hexadecimal value whose "x" stands at p, with kLookahead bytes
// readable behind it.
inline std::uint32_t valueAt(const std::uint8_t* p, bool shortValues)
{
    const std::uint8_t* hex = kTables.hex;
    const std::uint32_t h1 = hex[p[1]], h2 = hex[p[2]], h3 = hex[p[3]];
    if (!shortValues) {
        if (((h1 | h2) & 0xF0) == 0 && (h3 & 0xF0) != 0) return h1 << 4 | h2;
    } else {
        const std::uint32_t h4 = hex[p[4]], h5 = hex[p[5]];
        if (((h1 | h2 | h3 | h4) & 0xF0) == 0 && (h5 & 0xF0) != 0) return h1 << 12 | h2 << 8 | h3 << 4 | h4;
    }
    std::uint32_t value = 0;
    std::size_t k = 1;
    for (; k <= 9 && hex[p[k]] < 16; ++k) value = value << 4 | hex[p[k]];
    if (k == 1) fail("an \"x\" without hexadecimal digits");
    if (k > 9) fail("a value of more than 8 digits");
    return value;
}

#if defined(FLOOR_SIMD)
// For every 8-bit mask, the indexes of its set bits in order, and their
// number: the shuffle that packs the marked bytes of 8 to the front.
struct Packs {
    alignas(16) std::uint8_t index[256][8];
    std::uint8_t count[256];
    Packs()
    {
        for (unsigned m = 0; m < 256; ++m) {
            std::uint8_t n = 0;
            std::memset(index[m], 0x80, 8);
            for (std::uint8_t bit = 0; bit < 8; ++bit)
                if (m & (1u << bit)) index[m][n++] = bit;
            count[m] = n;
        }
    }
};
const Packs kPacks;

// The same for pairs of bytes: the shuffle that packs the marked 16-bit
// lanes of 8 to the front.
struct PairPacks {
    alignas(16) std::uint8_t index[256][16];
    PairPacks()
    {
        for (unsigned m = 0; m < 256; ++m) {
            std::uint8_t n = 0;
            std::memset(index[m], 0x80, 16);
            for (std::uint8_t bit = 0; bit < 8; ++bit)
                if (m & (1u << bit)) {
                    index[m][n++] = static_cast<std::uint8_t>(2 * bit);
                    index[m][n++] = static_cast<std::uint8_t>(2 * bit + 1);
                }
        }
    }
};
const PairPacks kPairPacks;

bool simdAvailable() { return __builtin_cpu_supports("ssse3"); }
bool wideSimdAvailable() { return __builtin_cpu_supports("avx2"); }

__attribute__((target("ssse3"))) inline __m128i hexDigits(__m128i c)
{
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
    const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    return _mm_or_si128(digit, letter);
}

// The value of each hexadecimal digit (other bytes give no useful value).
__attribute__((target("ssse3"))) inline __m128i digitValues(__m128i c)
{
    const __m128i low = _mm_and_si128(c, _mm_set1_epi8(15));
    const __m128i letter = _mm_cmpgt_epi8(c, _mm_set1_epi8('9'));
    return _mm_add_epi8(low, _mm_and_si128(letter, _mm_set1_epi8(9)));
}

// The 16 bytes at p (those of `valid`): stores the bit-reversed value of
// every "x" among them at out and returns their number, or sets `slow` and
// stores nothing when one of those values is not exactly two digits long.
__attribute__((target("ssse3"))) std::size_t packWindow(const std::uint8_t* p, std::uint32_t valid, std::uint8_t* out,
                                                        bool& slow)
{
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const std::uint32_t marks =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c0, _mm_set1_epi8('x')))) & valid;
    if (marks == 0) return 0;
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const __m128i c3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
    const std::uint32_t h1 = static_cast<std::uint32_t>(_mm_movemask_epi8(hexDigits(c1)));
    const std::uint32_t h2 = static_cast<std::uint32_t>(_mm_movemask_epi8(hexDigits(c2)));
    const std::uint32_t h3 = static_cast<std::uint32_t>(_mm_movemask_epi8(hexDigits(c3)));
    if ((marks & ~(h1 & h2 & ~h3)) != 0) {
        slow = true;
        return 0;
    }
    // The value's high digit is at +1 and its low digit at +2; reversed, the
    // low digit's reverse is the high half.
    const __m128i reverse = _mm_setr_epi8(0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15);
    const __m128i reverseHigh = _mm_slli_epi16(reverse, 4);
    const __m128i bytes = _mm_or_si128(_mm_shuffle_epi8(reverseHigh, digitValues(c2)),
                                       _mm_shuffle_epi8(reverse, digitValues(c1)));
    const std::uint32_t low = marks & 0xFF, high = marks >> 8;
    __m128i pick;
    std::memcpy(&pick, kPacks.index[low], 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, pick));
    std::memcpy(&pick, kPacks.index[high], 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kPacks.count[low]),
                     _mm_shuffle_epi8(_mm_srli_si128(bytes, 8), pick));
    return static_cast<std::size_t>(kPacks.count[low]) + kPacks.count[high];
}

// packWindow for 16-bit values: the two bytes of every value whose "x"
// is among the 16 bytes at p, its low byte first, each bit-reversed; sets
// `slow` when one of those values is not exactly four digits long.
__attribute__((target("ssse3"))) inline std::size_t packWindow16(const std::uint8_t* p, std::uint32_t valid, std::uint8_t* out,
                                                          bool& slow)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const std::uint32_t marks =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_set1_epi8('x')))) & valid;
    if (marks == 0) return 0;
    // The digits of the window and of the 16 bytes behind it, classified
    // once: each mark needs digits at +1 to +4 and none at +5.
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const std::uint32_t hex = static_cast<std::uint32_t>(_mm_movemask_epi8(hexDigits(a))) |
                              static_cast<std::uint32_t>(_mm_movemask_epi8(hexDigits(b))) << 16;
    if ((marks & ~(hex >> 1 & hex >> 2 & hex >> 3 & hex >> 4 & ~(hex >> 5))) != 0) {
        slow = true;
        return 0;
    }
    const __m128i va = digitValues(a), vb = digitValues(b);
    const __m128i d1 = _mm_alignr_epi8(vb, va, 1), d2 = _mm_alignr_epi8(vb, va, 2);
    const __m128i d3 = _mm_alignr_epi8(vb, va, 3), d4 = _mm_alignr_epi8(vb, va, 4);
    const __m128i reverse = _mm_setr_epi8(0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15);
    const __m128i reverseHigh = _mm_slli_epi16(reverse, 4);
    // The high byte's digits at +1 and +2, the low byte's at +3 and +4.
    const __m128i high = _mm_or_si128(_mm_shuffle_epi8(reverseHigh, d2), _mm_shuffle_epi8(reverse, d1));
    const __m128i low = _mm_or_si128(_mm_shuffle_epi8(reverseHigh, d4), _mm_shuffle_epi8(reverse, d3));
    const __m128i first = _mm_unpacklo_epi8(low, high), second = _mm_unpackhi_epi8(low, high);
    __m128i pick;
    std::memcpy(&pick, kPairPacks.index[marks & 0xFF], 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(first, pick));
    const std::size_t n = 2 * static_cast<std::size_t>(kPacks.count[marks & 0xFF]);
    std::memcpy(&pick, kPairPacks.index[marks >> 8], 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_shuffle_epi8(second, pick));
    return n + 2 * static_cast<std::size_t>(kPacks.count[marks >> 8]);
}

__attribute__((target("avx2"))) inline __m256i hexDigits32(__m256i c)
{
    const __m256i digit =
        _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8('0' - 1)), _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), c));
    const __m256i lower = _mm256_or_si256(c, _mm256_set1_epi8(0x20));
    const __m256i letter = _mm256_and_si256(_mm256_cmpgt_epi8(lower, _mm256_set1_epi8('a' - 1)),
                                            _mm256_cmpgt_epi8(_mm256_set1_epi8('f' + 1), lower));
    return _mm256_or_si256(digit, letter);
}

__attribute__((target("avx2"))) inline __m256i digitValues32(__m256i c)
{
    const __m256i low = _mm256_and_si256(c, _mm256_set1_epi8(15));
    const __m256i letter = _mm256_cmpgt_epi8(c, _mm256_set1_epi8('9'));
    return _mm256_add_epi8(low, _mm256_and_si256(letter, _mm256_set1_epi8(9)));
}

__attribute__((target("avx2"))) inline std::size_t pack8(__m128i bytes, std::uint32_t marks, std::uint8_t* out)
{
    __m128i pick;
    std::memcpy(&pick, kPacks.index[marks], 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, pick));
    return kPacks.count[marks];
}

// packWindow for 32 bytes at once, on a CPU with AVX2.
__attribute__((target("avx2"))) std::size_t packWindow32(const std::uint8_t* p, std::uint32_t valid, std::uint8_t* out,
                                                         bool& slow)
{
    const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const std::uint32_t marks =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c0, _mm256_set1_epi8('x')))) & valid;
    if (marks == 0) return 0;
    const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i c2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    const __m256i c3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3));
    const std::uint32_t h1 = static_cast<std::uint32_t>(_mm256_movemask_epi8(hexDigits32(c1)));
    const std::uint32_t h2 = static_cast<std::uint32_t>(_mm256_movemask_epi8(hexDigits32(c2)));
    const std::uint32_t h3 = static_cast<std::uint32_t>(_mm256_movemask_epi8(hexDigits32(c3)));
    if ((marks & ~(h1 & h2 & ~h3)) != 0) {
        slow = true;
        return 0;
    }
    const __m256i reverse = _mm256_setr_epi8(0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15,
                                             0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15);
    const __m256i reverseHigh = _mm256_slli_epi16(reverse, 4);
    const __m256i bytes = _mm256_or_si256(_mm256_shuffle_epi8(reverseHigh, digitValues32(c2)),
                                          _mm256_shuffle_epi8(reverse, digitValues32(c1)));
    const __m128i low = _mm256_castsi256_si128(bytes);
    const __m128i high = _mm256_extracti128_si256(bytes, 1);
    std::size_t n = pack8(low, marks & 0xFF, out);
    n += pack8(_mm_srli_si128(low, 8), (marks >> 8) & 0xFF, out + n);
    n += pack8(high, (marks >> 16) & 0xFF, out + n);
    n += pack8(_mm_srli_si128(high, 8), marks >> 24, out + n);
    return n;
}

__attribute__((target("avx2"))) inline std::size_t packPairs8(__m128i pairs, std::uint32_t marks, std::uint8_t* out)
{
    __m128i pick;
    std::memcpy(&pick, kPairPacks.index[marks], 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pairs, pick));
    return 2 * static_cast<std::size_t>(kPacks.count[marks]);
}

// packWindow16 for 32 bytes at once, on a CPU with AVX2.
__attribute__((target("avx2"))) inline std::size_t packWindow16x32(const std::uint8_t* p, std::uint32_t valid,
                                                            std::uint8_t* out, bool& slow)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const std::uint32_t marks =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('x')))) & valid;
    if (marks == 0) return 0;
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const std::uint64_t hex = static_cast<std::uint32_t>(_mm256_movemask_epi8(hexDigits32(a))) |
                              std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hexDigits32(b)))} << 32;
    const std::uint64_t fourDigits = hex >> 1 & hex >> 2 & hex >> 3 & hex >> 4 & ~(hex >> 5);
    if ((marks & ~static_cast<std::uint32_t>(fourDigits)) != 0) {
        slow = true;
        return 0;
    }
    const __m256i va = digitValues32(a);
    // The values of the bytes p[16..47]: with them, alignr within each
    // 128-bit lane gives the bytes k places on.
    const __m256i vm = _mm256_permute2x128_si256(va, digitValues32(b), 0x21);
    const __m256i d1 = _mm256_alignr_epi8(vm, va, 1), d2 = _mm256_alignr_epi8(vm, va, 2);
    const __m256i d3 = _mm256_alignr_epi8(vm, va, 3), d4 = _mm256_alignr_epi8(vm, va, 4);
    const __m256i reverse = _mm256_setr_epi8(0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15,
                                             0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15);
    const __m256i reverseHigh = _mm256_slli_epi16(reverse, 4);
    const __m256i high = _mm256_or_si256(_mm256_shuffle_epi8(reverseHigh, d2), _mm256_shuffle_epi8(reverse, d1));
    const __m256i low = _mm256_or_si256(_mm256_shuffle_epi8(reverseHigh, d4), _mm256_shuffle_epi8(reverse, d3));
    // Per lane: the pairs of its first eight places, then of its last eight.
    const __m256i first = _mm256_unpacklo_epi8(low, high), second = _mm256_unpackhi_epi8(low, high);
    std::size_t n = packPairs8(_mm256_castsi256_si128(first), marks & 0xFF, out);
    n += packPairs8(_mm256_castsi256_si128(second), (marks >> 8) & 0xFF, out + n);
    n += packPairs8(_mm256_extracti128_si256(first, 1), (marks >> 16) & 0xFF, out + n);
    n += packPairs8(_mm256_extracti128_si256(second, 1), marks >> 24, out + n);
    return n;
}
#endif

long numberAfter(const std::string& text, const char* suffix)
{
    const std::size_t at = text.find(suffix);
    if (at == std::string::npos) fail("no width or height");
    return std::strtol(text.c_str() + at + std::strlen(suffix), nullptr, 10);
}

void writeAll(int fd, const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n <= 0) fail("cannot write the output");
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

std::size_t readSome(int fd, std::uint8_t* into, std::size_t room)
{
    const ssize_t n = ::read(fd, into, room);
    if (n < 0) fail("cannot read the input");
    return static_cast<std::size_t>(n);
}

// Collects the raster's bytes and writes whole rows, their padding cleared.
// Each write starts at its file offset's place in a page of a page-aligned
// buffer, so that the OS copies between equally aligned pages.
class Raster {
public:
    Raster(int fd, std::size_t headerBytes, std::size_t rowLength, std::size_t rows, long width)
        : fd_(fd), rowLength_(rowLength), left_(rowLength * rows), written_(headerBytes),
          tailMask_(static_cast<std::uint8_t>(0xFF00u >> (width % 8 == 0 ? 8 : width % 8)))
    {
        const std::size_t rowsPerChunk = rowLength >= kWriteChunk ? 1 : kWriteChunk / rowLength;
        capacity_ = rowsPerChunk * rowLength;
        if (::posix_memalign(&memory_, kPage, kPage + capacity_ + kSlack) != 0) fail("out of memory");
        base_ = static_cast<std::uint8_t*>(memory_) + written_ % kPage;
        room_ = roomFor(capacity_, left_);
    }
    ~Raster() { std::free(memory_); }
    Raster(const Raster&) = delete;
    Raster& operator=(const Raster&) = delete;
    bool done() const { return left_ == 0; }
    // One byte.
    void put(std::uint8_t byte)
    {
        base_[fill_++] = byte;
        if (fill_ == room_) flush();
    }
    // The two bytes of a 16-bit value; the second is dropped at the end of
    // a row of an odd length.
    void putPair(std::uint8_t first, std::uint8_t second)
    {
        base_[fill_++] = first;
        if (fill_ == room_) {
            flush();
            if (rowLength_ % 2 != 0) return;
        } else if (rowLength_ % 2 != 0 && fill_ % rowLength_ == 0) {
            return;
        }
        if (left_ == 0) return;
        base_[fill_++] = second;
        if (fill_ == room_) flush();
    }

    // Room for the stores of a window (up to 64 bytes); commit tells how many were stored.
    std::uint8_t* reserve() { return base_ + fill_; }
    void commit(std::size_t count)
    {
        fill_ += count;
        while (left_ > 0 && fill_ >= room_) {
            const std::size_t over = fill_ - room_;
            const std::size_t rows = room_;
            std::uint8_t* const before = base_;
            fill_ = room_;
            flush();
            std::memmove(base_, before + rows, over);
            fill_ = over;
        }
        if (left_ == 0) fill_ = 0;
    }

private:
    void flush()
    {
        if (tailMask_ != 0xFF)
            for (std::size_t end = rowLength_; end <= fill_; end += rowLength_) base_[end - 1] &= tailMask_;
        writeAll(fd_, base_, fill_);
        left_ -= fill_;
        written_ += fill_;
        fill_ = 0;
        base_ = static_cast<std::uint8_t*>(memory_) + written_ % kPage;
        room_ = roomFor(capacity_, left_);
    }
    static std::size_t roomFor(std::size_t capacity, std::size_t left) { return capacity < left ? capacity : left; }
    static constexpr std::size_t kSlack = 64;
    static constexpr std::size_t kPage = 4096;

    int fd_;
    std::size_t rowLength_;
    std::size_t left_;
    std::size_t written_;  // bytes of the file written so far
    std::uint8_t tailMask_;
    void* memory_ = nullptr;
    std::uint8_t* base_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t fill_ = 0;
    std::size_t room_ = 0;
};

#if defined(FLOOR_SIMD)
// The 16-bit values whose "x" stands in text[at, limit), into rows of an
// even length, with 16 (SSSE3) or 32 (AVX2) bytes a window. Each width is a
// loop of its own, so that the window's code is inlined into it.
template <typename Pack>
inline void pairsOf(const std::uint8_t* text, std::size_t at, std::size_t limit, Raster& raster, std::size_t step,
                    Pack pack)
{
    for (std::size_t block = at; block < limit && !raster.done(); block += step) {
        const std::size_t span = limit - block < step ? limit - block : step;
        const std::uint32_t valid = span == 32 ? 0xFFFFFFFFu : (1u << span) - 1;
        bool slow = false;
        const std::size_t n = pack(text + block, valid, raster.reserve(), slow);
        if (!slow) {
            raster.commit(n);
            continue;
        }
        for (std::size_t i = 0; i < span && !raster.done(); ++i)
            if (text[block + i] == 'x') {
                const std::uint32_t v = valueAt(text + block + i, true);
                raster.putPair(kTables.reversed[v & 0xFF], kTables.reversed[(v >> 8) & 0xFF]);
            }
    }
}

__attribute__((target("avx2"))) void pairsWide(const std::uint8_t* text, std::size_t at, std::size_t limit,
                                               Raster& raster)
{
    pairsOf(text, at, limit, raster, 32,
            [](const std::uint8_t* p, std::uint32_t valid, std::uint8_t* out, bool& slow)
                __attribute__((target("avx2"))) { return packWindow16x32(p, valid, out, slow); });
}

__attribute__((target("ssse3"))) void pairsNarrow(const std::uint8_t* text, std::size_t at, std::size_t limit,
                                                  Raster& raster)
{
    pairsOf(text, at, limit, raster, 16,
            [](const std::uint8_t* p, std::uint32_t valid, std::uint8_t* out, bool& slow)
                __attribute__((target("ssse3"))) { return packWindow16(p, valid, out, slow); });
}
#endif

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: xbm_decode_floor IN.xbm OUT.pbm\n");
        return 2;
    }
    const int in = ::open(argv[1], O_RDONLY);
    if (in < 0) fail("cannot open the input");

    // Every piece is read at a file offset that is a multiple of its size,
    // into a page-aligned place of the buffer, so that the OS copies between
    // equally aligned pages (some processors copy many times slower
    // otherwise). The bytes carried over from the piece before go in front
    // of that place (a page of room), the 64-byte blocks' overrun behind it.
    constexpr std::size_t kCarryRoom = 4096;
    constexpr std::size_t kBufferSize = kCarryRoom + kReadChunk + kLookahead + 64;
    void* memory = nullptr;
    if (::posix_memalign(&memory, 4096, kBufferSize) != 0) fail("out of memory");
    std::uint8_t* const buffer = static_cast<std::uint8_t*>(memory);
    std::uint8_t* const target = buffer + kCarryRoom;
    std::uint8_t* text = target;
    std::size_t length = readSome(in, text, kReadChunk);
    std::string head;
    std::size_t at = 0;
    for (;;) {  // the header, up to the "{"
        const void* brace = std::memchr(text, '{', length);
        if (brace != nullptr) {
            at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(brace) - text) + 1;
            head.append(reinterpret_cast<const char*>(text), at);
            break;
        }
        if (length == 0) fail("no array");
        head.append(reinterpret_cast<const char*>(text), length);
        length = readSome(in, text, kReadChunk);
    }
    const long width = numberAfter(head, "_width");
    const long height = numberAfter(head, "_height");
    const bool shortValues = head.find("short") != std::string::npos;
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) fail("bad width or height");

    // A new file, as xbmtool's is: cutting an old one first would add the
    // file system's work of freeing its blocks.
    ::unlink(argv[2]);
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) fail("cannot create the output");
    const std::string pbmHeader = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    writeAll(out, reinterpret_cast<const std::uint8_t*>(pbmHeader.data()), pbmHeader.size());
    Raster raster(out, pbmHeader.size(), static_cast<std::size_t>(width + 7) / 8, static_cast<std::size_t>(height),
                  width);
    const std::uint8_t* reversed = kTables.reversed;
#if defined(FLOOR_SIMD)
    const char* path = std::getenv("XBM_FLOOR_PATH");  // "scalar" or "sse": a narrower path, for tests
    const std::string chosen = path == nullptr ? "" : path;
    const bool simd = simdAvailable() && chosen != "scalar";
    const bool wide = simd && wideSimdAvailable() && chosen != "sse";
#endif

    bool end = false;
    while (!raster.done()) {
        // Top the buffer up once what is left is only the look-ahead, so
        // that every "x" before `limit` has its digits.
        while (!end && length - at <= kLookahead) {
            const std::size_t left = length - at;
            if (left > kCarryRoom) fail("a value too long");  // the bench's files have none
            std::memmove(target - left, text + at, left);
            text = target - left;
            at = 0;
            const std::size_t n = readSome(in, target, kReadChunk);
            end = n == 0;
            length = left + n;
        }
        std::memset(text + length, 0, static_cast<std::size_t>(buffer + kBufferSize - (text + length)));
        const std::size_t limit = end ? length : length - kLookahead;
        if (at >= limit) fail("too few values");
#if defined(FLOOR_SIMD)
        // 16-bit values in rows of an even length: no value's pair is cut
        // by a row's end.
        if (shortValues && simd && (width + 7) / 8 % 2 == 0) {
            if (wide) pairsWide(text, at, limit, raster);
            else pairsNarrow(text, at, limit, raster);
            at = limit;
            continue;
        }
        if (!shortValues && simd) {
            const std::size_t step = wide ? 32 : 16;
            for (std::size_t block = at; block < limit && !raster.done(); block += step) {
                const std::size_t span = limit - block < step ? limit - block : step;
                const std::uint32_t valid = span == 32 ? 0xFFFFFFFFu : (1u << span) - 1;
                bool slow = false;
                const std::size_t n = wide ? packWindow32(text + block, valid, raster.reserve(), slow)
                                           : packWindow(text + block, valid, raster.reserve(), slow);
                if (!slow) {
                    raster.commit(n);
                    continue;
                }
                for (std::size_t i = 0; i < span && !raster.done(); ++i)
                    if (text[block + i] == 'x') raster.put(reversed[valueAt(text + block + i, false) & 0xFF]);
            }
            at = limit;
            continue;
        }
#endif
        for (std::size_t block = at; block < limit && !raster.done(); block += 64) {
            std::uint64_t bits = marks64(text + block);
            if (limit - block < 64) bits &= (std::uint64_t{1} << (limit - block)) - 1;
            while (bits != 0 && !raster.done()) {
                const std::uint8_t* p = text + block + static_cast<std::size_t>(__builtin_ctzll(bits));
                bits &= bits - 1;
                const std::uint32_t v = valueAt(p, shortValues);
                if (!shortValues) raster.put(reversed[v & 0xFF]);
                else raster.putPair(reversed[v & 0xFF], reversed[(v >> 8) & 0xFF]);
            }
        }
        at = limit;
    }
    if (::close(out) != 0) fail("cannot write the output");
    ::close(in);
    std::free(memory);
    return 0;
}
