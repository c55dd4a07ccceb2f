// SPDX-License-Identifier: MIT
// The kernel's open files: test controls and the late-failure extension.
#ifndef IMGKERNEL_STANDIN_FILES_H
#define IMGKERNEL_STANDIN_FILES_H

#include <cstdint>

namespace standin {

std::uint32_t openHandles();
bool reservationOf(std::int64_t handle, std::uint64_t* start, std::uint64_t* end);

} // namespace standin

#endif
