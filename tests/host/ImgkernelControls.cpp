// SPDX-License-Identifier: MIT
// The harness's controls over the imaging kernel's test controls. Linked
// into every program whose hosts run on that kernel.
#include "host/KernelControls.h"

#include "imgkernel/kernel_test.h"

namespace host {

namespace {

// Turns the harness's requests for counts and faults into calls of the imaging kernel's test
// functions. calls() copies the counters one by one, while arm() and disarm() share set(), which
// picks the test function by the fault's kind. The object keeps no state of its own, so whoever
// asks kernelControls() gets the same object and sees the same kernel-wide counts.
static_assert(kKernelFnCount == KernelFnCount, "the harness names every kernel function");
// Open is 5 and SetPalette 9 in the harness. calls() and set() pass these numbers to the kernel
// unchanged, so both numberings must agree.
static_assert(static_cast<std::int32_t>(KernelFn::Open) == KernelFnOpen &&
                  static_cast<std::int32_t>(KernelFn::SetPalette) == KernelFnSetPalette,
              "the harness numbers the kernel functions as the kernel does");

class ImgkernelControls final : public KernelControls {
public:
    KernelCalls calls() const override
    {
        KernelCalls calls;
        calls.counted = true;
        for (std::int32_t fn = 0; fn < kKernelFnCount; ++fn) calls.count[fn] = kernelTestCallCount(fn);
        return calls;
    }

    std::uint64_t faultsInjected() const override { return kernelTestFaultsInjected(); }
    std::uint32_t openHandles() const override { return kernelTestOpenHandles(); }
    void arm(const Fault& fault) override { set(fault, fault.nth); }
    // The 0 goes to the test function of the fault's own kind, so pass the fault that was armed:
    // another kind would reach a different function.
    void disarm(const Fault& fault) override { set(fault, 0); }

private:
    // Arms the fault at `nth`, or disarms it with 0.
    static void set(const Fault& fault, std::uint64_t nth)
    {
        switch (fault.kind) {
        case Fault::Kind::None: break;
        case Fault::Kind::FailCall: kernelTestFailCall(static_cast<std::int32_t>(fault.fn), nth, 0); break;
        case Fault::Kind::EndOfFile: kernelTestEndOfFileAt(nth); break;
        case Fault::Kind::ShortWrite: kernelTestShortWriteAt(nth, fault.written); break;
        case Fault::Kind::OsRead: kernelTestFailOsRead(nth, fault.partial); break;
        case Fault::Kind::OsWrite: kernelTestFailOsWrite(nth, fault.partial); break;
        }
    }
};

} // namespace

KernelControls* kernelControls()
{
    static ImgkernelControls controls;
    return &controls;
}

} // namespace host
