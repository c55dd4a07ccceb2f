// SPDX-License-Identifier: MIT
// Reading as many bytes as a header claims, with the buffer grown as the
// bytes arrive: a claim costs memory only once its data is there, so a short
// input from a pipe (whose size is not known beforehand) cannot make a reader
// allocate what its header asks for.
#ifndef XBMTOOL_READAHEAD_H
#define XBMTOOL_READAHEAD_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tool {

// The first step of the growth; each step after it doubles.
constexpr std::size_t kReadAheadStep = 64 * 1024;

// Appends `bytes` bytes of `stream` to `buffer`. False when the stream ends
// (or fails) first; `buffer` then holds what did arrive.
inline bool readGrowing(std::FILE* stream, std::vector<std::uint8_t>& buffer, std::size_t bytes)
{
    std::size_t step = kReadAheadStep;
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t want = std::min(step, left);
        const std::size_t at = buffer.size();
        buffer.resize(at + want);
        const std::size_t got = std::fread(buffer.data() + at, 1, want, stream);
        buffer.resize(at + got);
        if (got < want) return false;
        left -= got;
        step = std::min(step * 2, std::size_t{64} << 20);
    }
    return true;
}

} // namespace tool

#endif
