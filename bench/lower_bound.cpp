// The practical limit of a streaming XBM-to-PBM decoder, for the benchmarks:
//
//   xbm_lower_bound IN.xbm OUT.pbm
//
// It reads the file with 256 KiB reads, takes the width, the height and the
// value width from the header, and then runs one pass over the bytes: "x"
// starts a hexadecimal value, the first byte that is not a hex digit ends it,
// and "}" ends the array. Each value is bit-reversed into the row, and the
// rows go out as binary PBM with 256 KiB writes. No line handling, no
// positions, no checks beyond what a well-formed file needs: it only
// reads the hexadecimal arrays that libX11 and netpbm write.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kChunk = 256 * 1024;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "xbm_lower_bound: %s\n", what);
    std::exit(1);
}

class Writer {
public:
    explicit Writer(int fd) : fd_(fd) { buffer_.reserve(kChunk); }
    void put(const std::uint8_t* bytes, std::size_t count)
    {
        if (buffer_.size() + count > kChunk) flush();
        buffer_.insert(buffer_.end(), bytes, bytes + count);
    }
    void flush()
    {
        std::size_t done = 0;
        while (done < buffer_.size()) {
            ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (n <= 0) fail("cannot write the output");
            done += static_cast<std::size_t>(n);
        }
        buffer_.clear();
    }

private:
    int fd_;
    std::vector<std::uint8_t> buffer_;
};

// The number behind the first occurrence of `suffix` followed by blanks.
long numberAfter(const std::string& text, const char* suffix)
{
    std::size_t at = text.find(suffix);
    if (at == std::string::npos) fail("no width or height");
    return std::strtol(text.c_str() + at + std::strlen(suffix), nullptr, 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: xbm_lower_bound IN.xbm OUT.pbm\n");
        return 2;
    }
    int in = ::open(argv[1], O_RDONLY);
    if (in < 0) fail("cannot open the input");
    int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) fail("cannot create the output");

    std::vector<std::uint8_t> chunk(kChunk);
    std::string head;
    std::size_t length = 0, at = 0;
    for (;;) {  // the header, up to the "{"
        ssize_t n = ::read(in, chunk.data(), kChunk);
        if (n <= 0) fail("no array");
        length = static_cast<std::size_t>(n);
        const void* brace = std::memchr(chunk.data(), '{', length);
        if (brace != nullptr) {
            at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(brace) - chunk.data()) + 1;
            head.append(reinterpret_cast<const char*>(chunk.data()), at);
            break;
        }
        head.append(reinterpret_cast<const char*>(chunk.data()), length);
    }
    const long width = numberAfter(head, "_width");
    const long height = numberAfter(head, "_height");
    const bool shortValues = head.find("short") != std::string::npos;
    if (width <= 0 || height <= 0) fail("bad width or height");

    std::uint8_t hexValue[256];
    std::memset(hexValue, 0xFF, sizeof hexValue);
    for (int c = '0'; c <= '9'; ++c) hexValue[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) hexValue[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) hexValue[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    std::uint8_t reversed[256];
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if (v & (1u << bit)) r |= 1u << (7 - bit);
        reversed[v] = static_cast<std::uint8_t>(r);
    }

    Writer writer(out);
    std::string pbmHeader = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    writer.put(reinterpret_cast<const std::uint8_t*>(pbmHeader.data()), pbmHeader.size());

    const std::size_t rowLength = static_cast<std::size_t>((width + 7) / 8);
    std::vector<std::uint8_t> row(rowLength);
    std::size_t fill = 0;
    long rows = 0;
    bool inNumber = false;
    std::uint32_t value = 0;
    auto emit = [&]() {
        if (shortValues) {
            row[fill++] = reversed[value & 0xFF];
            if (fill < rowLength) row[fill++] = reversed[(value >> 8) & 0xFF];
        } else {
            row[fill++] = reversed[value & 0xFF];
        }
        if (fill == rowLength) {
            writer.put(row.data(), rowLength);
            fill = 0;
            ++rows;
        }
    };

    for (bool done = false; !done;) {
        for (; at < length; ++at) {
            const std::uint8_t c = chunk[at];
            if (inNumber) {
                const std::uint8_t digit = hexValue[c];
                if (digit < 16) {
                    value = value << 4 | digit;
                    continue;
                }
                inNumber = false;
                emit();
                if (rows == height) break;
            }
            if (c == 'x') {
                inNumber = true;
                value = 0;
            } else if (c == '}') {
                break;
            }
        }
        if (at < length || rows == height) break;
        ssize_t n = ::read(in, chunk.data(), kChunk);
        if (n < 0) fail("cannot read the input");
        done = n == 0;
        length = static_cast<std::size_t>(n);
        at = 0;
    }
    if (inNumber && rows < height) emit();
    if (rows != height) fail("too few values");
    writer.flush();
    if (::close(out) != 0) fail("cannot write the output");
    ::close(in);
    return 0;
}
