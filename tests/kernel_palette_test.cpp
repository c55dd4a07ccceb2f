// SPDX-License-Identifier: MIT
// The imaging kernel's palettes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/KernelHelpers.h"

using namespace testsupport;
using namespace kerneltests;

namespace {

using KernelPalette = KernelTest;

TEST_F(KernelPalette, PaletteEntriesAreCopied)
{
    BitmapDescriptor bitmap{};
    // Two entries are given, but `out` has room for four and is filled with 9, so an untouched
    // out[2] shows that nothing was written past the count.
    std::uint32_t entries[2] = {0x00FFFFFF, 0};
    kernelSetPalette(&bitmap, entries, 2);
    entries[0] = 0x123456;  // the kernel kept its own copy
    const BitmapDescriptor* seen = nullptr;
    std::uint32_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(kernelTestLastPalette(&seen, out, 4), 2u);
    // The palette is tied to the descriptor by address, so the very same object must come back.
    EXPECT_EQ(seen, &bitmap);
    EXPECT_EQ(out[0], 0x00FFFFFFu);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 9u);
    kernelTestReset();
    EXPECT_EQ(kernelTestLastPalette(&seen, out, 4), 0u);
    EXPECT_EQ(seen, nullptr) << "a reset forgets the bitmap too";
}

// `entries` says whether an array is passed at all, and `kept` is the number that must be reported
// back, at most 256.
struct PaletteCase {
    std::uint32_t count;
    bool entries;
    std::uint32_t kept;
};

void PrintTo(const PaletteCase& c, std::ostream* os) { *os << c.count << (c.entries ? " entries" : " without entries"); }

class PaletteSize : public KernelTest, public ::testing::WithParamInterface<PaletteCase> {};

// At most 256 entries (8 bits per pixel) are kept; more are ignored, never
// copied past the kernel's room.
TEST_P(PaletteSize, KeepsAtMost256Entries)
{
    const PaletteCase& c = GetParam();
    // One element more than the count, so that the array is never empty and data() isn't null when
    // the count is 0.
    std::vector<std::uint32_t> entries(c.count + 1);
    // Each entry gets a value of its own (entry 2 is 0x020202), and none equals the filler below,
    // so a shifted or missing entry is noticed.
    for (std::uint32_t i = 0; i < entries.size(); ++i) entries[i] = 0x010101u * i;
    BitmapDescriptor bitmap{};
    kernelSetPalette(&bitmap, c.entries ? entries.data() : nullptr, c.count);
    // Room for 300 is more than the 256 that may be kept, so an excess entry would overwrite a
    // filler.
    std::vector<std::uint32_t> out(300, 0xEEEEEEEEu);
    const BitmapDescriptor* seen = nullptr;
    EXPECT_EQ(kernelTestLastPalette(&seen, out.data(), 300), c.kept);
    // The bitmap is recorded even when no entry is kept.
    EXPECT_EQ(seen, &bitmap);
    // With a count of 257, out[255] is 0xFFFFFF, the last entry kept, and out[256] must still be
    // the filler.
    for (std::uint32_t i = 0; i < 300; ++i) EXPECT_EQ(out[i], i < c.kept ? entries[i] : 0xEEEEEEEEu) << i;
}

INSTANTIATE_TEST_SUITE_P(Kernel, PaletteSize,
                         ::testing::Values(PaletteCase{0, true, 0}, PaletteCase{2, true, 2}, PaletteCase{256, true, 256},
                                           PaletteCase{257, true, 256}, PaletteCase{1000, true, 256},
                                           PaletteCase{2, false, 0}));

} // namespace
