// SPDX-License-Identifier: MIT
// The palettes the kernel installs on bitmaps. It keeps no bitmap
// of its own: it copies the entries of the latest palette, so that tests can
// see what was installed on which bitmap. A palette has at most 256 entries
// (8 bits per pixel); entries beyond them are ignored.
#include "Palette.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "imgkernel/kernel.h"
#include "Faults.h"

namespace imgkernel {

namespace {

constexpr std::uint32_t kMostEntries = 256;

std::mutex g_paletteMutex;
const BitmapDescriptor* g_paletteBitmap = nullptr;
std::uint32_t g_paletteEntries[kMostEntries];
std::uint32_t g_paletteCount = 0;

} // namespace

std::uint32_t lastPalette(const BitmapDescriptor** bitmap, std::uint32_t* out, std::uint32_t capacity)
{
    std::lock_guard<std::mutex> lock(g_paletteMutex);
    if (bitmap != nullptr) *bitmap = g_paletteBitmap;
    if (out != nullptr) std::memcpy(out, g_paletteEntries, std::min(capacity, g_paletteCount) * sizeof(std::uint32_t));
    return g_paletteCount;
}

void forgetPalette()
{
    std::lock_guard<std::mutex> lock(g_paletteMutex);
    g_paletteBitmap = nullptr;
    g_paletteCount = 0;
}

} // namespace imgkernel

extern "C" void kernelSetPalette(BitmapDescriptor* bitmap, const uint32_t* entries, uint32_t count)
{
    imgkernel::shouldFail(KernelFnSetPalette);
    std::lock_guard<std::mutex> lock(imgkernel::g_paletteMutex);
    imgkernel::g_paletteBitmap = bitmap;
    imgkernel::g_paletteCount = entries != nullptr ? std::min(count, imgkernel::kMostEntries) : 0;
    if (imgkernel::g_paletteCount != 0)
        std::memcpy(imgkernel::g_paletteEntries, entries, imgkernel::g_paletteCount * sizeof(std::uint32_t));
}
