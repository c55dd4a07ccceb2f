// SPDX-License-Identifier: MIT
#include "batch/MemoryBudget.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "batch/Interrupt.h"

namespace tool {

namespace {

struct Budget {
    std::mutex lock;
    std::condition_variable freed;
    std::uint64_t limit = 0;  // 0: no budget
    std::uint64_t inUse = 0;
    unsigned holders = 0;
};

Budget& budget()
{
    static Budget* instance = new Budget;  // never destroyed: threads may outlive main's return
    return *instance;
}

} // namespace

void setMemoryBudget(std::uint64_t bytes)
{
    Budget& b = budget();
    std::lock_guard<std::mutex> guard(b.lock);
    b.limit = bytes;
}

bool MemoryReservation::reserve(std::uint64_t bytes)
{
    Budget& b = budget();
    std::unique_lock<std::mutex> guard(b.lock);
    if (b.limit == 0 || bytes == 0) return !interrupted();
    // Room when the reservation fits beside the others, or when it is alone.
    while (b.holders > 0 && b.inUse + bytes > b.limit) {
        if (interrupted()) return false;
        b.freed.wait_for(guard, std::chrono::milliseconds(100));
    }
    b.inUse += bytes;
    ++b.holders;
    held_ = bytes;
    return !interrupted();
}

MemoryReservation::~MemoryReservation()
{
    if (held_ == 0) return;
    Budget& b = budget();
    {
        std::lock_guard<std::mutex> guard(b.lock);
        b.inUse -= held_;
        --b.holders;
    }
    b.freed.notify_all();
}

} // namespace tool
