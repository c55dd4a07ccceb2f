// Differential test against netpbm: random images written as XBM by
// pbmtoxbm (X11 char arrays, and X10 short arrays with -x10) load through
// fltLoad to exactly the pixels that xbmtopbm reads from the same file.
//
// netpbm's tools must be on PATH; CI installs them. Set XBM_SKIP_NETPBM=1 to
// skip (instead of fail) where they are missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "xbm/XbmFilter.h"

using namespace testsupport;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A one-bit image in PBM's raw layout: rows of (width + 7) / 8 bytes, the
// leftmost pixel in the most significant bit, padding bits clear.
struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<Bytes> rows;
};

// No bytes for a width of 0 or less; computed in 64 bits, so that no width
// overflows.
std::size_t rowBytes(std::int32_t width)
{
    return width > 0 ? static_cast<std::size_t>((std::int64_t{width} + 7) / 8) : 0;
}

// Clears the bits past the width in the row's last byte; a row of no bytes
// has none.
void clearPadding(Bytes& row, std::int32_t width)
{
    if (row.empty()) return;
    const int used = width % 8 == 0 ? 8 : width % 8;
    row[row.size() - 1] &= static_cast<std::uint8_t>(0xFF << (8 - used));
}

Image randomImage(std::int32_t width, std::int32_t height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    Image image{width, height, {}};
    for (std::int32_t y = 0; y < height; ++y) {
        Bytes row(rowBytes(width));
        for (std::uint8_t& b : row) b = static_cast<std::uint8_t>(random() & 0xFF);
        clearPadding(row, width);
        image.rows.push_back(row);
    }
    return image;
}

std::string toPbm(const Image& image)
{
    std::string out = "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    for (const Bytes& row : image.rows) out.append(row.begin(), row.end());
    return out;
}

// Reads a raw (P4) or plain (P1) PBM; false if it is neither.
bool fromPbm(const std::string& data, Image* image)
{
    std::size_t at = 0;
    auto skipSpace = [&] {
        while (at < data.size()) {
            if (data[at] == '#') {
                while (at < data.size() && data[at] != '\n') ++at;
            } else if (std::strchr(" \t\r\n\v\f", data[at]) != nullptr) {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&](std::int32_t* value) {
        skipSpace();
        if (at >= data.size() || data[at] < '0' || data[at] > '9') return false;
        *value = 0;
        while (at < data.size() && data[at] >= '0' && data[at] <= '9') *value = *value * 10 + (data[at++] - '0');
        return true;
    };
    if (data.size() < 2 || data[0] != 'P' || (data[1] != '4' && data[1] != '1')) return false;
    const bool raw = data[1] == '4';
    at = 2;
    if (!number(&image->width) || !number(&image->height)) return false;
    image->rows.clear();
    if (raw) {
        ++at;  // the single white-space character in front of the raster
        const std::size_t n = rowBytes(image->width);
        if (data.size() < at + n * static_cast<std::size_t>(image->height)) return false;
        for (std::int32_t y = 0; y < image->height; ++y, at += n)
            image->rows.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                                     data.begin() + static_cast<std::ptrdiff_t>(at + n));
        return true;
    }
    for (std::int32_t y = 0; y < image->height; ++y) {
        Bytes row(rowBytes(image->width), 0);
        for (std::int32_t x = 0; x < image->width; ++x) {
            skipSpace();
            if (at >= data.size() || (data[at] != '0' && data[at] != '1')) return false;
            if (data[at++] == '1') row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        image->rows.push_back(row);
    }
    return true;
}

[[maybe_unused]] bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string folders = path;
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
        std::error_code error;
        if (end > start && std::filesystem::is_regular_file(candidate, error)) return true;
        start = end + 1;
    }
    return false;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The rows fltLoad hands to the host.
std::vector<Bytes>* g_rows = nullptr;
std::size_t g_rowLength = 0;

std::int32_t collectRow(std::uint64_t, BitmapDescriptor*, std::uint8_t* row, std::uint32_t, std::int32_t,
                        std::uint32_t, std::uint64_t)
{
    g_rows->emplace_back(row, row + g_rowLength);
    return 1;
}

struct Variant {
    const char* name;
    const char* option;
};

void PrintTo(const Variant& v, std::ostream* out) { *out << v.name; }

class NetpbmLoad : public KernelTest, public ::testing::WithParamInterface<Variant> {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
#if defined(_WIN32)
        GTEST_SKIP() << "netpbm's tools are run by the Linux build";
#else
        for (const char* tool : {"pbmtoxbm", "xbmtopbm"}) {
            if (onPath(tool)) continue;
            const char* skip = std::getenv("XBM_SKIP_NETPBM");
            if (skip != nullptr && std::string(skip) == "1") GTEST_SKIP() << tool << " is not on PATH";
            FAIL() << tool << " is not on PATH: install netpbm, or set XBM_SKIP_NETPBM=1 to skip";
        }
#endif
    }

    std::vector<Bytes> load(const std::string& path, std::int32_t width, std::int32_t height, FilterStatus* status)
    {
        std::vector<Bytes> rows;
        g_rows = &rows;
        g_rowLength = rowBytes(width);
        BitmapDescriptor bitmap{};
        recordSet(&bitmap, BitmapDescriptor, width, width);
        recordSet(&bitmap, BitmapDescriptor, height, height);
        const std::u16string name = wide(path);
        LoadRequest request{};
        recordSet(&request, LoadRequest, fileName, name.c_str());
        recordSet(&request, LoadRequest, bitmap, &bitmap);
        recordSet(&request, LoadRequest, rowCallback, &collectRow);
        *status = fltLoad(&request);
        g_rows = nullptr;
        return rows;
    }
};

TEST_P(NetpbmLoad, SamePixelsAsXbmtopbm)
{
    const Variant& variant = GetParam();
    TempDir dir;
    const std::string pbm = dir.file("in.pbm");
    const std::string xbm = dir.file("img.xbm");
    const std::string back = dir.file("back.pbm");

    for (std::int32_t width : {1, 7, 8, 9, 15, 16, 17, 33, 100}) {
        for (std::int32_t height : {1, 2, 13}) {
            SCOPED_TRACE(std::string(variant.name) + " " + std::to_string(width) + " x " + std::to_string(height));
            const auto seed = static_cast<std::uint32_t>(width * 1000 + height * 10 + (variant.option[0] ? 1 : 0));
            const Image original = randomImage(width, height, seed);
            dir.write("in.pbm", toPbm(original));

            const std::string write = std::string("pbmtoxbm ") + variant.option + " " + quoted(pbm) + " > " + quoted(xbm);
            ASSERT_EQ(std::system(write.c_str()), 0) << write;
            const std::string read = "xbmtopbm " + quoted(xbm) + " > " + quoted(back);
            ASSERT_EQ(std::system(read.c_str()), 0) << read;
            Image reference;
            ASSERT_TRUE(fromPbm(readFile(back), &reference));
            ASSERT_EQ(reference.width, width);
            ASSERT_EQ(reference.height, height);
            ASSERT_EQ(reference.rows, original.rows) << "netpbm's own round trip";

            FilterStatus status;
            std::vector<Bytes> rows = load(xbm, width, height, &status);
            ASSERT_EQ(status, Success);
            ASSERT_EQ(rows.size(), reference.rows.size());
            for (std::size_t y = 0; y < rows.size(); ++y) {
                clearPadding(rows[y], width);  // the file's padding bits are not pixels
                EXPECT_EQ(rows[y], reference.rows[y]) << "row " << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, NetpbmLoad,
                         ::testing::Values(Variant{"X11", ""}, Variant{"X10", "-x10"}),
                         [](const ::testing::TestParamInfo<Variant>& p) { return p.param.name; });

} // namespace
