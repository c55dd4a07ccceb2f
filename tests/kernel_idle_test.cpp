// SPDX-License-Identifier: MIT
// The imaging kernel as a host gets it: no test control armed in the
// process, so reads inside the read-ahead and seeks to known offsets take
// the kernel's short paths. Random reads, seeks and writes of two handles of
// one file against a model of its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "support/KernelHelpers.h"

using namespace testsupport;
using namespace kerneltests;

namespace {

using IdleKernel = IdleKernelTest;

TEST_F(IdleKernel, ReadsSeeksAndWritesOfTwoHandlesMatchTheFile)
{
    TempDir dir;
    std::string file = randomBytes(700 * 1024, 7);
    const std::string path = dir.write("idle.bin", file);
    const std::int64_t handles[2] = {expectOpenForRead(path), openForSave(path)};
    std::int64_t positions[2] = {0, 0};
    std::uint64_t writtenEnd = 0;
    bool wrote = false;
    std::mt19937 random(2024);
    const auto below = [&random](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    for (int step = 0; step < 20000; ++step) {
        const int h = below(4) == 0 ? 1 : 0;
        const std::int64_t handle = handles[h];
        std::int64_t& position = positions[h];
        SCOPED_TRACE("step " + std::to_string(step) + ", handle " + std::to_string(h));
        switch (below(10)) {
        case 0: {  // a seek to an offset, the line reader's way back
            const std::int64_t to = below(3) == 0 ? static_cast<std::int64_t>(below(800 * 1024)) : position - below(300);
            if (to < 0) {
                ASSERT_EQ(kernelSeek(handle, to, KernelSeekSet), -1);
            } else {
                ASSERT_EQ(kernelSeek(handle, to, KernelSeekSet), to);
                position = to;
            }
            break;
        }
        case 1: {  // from the position: a query or a step
            const std::int64_t by = below(2) == 0 ? 0 : static_cast<std::int64_t>(below(600)) - 300;
            if (position + by < 0) {
                ASSERT_EQ(kernelSeek(handle, by, KernelSeekCurrent), -1);
            } else {
                ASSERT_EQ(kernelSeek(handle, by, KernelSeekCurrent), position + by);
                position += by;
            }
            break;
        }
        case 2:
            ASSERT_EQ(kernelSeek(handle, 0, KernelSeekEnd), static_cast<std::int64_t>(file.size()));
            position = static_cast<std::int64_t>(file.size());
            break;
        case 3:
            if (h == 1) {  // a write of the saving handle, collected where it can be
                const std::string bytes = randomBytes(1 + below(2000), static_cast<std::uint32_t>(step));
                ASSERT_EQ(writeText(handle, bytes), static_cast<std::int32_t>(bytes.size()));
                const auto at = static_cast<std::size_t>(position);
                if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), '\0');
                file.replace(at, bytes.size(), bytes);
                position += static_cast<std::int64_t>(bytes.size());
                writtenEnd = std::max<std::uint64_t>(writtenEnd, at + bytes.size());
                wrote = true;
                break;
            }
            [[fallthrough]];
        default: {  // reads, mostly of a line reader's window
            const std::uint32_t count = below(8) == 0 ? 1 + below(300000) : 1 + below(255);
            const auto at = static_cast<std::size_t>(position);
            const std::string expected = at < file.size() ? file.substr(at, count) : std::string();
            ASSERT_TRUE(readText(handle, count) == expected) << "at " << at << ", " << count << " bytes";
            position += static_cast<std::int64_t>(expected.size());
            ASSERT_EQ(kernelSeek(handle, 0, KernelSeekCurrent), position);
            break;
        }
        }
    }
    EXPECT_FALSE(counting());
    kernelClose(handles[0]);
    kernelClose(handles[1]);
    if (wrote) file.resize(static_cast<std::size_t>(writtenEnd));
    EXPECT_TRUE(readFile(path) == file);
}

// Reads wholly inside the read-ahead move the position by what they gave,
// one after another and after seeks that land inside it.
TEST_F(IdleKernel, ReadsInsideTheReadAheadMoveThePosition)
{
    TempDir dir;
    std::string text;
    for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i % 26);
    const std::int64_t handle = expectOpenForRead(dir.write("abc.txt", text));
    EXPECT_EQ(readText(handle, 3), "abc");  // the refill
    EXPECT_EQ(readText(handle, 3), "def");
    EXPECT_EQ(readText(handle, 4), "ghij");
    EXPECT_EQ(kernelSeek(handle, 0, KernelSeekCurrent), 10);
    EXPECT_EQ(kernelSeek(handle, 26, KernelSeekSet), 26);
    EXPECT_EQ(readText(handle, 2), "ab");
    EXPECT_EQ(kernelSeek(handle, 5, KernelSeekCurrent), 33);
    EXPECT_EQ(readText(handle, 1), "h");
    EXPECT_EQ(kernelSeek(handle, -35, KernelSeekCurrent), -1);
    EXPECT_EQ(kernelSeek(handle, -1, KernelSeekSet), -1);
    EXPECT_EQ(kernelSeek(handle, 0, KernelSeekCurrent), 34);
    EXPECT_EQ(kernelSeek(handle, 0, 7), -1) << "no such origin";
    EXPECT_EQ(kernelSeek(handle, 998, KernelSeekSet), 998);
    EXPECT_EQ(readText(handle, 5), "kl") << "the file's end inside the read-ahead";
    EXPECT_EQ(readText(handle, 5), "");
    EXPECT_FALSE(counting());
    kernelClose(handle);
}

} // namespace
