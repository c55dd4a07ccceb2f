// SPDX-License-Identifier: MIT
// Writes one seeded random image in up to three forms, for the benchmarks:
//
//   xbm_bench_gen [--seed N] WIDTH HEIGHT [--pbm F] [--xbm F] [--xbm16 F]
//
//   --pbm    binary PBM (P4); the bits behind the last pixel of a row are 0
//   --xbm    8-bit XBM in the layout libX11's writer uses: the three header
//            lines, then lines of twelve values "   0x12, 0x34, ...," and
//            "};" right behind the last value
//   --xbm16  16-bit XBM declared "static short" as X10 bitmaps are (libX11
//            reads them too), eight values "0x1234" per line in the same
//            layout
//
// The pixels depend on the seed, the width and the height only (splitmix64,
// one byte of output per eight pixels), so every run and every machine makes
// the same files, and the three forms hold the same image. The C identifier
// is the file's name without its folder and extension, other characters than
// letters and digits turned into underscores.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

std::uint8_t reverse8(std::uint8_t v)
{
    std::uint32_t r = 0;
    for (std::uint32_t bit = 0; bit < 8; ++bit)
        if (v & (1u << bit)) r |= 1u << (7 - bit);
    return static_cast<std::uint8_t>(r);
}

std::string identifierOf(const std::string& path)
{
    std::string name = path;
    std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    std::size_t dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    for (char& c : name) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) c = '_';
    }
    return name.empty() ? std::string("image") : name;
}

// Buffered output to one file; any failure ends the program.
class Output {
public:
    explicit Output(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb"))
    {
        if (file_ == nullptr) fail("cannot create");
        buffer_.reserve(kFlushAt + 64);
    }
    ~Output()
    {
        flush();
        if (std::fclose(file_) != 0) fail("cannot write");
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void put(const char* text, std::size_t length)
    {
        buffer_.append(text, length);
        if (buffer_.size() >= kFlushAt) flush();
    }
    void put(const std::string& text) { put(text.data(), text.size()); }

private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    void flush()
    {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            fail("cannot write");
        buffer_.clear();
    }
    [[noreturn]] void fail(const char* what)
    {
        std::fprintf(stderr, "xbm_bench_gen: %s %s\n", what, path_.c_str());
        std::exit(1);
    }

    std::string path_;
    std::FILE* file_;
    std::string buffer_;
};

std::string header(const std::string& name, std::uint32_t width, std::uint32_t height, const char* type)
{
    return "#define " + name + "_width " + std::to_string(width) + "\n#define " + name + "_height " +
           std::to_string(height) + "\nstatic " + type + " " + name + "_bits[] = {";
}

constexpr char kHex[] = "0123456789abcdef";

// One XBM value, "0x" and `digits` lower-case hex digits.
void putValue(Output& out, std::uint32_t value, int digits)
{
    char text[8] = {'0', 'x'};
    for (int i = 0; i < digits; ++i) text[2 + i] = kHex[(value >> (4 * (digits - 1 - i))) & 15];
    out.put(text, static_cast<std::size_t>(2 + digits));
}

// Writes the values of a whole image: `perLine` to a line, each line begun
// with three blanks, values parted by ", ", and "};" behind the last one.
class ValueWriter {
public:
    ValueWriter(Output& out, int digits, std::uint32_t perLine) : out_(out), digits_(digits), perLine_(perLine) {}
    void value(std::uint32_t v)
    {
        if (count_ == 0) out_.put("\n   ", 4);
        else if (count_ % perLine_ == 0) out_.put(",\n   ", 5);
        else out_.put(", ", 2);
        putValue(out_, v, digits_);
        ++count_;
    }
    void close() { out_.put("};\n", 3); }

private:
    Output& out_;
    int digits_;
    std::uint32_t perLine_;
    std::uint64_t count_ = 0;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: xbm_bench_gen [--seed N] WIDTH HEIGHT [--pbm F] [--xbm F] [--xbm16 F]\n");
    std::exit(2);
}

std::uint32_t parseDimension(const char* text)
{
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > 1u << 20) usage();
    return static_cast<std::uint32_t>(value);
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t seed = 1;
    std::vector<std::uint32_t> dimensions;
    std::string pbmPath, xbmPath, xbm16Path;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--seed") seed = std::strtoull(value().c_str(), nullptr, 10);
        else if (arg == "--pbm") pbmPath = value();
        else if (arg == "--xbm") xbmPath = value();
        else if (arg == "--xbm16") xbm16Path = value();
        else if (!arg.empty() && arg[0] != '-') dimensions.push_back(parseDimension(argv[i]));
        else usage();
    }
    if (dimensions.size() != 2 || (pbmPath.empty() && xbmPath.empty() && xbm16Path.empty())) usage();
    const std::uint32_t width = dimensions[0];
    const std::uint32_t height = dimensions[1];
    const std::uint32_t rowLength = (width + 7) / 8;
    // The bits behind the last pixel of a row's last byte stay clear.
    const auto lastMask = static_cast<std::uint8_t>(width % 8 == 0 ? 0xFF : 0xFF << (8 - width % 8));

    Output* pbm = pbmPath.empty() ? nullptr : new Output(pbmPath);
    Output* xbm = xbmPath.empty() ? nullptr : new Output(xbmPath);
    Output* xbm16 = xbm16Path.empty() ? nullptr : new Output(xbm16Path);
    if (pbm) pbm->put("P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n");
    if (xbm) xbm->put(header(identifierOf(xbmPath), width, height, "unsigned char"));
    if (xbm16) xbm16->put(header(identifierOf(xbm16Path), width, height, "short"));
    ValueWriter values8(*(xbm ? xbm : pbm ? pbm : xbm16), 2, 12);
    ValueWriter values16(*(xbm16 ? xbm16 : pbm ? pbm : xbm), 4, 8);

    std::uint8_t reversedTable[256];
    for (std::uint32_t v = 0; v < 256; ++v) reversedTable[v] = reverse8(static_cast<std::uint8_t>(v));

    SplitMix64 random{seed ^ (std::uint64_t{width} << 32) ^ height};
    std::vector<std::uint8_t> row(rowLength);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t i = 0; i < rowLength; i += 8) {
            std::uint64_t bits = random.next();
            for (std::uint32_t k = 0; k < 8 && i + k < rowLength; ++k)
                row[i + k] = static_cast<std::uint8_t>(bits >> (8 * k));
        }
        row[rowLength - 1] &= lastMask;
        if (pbm) pbm->put(reinterpret_cast<const char*>(row.data()), rowLength);
        if (xbm)
            for (std::uint32_t i = 0; i < rowLength; ++i) values8.value(reversedTable[row[i]]);
        if (xbm16)
            for (std::uint32_t i = 0; i < rowLength; i += 2) {
                std::uint32_t low = reversedTable[row[i]];
                std::uint32_t high = i + 1 < rowLength ? reversedTable[row[i + 1]] : 0;
                values16.value(low | high << 8);
            }
    }
    if (xbm) values8.close();
    if (xbm16) values16.close();
    delete pbm;
    delete xbm;
    delete xbm16;
    return 0;
}
