// SPDX-License-Identifier: MIT
// The palettes the kernel installs on bitmaps.
#ifndef IMGKERNEL_SRC_PALETTE_H
#define IMGKERNEL_SRC_PALETTE_H

#include <cstdint>

#include "imgkernel/records.h"

namespace imgkernel {

// Test controls of this concern.
std::uint32_t lastPalette(const BitmapDescriptor** bitmap, std::uint32_t* out, std::uint32_t capacity);
void forgetPalette();

} // namespace imgkernel

#endif
