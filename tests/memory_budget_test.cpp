// SPDX-License-Identifier: MIT
// xbmtool's memory budget (tool/batch/MemoryBudget.cpp): a reservation that fits
// beside the others goes ahead, one that does not waits for a holder to
// end, one larger than the whole budget goes ahead alone, and the room a
// holder took comes back when it ends.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "batch/MemoryBudget.h"

namespace tool {
// The stop request the budget looks at while it waits.
std::atomic<bool> stopRequested{false};
bool interrupted() { return stopRequested.load(); }
} // namespace tool

namespace {

using tool::MemoryReservation;
using namespace std::chrono_literals;

// A reservation made on a thread of its own; `done` is ready once it
// returned, with what it returned.
struct Pending {
    std::unique_ptr<MemoryReservation> reservation = std::make_unique<MemoryReservation>();
    std::future<bool> done;

    explicit Pending(std::uint64_t bytes)
    {
        MemoryReservation* r = reservation.get();
        done = std::async(std::launch::async, [r, bytes] { return r->reserve(bytes); });
    }
    bool returnedWithin(std::chrono::milliseconds wait) const
    {
        return done.wait_for(wait) == std::future_status::ready;
    }
};

class MemoryBudget : public ::testing::Test {
protected:
    void SetUp() override
    {
        tool::stopRequested = false;
        tool::setMemoryBudget(100);
    }
    void TearDown() override { tool::setMemoryBudget(0); }
};

TEST_F(MemoryBudget, WithoutABudgetNothingWaits)
{
    tool::setMemoryBudget(0);
    MemoryReservation a, b;
    EXPECT_TRUE(a.reserve(std::uint64_t{1} << 40));
    EXPECT_TRUE(b.reserve(std::uint64_t{1} << 40));
}

TEST_F(MemoryBudget, TheRoomOfAnEndedHolderComesBack)
{
    {
        MemoryReservation first;
        ASSERT_TRUE(first.reserve(60));
    }
    auto holder = std::make_unique<MemoryReservation>();
    ASSERT_TRUE(holder->reserve(30));
    // 30 + 60 fit in 100 once the first 60 are back.
    Pending next(60);
    const bool returned = next.returnedWithin(10s);
    holder.reset();  // ends a wait that should not have been
    EXPECT_TRUE(returned);
}

TEST_F(MemoryBudget, OneThatDoesNotFitWaitsForAHolderToEnd)
{
    auto holder = std::make_unique<MemoryReservation>();
    ASSERT_TRUE(holder->reserve(80));
    Pending next(30);
    EXPECT_FALSE(next.returnedWithin(300ms));
    holder.reset();
    ASSERT_TRUE(next.returnedWithin(10s));
    EXPECT_TRUE(next.done.get());
    // The 30 are held now: 80 more do not fit beside them.
    Pending third(80);
    EXPECT_FALSE(third.returnedWithin(300ms));
    next.reservation.reset();
    EXPECT_TRUE(third.returnedWithin(10s));
}

TEST_F(MemoryBudget, OneLargerThanTheBudgetGoesAheadAlone)
{
    auto large = std::make_unique<MemoryReservation>();
    EXPECT_TRUE(large->reserve(500));
    Pending small(1);
    EXPECT_FALSE(small.returnedWithin(300ms));
    large.reset();
    EXPECT_TRUE(small.returnedWithin(10s));
}

TEST_F(MemoryBudget, AStopEndsTheWait)
{
    auto holder = std::make_unique<MemoryReservation>();
    ASSERT_TRUE(holder->reserve(100));
    Pending next(1);
    EXPECT_FALSE(next.returnedWithin(300ms));
    tool::stopRequested = true;
    ASSERT_TRUE(next.returnedWithin(10s));
    EXPECT_FALSE(next.done.get());
}

} // namespace
