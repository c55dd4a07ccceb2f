// SPDX-License-Identifier: MIT
// How often a call of the module used each kernel function. Counts come from
// a kernel that can count its calls (see KernelControls.h); without one a
// host's KernelCalls stays uncounted.
#ifndef XBM_TESTS_HOST_KERNELCALLS_H
#define XBM_TESTS_HOST_KERNELCALLS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace host {

// The kernel's ten services, in the order kernel.h lists them.
enum class KernelFn : std::int32_t { Alloc, Free, MemCopy, MemSet, Close, Open, Read, Seek, Write, SetPalette };
constexpr std::int32_t kKernelFnCount = 10;

struct KernelCalls {
    bool counted = false;  // false: the kernel the hosts run on counts nothing
    std::uint64_t count[kKernelFnCount] = {};

    // The calls made between `before` and this.
    KernelCalls since(const KernelCalls& before) const
    {
        KernelCalls calls;
        calls.counted = counted && before.counted;
        for (std::int32_t fn = 0; fn < kKernelFnCount; ++fn) calls.count[fn] = count[fn] - before.count[fn];
        return calls;
    }

    // Asking for a count that was never taken is a fault of the test: it
    // stops the program rather than answer 0.
    std::uint64_t of(KernelFn fn) const
    {
        if (!counted) {
            std::fprintf(stderr, "kernel calls asked for, but the kernel the hosts run on counts none\n");
            std::abort();
        }
        return count[static_cast<std::int32_t>(fn)];
    }
};

} // namespace host

#endif
