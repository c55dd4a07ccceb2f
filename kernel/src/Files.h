// SPDX-License-Identifier: MIT
// The kernel's open files: test controls and the late-failure extension.
#ifndef IMGKERNEL_SRC_FILES_H
#define IMGKERNEL_SRC_FILES_H

#include <cstdint>

namespace imgkernel {

std::uint32_t openHandles();
bool reservationOf(std::int64_t handle, std::uint64_t* start, std::uint64_t* end);

} // namespace imgkernel

#endif
