// SPDX-License-Identifier: MIT
// The XBM text writer: the header in one write, then one line per row.
//
// A row is a line feed followed by one 7-byte piece " 0x%02x ," per byte.
// Its text is collected in the write buffer (Limits.h) and written whenever the
// next piece does not fit (a "load"); the closing "}; \n" of the last row
// takes the place of the row's final character.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "imgkernel/kernel.h"
#include "Tools/Bookkeeping.h"
#include "Tools/CharTables.h"
#include "Tools/ScopeExit.h"
#include "Tools/XbmText.h"

namespace xbm {

namespace {

using detail::kToolsSource;
constexpr char kClosing[] = "}; \n";
static_assert(sizeof kClosing - 1 == kClosingSize, "the closing's size");
constexpr std::uint32_t kPieceSize = kValuePieceSize;

// The value piece " 0x%02x ," of every row byte, the byte reversed first
// and, in the second table, complemented too. Each entry has an eighth byte
// so that a piece can be stored with one eight-byte copy; the next piece
// then overwrites it.
using Piece = std::array<char, kPieceSize + 1>;
constexpr std::array<Piece, 256> makePieces(std::uint8_t mask)
{
    constexpr char hex[] = "0123456789abcdef";
    std::array<Piece, 256> table{};
    for (std::size_t b = 0; b < 256; ++b) {
        const unsigned v = detail::kReversed[b] ^ mask;
        table[b] = Piece{' ', '0', 'x', hex[v >> 4], hex[v & 15], ' ', ',', ' '};
    }
    return table;
}
constexpr std::array<Piece, 256> kPieces = makePieces(0x00);
constexpr std::array<Piece, 256> kInvertedPieces = makePieces(0xFF);

// Appends the pieces of `count` row bytes (count >= 1) at `out`; the caller
// has made room for them all.
inline void appendPieces(char* out, const std::uint8_t* bytes, std::uint32_t count,
                         const std::array<Piece, 256>& pieces)
{
    std::uint32_t k = 0;
    for (; k + 4 < count; k += 4, out += 4 * kPieceSize) {  // four at a time, the loop's cost shared
        std::memcpy(out, pieces[bytes[k]].data(), kPieceSize + 1);
        std::memcpy(out + kPieceSize, pieces[bytes[k + 1]].data(), kPieceSize + 1);
        std::memcpy(out + 2 * kPieceSize, pieces[bytes[k + 2]].data(), kPieceSize + 1);
        std::memcpy(out + 3 * kPieceSize, pieces[bytes[k + 3]].data(), kPieceSize + 1);
    }
    for (; k + 1 < count; ++k, out += kPieceSize)
        std::memcpy(out, pieces[bytes[k]].data(), kPieceSize + 1);
    std::memcpy(out, pieces[bytes[count - 1]].data(), kPieceSize);  // the last: exactly its 7 bytes
}

bool writeAll(std::int64_t handle, const void* buffer, std::uint32_t count)
{
    return kernelWrite(handle, buffer, count) == static_cast<std::int32_t>(count);
}

// Appends one formatted line to the header text; false if it did not fit.
template <typename... Args>
bool appendLine(char* buffer, std::uint32_t& fill, const char* format, Args... args)
{
    char area[kFormatAreaSize];
    int length = std::snprintf(area, sizeof area, format, args...);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof area ||
        fill + static_cast<std::uint32_t>(length) > kWriteBufferSize)
        return false;
    kernelMemCopy(buffer + fill, area, static_cast<std::uint64_t>(length));
    fill += static_cast<std::uint32_t>(length);
    return true;
}

} // namespace

FilterStatus writeXbmHeader(std::int64_t handle, const XbmHeader* header)
{
    auto* buffer = static_cast<char*>(kernelAlloc(1, kWriteBufferSize, __LINE__, kToolsSource));
    if (buffer == nullptr) return NoWriteBuffer;
    const detail::ScopeExit freeBuffer([buffer] { kernelFree(buffer, __LINE__, kToolsSource); });
    kernelMemSet(buffer, 0, kWriteBufferSize);
    if (kernelSeek(handle, 0, KernelSeekSet) < 0) return SeekFailed;

    const char* name = header->identifier != nullptr ? header->identifier : "";
    std::uint32_t fill = 0;
    bool fits = appendLine(buffer, fill, "#define %s_width %d ", name, header->width) && fill < kWriteBufferSize;
    if (fits) buffer[fill++] = '\n';
    fits = fits && appendLine(buffer, fill, "#define %s_height %d ", name, header->height) &&
           fill < kWriteBufferSize;
    if (fits) buffer[fill++] = '\n';
    fits = fits && appendLine(buffer, fill, "static unsigned char %s_bits[] = { ", name);

    // A header that does not fit is refused whole rather than cut; identifiers
    // of up to kLongestIdentifier bytes always fit.
    return fits && writeAll(handle, buffer, fill) ? Success : WriteFailed;
}

FilterStatus writeXbmRow(std::int64_t handle, const XbmHeader* header, const std::uint8_t* data,
                         std::int32_t last)
{
    const auto& pieces = header->invert != 0 ? kInvertedPieces : kPieces;
    auto* buffer = static_cast<char*>(kernelAlloc(kWriteBufferSize, 1, __LINE__, kToolsSource));
    if (buffer == nullptr) return NoWriteBuffer;
    const detail::ScopeExit freeBuffer([buffer] { kernelFree(buffer, __LINE__, kToolsSource); });
    kernelMemSet(buffer, 0, kWriteBufferSize);

    FilterStatus status = Success;
    buffer[0] = '\n';
    std::uint32_t fill = 1;
    const std::int64_t length = xbmfilterRowLength(header->width);
    // Load by load: as many pieces as the buffer has room for, then a write
    // when another piece follows. The loads and writes are those of a piece
    // at a time: a write comes only in front of a piece that does not fit.
    for (std::int64_t i = 0; i < length;) {
        if (kWriteBufferSize - fill < kPieceSize) {
            if (!writeAll(handle, buffer, fill)) {
                status = WriteFailed;
                break;
            }
            fill = 0;
        }
        const std::uint32_t room = (kWriteBufferSize - fill) / kPieceSize;
        const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(room, length - i));
        appendPieces(buffer + fill, data + i, count, pieces);
        fill += count * kPieceSize;
        i += count;
    }

    if (status == Success && last != 0) {
        if (kWriteBufferSize - fill >= kClosingSize) {
            std::memcpy(buffer + fill - 1, kClosing, kClosingSize);
            fill += kClosingSize - 1;
        } else if (writeAll(handle, buffer, fill - 1)) {
            std::memcpy(buffer, kClosing, kClosingSize);
            fill = kClosingSize;
        } else {
            status = WriteFailed;
        }
    }
    if (status == Success && !writeAll(handle, buffer, fill)) status = WriteFailed;
    return status;
}

} // namespace xbm
