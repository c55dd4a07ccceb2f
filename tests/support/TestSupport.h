// Helpers shared by the tests: temporary files, wide names, and a fixture
// that proves every test released its blocks and closed its handles.
#ifndef XBM_TESTS_TESTSUPPORT_H
#define XBM_TESTS_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel.h"
#include "kernel_test.h"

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

// ASCII or UTF-8 text as UTF-16 code units.
std::u16string wide(const std::string& utf8);

// The whole content of a file ("" if it cannot be read).
std::string readFile(const std::string& path);

// Opens a file for reading through the kernel; fails the test on -1.
std::int64_t openForRead(const std::string& path);

// Bit i becomes bit 7 - i, computed bit by bit: the reference the tests
// hold the module's tables against.
inline std::uint8_t reversed(std::uint8_t value)
{
    std::uint8_t out = 0;
    for (unsigned bit = 0; bit < 8; ++bit)
        if (value & (1u << bit)) out = static_cast<std::uint8_t>(out | (0x80u >> bit));
    return out;
}

// The handle's position, asked the way the module asks it.
std::int64_t positionOf(std::int64_t handle);

// Resets the kernel's faults and counts before each test, and after it
// expects as many live blocks and open handles as before.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Live blocks and open handles left since SetUp (besides the test's own).
    void expectNothingLeft() const;

    std::uint64_t baseBlocks_ = 0;
    std::uint32_t baseHandles_ = 0;
};

} // namespace testsupport

#endif
