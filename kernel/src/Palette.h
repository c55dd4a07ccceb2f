// SPDX-License-Identifier: MIT
// The palettes the kernel installs on bitmaps.
#ifndef IMGKERNEL_STANDIN_PALETTE_H
#define IMGKERNEL_STANDIN_PALETTE_H

#include <cstdint>

#include "imgkernel/records.h"

namespace standin {

// Test controls of this concern.
std::uint32_t lastPalette(const BitmapDescriptor** bitmap, std::uint32_t* out, std::uint32_t capacity);
void forgetPalette();

} // namespace standin

#endif
