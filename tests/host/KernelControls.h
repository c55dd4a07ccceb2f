// SPDX-License-Identifier: MIT
// What a host of the harness may ask of the kernel beyond its services: the
// counts of its calls, its open handles, and a fault armed for the next
// entry point call. A kernel with test controls supplies them
// (ImgkernelControls.cpp, for the imaging kernel); a kernel without them (the
// call-log's recording kernel) supplies none, and the hosts then count
// nothing and cannot arm a fault.
//
// The program defines kernelControls() once, by linking the controls of the
// kernel it runs on.
#ifndef XBM_TESTS_HOST_KERNELCONTROLS_H
#define XBM_TESTS_HOST_KERNELCONTROLS_H

#include <cstdint>

#include "host/KernelCalls.h"

namespace host {

// A fault the kernel injects into the entry point call it is armed for. It
// is armed right before the call and disarmed right after it.
struct Fault {
    enum class Kind {
        None,
        FailCall,    // the nth call of `fn` fails
        EndOfFile,   // the nth read reports the end of the file
        ShortWrite,  // the nth write takes only `written` bytes
        OsRead,      // the nth OS read fails, after moving `partial` bytes when that is not negative
        OsWrite,     // the nth OS write fails, likewise
    };
    Kind kind = Kind::None;
    KernelFn fn = KernelFn::Alloc;  // FailCall: the function that fails
    std::uint32_t written = 0;      // ShortWrite
    std::uint64_t nth = 0;
    std::int64_t partial = -1;      // OsRead, OsWrite

    static Fault failCall(KernelFn fn, std::uint64_t nth) { return {Kind::FailCall, fn, 0, nth, -1}; }
    static Fault endOfFile(std::uint64_t nth) { return {Kind::EndOfFile, KernelFn::Read, 0, nth, -1}; }
    static Fault shortWrite(std::uint64_t nth, std::uint32_t written)
    {
        return {Kind::ShortWrite, KernelFn::Write, written, nth, -1};
    }

    bool armed() const { return kind != Kind::None && nth != 0; }
    bool is(KernelFn f, std::uint64_t n) const { return kind == Kind::FailCall && fn == f && nth == n; }
    bool fails(KernelFn f) const { return kind == Kind::FailCall && fn == f; }
    bool belowTheCalls() const { return kind == Kind::OsRead || kind == Kind::OsWrite; }
};

class KernelControls {
public:
    virtual ~KernelControls() = default;
    // The call counts as they stand.
    virtual KernelCalls calls() const = 0;
    // Faults injected so far (a running total).
    virtual std::uint64_t faultsInjected() const = 0;
    // Handles opened and not yet closed.
    virtual std::uint32_t openHandles() const = 0;
    virtual void arm(const Fault& fault) = 0;
    virtual void disarm(const Fault& fault) = 0;
};

// The controls of the kernel the program runs on, or null when it has none.
KernelControls* kernelControls();

// Around one entry point call: arms `fault` on construction; finish() takes
// the kernel calls and the faults injected since then and disarms it. With
// `count` false (a benchmark's host) no counts are taken. Without controls a
// fault cannot be armed: that stops the program.
class CallWatch {
public:
    CallWatch(const Fault& fault, bool count);
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;
    void finish(KernelCalls& calls, std::uint64_t& faultsInjected);

private:
    KernelControls* controls_;
    Fault fault_;
    bool count_;
    KernelCalls before_;
    std::uint64_t faultsBefore_ = 0;
};

} // namespace host

#endif
