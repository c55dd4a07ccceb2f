// SPDX-License-Identifier: MIT
#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <random>


namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::random_device random;
    fs::path base = fs::temp_directory_path();
    // create_directory gives false for a folder that already exists, so a name in use leads to
    // another attempt and is never adopted.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("xbmtest-" + std::to_string(random()) + std::to_string(attempt));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path_ = candidate.string();
            // The tests hand the paths in it to the kernel as UTF-16 names.
            EXPECT_FALSE(unicode::utf8ToUtf16(path_).empty()) << "not UTF-8: " << path_;
            return;
        }
    }
    // path_ stays empty here, which tells the destructor that there is nothing to remove.
    ADD_FAILURE() << "cannot create a temporary folder";
}

TempDir::~TempDir()
{
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
}

std::string TempDir::file(const std::string& name) const { return (fs::path(path_) / name).string(); }

std::string TempDir::write(const std::string& name, const std::string& bytes) const
{
    std::string full = file(name);
    // Binary mode keeps newlines as given on Windows. The stream closes on return, before the
    // caller uses the path.
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << full;
    return full;
}

std::int64_t expectOpenForRead(const std::string& path)
{
    std::int64_t handle = host::openForRead(path);
    // The check does not stop the test, so the caller can still receive -1.
    EXPECT_NE(handle, -1) << path;
    return handle;
}

namespace {

// Spare buffers are left out because the kernel may keep them between tests without anything
// having leaked.
std::uint64_t ownInUse() { return kernelTestOwnBlocks() - kernelTestSpareBuffers(); }

} // namespace

void KernelTest::SetUp()
{
    // The reset comes before the counts so that they are taken in the state the test starts from.
    kernelTestReset();
    baseBlocks_ = kernelTestLiveBlocks();
    baseHandles_ = kernelTestOpenHandles();
    baseOwnInUse_ = ownInUse();
}

void KernelTest::expectNothingLeft() const
{
    // The report is built only when the counts differ, since GoogleTest evaluates the message on
    // failure alone.
    EXPECT_EQ(kernelTestLiveBlocks(), baseBlocks_) << [] {
        char report[2048];
        kernelTestDescribeLiveBlocks(report, sizeof report);
        return std::string(report);
    }();
    EXPECT_EQ(kernelTestOpenHandles(), baseHandles_);
    EXPECT_EQ(ownInUse(), baseOwnInUse_) << "the kernel's own structures not released";
    char damaged[2048];
    EXPECT_EQ(kernelTestDamagedBlocks(damaged, sizeof damaged), 0u) << "blocks written outside their bytes:\n" << damaged;
    // Damage reported once is forgotten, so it does not fail the next test as well.
    kernelTestForgetDamagedBlocks();
}

void KernelTest::TearDown()
{
    // Faults still armed are cleared before the checks run.
    kernelTestReset();
    expectNothingLeft();
}

// KernelTest::SetUp() is deliberately not called, because its reset would touch the controls.
void IdleKernelTest::SetUp()
{
    baseBlocks_ = kernelTestLiveBlocks();
    baseHandles_ = kernelTestOpenHandles();
    baseOwnInUse_ = ownInUse();
    ASSERT_FALSE(counting()) << "a control was armed before in this process: the test cannot run idle";
}

void IdleKernelTest::TearDown()
{
    EXPECT_FALSE(counting()) << "the test armed a control";
    expectNothingLeft();
}

// A position query and a seek on a handle that names no file are counted
// while counting is on, and touch nothing else.
bool IdleKernelTest::counting()
{
    // While counting is on, this probe itself adds one seek to the count.
    const std::uint64_t before = kernelTestCallCount(KernelFnSeek);
    kernelSeek(-1, 0, KernelSeekCurrent);
    return kernelTestCallCount(KernelFnSeek) != before;
}

} // namespace testsupport
