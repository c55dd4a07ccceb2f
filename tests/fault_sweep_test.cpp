// SPDX-License-Identifier: MIT
// Kernel faults at every call. For each entry point and a handful of inputs,
// the nth call of each kernel function that can fail (alloc, open, read,
// seek, write) is made to fail, for n = 1, 2, ... until a run completes with
// no fault injected; then the same with the nth read reporting the end of the
// file and the nth write writing only a few bytes. After every run: the
// status is one the entry point documents, exactly the one the failed call
// determines where it does; no block is left and no handle beyond the test's
// own; the probe leaves the host's handle where the DXF test's read left it;
// a save calls its end callback exactly once, after closing the file, and
// leaves in it a prefix of the text a clean save writes. The faults injected
// are counted and printed, per test and in total.
//
// Below the calls, the kernel's OS layer is swept the same way: the nth OS
// read (a refill of the read-ahead) and the nth OS write (a flush of the
// collected bytes, wherever it happens, close included) fail, fully or after
// part of their bytes. The host then learns of every such fault, by a status
// or by kernelLateWriteFailures, and no file claims more than reached it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "Tools/XbmText.h"
#include "host/LoadHost.h"
#include "host/ProbeHost.h"
#include "host/SaveHost.h"
#include "imgkernel/kernel_extensions.h"
#include "xbmfilter/xbmfilter.h"

namespace {

using namespace testsupport;

// ------------------------------------------------------------ faults ----

using Fault = host::Fault;
using Kind = host::Fault::Kind;
using Fn = host::KernelFn;

const char* functionName(Fn fn)
{
    switch (fn) {
    case Fn::Alloc: return "alloc";
    case Fn::Open: return "open";
    case Fn::Read: return "read";
    case Fn::Seek: return "seek";
    case Fn::Write: return "write";
    default: return "other";
    }
}

std::string describe(const Fault& f)
{
    switch (f.kind) {
    case Kind::None: return "no fault";
    case Kind::FailCall: return std::string(functionName(f.fn)) + " #" + std::to_string(f.nth) + " fails";
    case Kind::EndOfFile: return "read #" + std::to_string(f.nth) + " reports the end of the file";
    case Kind::ShortWrite:
        return "write #" + std::to_string(f.nth) + " writes " + std::to_string(f.written) + " bytes";
    case Kind::OsRead:
    case Kind::OsWrite:
        return std::string(f.kind == Kind::OsRead ? "OS read #" : "OS write #") + std::to_string(f.nth) +
               (f.partial < 0 ? " fails" : " moves " + std::to_string(f.partial) + " bytes, then fails");
    }
    return "";
}

// Every fault family swept. The other kernel functions cannot fail.
const std::vector<Fault>& families()
{
    static const std::vector<Fault> all = {
        {Kind::FailCall, Fn::Alloc, 0},  {Kind::FailCall, Fn::Open, 0},
        {Kind::FailCall, Fn::Read, 0},   {Kind::FailCall, Fn::Seek, 0},
        {Kind::FailCall, Fn::Write, 0},  {Kind::EndOfFile, Fn::Read, 0},
        {Kind::ShortWrite, Fn::Write, 0}, {Kind::ShortWrite, Fn::Write, 1},
        {Kind::ShortWrite, Fn::Write, 3},
        {Kind::OsRead, Fn::Read, 0, 0, -1},  {Kind::OsRead, Fn::Read, 0, 0, 100},
        {Kind::OsRead, Fn::Read, 0, 0, 4200},
        {Kind::OsWrite, Fn::Write, 0, 0, -1}, {Kind::OsWrite, Fn::Write, 0, 0, 1},
        {Kind::OsWrite, Fn::Write, 0, 0, 150},
    };
    return all;
}

std::uint64_t g_faultsOverall = 0;

class FaultReport : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::cout << "[fault sweep] " << g_faultsOverall << " kernel faults injected in all\n";
    }
};
const auto* const g_report = ::testing::AddGlobalTestEnvironment(new FaultReport);

constexpr std::uint64_t kMostCalls = 100000;

// Runs `attempt(fault)` for every family and n = 1, 2, ... until an attempt
// injects nothing. `attempt` arms the fault itself, after its own set-up,
// and returns kernelTestFaultsInjected() as it stood right after the call.
template <typename Attempt>
std::uint64_t sweep(const char* label, Attempt attempt)
{
    std::uint64_t total = 0;
    for (Fault family : families()) {
        for (std::uint64_t n = 1;; ++n) {
            Fault fault = family;
            fault.nth = n;
            SCOPED_TRACE(describe(fault));
            kernelTestReset();
            const std::uint64_t injected = attempt(fault);
            kernelTestReset();
            if (::testing::Test::HasFatalFailure() || injected == 0) break;
            total += injected;
            if (n >= kMostCalls) {
                ADD_FAILURE() << "the fault never stopped hitting";
                break;
            }
        }
    }
    g_faultsOverall += total;
    std::cout << "[fault sweep] " << label << ": " << total << " faults injected\n";
    ::testing::Test::RecordProperty("faultsInjected", std::to_string(total));
    return total;
}

class FaultSweep : public KernelTest {};

// ------------------------------------------------------------ inputs ----

struct TextInput {
    const char* name;
    std::string text;
    std::int32_t width, height;
};

std::string longRows()
{
    // 400 x 2: fifty values per row, all on one line of 600 bytes that the
    // reader takes in windows cut behind commas.
    std::string text = "#define long_width 400\n#define long_height 2\nstatic char long_bits[] = {\n";
    for (int i = 0; i < 100; ++i) {
        char value[16];
        std::snprintf(value, sizeof value, "0x%02x, ", (i * 37) & 0xFF);
        text += value;
    }
    return text + "};\n";
}

const std::vector<TextInput>& textInputs()
{
    static const std::vector<TextInput> inputs = {
        {"8bit", "#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n"
                 "0x0f, 0x35, 0x01, 0x80 };\n",
         16, 2},
        {"16bit", "#define s_width 24\n#define s_height 2\nstatic unsigned short s_bits[] = {\n"
                  "0x1234, 0x00ff, 0xabcd, 0x8000 };\n",
         24, 2},
        {"crlf", "/* crlf */\r\n#define c_width 16\r\n#define c_height 3\r\nstatic char c_bits[] = {\r\n"
                 "0x0f, 0x35,\r\n0x01, 0x80,\r\n0xff, 0x00 };\r\n",
         16, 3},
        {"long_rows", longRows(), 400, 2},
    };
    return inputs;
}

void PrintTo(const TextInput& input, std::ostream* os) { *os << input.name; }

// --------------------------------------------------------------- probe ----

constexpr std::int64_t kHostPosition = 5;

struct ProbeRun {
    FilterStatus status;
    std::int64_t position;
    bool infoTouched;
    std::int32_t width, height;
    std::uint64_t injected, seeks;
};

ProbeRun runProbe(const std::string& path, const Fault& fault)
{
    const std::int64_t handle = expectOpenForRead(path);
    EXPECT_EQ(kernelSeek(handle, kHostPosition, KernelSeekSet), kHostPosition);
    ProbeRun run{};
    {
        host::ProbeHost probe(handle, 0xA5);
        probe.fault = fault;
        run.status = probe.run();
        run.injected = probe.faultsInjected;
        run.seeks = probe.calls.of(Fn::Seek);
        run.infoTouched = !probe.infoUntouched();
        run.width = probe.width();
        run.height = probe.height();
    }
    run.position = positionOf(handle);
    kernelClose(handle);
    return run;
}

class ProbeSweep : public KernelTest, public ::testing::WithParamInterface<TextInput> {};

TEST_P(ProbeSweep, EveryKernelFault)
{
    const TextInput& input = GetParam();
    TempDir dir;
    const std::string path = dir.write("probe.xbm", input.text);
    const auto size = static_cast<std::int64_t>(input.text.size());

    const ProbeRun clean = runProbe(path, Fault{});
    ASSERT_EQ(clean.status, Success);
    ASSERT_EQ(clean.position, std::min<std::int64_t>(size, 1024));
    ASSERT_EQ(clean.width, input.width);

    const std::uint64_t faults = sweep(input.name, [&](const Fault& f) {
        const ProbeRun run = runProbe(path, f);
        if (run.injected == 0) return run.injected;
        EXPECT_TRUE(run.status == Success || run.status == BadFormat || run.status == SeekFailed ||
                    run.status == ReadFailed || run.status == BadText || run.status == NoMemory)
            << run.status;
        expectNothingLeft();
        EXPECT_EQ(run.infoTouched, run.status == Success);
        if (run.status == Success) {
            EXPECT_EQ(run.width, input.width);
            EXPECT_EQ(run.height, input.height);
        }

        // Statuses the failed call decides. Alloc #1 and read #1 belong to
        // the DXF test, which goes on as "not DXF" without them; seek #1 is
        // its rewind, whose result it does not examine. Seek #3 is the
        // header parser's rewind; alloc #2 its identifier.
        if (f.is(Fn::Alloc, 1) || f.is(Fn::Read, 1) || f.is(Fn::Seek, 1) ||
            (f.kind == Kind::EndOfFile && f.nth == 1)) {
            EXPECT_EQ(run.status, Success);
        }
        if (f.is(Fn::Alloc, 2)) { EXPECT_EQ(run.status, NoMemory); }
        if (f.fails(Fn::Read) && f.nth > 1) { EXPECT_EQ(run.status, ReadFailed); }
        if (f.kind == Kind::EndOfFile && f.nth > 1) { EXPECT_EQ(run.status, BadText); }
        if (f.is(Fn::Seek, 3)) { EXPECT_EQ(run.status, SeekFailed); }

        // Where the DXF test's read left the handle: it rewinds to 0 (unless
        // that seek failed) and reads up to 1024 bytes (unless the read
        // failed or met a false end); without its buffer it does nothing.
        std::int64_t expected = kHostPosition;
        if (!f.is(Fn::Alloc, 1)) {
            if (!f.is(Fn::Seek, 1)) expected = 0;
            const bool readFails = f.is(Fn::Read, 1) || (f.kind == Kind::EndOfFile && f.nth == 1);
            if (!readFails) expected += std::min<std::int64_t>(1024, size - expected);
        }
        // The parser puts the handle back where it found it, except when the
        // seek that tells it that place (#2) or the one that goes back (the
        // last) is the one that failed.
        const bool restoreLost = f.fails(Fn::Seek) && (f.nth == 2 || f.nth == run.seeks);
        // An OS read fault makes a kernel read fail or come short, which the
        // DXF test's read may meet as well: the status says what happened.
        if (!restoreLost && !f.belowTheCalls()) { EXPECT_EQ(run.position, expected); }
        return run.injected;
    });
    EXPECT_GT(faults, 0u);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ProbeSweep, ::testing::ValuesIn(textInputs()),
                         [](const ::testing::TestParamInfo<TextInput>& param) { return param.param.name; });

// ---------------------------------------------------------------- load ----

// The seeks the header parser makes on this file.
std::uint64_t parserSeeks(const std::string& path)
{
    const std::int64_t handle = expectOpenForRead(path);
    xbm::XbmHeader header{};
    kernelTestReset();
    EXPECT_EQ(xbm::parseXbmHeader(handle, &header), Success);
    const std::uint64_t seeks = kernelTestCallCount(KernelFnSeek);
    kernelTestReset();
    kernelClose(handle);
    return seeks;
}

class LoadSweep : public KernelTest, public ::testing::WithParamInterface<TextInput> {};

TEST_P(LoadSweep, EveryKernelFault)
{
    const TextInput& input = GetParam();
    TempDir dir;
    const std::string path = dir.write("load.xbm", input.text);
    const host::Loaded clean = host::loadFile(path, input.width, input.height);
    ASSERT_EQ(clean.status, Success);
    ASSERT_EQ(clean.rows.size(), static_cast<std::size_t>(input.height));
    const std::uint64_t dataSeek = parserSeeks(path) + 1;

    const std::uint64_t faults = sweep(input.name, [&](const Fault& f) {
        const host::Loaded run = host::loadFile(path, input.width, input.height, {0, SIZE_MAX, f});
        if (run.faultsInjected == 0) return run.faultsInjected;
        EXPECT_TRUE(run.status == Success || run.status == OpenFailed || run.status == SeekFailed ||
                    run.status == ReadFailed || run.status == BadText || run.status == BadFormat ||
                    run.status == NoMemory || run.status == BadBuffer)
            << run.status;
        expectNothingLeft();

        // The rows delivered are the file's first rows, all of them on
        // Success: no fault makes the decoder deliver a wrong row. A short
        // OS read is the end of the file as the OS saw it: the file read
        // is then a cut one, whose last row may have lost values or digits
        // (a list cut behind a comma loads, as a list that never closes
        // does), so the last row delivered may differ from the whole file's.
        EXPECT_LE(run.rows.size(), clean.rows.size());
        const bool cutFile = f.kind == Kind::OsRead && f.partial >= 0;
        const std::size_t sameRows = cutFile && !run.rows.empty() ? run.rows.size() - 1 : run.rows.size();
        EXPECT_TRUE(std::equal(run.rows.begin(), run.rows.begin() + static_cast<std::ptrdiff_t>(sameRows),
                               clean.rows.begin()));
        if (run.status == Success) { EXPECT_EQ(run.rows.size(), clean.rows.size()); }

        if (f.fails(Fn::Open)) {
            EXPECT_EQ(run.status, OpenFailed);
            EXPECT_FALSE(run.bitmapSetUp());
        }
        if (f.is(Fn::Alloc, 1)) {  // the identifier's copy
            EXPECT_EQ(run.status, NoMemory);
            EXPECT_FALSE(run.bitmapSetUp());
        }
        if (f.is(Fn::Alloc, 2)) {  // the row buffer
            EXPECT_EQ(run.status, NoMemory);
            EXPECT_TRUE(run.bitmapSetUp());
            EXPECT_TRUE(run.rows.empty());
        }
        if (f.fails(Fn::Read)) { EXPECT_EQ(run.status, ReadFailed); }
        if (f.kind == Kind::EndOfFile) { EXPECT_EQ(run.status, BadText); }
        if (f.is(Fn::Seek, 2)) {  // the parser's rewind
            EXPECT_EQ(run.status, SeekFailed);
            EXPECT_FALSE(run.bitmapSetUp());
        }
        if (f.is(Fn::Seek, dataSeek)) {  // to the first byte after the "{"
            EXPECT_EQ(run.status, SeekFailed);
            EXPECT_TRUE(run.bitmapSetUp());
            EXPECT_TRUE(run.rows.empty());
        }
        return run.faultsInjected;
    });
    EXPECT_GT(faults, 0u);
}

INSTANTIATE_TEST_SUITE_P(Inputs, LoadSweep, ::testing::ValuesIn(textInputs()),
                         [](const ::testing::TestParamInfo<TextInput>& param) { return param.param.name; });

// ---------------------------------------------------------------- save ----

struct ImageInput {
    const char* name;
    std::int32_t width, height;
    std::int32_t sourceOrientation;
    std::uint8_t saveInfo10;
};

void PrintTo(const ImageInput& input, std::ostream* os) { *os << input.name; }

// What the sweep checks of a save's callbacks.
struct SaveRun {
    FilterStatus status;
    bool exists;
    std::string content;
    std::uint64_t injected;
    std::uint32_t lateFailures;  // kernelLateWriteFailures after the save
    int begins, ends;
    std::size_t rowsAsked;
    bool closedBeforeEnd;        // no handle beyond the test's own at the end callback
};

SaveRun runSave(const std::string& path, const ImageInput& image, const Fault& fault)
{
    std::filesystem::remove(path);
    host::SaveHost save;
    save.setFile(path);
    save.setImage(image.sourceOrientation, 1, image.width, image.height, [](std::size_t length, std::int32_t index) {
        host::Bytes row(length);
        for (std::size_t k = 0; k < length; ++k)
            row[k] = static_cast<std::uint8_t>(index * 29 + static_cast<std::int32_t>(k) * 7 + 1);
        return row;
    });
    save.saveInfo[XBMFILTER_SAVE_INFO_INVERT_BYTE] = image.saveInfo10;
    save.fault = fault;
    const std::uint32_t handlesBefore = kernelTestOpenHandles();
    SaveRun run{};
    run.status = save.run();
    run.lateFailures = kernelLateWriteFailures();
    run.injected = save.faultsInjected;
    run.exists = std::filesystem::exists(path);
    run.content = readFile(path);
    run.begins = save.beginCalls;
    run.ends = save.endCalls;
    run.rowsAsked = save.rowIndexes.size();
    run.closedBeforeEnd = save.endCalls > 0 && save.handlesAtEnd == handlesBefore;
    return run;
}

const std::vector<ImageInput>& imageInputs()
{
    static const std::vector<ImageInput> inputs = {
        {"w10_top_down", 10, 2, 1, 255},
        // Rows of 250 bytes: two loads of the row writer each.
        {"w2000_bottom_up_inverted", 2000, 3, 2, 0},
        // Rows of 146 bytes: the last row's closing needs a load of its own.
        {"w1168_top_down", 1168, 2, 1, 200},
    };
    return inputs;
}

class SaveSweep : public KernelTest, public ::testing::WithParamInterface<ImageInput> {};

TEST_P(SaveSweep, EveryKernelFault)
{
    const ImageInput& image = GetParam();
    TempDir dir;
    const std::string path = dir.file("saved.xbm");
    const SaveRun clean = runSave(path, image, Fault{});
    ASSERT_EQ(clean.status, Success);
    ASSERT_EQ(clean.lateFailures, 0u);
    ASSERT_EQ(clean.ends, 1);
    ASSERT_FALSE(clean.content.empty());

    std::map<std::uint64_t, std::size_t> lengthBeforeWrite;  // by write call
    const std::uint64_t faults = sweep(image.name, [&](const Fault& f) {
        const SaveRun run = runSave(path, image, f);
        if (run.injected == 0) return run.injected;
        EXPECT_TRUE(run.status == Success || run.status == OpenFailed || run.status == NoWriteBuffer ||
                    run.status == SeekFailed || run.status == WriteFailed)
            << run.status;
        expectNothingLeft();
        EXPECT_EQ(run.begins, 1);
        EXPECT_EQ(run.ends, 1);
        EXPECT_TRUE(run.closedBeforeEnd);

        // The host learns of every fault that cost bytes: by the status or,
        // for a flush after the module's last write, by the late failures.
        // Call-level faults strike before any byte is collected.
        if (!f.belowTheCalls()) { EXPECT_EQ(run.lateFailures, 0u); }
        if (f.kind == Kind::OsWrite) { EXPECT_TRUE(run.status != Success || run.lateFailures == 1u); }

        // What stands in the file is the beginning of the clean text.
        if (run.status == Success && run.lateFailures == 0) {
            EXPECT_EQ(run.content, clean.content);
        } else {
            EXPECT_LT(run.content.size(), clean.content.size());
            EXPECT_EQ(clean.content.compare(0, run.content.size(), run.content), 0);
        }
        EXPECT_LE(run.rowsAsked, static_cast<std::size_t>(image.height));

        if (f.fails(Fn::Open)) {
            EXPECT_EQ(run.status, OpenFailed);
            EXPECT_FALSE(run.exists);
            EXPECT_EQ(run.rowsAsked, 0u);
        }
        if (f.fails(Fn::Alloc)) { EXPECT_EQ(run.status, NoWriteBuffer); }
        if (f.fails(Fn::Seek)) {  // the header's seek to offset 0, the save's only one
            EXPECT_EQ(run.status, SeekFailed);
            EXPECT_TRUE(run.content.empty());
        }
        if (f.fails(Fn::Write) || f.kind == Kind::ShortWrite) { EXPECT_EQ(run.status, WriteFailed); }
        // A write that fails leaves the text of the writes before it; one
        // cut short adds the bytes it took (fewer than any write gives).
        if (f.fails(Fn::Write)) lengthBeforeWrite[f.nth] = run.content.size();
        if (f.kind == Kind::ShortWrite) {
            const auto before = lengthBeforeWrite.find(f.nth);
            EXPECT_NE(before, lengthBeforeWrite.end());
            if (before != lengthBeforeWrite.end()) { EXPECT_EQ(run.content.size(), before->second + f.written); }
        }
        return run.injected;
    });
    EXPECT_GT(faults, 0u);
}

INSTANTIATE_TEST_SUITE_P(Images, SaveSweep, ::testing::ValuesIn(imageInputs()),
                         [](const ::testing::TestParamInfo<ImageInput>& param) { return param.param.name; });

} // namespace
