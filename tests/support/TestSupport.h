// SPDX-License-Identifier: MIT
// Helpers shared by the tests: temporary files, opening a test's file, and a fixture
// that proves every test released its blocks and closed its handles. The
// host's side of the entry points is the harness in host/.
#ifndef XBM_TESTS_TESTSUPPORT_H
#define XBM_TESTS_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/Files.h"
#include "host/Rows.h"
#include "imgkernel/kernel.h"
#include "imgkernel/kernel_test.h"
#include "utf16.h"

namespace testsupport {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of `name` inside the folder.
    std::string file(const std::string& name) const;
    // Writes `bytes` to `name` inside the folder and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

using host::positionOf;
using host::readFile;
using host::reversed;
using host::reversedBits;
using unicode::utf8ToUtf16;

// Opens a file for reading through the kernel (host::openForRead) and fails
// the test when that gives -1.
std::int64_t expectOpenForRead(const std::string& path);

// Resets the kernel's faults and counts before each test, and after it
// expects as many live blocks and open handles as before.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Live blocks, open handles and the kernel's own allocations in use left
    // since SetUp (besides the test's own).
    void expectNothingLeft() const;

    std::uint64_t baseBlocks_ = 0;
    std::uint32_t baseHandles_ = 0;
    std::uint64_t baseOwnInUse_ = 0;  // the kernel's own allocations besides its spare buffers
};

// As KernelTest, but without touching the kernel's controls: no reset, no
// fault, so that nothing is counted and the kernel takes the paths a host
// gets (its short paths for reads inside the read-ahead and for seeks).
// The test's process must not have armed a control before.
class IdleKernelTest : public KernelTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Whether the kernel counts calls: false while the test runs idle.
    static bool counting();
};

} // namespace testsupport

#endif
