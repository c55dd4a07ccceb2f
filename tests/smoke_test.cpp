// SPDX-License-Identifier: MIT
// The worked example through the probe and the load, as a host first meets the module.
#include <gtest/gtest.h>

#include "host/LoadHost.h"
#include "host/ProbeHost.h"
#include "support/TestSupport.h"

using namespace testsupport;

class Smoke : public KernelTest {};

TEST_F(Smoke, ProbeAndLoadTheWorkedExample)
{
    TempDir dir;
    std::string path = dir.write("img.xbm",
        "#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n");
    const host::Probed probed = host::probeFile(path);
    EXPECT_EQ(probed.status, Success);
    EXPECT_EQ(probed.width, 16);
    EXPECT_EQ(probed.height, 2);
    EXPECT_EQ(probed.imageSize, 8u);

    const host::Loaded loaded = host::loadFile(path, probed.width, probed.height);
    EXPECT_EQ(loaded.status, Success);
    EXPECT_EQ(loaded.hexRows(), (std::vector<std::string>{"F0AC", "8001"}));
    EXPECT_EQ(loaded.flags(), (std::vector<std::uint32_t>{7, 11}));
}
