// SPDX-License-Identifier: MIT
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
#include <ostream>
#include <string>
#include <vector>

#include "host/LoadHost.h"
#include "support/Pbm.h"
#include "support/TestSupport.h"

using namespace testsupport;

namespace {

using host::Bytes;
using Image = PbmImage;

// Checks fltLoad against netpbm as an independent reader. Each random image is written as PBM,
// turned into XBM by pbmtoxbm, and then read twice: by xbmtopbm as the reference and by the loader
// through LoadHost. SetUp first looks for both tools on PATH, so a missing one is reported before
// any command runs. All files of a test live in one temporary folder and are overwritten for each
// size.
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

// Keeps blanks in a path together for the shell; the path itself must not contain a single quote.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

struct Variant {
    const char* name;
    // Passed to pbmtoxbm as it stands; empty means the tool's default format.
    const char* option;
};

void PrintTo(const Variant& v, std::ostream* out) { *out << v.name; }

class NetpbmLoad : public KernelTest, public ::testing::WithParamInterface<Variant> {
protected:
    void SetUp() override
    {
        // The base set-up runs first, also when the test is then skipped.
        KernelTest::SetUp();
#if defined(_WIN32)
        GTEST_SKIP() << "netpbm's tools are run by the Linux build";
#else
        for (const char* tool : {"pbmtoxbm", "xbmtopbm"}) {
            if (onPath(tool)) continue;
            const char* skip = std::getenv("XBM_SKIP_NETPBM");
            // Only the value 1 skips; anything else leads to the failure below. Both macros return
            // from SetUp, and the test body is then not run.
            if (skip != nullptr && std::string(skip) == "1") GTEST_SKIP() << tool << " is not on PATH";
            FAIL() << tool << " is not on PATH: install netpbm, or set XBM_SKIP_NETPBM=1 to skip";
        }
#endif
    }

};

TEST_P(NetpbmLoad, SamePixelsAsXbmtopbm)
{
    const Variant& variant = GetParam();
    TempDir dir;
    const std::string pbm = dir.file("in.pbm");
    const std::string xbm = dir.file("img.xbm");
    const std::string back = dir.file("back.pbm");

    // Widths on both sides of the 8-bit and 16-bit limits, where the padding of chars and shorts
    // differs.
    for (std::int32_t width : {1, 7, 8, 9, 15, 16, 17, 33, 100}) {
        for (std::int32_t height : {1, 2, 13}) {
            SCOPED_TRACE(std::string(variant.name) + " " + std::to_string(width) + " x " + std::to_string(height));
            // Gives each size and format its own repeatable seed: 16 x 13 with -x10 gives 16000 +
            // 130 + 1 = 16131.
            const auto seed = static_cast<std::uint32_t>(width * 1000 + height * 10 + (variant.option[0] ? 1 : 0));
            const Image original = randomPbmImage(width, height, seed);
            dir.write("in.pbm", toPbm(original));

            const std::string write = std::string("pbmtoxbm ") + variant.option + " " + quoted(pbm) + " > " + quoted(xbm);
            ASSERT_EQ(std::system(write.c_str()), 0) << write;
            const std::string read = "xbmtopbm " + quoted(xbm) + " > " + quoted(back);
            ASSERT_EQ(std::system(read.c_str()), 0) << read;
            Image reference;
            ASSERT_TRUE(fromPbm(readFile(back), &reference));
            ASSERT_EQ(reference.width, width);
            ASSERT_EQ(reference.height, height);
            // Confirms the reference before the loader is judged by it.
            ASSERT_EQ(reference.rows, original.rows) << "netpbm's own round trip";

            host::Loaded loaded = host::loadFile(xbm, width, height);
            ASSERT_EQ(loaded.status, Success);
            std::vector<Bytes>& rows = loaded.rows;
            ASSERT_EQ(rows.size(), reference.rows.size());
            for (std::size_t y = 0; y < rows.size(); ++y) {
                // At width 9 a row has 2 bytes, and the last 7 bits are cleared before the
                // comparison.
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
