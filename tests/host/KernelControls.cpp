// SPDX-License-Identifier: MIT
#include "host/KernelControls.h"

#include <cstdio>
#include <cstdlib>

namespace host {

// Brackets one entry point call: the constructor notes the kernel's running totals and then arms
// the fault, and finish() reports the growth and disarms it. Totals of 7 before and 10 after give
// 3.
CallWatch::CallWatch(const Fault& fault, bool count) : controls_(kernelControls()), fault_(fault), count_(count)
{
    if (controls_ == nullptr) {
        if (fault_.armed()) {
            std::fprintf(stderr, "a fault asked for, but the kernel the hosts run on has no test controls\n");
            std::abort();
        }
        return;
    }
    if (count_) {
        before_ = controls_->calls();
        faultsBefore_ = controls_->faultsInjected();
    }
    if (fault_.armed()) controls_->arm(fault_);
}

void CallWatch::finish(KernelCalls& calls, std::uint64_t& faultsInjected)
{
    // Without controls both outputs keep the caller's values, as they do when count_ is false.
    if (controls_ == nullptr) return;
    if (count_) {
        calls = controls_->calls().since(before_);
        faultsInjected = controls_->faultsInjected() - faultsBefore_;
    }
    if (fault_.armed()) controls_->disarm(fault_);
}

} // namespace host
