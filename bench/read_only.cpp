// SPDX-License-Identifier: MIT
// What reading a file costs, for the benchmarks: the pieces the decode
// floor reads, and nothing done with them but an XOR of their 8-byte words
// (so that no read can be skipped).
//
//   xbm_read_only IN
//
// Printed: the file's size and the XOR. Set beside the decode floor, it
// shows how much of the floor is the reading itself.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: xbm_read_only IN\n");
        return 2;
    }
    const int in = ::open(argv[1], O_RDONLY);
    if (in < 0) {
        std::fprintf(stderr, "xbm_read_only: cannot open the input\n");
        return 1;
    }
    // Page-aligned, as the decode floor's pieces are.
    constexpr std::size_t kPiece = (std::size_t{256} << 10) + 8;
    void* memory = nullptr;
    if (::posix_memalign(&memory, 4096, kPiece) != 0) {
        std::fprintf(stderr, "xbm_read_only: out of memory\n");
        return 1;
    }
    auto* const piece = static_cast<std::uint8_t*>(memory);
    std::uint64_t size = 0, fold = 0;
    for (;;) {
        const ssize_t n = ::read(in, piece, kPiece - 8);
        if (n < 0) {
            std::fprintf(stderr, "xbm_read_only: cannot read the input\n");
            return 1;
        }
        if (n == 0) break;
        const std::size_t count = static_cast<std::size_t>(n);
        std::memset(piece + count, 0, kPiece - count);
        for (std::size_t i = 0; i < count; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, piece + i, sizeof word);
            fold ^= word;
        }
        size += static_cast<std::uint64_t>(n);
    }
    ::close(in);
    std::free(memory);
    std::printf("%llu bytes, XOR %016llx\n", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(fold));
    return 0;
}
