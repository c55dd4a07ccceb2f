// SPDX-License-Identifier: MIT
// The memory a batch lets its conversions hold at once. Each conversion
// reserves what its buffers will take once it knows the image's size and
// before it allocates them; a reservation waits while others hold the
// budget, and one larger than the whole budget waits until it runs alone.
// Outside a batch there is no budget and reservations return at once.
#ifndef XBMTOOL_MEMORYBUDGET_H
#define XBMTOOL_MEMORYBUDGET_H

#include <cstdint>

namespace tool {

// Sets the budget (0: none) for the reservations that follow.
void setMemoryBudget(std::uint64_t bytes);

// Holds `bytes` of the budget while it lives.
class MemoryReservation {
public:
    MemoryReservation() = default;
    ~MemoryReservation();
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;

    // Waits for the room; false when a stop was requested meanwhile.
    bool reserve(std::uint64_t bytes);

private:
    std::uint64_t held_ = 0;
};

} // namespace tool

#endif
