// SPDX-License-Identifier: MIT
// The floor of XBM encoding, for the benchmarks: the least work that turns
// a binary PBM into the same XBM bytes as `xbmtool encode`.
//
//   xbm_encode_floor IN.pbm OUT.xbm
//
// The PBM is mapped at once. The identifier is OUT's file name without its
// extension, every character but letters, digits and '_' made '_' and a
// leading digit given a '_', as xbmtool names the plain ASCII names the bench
// uses. Every row is
// a line feed and one 7-byte piece " 0x%02x ," per byte, the byte
// bit-reversed (the bits behind the last pixel cleared first, as xbmtool
// clears them); the last row's final comma becomes "}; " and a line feed.
// The pieces come from a table of 256, stored 8 bytes at a time with a
// stride of 7, into a page-aligned buffer written out about every 256 KiB,
// each piece from its file offset's place in a page. No kernel, no
// temporary file, no read-back; like xbmtool, it writes a new file in place
// of an old one.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kWriteChunk = std::size_t{256} << 10;
constexpr std::size_t kPiece = 7;
constexpr std::size_t kPage = 4096;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "xbm_encode_floor: %s\n", what);
    std::exit(1);
}

// " 0x%02x ," for the bit-reversed byte, padded to 8 bytes.
struct Pieces {
    std::uint64_t of[256];
    Pieces()
    {
        const char* digits = "0123456789abcdef";
        for (unsigned b = 0; b < 256; ++b) {
            unsigned r = 0;
            for (unsigned bit = 0; bit < 8; ++bit)
                if (b & (1u << bit)) r |= 1u << (7 - bit);
            const char text[8] = {' ', '0', 'x', digits[r >> 4], digits[r & 15], ' ', ',', 0};
            std::memcpy(&of[b], text, sizeof text);
        }
    }
};
const Pieces kPieces;

void writeAll(int fd, const char* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n <= 0) fail("cannot write the output");
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

// The next header field of a PBM (blanks and comments skipped).
long pbmField(const std::uint8_t* data, std::size_t size, std::size_t& at)
{
    for (;;) {
        while (at < size && (data[at] == ' ' || data[at] == '\t' || data[at] == '\n' || data[at] == '\r'))
            ++at;
        if (at < size && data[at] == '#') {
            while (at < size && data[at] != '\n') ++at;
            continue;
        }
        break;
    }
    long value = 0;
    const std::size_t start = at;
    while (at < size && data[at] >= '0' && data[at] <= '9' && value < 0x7FFFFFFF) value = value * 10 + (data[at++] - '0');
    if (at == start) fail("not a binary PBM");
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: xbm_encode_floor IN.pbm OUT.xbm\n");
        return 2;
    }
    const int in = ::open(argv[1], O_RDONLY);
    if (in < 0) fail("cannot open the input");
    struct stat st;
    if (::fstat(in, &st) != 0 || st.st_size < 2) fail("cannot read the input");
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
    if (map == MAP_FAILED) fail("cannot map the input");
    const auto* data = static_cast<const std::uint8_t*>(map);
    if (data[0] != 'P' || data[1] != '4') fail("not a binary PBM");
    std::size_t at = 2;
    const long width = pbmField(data, size, at);
    const long height = pbmField(data, size, at);
    ++at;  // the one white-space byte in front of the raster
    if (width <= 0 || height <= 0) fail("bad width or height");
    const std::size_t rowLength = static_cast<std::size_t>(width + 7) / 8;
    const std::size_t rows = static_cast<std::size_t>(height);
    if (at > size || (size - at) / rowLength < rows) fail("the raster is cut short");
    const std::uint8_t tailMask = static_cast<std::uint8_t>(0xFF00u >> (width % 8 == 0 ? 8 : width % 8));

    std::string id = argv[2];
    const std::size_t slash = id.find_last_of('/');
    if (slash != std::string::npos) id.erase(0, slash + 1);
    const std::size_t dot = id.find_last_of('.');
    if (dot != std::string::npos && dot > 0) id.erase(dot);
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    if (id.empty() || std::isdigit(static_cast<unsigned char>(id[0]))) id.insert(0, "_");

    // A new file, as xbmtool's is: cutting an old one first would add the
    // file system's work of freeing its blocks (and, on ext4, flushing the
    // new ones at close).
    ::unlink(argv[2]);
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) fail("cannot create the output");
    const std::string header = "#define " + id + "_width " + std::to_string(width) + " \n#define " + id +
                               "_height " + std::to_string(height) + " \nstatic unsigned char " + id +
                               "_bits[] = { ";
    writeAll(out, header.data(), header.size());

    const std::size_t rowText = 1 + kPiece * rowLength;
    const std::size_t rowsPerChunk = rowText >= kWriteChunk ? 1 : kWriteChunk / rowText;
    // Each piece is written from the place in a page that its file offset
    // has, so that the OS copies between equally aligned pages (some
    // processors copy many times slower otherwise); room behind it for the
    // 8-byte store of the last piece and for the closing.
    void* memory = nullptr;
    if (::posix_memalign(&memory, kPage, kPage + rowsPerChunk * rowText + 8) != 0) fail("out of memory");
    char* const buffer = static_cast<char*>(memory);
    std::size_t written = header.size();
    // The file's blocks are reserved at once (the OS otherwise finds them
    // page by page as the writes come), where the file system can.
    ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(written + rows * rowText + 3));
    const std::uint8_t* raster = data + at;
    for (std::size_t row = 0; row < rows;) {
        char* const start = buffer + written % kPage;
        char* o = start;
        const std::size_t end = rows - row < rowsPerChunk ? rows : row + rowsPerChunk;
        for (; row < end; ++row) {
            const std::uint8_t* bytes = raster + row * rowLength;
            *o++ = '\n';
            const std::size_t last = rowLength - 1;
            for (std::size_t i = 0; i < last; ++i, o += kPiece) std::memcpy(o, &kPieces.of[bytes[i]], 8);
            std::memcpy(o, &kPieces.of[bytes[last] & tailMask], 8);
            o += kPiece;
        }
        if (row == rows) {  // "}; " and a line feed in place of the final comma
            std::memcpy(o - 1, "}; \n", 4);
            o += 3;
        }
        writeAll(out, start, static_cast<std::size_t>(o - start));
        written += static_cast<std::size_t>(o - start);
    }
    std::free(memory);
    if (::close(out) != 0) fail("cannot write the output");
    ::munmap(map, size);
    ::close(in);
    return 0;
}
