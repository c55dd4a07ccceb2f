// SPDX-License-Identifier: MIT
// Several handles of one file: their writes land in the order they were made
// and a close never removes bytes another open handle wrote. A table of
// scripted cases, and random interleavings of open, write, read, seek and
// close on three handles (with OS writes failing on the way) checked after
// every call against a model of the file where every write lands the moment
// it is made.
//
// A seed of the random run is replayed alone, with its calls printed, by
//   XBM_WRITE_ORDER_SEED=N kernel_write_order_test --gtest_filter='*Random*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/KernelHelpers.h"

using namespace testsupport;
using namespace kerneltests;

namespace {

// ------------------------------------------------------ scripted cases ----

struct Call {
    enum Kind { Open, Close, Write, Read, Seek, FileHolds } kind;
    int handle;          // 0, 1 or 2
    std::int64_t value;  // Read: the count; Seek: the offset; Close: the late failures counted
    std::string text;    // Write: the bytes; Read, FileHolds: the bytes expected
};

struct OrderCase {
    const char* name;
    std::string existing;
    std::vector<Call> calls;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class WriteOrder : public KernelTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(WriteOrder, HandlesOfOneFileSeeTheirWritesInTheOrderMade)
{
    const OrderCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("shared.bin", c.existing);
    std::int64_t handles[3] = {-1, -1, -1};
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        const Call& call = c.calls[i];
        std::int64_t& handle = handles[call.handle];
        switch (call.kind) {
        case Call::Open:
            handle = openForSave(path);
            ASSERT_NE(handle, -1);
            break;
        case Call::Close:
            kernelClose(handle);
            EXPECT_EQ(kernelLateWriteFailures(), static_cast<std::uint32_t>(call.value));
            handle = -1;
            break;
        case Call::Write: EXPECT_EQ(writeText(handle, call.text), static_cast<std::int32_t>(call.text.size())); break;
        case Call::Read: EXPECT_TRUE(readText(handle, static_cast<std::uint32_t>(call.value)) == call.text); break;
        case Call::Seek: EXPECT_EQ(kernelSeek(handle, call.value, KernelSeekSet), call.value); break;
        case Call::FileHolds: EXPECT_TRUE(readFile(path) == call.text); break;
        }
    }
    for (std::int64_t handle : handles)
        if (handle != -1) kernelClose(handle);
}

const std::string kOld = "old-text-from-A";
const std::string kNew = "NEW-TEXT-FROM-B";
const std::string kShort(1568, 'c');
const std::string kLong(248655, 'a');

INSTANTIATE_TEST_SUITE_P(
    Kernel, WriteOrder,
    ::testing::Values(
        // Each handle's close once flushed its own collected bytes, the
        // earlier write last.
        OrderCase{"ALaterWriteOfAnotherHandleWins",
                  "",
                  {{Call::Open, 0, 0, ""}, {Call::Open, 1, 0, ""}, {Call::Write, 0, 0, kOld},
                   {Call::Write, 1, 0, kNew}, {Call::Close, 1, 0, ""}, {Call::FileHolds, 0, 0, kNew},
                   {Call::Close, 0, 0, ""}, {Call::FileHolds, 0, 0, kNew}}},
        // A third handle's read once flushed in the order of the table's
        // slots, the lower slot's older bytes last.
        OrderCase{"AThirdHandleReadsTheLatestWrite",
                  "",
                  {{Call::Open, 0, 0, ""}, {Call::Open, 1, 0, ""}, {Call::Open, 2, 0, ""},
                   {Call::Write, 1, 0, kOld}, {Call::Write, 0, 0, kNew}, {Call::Read, 2, 100, kNew},
                   {Call::Close, 0, 0, ""}, {Call::Close, 1, 0, ""}, {Call::FileHolds, 0, 0, kNew}}},
        OrderCase{"ALongWriteOverAShorterOneOfAnotherHandle",
                  "",
                  {{Call::Open, 0, 0, ""}, {Call::Open, 1, 0, ""}, {Call::Open, 2, 0, ""},
                   {Call::Write, 2, 0, kShort}, {Call::Seek, 0, 101, ""}, {Call::Write, 0, 0, kLong},
                   {Call::Read, 1, 300000, kShort.substr(0, 101) + kLong}, {Call::Close, 2, 0, ""},
                   {Call::Close, 0, 0, ""}, {Call::Close, 1, 0, ""},
                   {Call::FileHolds, 0, 0, kShort.substr(0, 101) + kLong}}},
        // A close cut the file to its own furthest byte, removing what
        // another open handle had written beyond it; that handle's close
        // then filled the gap with NULs.
        OrderCase{"ACloseKeepsWhatAnotherOpenHandleWroteBeyondIt",
                  std::string(300, 'z'),
                  {{Call::Open, 0, 0, ""}, {Call::Open, 1, 0, ""}, {Call::Open, 2, 0, ""},
                   {Call::Write, 0, 0, "head"}, {Call::Seek, 1, 100, ""}, {Call::Write, 1, 0, "tail"},
                   {Call::Read, 2, 4, "head"}, {Call::Close, 0, 0, ""},
                   {Call::FileHolds, 0, 0, "head" + std::string(96, 'z') + "tail"}, {Call::Close, 2, 0, ""},
                   {Call::Close, 1, 0, ""}, {Call::FileHolds, 0, 0, "head" + std::string(96, 'z') + "tail"}}},
        // The bytes of a handle closed before are the file's like any
        // other: a later save over them leaves only its own text.
        OrderCase{"ASaveAfterAnotherHandleClosedLeavesItsOwnText",
                  "",
                  {{Call::Open, 2, 0, ""}, {Call::Open, 0, 0, ""}, {Call::Write, 0, 0, kNew},
                   {Call::Close, 0, 0, ""}, {Call::Open, 1, 0, ""}, {Call::Write, 1, 0, "new"},
                   {Call::Close, 1, 0, ""}, {Call::Read, 2, 100, "new"}, {Call::FileHolds, 0, 0, "new"}}}),
    [](const ::testing::TestParamInfo<OrderCase>& param) { return std::string(param.param.name); });

// ------------------------------------------------ random interleavings ----

// The file as it must stand: every write lands the moment it is made. A
// position remembers the write that last landed on it and what stood there
// before, so that a write the OS lost can be taken back.
class FileModel {
public:
    explicit FileModel(const std::string& existing)
    {
        for (char c : existing) cells_.push_back(Cell{static_cast<unsigned char>(c), true, -1, 0, false});
    }

    std::uint64_t size() const
    {
        std::uint64_t n = cells_.size();
        while (n > 0 && !cells_[n - 1].exists) --n;
        return n;
    }

    // What a read of `count` bytes at `at` gives (holes read as NULs).
    std::string read(std::uint64_t at, std::uint64_t count) const
    {
        const std::uint64_t end = std::min(size(), at + count);
        std::string out;
        for (std::uint64_t p = at; p < end; ++p) out.push_back(static_cast<char>(cells_[p].exists ? cells_[p].value : 0));
        return out;
    }

    void write(int handle, std::uint64_t at, const std::string& bytes)
    {
        const auto id = static_cast<std::int64_t>(writes_.size());
        writes_.push_back(Write{handle, at, bytes.size(), at + bytes.size()});
        if (cells_.size() < at + bytes.size()) cells_.resize(at + bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            Cell& cell = cells_[at + i];
            cell.before = cell.value;
            cell.existedBefore = cell.exists;
            cell.value = static_cast<unsigned char>(bytes[i]);
            cell.exists = true;
            cell.write = id;
        }
    }

    // The collected bytes [from, to) never reached the OS: the writes that
    // last landed there are taken back. Returns the handle they were made by
    // (-1 when none).
    int lose(std::uint64_t from, std::uint64_t to)
    {
        int handle = -1;
        for (std::uint64_t p = from; p < to && p < cells_.size(); ++p) {
            Cell& cell = cells_[p];
            if (cell.write < 0) continue;
            Write& write = writes_[static_cast<std::size_t>(cell.write)];
            handle = write.handle;
            write.reached = from > write.at ? std::min(write.reached, from) : 0;
            cell.value = cell.before;
            cell.exists = cell.existedBefore;
            cell.write = -1;
        }
        return handle;
    }

    // The furthest byte that the handle's writes since `firstWrite` brought.
    std::uint64_t reachedBy(int handle, std::size_t firstWrite) const
    {
        std::uint64_t end = 0;
        for (std::size_t i = firstWrite; i < writes_.size(); ++i)
            if (writes_[i].handle == handle) end = std::max(end, writes_[i].reached);
        return end;
    }

    std::size_t writesMade() const { return writes_.size(); }

    void cut(std::uint64_t end)
    {
        for (std::uint64_t p = end; p < cells_.size(); ++p) cells_[p].exists = false;
    }

private:
    struct Cell {
        unsigned char value;
        bool exists;
        std::int64_t write;  // the write that last landed here, -1: none or taken back
        unsigned char before;
        bool existedBefore;
    };
    struct Write {
        int handle;
        std::uint64_t at;
        std::uint64_t length;
        std::uint64_t reached;  // the end of what reached the OS
    };
    std::vector<Cell> cells_;
    std::vector<Write> writes_;
};

constexpr int kHandles = 3;

struct HandleModel {
    std::int64_t handle = -1;
    std::uint64_t position = 0;
    std::size_t firstWrite = 0;  // the model's writes from the open on
    bool wrote = false;
    bool lost = false;  // collected bytes of it never reached the OS
};

// One seeded run; false at the first call whose outcome differs from the
// model, with the calls that led there in `trace`.
class RandomRun {
public:
    RandomRun(std::uint32_t seed, const std::string& path, const std::string& existing, bool withFaults)
        : random_(seed), path_(path), model_(existing), faults_(withFaults)
    {
    }

    bool run(int calls)
    {
        for (int i = 0; i < calls; ++i)
            if (!step()) return false;
        for (int h = 0; h < kHandles; ++h)
            if (handles_[h].handle != -1 && !close(h)) return false;
        if (faults_) kernelTestFailOsWrite(0, 0);
        return check(readFile(path_) == model_.read(0, model_.size()), "the file once every handle closed");
    }

    std::string trace() const
    {
        std::string out;
        for (const std::string& line : trace_) out += line + "\n";
        return out;
    }

private:
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

    void note(const std::string& line)
    {
        trace_.push_back(line);
        if (trace_.size() > 60) trace_.pop_front();
    }

    bool check(bool good, const std::string& what)
    {
        if (!good) note("MISMATCH: " + what);
        return good;
    }

    // A call on handle h at its position, of `count` bytes, for the trace.
    void noteCall(const char* what, int h, std::uint64_t count)
    {
        note(std::string(what) + " " + std::to_string(h) + " at " + std::to_string(handles_[h].position) + ", " +
             std::to_string(count) + " bytes");
    }

    // What a fault struck during a call.
    struct Struck {
        int loser = -1;           // the handle whose collected bytes were lost late
        bool ownWrite = false;    // the call's own write failed instead
        std::int64_t moved = -1;  // the bytes the struck OS write took
    };

    // After a call: the OS write a fault struck during it, if any, taken out
    // of the model. A flush's loss is its handle's.
    Struck settleFault()
    {
        Struck struck;
        const std::uint64_t injected = kernelTestFaultsInjected();
        if (injected == faultsSeen_) return struck;
        faultsSeen_ = injected;
        armed_ = false;
        std::uint64_t offset = 0, count = 0;
        std::int32_t collected = 0;
        EXPECT_EQ(kernelTestLastOsFault(KernelOsWrite, &offset, &count, &struck.moved, &collected), 1);
        std::ostringstream line;
        line << "  fault struck the OS write of [" << offset << ", " << offset + count << "), moved " << struck.moved
             << (collected != 0 ? ", collected bytes" : ", the write's own");
        note(line.str());
        if (collected == 0) {
            struck.ownWrite = true;
            return struck;
        }
        const std::uint64_t from = offset + static_cast<std::uint64_t>(std::max<std::int64_t>(struck.moved, 0));
        struck.loser = model_.lose(from, offset + count);
        if (struck.loser >= 0) handles_[struck.loser].lost = true;
        return struck;
    }

    bool open(int h)
    {
        HandleModel& m = handles_[h];
        m = HandleModel{};
        m.handle = openForSave(path_);
        m.firstWrite = model_.writesMade();
        note("open " + std::to_string(h));
        return check(m.handle != -1, "open");
    }

    bool close(int h)
    {
        HandleModel& m = handles_[h];
        note("close " + std::to_string(h));
        kernelClose(m.handle);
        m.handle = -1;
        settleFault();
        if (m.wrote) {
            std::uint64_t end = model_.reachedBy(h, m.firstWrite);
            for (int o = 0; o < kHandles; ++o)
                if (o != h && handles_[o].handle != -1) end = std::max(end, model_.reachedBy(o, handles_[o].firstWrite));
            model_.cut(end);
        }
        return check(kernelLateWriteFailures() == (m.lost ? 1u : 0u), "late failures counted at close");
    }

    bool write(int h)
    {
        HandleModel& m = handles_[h];
        const std::uint32_t kind = below(100);
        const std::size_t length = kind < 3 ? 0 : kind < 75 ? 1 + below(300) : kind < 95 ? 300 + below(9000)
                                                                                 : 256 * 1024 + below(40000);
        const std::string bytes = randomBytes(length, static_cast<std::uint32_t>(random_()));
        noteCall("write", h, length);
        const std::int32_t got = writeText(m.handle, bytes);
        const Struck struck = settleFault();
        std::int64_t expected = static_cast<std::int64_t>(length);
        if (m.lost) expected = -1;  // lost before or by this call's flush of its own bytes
        if (struck.ownWrite) expected = struck.moved > 0 ? struck.moved : -1;
        if (struck.loser == h) expected = -1;
        if (!check(got == expected, "write gave " + std::to_string(got) + ", not " + std::to_string(expected)))
            return false;
        if (got > 0) {
            model_.write(h, m.position, bytes.substr(0, static_cast<std::size_t>(got)));
            m.position += static_cast<std::uint64_t>(got);
            m.wrote = true;
        }
        return true;
    }

    bool read(int h)
    {
        HandleModel& m = handles_[h];
        const std::uint32_t count = below(8) == 0 ? 1 + below(400000) : 1 + below(5000);
        noteCall("read", h, count);
        const std::string got = readText(m.handle, count);
        if (settleFault().loser == h) return check(got == "<failed>", "a read whose own flush failed");
        const std::string expected = model_.read(m.position, count);
        if (!check(got == expected, "read of " + std::to_string(got.size()) + " bytes, " +
                                        std::to_string(expected.size()) + " expected"))
            return false;
        m.position += got.size();
        return true;
    }

    bool seek(int h)
    {
        HandleModel& m = handles_[h];
        if (below(4) == 0) {
            note("seek " + std::to_string(h) + " to the end");
            const std::int64_t got = kernelSeek(m.handle, 0, KernelSeekEnd);
            if (settleFault().loser == h) return check(got == -1, "a seek whose own flush failed");
            const auto expected = static_cast<std::int64_t>(model_.size());
            if (!check(got == expected, "seek to the end gave " + std::to_string(got))) return false;
            m.position = model_.size();
            return true;
        }
        const std::uint64_t to = below(2) == 0 ? below(static_cast<std::uint32_t>(model_.size()) + 1)
                                               : below(300000);
        note("seek " + std::to_string(h) + " to " + std::to_string(to));
        m.position = to;
        return check(kernelSeek(m.handle, static_cast<std::int64_t>(to), KernelSeekSet) ==
                         static_cast<std::int64_t>(to),
                     "seek");
    }

    void armFault()
    {
        const std::uint64_t nth = 1 + below(3);
        const std::int64_t accepted = below(3) == 0 ? -1 : static_cast<std::int64_t>(below(3000));
        note("arm: OS write " + std::to_string(nth) + " from now takes " + std::to_string(accepted));
        kernelTestFailOsWrite(nth, accepted);
        armed_ = true;
    }

    bool step()
    {
        const int h = static_cast<int>(below(kHandles));
        if (handles_[h].handle == -1) return open(h);
        const std::uint32_t kind = below(100);
        if (faults_ && !armed_ && kind < 6) {
            armFault();
            return true;
        }
        if (kind < 12) return close(h);
        if (kind < 50) return write(h);
        if (kind < 80) return read(h);
        return seek(h);
    }

    std::mt19937 random_;
    std::string path_;
    FileModel model_;
    bool faults_;
    bool armed_ = false;
    std::uint64_t faultsSeen_ = 0;
    HandleModel handles_[kHandles];
    std::deque<std::string> trace_;
};

using WriteOrderRandom = KernelTest;

// Without faults and idle, the kernel takes the paths a host gets: no
// control is touched.
void runSeeds(bool withFaults, bool idle = false)
{
    const char* only = std::getenv("XBM_WRITE_ORDER_SEED");
    const std::uint32_t first = only != nullptr ? static_cast<std::uint32_t>(std::strtoul(only, nullptr, 10)) : 1;
#if defined(_WIN32)
    // Nothing is collected there (no reservations), and every call costs a
    // round trip to Wine's server: fewer seeds.
    const std::uint32_t seeds = 30;
#else
    const std::uint32_t seeds = 120;
#endif
    const std::uint32_t last = only != nullptr ? first : seeds;
    for (std::uint32_t seed = first; seed <= last; ++seed) {
        TempDir dir;
        const std::string existing = seed % 3 == 0 ? std::string() : randomBytes(seed * 37 % 5000, seed);
        const std::string path = dir.write("model.bin", existing);
        if (!idle) kernelTestReset();
        RandomRun run(seed, path, existing, withFaults);
        const bool good = run.run(200);
        if (only != nullptr) std::printf("%s", run.trace().c_str());
        ASSERT_TRUE(good) << "seed " << seed << " (replay with XBM_WRITE_ORDER_SEED=" << seed << "), the last calls:\n"
                          << run.trace();
        ASSERT_EQ(kernelTestOpenHandles(), 0u);
    }
}

// First in the program, so that a run of the whole program meets it before
// any test arms a control.
using WriteOrderIdle = IdleKernelTest;

TEST_F(WriteOrderIdle, InterleavingsOfThreeHandlesMatchTheModelWithNoControlArmed) { runSeeds(false, true); }

TEST_F(WriteOrderRandom, InterleavingsOfThreeHandlesMatchTheModel) { runSeeds(false); }

TEST_F(WriteOrderRandom, InterleavingsWithOsWritesFailingMatchTheModel) { runSeeds(true); }

} // namespace
