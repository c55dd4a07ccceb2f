// SPDX-License-Identifier: MIT
// How often a call of the module used each kernel function, taken from the
// stand-in kernel's counters around the call.
#ifndef XBM_TESTS_HOST_KERNELCALLS_H
#define XBM_TESTS_HOST_KERNELCALLS_H

#include <cstdint>

#include "imgkernel/kernel_test.h"

namespace host {

struct KernelCalls {
    std::uint64_t count[KernelFnCount] = {};

    // The counters as they stand (since the kernel's last reset).
    static KernelCalls now()
    {
        KernelCalls calls;
        for (std::int32_t fn = 0; fn < KernelFnCount; ++fn)
            calls.count[fn] = kernelTestCallCount(fn);
        return calls;
    }

    // The calls made between `before` and this.
    KernelCalls since(const KernelCalls& before) const
    {
        KernelCalls calls;
        for (std::int32_t fn = 0; fn < KernelFnCount; ++fn) calls.count[fn] = count[fn] - before.count[fn];
        return calls;
    }

    std::uint64_t of(KernelFunction fn) const { return count[fn]; }
};

} // namespace host

#endif
