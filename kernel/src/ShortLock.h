// SPDX-License-Identifier: MIT
// A lock for sections of a few pointer updates that are almost never
// contended: a flag taken by exchange costs a fraction of a system mutex on
// a path every call takes. A waiter gives its processor up until the flag
// is free, so a holder that waits for the OS (a flush of collected bytes)
// costs the waiters no spinning processor.
#ifndef IMGKERNEL_SRC_SHORTLOCK_H
#define IMGKERNEL_SRC_SHORTLOCK_H

#include <atomic>
#include <thread>

namespace imgkernel {

class ShortLock {
public:
    void lock()
    {
        while (held_.exchange(true, std::memory_order_acquire))
            while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

} // namespace imgkernel

#endif
