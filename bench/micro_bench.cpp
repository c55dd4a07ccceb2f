// SPDX-License-Identifier: MIT
// Microbenchmarks of the XBM text reader and writer, each in isolation, and
// of a whole load and save through the module's entry points, driven by the
// tests' host harness. Inputs are made here, in the layout libX11 writes
// ("   0x12, 0x34, ...," twelve values to a line), in a temporary folder that
// is removed at the end. Each benchmark reports the XBM text bytes it went
// through per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Tools/ScanPath.h"
#include "Tools/XbmText.h"
#include "host/Files.h"
#include "host/LoadHost.h"
#include "host/SaveHost.h"
#include "imgkernel/kernel.h"
#include "utf16.h"
#include "xbmfilter/xbmfilter.h"

namespace {

// ------------------------------------------------------------- inputs ----

std::uint64_t g_random = 0x2545F4914F6CDD1Dull;
std::uint8_t randomByte()
{
    g_random ^= g_random << 13;
    g_random ^= g_random >> 7;
    g_random ^= g_random << 17;
    return static_cast<std::uint8_t>(g_random >> 32);
}

// "   0x12, 0x34, ...," lines of twelve values, "};" behind the last value.
std::string x11Values(std::uint64_t count, int digits)
{
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * (digits == 2 ? 6 : 8) + count / 12 * 4 + 16);
    for (std::uint64_t i = 0; i < count; ++i) {
        text += i == 0 ? "\n   " : i % 12 == 0 ? ",\n   " : ", ";
        text += "0x";
        for (int d = 0; d < digits; ++d) text += hex[randomByte() & 15];
    }
    text += "};\n";
    return text;
}

std::string xbmFile(std::uint32_t width, std::uint32_t height)
{
    std::string text = "#define bench_width " + std::to_string(width) + "\n#define bench_height " +
                       std::to_string(height) + "\nstatic unsigned char bench_bits[] = {";
    return text + x11Values(std::uint64_t{(width + 7) / 8} * height, 2);
}

class Scratch {
public:
    Scratch()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/xbmbench-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dir_ = name.data();
    }
    ~Scratch()
    {
        for (const std::string& file : files_) std::remove(file.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string write(const std::string& name, const std::string& bytes)
    {
        std::string path = file(name);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
            std::fclose(out) != 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
        return path;
    }
    std::string file(const std::string& name)
    {
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

Scratch& scratch()
{
    static Scratch instance;
    return instance;
}

std::int64_t openOrDie(const std::string& path, std::int32_t flags, std::int32_t permission)
{
    const std::u16string name = unicode::utf8ToUtf16(path);
    std::int64_t handle = kernelOpen(name.c_str(), flags, permission);
    if (handle == -1) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    return handle;
}

// The data offset of a file made by xbmFile.
std::int64_t dataOffsetOf(const std::string& text) { return static_cast<std::int64_t>(text.find('{') + 1); }

// ------------------------------------------------------------- reader ----

// Arg 0: the module's path (readTextLine); 1: the portable one.
void BM_ReadTextLine(benchmark::State& state)
{
    const auto scan = state.range(0) == 0 ? xbm::detail::ScanPath::Fast : xbm::detail::ScanPath::Portable;
    static const std::string text = xbmFile(4096, 64);
    static const std::string path = scratch().write("lines.xbm", text);
    std::int64_t handle = openOrDie(path, KernelOpenReadOnly, KernelPermissionRead);
    char line[xbm::kLineBufferSize];
    std::int64_t lineStart = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        if (xbm::detail::readTextLineOn(scan, handle, line, &lineStart) != Success) {
            kernelSeek(handle, 0, KernelSeekSet);
            continue;
        }
        bytes += static_cast<std::int64_t>(std::strlen(line)) + 1;
        benchmark::DoNotOptimize(line);
    }
    kernelClose(handle);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadTextLine)->Arg(0)->Arg(1)->ArgName("portable");

// One value per call, then past the ", " that follows it.
void BM_ParseXbmNumber(benchmark::State& state)
{
    const int digits = static_cast<int>(state.range(0));
    static std::string texts[5];
    std::string& text = texts[digits];
    if (text.empty()) text = x11Values(12 * 1024, digits);
    const char* start = text.c_str();
    const char* p = start;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const char* end;
        std::int32_t value = xbm::parseXbmNumber(p, &end);
        benchmark::DoNotOptimize(value);
        if (end == p) {  // the closing: start again
            bytes += end - start;
            p = start;
            continue;
        }
        p = end + 1;
    }
    bytes += p - start;
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ParseXbmNumber)->Arg(2)->Arg(4)->ArgName("hexDigits");

// Rows of `width` pixels, 8-bit values, one row per iteration; the second
// argument 1 takes the portable path.
void BM_ReadXbmRow(benchmark::State& state)
{
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto scan = state.range(1) == 0 ? xbm::detail::ScanPath::Fast : xbm::detail::ScanPath::Portable;
    const std::uint32_t height = 4096u * 64 / width;
    const std::string text = xbmFile(width, height);
    const std::string path = scratch().write("rows" + std::to_string(width) + ".xbm", text);
    std::int64_t handle = openOrDie(path, KernelOpenReadOnly, KernelPermissionRead);
    xbm::XbmHeader header{};
    header.width = static_cast<std::int32_t>(width);
    header.valueWidth8 = 1;
    const std::int64_t dataOffset = dataOffsetOf(text);
    const std::uint32_t rowLength = (width + 7) / 8;
    std::vector<std::uint8_t> row(rowLength);
    std::int64_t bytes = 0;
    std::uint32_t y = 0;
    kernelSeek(handle, dataOffset, KernelSeekSet);
    for (auto _ : state) {
        if (y == height) {
            bytes += kernelSeek(handle, 0, KernelSeekCurrent) - dataOffset;
            kernelSeek(handle, dataOffset, KernelSeekSet);
            y = 0;
        }
        if (xbm::detail::readXbmRowOn(scan, handle, &header, row.data(), rowLength, 1) != Success) {
            state.SkipWithError("readXbmRow failed");
            break;
        }
        ++y;
        benchmark::DoNotOptimize(row.data());
    }
    bytes += kernelSeek(handle, 0, KernelSeekCurrent) - dataOffset;
    kernelClose(handle);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadXbmRow)
    ->ArgsProduct({{16, 4096, 16384}, {0, 1}})
    ->ArgNames({"width", "portable"});

// ------------------------------------------------------------- writer ----

void BM_WriteXbmRow(benchmark::State& state)
{
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t rowLength = (width + 7) / 8;
    const std::string path = scratch().file("written" + std::to_string(width) + ".xbm");
    std::int64_t handle = openOrDie(path, KernelOpenReadWrite | KernelOpenCreate, KernelPermissionWrite);
    xbm::XbmHeader header{};
    header.width = static_cast<std::int32_t>(width);
    std::vector<std::uint8_t> row(rowLength);
    for (std::uint8_t& b : row) b = randomByte();
    // The file is rewound every 16 MiB so that it stays in the page cache.
    const std::int64_t rowText = 1 + 7 * std::int64_t{rowLength};
    const std::int64_t rowsPerRound = std::max<std::int64_t>(1, (16 << 20) / rowText);
    std::int64_t rows = 0;
    for (auto _ : state) {
        if (rows % rowsPerRound == 0) kernelSeek(handle, 0, KernelSeekSet);
        if (xbm::writeXbmRow(handle, &header, row.data(), 0) != Success) {
            state.SkipWithError("writeXbmRow failed");
            break;
        }
        ++rows;
    }
    kernelClose(handle);
    state.SetBytesProcessed(rows * rowText);
}
BENCHMARK(BM_WriteXbmRow)->Arg(16)->Arg(4096)->Arg(16384)->ArgName("width");

// ------------------------------------------------------- entry points ----

// A whole load through the harness's host, which in its lean mode only
// answers the row calls.
void BM_LoadImage(benchmark::State& state)
{
    const auto size = static_cast<std::int32_t>(state.range(0));
    const std::string text = xbmFile(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size));
    host::LoadHost load;
    load.setFile(scratch().write("load" + std::to_string(size) + ".xbm", text));
    load.setSize(size, size);
    load.record = false;
    for (auto _ : state) {
        if (load.run().status != Success) {
            state.SkipWithError("fltLoad failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LoadImage)->Arg(1024)->Arg(4096)->ArgName("size")->Unit(benchmark::kMillisecond);

// A whole save of random rows (each row's first byte its index) through the
// harness's host in its lean mode; byte 10 of the save record keeps the
// values as they are.
void BM_SaveImage(benchmark::State& state)
{
    const auto size = static_cast<std::int32_t>(state.range(0));
    const auto length = static_cast<std::size_t>((size + 7) / 8);
    host::Bytes random(length);
    for (std::uint8_t& b : random) b = randomByte();
    host::SaveHost save;
    save.setFile(scratch().file("save" + std::to_string(size) + ".xbm"));
    save.setImage(1, 1, size, size, [&random](std::size_t, std::int32_t index) {
        host::Bytes row = random;
        row[0] = static_cast<std::uint8_t>(index);
        return row;
    });
    save.saveInfo[XBMFILTER_SAVE_INFO_INVERT_BYTE] = 255;
    save.record = false;
    for (auto _ : state) {
        if (save.run() != Success) {
            state.SkipWithError("fltSave failed");
            break;
        }
    }
    const std::int64_t rowText = 1 + 7 * static_cast<std::int64_t>(length);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * rowText * size);
}
BENCHMARK(BM_SaveImage)->Arg(1024)->Arg(4096)->ArgName("size")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
