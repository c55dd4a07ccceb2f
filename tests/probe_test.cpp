// SPDX-License-Identifier: MIT
// fltInfo and its DXF test: the status, the FileInfo record byte for byte,
// and where the host's handle is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host/ProbeHost.h"
#include "support/TestSupport.h"
#include "xbm/XbmFilter.h"

using namespace testsupport;

namespace {

using Fn = host::KernelFn;

constexpr unsigned char kPattern = 0xA5;

std::string xbm(std::int32_t width, std::int32_t height)
{
    return "#define img_width " + std::to_string(width) + "\n#define img_height " + std::to_string(height) +
           "\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n";
}

// The host's records pre-filled with the pattern.
struct Probe : host::ProbeHost {
    explicit Probe(std::int64_t fileHandle) : host::ProbeHost(fileHandle, kPattern, kPattern) {}

    // Exactly the seven fields written, at their offsets, and no other byte;
    // the request only read.
    void expectFilled(std::int32_t width, std::int32_t height, std::uint64_t size) const
    {
        const FileInfo want = filledInfo(width, height, size);
        const auto* wanted = reinterpret_cast<const unsigned char*>(&want);
        const auto* have = reinterpret_cast<const unsigned char*>(&info);
        for (std::size_t i = 0; i < sizeof want; ++i) ASSERT_EQ(have[i], wanted[i]) << "FileInfo byte " << i;
        EXPECT_TRUE(requestUnchanged());
    }
};

class ProbeTest : public KernelTest {
protected:
    std::int64_t open(const std::string& bytes)
    {
        std::int64_t handle = expectOpenForRead(dir_.write("probe.xbm", bytes));
        handles_.push_back(handle);
        return handle;
    }
    void TearDown() override
    {
        for (std::int64_t handle : handles_) kernelClose(handle);
        KernelTest::TearDown();
    }

    TempDir dir_;
    std::vector<std::int64_t> handles_;
};

TEST_F(ProbeTest, NullRequest)
{
    EXPECT_EQ(fltInfo(nullptr), NullRequest);
    EXPECT_EQ(kernelTestCallCount(KernelFnRead), 0u);
    EXPECT_EQ(kernelTestCallCount(KernelFnAlloc), 0u);
}

// Files that are not probed as XBM. DXF text is refused with the handle at 0;
// anything else reaches the header parser, with the handle left where the
// DXF test's read left it: behind the first 1024 bytes or at the end.
struct RefusedCase {
    const char* name;
    std::string bytes;
    FilterStatus status;
    bool dxf = false;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

std::vector<RefusedCase> refusedCases()
{
    return {
        {"Dxf999", "999\n", BadFormat, true},
        {"Dxf999Alone", "999", BadFormat, true},
        {"Dxf999WithText", "999 comment\n0\nSECTION\n", BadFormat, true},
        {"DxfSection", "  0\r\nSECTION\r\n", BadFormat, true},
        {"DxfSectionLowerCase", "0\nsection", BadFormat, true},
        {"DxfSectionMixedCase", "\t0\t\n\n  SeCtIoN\n2\nHEADER\n", BadFormat, true},
        {"DxfOnOneLine", "0 SECTION", BadFormat, true},
        {"DxfHoldingAnXbmHeader", "999\n" + xbm(16, 2), BadFormat, true},
        {"DxfSectionHoldingAnXbmHeader", "0\nSECTION\n" + xbm(16, 2), BadFormat, true},
        {"SectionsIsNotDxf", "0\nSECTIONS", BadText},
        {"SectioIsNotDxf", "0\nSECTIO", BadText},
        {"ZeroThenOtherToken", "0\nHEADER\n", BadText},
        {"NineThousand", "9999", BadText},
        {"NinetyNine", "99", BadText},
        {"NineNineNineX", "999x\n", BadText},
        {"DoubleZero", "00\nSECTION\n", BadText},
        {"ZeroAlone", "0", BadText},
        {"ZeroThenBlanks", "0 \r\n\t ", BadText},
        {"SectionFirst", "SECTION\n0\n", BadText},
        {"TokenCutAtTheWindow", std::string(1022, ' ') + "999", BadText},
        {"SectionCutAtTheWindow", std::string(1016, ' ') + "0\nSECTION", BadText},
        {"SectionInsideTheWindow", std::string(1015, ' ') + "0\nSECTION", BadFormat, true},
        {"NulFirst", std::string(1, '\0') + "999\n", BadText},
        {"NulBetweenTokens", std::string("0\n") + '\0' + "SECTION\n", BadText},
        {"FormFeedIsNoDelimiter", "\f999\n", BadText},
        {"Empty", "", BadText},
        {"ZeroWidth", xbm(0, 2), BadFormat},
        {"ZeroHeight", xbm(16, 0), BadFormat},
        {"IntArray", "#define img_width 16\n#define img_height 2\nstatic int img_bits[] = {\n", BadFormat},
    };
}

class ProbeRefuses : public ProbeTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ProbeRefuses, LeavesFileInfoUntouched)
{
    const RefusedCase& c = GetParam();
    Probe probe(open(c.bytes));
    ASSERT_EQ(kernelSeek(probe.handle, 3, KernelSeekSet), 3);
    EXPECT_EQ(probe.run(), c.status);
    EXPECT_TRUE(probe.infoUntouched());
    const std::int64_t readEnd = std::min<std::int64_t>(static_cast<std::int64_t>(c.bytes.size()), 1024);
    EXPECT_EQ(positionOf(probe.handle), c.dxf ? 0 : readEnd);
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeRefuses, ::testing::ValuesIn(refusedCases()),
                         [](const ::testing::TestParamInfo<RefusedCase>& p) { return p.param.name; });

TEST_F(ProbeTest, DxfTestAnswers)
{
    const struct { std::string bytes; FilterStatus status; } cases[] = {
        {"999\n", Success},
        {"0\nsection\n", Success},
        {"0\nSECTIONS\n", BadFormat},
        {"", BadFormat},
        {xbm(16, 2), BadFormat},
    };
    for (const auto& c : cases) {
        Probe probe(open(c.bytes));
        EXPECT_EQ(xbm::isDxfText(&probe.request), c.status) << c.bytes;
        EXPECT_TRUE(probe.infoUntouched());
    }
    // Without its buffer the test cannot answer, and the handle stays put.
    Probe probe(open("999\n"));
    ASSERT_EQ(kernelSeek(probe.handle, 2, KernelSeekSet), 2);
    kernelTestReset();
    kernelTestFailCall(KernelFnAlloc, 1, 0);
    EXPECT_EQ(xbm::isDxfText(&probe.request), NoMemory);
    EXPECT_EQ(kernelTestCallCount(KernelFnRead), 0u);
    EXPECT_EQ(positionOf(probe.handle), 2);
}

TEST_F(ProbeTest, DxfTestReadsTheFirst1024BytesOnce)
{
    Probe probe(open(std::string(5000, ' ')));
    ASSERT_EQ(kernelSeek(probe.handle, 4000, KernelSeekSet), 4000);
    EXPECT_EQ(xbm::isDxfText(&probe.request), BadFormat);
    EXPECT_EQ(kernelTestCallCount(KernelFnRead), 1u);
    EXPECT_EQ(kernelTestCallCount(KernelFnAlloc), 1u);
    EXPECT_EQ(positionOf(probe.handle), 1024);
}

// Image sizes: rows of 32-bit units, times the height taken as unsigned.
struct SizeCase {
    std::int32_t width, height;
    std::uint64_t size;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.width << " x " << c.height; }

const SizeCase kSizes[] = {
    {16, 2, 8},
    {33, 3, 24},
    {32, 1, 4},
    {1, 1, 4},
    {31, 1, 4},
    {64, 2, 16},
    {65, 1, 12},
    {-1, 5, 0},
    {-33, 1, 536870908u},
    {5, -1, 17179869180u},
    {2147483647, 2147483647, std::uint64_t{268435456} * 2147483647u},
    {2147483647, -2147483647 - 1, std::uint64_t{268435456} * 2147483648u},
};

class ProbeSizes : public ProbeTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ProbeSizes, FillsExactlyTheSevenFields)
{
    const SizeCase& c = GetParam();
    Probe probe(open(xbm(c.width, c.height)));
    ASSERT_EQ(probe.run(), Success);
    probe.expectFilled(c.width, c.height, c.size);
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeSizes, ::testing::ValuesIn(kSizes));

TEST_F(ProbeTest, HandleEndsWhereTheDxfReadLeftIt)
{
    for (std::size_t size : {std::size_t{300}, std::size_t{5000}}) {
        std::string text = xbm(16, 2);
        text += std::string(size - text.size(), '\n');
        Probe probe(open(text));
        ASSERT_EQ(kernelSeek(probe.handle, 100, KernelSeekSet), 100);
        ASSERT_EQ(probe.run(), Success);
        probe.expectFilled(16, 2, 8);
        EXPECT_EQ(positionOf(probe.handle), size == 300 ? 300 : 1024);
    }
}

TEST_F(ProbeTest, WithoutTheDxfBufferTheFileIsStillProbed)
{
    for (const std::string& bytes : {xbm(16, 2), std::string("999\n") + xbm(16, 2)}) {
        Probe probe(open(bytes));
        ASSERT_EQ(kernelSeek(probe.handle, 7, KernelSeekSet), 7);
        probe.fault = host::Fault::failCall(Fn::Alloc, 1);
        ASSERT_EQ(probe.run(), Success);
        probe.expectFilled(16, 2, 8);
        EXPECT_EQ(positionOf(probe.handle), 7);
    }
}

// Every kernel call on the probe's path fails once, in turn. The file is the
// 16 x 2 example (104 bytes, three header lines), the host's handle at 5.
// Calls: alloc 1 the DXF buffer, 2 the identifier; read 1 the DXF window,
// 2-4 the header lines; seek 1 the DXF rewind, 2 the parser's position
// query, 3 its rewind, 4-9 a query and a seek per line, 10 putting it back.
struct ProbeFault {
    Fn fn;
    std::uint64_t nth;
    FilterStatus status;
    std::int64_t after;  // kFileEnd: at the end of the file, where the DXF read left it
};

constexpr std::int64_t kFileEnd = -1;

const ProbeFault kProbeFaults[] = {
    {Fn::Alloc, 1, Success, 5},          // no DXF test: the handle stays where the host left it
    {Fn::Alloc, 2, NoMemory, kFileEnd},
    {Fn::Read, 1, Success, 0},           // an empty DXF window; the failed read did not move
    {Fn::Read, 2, ReadFailed, kFileEnd},
    {Fn::Read, 3, ReadFailed, kFileEnd},
    {Fn::Read, 4, ReadFailed, kFileEnd},
    {Fn::Seek, 1, Success, kFileEnd},    // the DXF window read from offset 5
    {Fn::Seek, 2, SeekFailed, kFileEnd},
    {Fn::Seek, 3, SeekFailed, kFileEnd},
    {Fn::Seek, 4, SeekFailed, kFileEnd},
    {Fn::Seek, 5, SeekFailed, kFileEnd},
    {Fn::Seek, 6, SeekFailed, kFileEnd},
    {Fn::Seek, 7, SeekFailed, kFileEnd},
    {Fn::Seek, 8, SeekFailed, kFileEnd},
    {Fn::Seek, 9, SeekFailed, kFileEnd},
    {Fn::Seek, 10, Success, 78},         // not put back: it stays behind the "{" line
};

TEST_F(ProbeTest, EveryKernelFaultOnThePath)
{
    const std::string text = xbm(16, 2);
    const auto size = static_cast<std::int64_t>(text.size());
    for (Fn fn : {Fn::Alloc, Fn::Read, Fn::Seek}) {
        for (std::uint64_t nth = 1;; ++nth) {
            SCOPED_TRACE("kernel function " + std::to_string(static_cast<int>(fn)) + ", call " + std::to_string(nth));
            Probe probe(open(text));
            ASSERT_EQ(kernelSeek(probe.handle, 5, KernelSeekSet), 5);
            const std::uint32_t handlesBefore = kernelTestOpenHandles();
            kernelTestReset();
            probe.fault = host::Fault::failCall(fn, nth);
            const FilterStatus status = probe.run();
            const bool injected = probe.faultsInjected != 0;
            EXPECT_EQ(kernelTestCallCount(KernelFnOpen), 0u);
            EXPECT_EQ(kernelTestCallCount(KernelFnClose), 0u);
            kernelTestReset();

            EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_);
            EXPECT_EQ(kernelTestOpenHandles(), handlesBefore);
            if (!injected) {  // the path has no call left to fail
                ASSERT_EQ(status, Success);
                probe.expectFilled(16, 2, 8);
                EXPECT_EQ(positionOf(probe.handle), size);
                break;
            }
            const ProbeFault* want = nullptr;
            for (const ProbeFault& f : kProbeFaults)
                if (f.fn == fn && f.nth == nth) want = &f;
            ASSERT_NE(want, nullptr) << "a call the probe is not expected to make";
            EXPECT_EQ(status, want->status);
            if (status == Success) probe.expectFilled(16, 2, 8);
            else EXPECT_TRUE(probe.infoUntouched());
            EXPECT_EQ(positionOf(probe.handle), want->after == kFileEnd ? size : want->after);
        }
    }
    // Every expected call was made.
    for (const ProbeFault& f : kProbeFaults) {
        Probe probe(open(text));
        probe.fault = host::Fault::failCall(f.fn, f.nth);
        probe.run();
        EXPECT_EQ(probe.faultsInjected, 1u) << "kernel function " << static_cast<int>(f.fn) << ", call " << f.nth;
    }
}

} // namespace
