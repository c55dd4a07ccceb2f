// SPDX-License-Identifier: MIT
// The module's public interface (xbmfilter/xbmfilter.h) held against the
// module itself: the entry points have the types hosts call them through,
// and the constants the header gives hosts mean what it says.
#include "xbmfilter/xbmfilter.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "support/TestSupport.h"
#include "xbm/XbmFilter.h"

// is_same compares whole function types, so a changed parameter or return type stops the build
// instead of failing in a host at run time.
static_assert(std::is_same<decltype(&fltInfo), FltInfoFunction>::value, "fltInfo as hosts declare it");
static_assert(std::is_same<decltype(&fltLoad), FltLoadFunction>::value, "fltLoad as hosts declare it");
static_assert(std::is_same<decltype(&fltSave), FltSaveFunction>::value, "fltSave as hosts declare it");

namespace {

using testsupport::KernelTest;
using testsupport::TempDir;

class PublicInterface : public KernelTest {
protected:
    TempDir dir_;
};

TEST_F(PublicInterface, ProbeGivesTheHeadersFormatNumber)
{
    const std::string path = dir_.write("img.xbm", "#define img_width 16\n#define img_height 2\n"
                                                   "static unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n");
    const std::int64_t handle = testsupport::expectOpenForRead(path);
    FileInfo info;
    InfoRequest request;
    std::memset(&info, 0, sizeof info);
    std::memset(&request, 0, sizeof request);
    infoRequestSetHandle(&request, handle);
    infoRequestSetFileInfo(&request, &info);
    const FltInfoFunction probe = &fltInfo;
    // EXPECT rather than ASSERT, so that a failed probe still reaches kernelClose and the handle
    // is not left open.
    EXPECT_EQ(probe(&request), Success);
    kernelClose(handle);
    EXPECT_EQ(fileInfoGetFormatNumber(&info), XBMFILTER_FORMAT_NUMBER);
    // 16 x 2 one-bit pixels pack into 4 bytes, yet the size expected here is 8: it is not the
    // packed byte count.
    EXPECT_EQ(fileInfoGetImageSize(&info), 8u);
}

// A host's save: one 10 x 2 image, and a save-info record of exactly the
// size the header asks for (an overread shows under AddressSanitizer).
struct SaveHost {
    BitmapDescriptor bitmap;
    // Two bytes hold 10 pixels, the leftmost in the high bit: 0xC0 0x40 sets pixels 0, 1 and 9,
    // and 0x01 0x80 sets pixels 7 and 8. The low six bits of each second byte are padding.
    std::uint8_t rows[2][2] = {{0xC0, 0x40}, {0x01, 0x80}};
    std::uint8_t row[2] = {0, 0};
    std::vector<std::uint8_t> saveInfo = std::vector<std::uint8_t>(XBMFILTER_SAVE_INFO_MIN_SIZE, 0);
};

SaveHost* hostOf(std::uint64_t userData)
{
    return reinterpret_cast<SaveHost*>(static_cast<std::uintptr_t>(userData));
}

// Everything handed out points into the SaveHost behind userData, which must therefore outlive the
// save; the test keeps it on its stack.
std::int32_t begin(BitmapDescriptor*, BitmapDescriptor** output, std::uint32_t, std::int32_t*,
                   std::uint8_t** rowBuffer, std::uint32_t, std::uint64_t userData, std::uint64_t, void** saveInfo)
{
    SaveHost* host = hostOf(userData);
    *output = &host->bitmap;
    *rowBuffer = host->row;
    *saveInfo = host->saveInfo.data();
    return Success;
}

std::int32_t row(BitmapDescriptor*, BitmapDescriptor*, std::uint8_t* rowBuffer, std::int32_t rowIndex,
                 std::uint32_t, std::int32_t, std::uint64_t userData, std::uint64_t, void*)
{
    std::memcpy(rowBuffer, hostOf(userData)->rows[rowIndex], 2);
    return Success;
}

void end(BitmapDescriptor*, BitmapDescriptor**, std::int32_t*, std::uint8_t**, void**) {}

struct InvertCase {
    std::uint8_t byte10;
    const char* rows;  // the file's two row lines
};

class SaveInfoByte : public PublicInterface, public ::testing::WithParamInterface<InvertCase> {};

TEST_P(SaveInfoByte, DecidesWhetherTheValuesAreComplemented)
{
    SaveHost host;
    std::memset(&host.bitmap, 0, sizeof host.bitmap);
    bitmapSetWidth(&host.bitmap, 10);
    bitmapSetHeight(&host.bitmap, 2);
    bitmapSetOrientation(&host.bitmap, 1);
    host.saveInfo[XBMFILTER_SAVE_INFO_INVERT_BYTE] = GetParam().byte10;

    const std::string path = dir_.file("pic.xbm");
    // The request gets only a pointer to these characters, so the string has to live until the
    // save returns.
    const std::u16string name = testsupport::utf8ToUtf16(path);
    SaveRequest request;
    std::memset(&request, 0, sizeof request);
    saveRequestSetFileName(&request, name.c_str());
    saveRequestSetBitmap(&request, &host.bitmap);
    saveRequestSetBitsPerPixel(&request, 1);
    saveRequestSetUserData(&request, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&host)));
    saveRequestSetBeginCallback(&request, begin);
    saveRequestSetRowCallback(&request, row);
    saveRequestSetEndCallback(&request, end);
    const FltSaveFunction save = &fltSave;
    ASSERT_EQ(save(&request), Success);

    const std::string text = testsupport::readFile(path);
    // The header before the brace is left out of the comparison. Adding 2 steps over the brace and
    // the space, so the text starts at the newline that begins the expected rows.
    const std::size_t opening = text.find("{ \n");
    ASSERT_NE(opening, std::string::npos) << text;
    EXPECT_EQ(text.substr(opening + 2), GetParam().rows);
}

// XBM puts the leftmost pixel in the low bit, so each byte comes out bit-reversed: 0xC0 as 0x03,
// 0x40 as 0x02, 0x01 as 0x80 and 0x80 as 0x01.
const char* const kKept = "\n 0x03 , 0x02 ,\n 0x80 , 0x01 }; \n";
// Every bit is flipped, padding included: 0x02 becomes 0xfd, with the six unused bits set.
const char* const kComplemented = "\n 0xfc , 0xfd ,\n 0x7f , 0xfe }; \n";

// The middle two cases sit on either side of the threshold, so a comparison that is off by one
// fails; the outer two are the ends of a byte's range.
INSTANTIATE_TEST_SUITE_P(BelowKeepFromInverts, SaveInfoByte,
                         ::testing::Values(InvertCase{0, kComplemented},
                                           InvertCase{XBMFILTER_SAVE_INFO_KEEP_FROM - 1, kComplemented},
                                           InvertCase{XBMFILTER_SAVE_INFO_KEEP_FROM, kKept}, InvertCase{255, kKept}),
                         [](const ::testing::TestParamInfo<InvertCase>& param) {
                             // to_string prints the byte as a number, not a character. The values
                             // differ, which keeps the test names unique as gtest requires.
                             return "byte10_" + std::to_string(param.param.byte10);
                         });

} // namespace
