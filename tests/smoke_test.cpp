#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Tools/XbmText.h"
#include "xbm/XbmFilter.h"

using namespace testsupport;

class Smoke : public KernelTest {};

TEST_F(Smoke, ProbeAndLoadTheWorkedExample)
{
    TempDir dir;
    std::string path = dir.write("img.xbm",
        "#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n");
    std::int64_t handle = openForRead(path);
    FileInfo info{};
    InfoRequest request{};
    recordSet(&request, InfoRequest, handle, handle);
    recordSet(&request, InfoRequest, fileInfo, &info);
    EXPECT_EQ(fltInfo(&request), Success);
    EXPECT_EQ(info.width, 16);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(recordGet(&info, FileInfo, imageSize), 8u);
    kernelClose(handle);
}
