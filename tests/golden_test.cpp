// SPDX-License-Identifier: MIT
// Good files from the XBM writers we know (libX11, netpbm in both layouts,
// Pillow, xbmtool, hot spots, CRLF line ends), each beside the PBM it must
// load to; data/good/README.md gives each file's recipe. Every file goes
// through the probe and the load as a host drives them, and its pixels are
// compared with the PBM's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host/LoadHost.h"
#include "host/ProbeHost.h"
#include "support/Pbm.h"
#include "support/TestSupport.h"

using namespace testsupport;

namespace {

const std::string kGoodData = std::string(XBM_TEST_DATA) + "/good/";

struct GoodFile {
    const char* name;    // the XBM file; its PBM has the same stem
    const char* writer;
};

void PrintTo(const GoodFile& f, std::ostream* out) { *out << f.name << " (" << f.writer << ")"; }

const std::vector<GoodFile>& goodFiles()
{
    static const std::vector<GoodFile> files = {
        {"x11.xbm", "libX11 XWriteBitmapFile"},
        {"x11_hotspot.xbm", "libX11 XWriteBitmapFile with a hot spot"},
        {"netpbm_x11.xbm", "netpbm pbmtoxbm"},
        {"netpbm_x10.xbm", "netpbm pbmtoxbm -x10 (short values)"},
        {"pillow.xbm", "Pillow"},
        {"pillow_hotspot.xbm", "Pillow with a hot spot"},
        {"crlf.xbm", "netpbm pbmtoxbm, CRLF line ends"},
        {"xbmtool.xbm", "xbmtool encode"},
    };
    return files;
}

std::string stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

// Rows of 32-bit units, as the probe reports the image's size.
std::uint64_t imageSize(std::int32_t width, std::int32_t height)
{
    return (static_cast<std::uint64_t>(width) + 31) / 32 * 4 * static_cast<std::uint64_t>(height);
}

class Golden : public KernelTest, public ::testing::WithParamInterface<GoodFile> {};

TEST_P(Golden, ProbesAndLoadsToItsPbm)
{
    const std::string path = kGoodData + GetParam().name;
    PbmImage want;
    ASSERT_TRUE(fromPbm(readFile(kGoodData + stem(GetParam().name) + ".pbm"), &want));
    ASSERT_GT(want.width, 0);
    ASSERT_GT(want.height, 0);

    // The probe, on a handle of the host's, fills exactly the seven fields.
    const std::int64_t handle = expectOpenForRead(path);
    ASSERT_NE(handle, -1);
    {
        host::ProbeHost probe(handle, 0xA5, 0x5A);
        ASSERT_EQ(probe.run(), Success);
        const FileInfo filled = probe.filledInfo(want.width, want.height, imageSize(want.width, want.height));
        EXPECT_EQ(std::memcmp(&probe.info, &filled, sizeof filled), 0);
        EXPECT_TRUE(probe.requestUnchanged());
        EXPECT_EQ(probe.calls.of(host::KernelFn::Open), 0u);
        EXPECT_EQ(probe.calls.of(host::KernelFn::Close), 0u);
    }
    kernelClose(handle);

    // The load into a bitmap of the probed size gives the PBM's pixels.
    const host::Loaded loaded = host::loadFile(path, want.width, want.height);
    ASSERT_EQ(loaded.status, Success);
    ASSERT_EQ(loaded.rows.size(), want.rows.size());
    for (std::size_t y = 0; y < loaded.rows.size(); ++y) {
        host::Bytes row = loaded.rows[y];
        clearPadding(row, want.width);  // bits past the width are no pixels
        EXPECT_EQ(host::hex(row), host::hex(want.rows[y])) << "row " << y;
        EXPECT_EQ(loaded.calls[y].flags, host::rowFlags(static_cast<std::int32_t>(y), want.height)) << "row " << y;
    }
    EXPECT_EQ(loaded.kernel.of(host::KernelFn::Open), 1u);
    EXPECT_EQ(loaded.kernel.of(host::KernelFn::Close), 1u);
    EXPECT_EQ(loaded.kernel.of(host::KernelFn::SetPalette), 1u);
    EXPECT_EQ(loaded.kernel.of(host::KernelFn::Alloc), loaded.kernel.of(host::KernelFn::Free));
}

std::string caseName(const ::testing::TestParamInfo<GoodFile>& param) { return stem(param.param.name); }

INSTANTIATE_TEST_SUITE_P(Writers, Golden, ::testing::ValuesIn(goodFiles()), caseName);

// Each XBM of the folder has a case, and each has its PBM.
TEST(GoodFiles, EveryFileHasACaseAndAPbm)
{
    std::size_t xbmFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kGoodData)) {
        if (entry.path().extension() != ".xbm") continue;
        ++xbmFiles;
        const std::string name = entry.path().filename().string();
        bool found = false;
        for (const GoodFile& f : goodFiles()) found = found || name == f.name;
        EXPECT_TRUE(found) << name << " has no case";
        EXPECT_TRUE(std::filesystem::exists(kGoodData + stem(name) + ".pbm")) << name << " has no PBM";
    }
    EXPECT_EQ(xbmFiles, goodFiles().size());
}

} // namespace
