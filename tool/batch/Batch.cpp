// SPDX-License-Identifier: MIT
#include "batch/Batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "batch/Interrupt.h"
#include "batch/MemoryBudget.h"
#include "Limits.h"
#include "platform/ToolPlatform.h"

namespace tool {

namespace {

enum class State { Waiting, Converted, Skipped, Failed };

struct Job {
    std::string input;
    std::string output;
    std::string error;  // set before the run for a clash of names
    State state = State::Waiting;
};

// Lines after the first of a failure (the tool's diagnosis), indented.
std::string indented(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

class Progress {
public:
    Progress(std::vector<Job>& work, bool bar, const BatchOptions& options)
        : work_(work), bar_(bar && !options.quiet && !options.verbose), quiet_(options.quiet),
          verbose_(options.verbose)
    {
    }

    // `detail` is the verbose line's size and time.
    void report(std::size_t index, std::string error, State state, const std::string& detail)
    {
        std::lock_guard<std::timed_mutex> lock(mutex_);
        Job& job = work_[index];
        job.error = std::move(error);
        job.state = state;
        ++done_;
        if (job.state == State::Failed) ++failed_;
        if (job.state == State::Skipped) ++skipped_;
        if (job.state == State::Failed) {
            if (bar_) std::fputs("\r\x1b[K", stderr);
            std::fprintf(stderr, "failed %s\n", indented(job.error).c_str());
        } else if (quiet_ || bar_) {
        } else if (job.state == State::Skipped) {
            std::fprintf(stderr, "skipped %s: %s exists\n", job.input.c_str(), job.output.c_str());
        } else if (verbose_) {
            std::fprintf(stderr, "converted %s -> %s (%s)\n", job.input.c_str(), job.output.c_str(), detail.c_str());
        } else {
            std::fprintf(stderr, "converted %s -> %s\n", job.input.c_str(), job.output.c_str());
        }
        if (bar_) drawBar();
        std::fflush(stderr);
    }

    void close()
    {
        std::lock_guard<std::timed_mutex> lock(mutex_);
        if (bar_ && !work_.empty()) {
            std::fputc('\n', stderr);
            std::fflush(stderr);
        }
        bar_ = false;
    }

    // The summary on standard output; false when it cannot be written.
    bool summary()
    {
        std::lock_guard<std::timed_mutex> lock(mutex_);
        return summaryLocked();
    }

    // The summary for a forced end, which must not wait long for a worker
    // stuck in a write of its progress line.
    void summaryForStop()
    {
        std::unique_lock<std::timed_mutex> lock(mutex_, std::chrono::seconds(1));
        if (lock.owns_lock()) summaryLocked();
    }

    bool allConverted()
    {
        std::lock_guard<std::timed_mutex> lock(mutex_);
        return failed_ == 0 && done_ == work_.size();
    }

private:
    bool summaryLocked()
    {
        if (summarized_) return true;
        summarized_ = true;
        if (quiet_) return true;
        // The failures themselves went to standard error as they happened.
        const std::size_t waiting = work_.size() - done_;
        std::printf("converted %zu, failed %zu", done_ - failed_ - skipped_, failed_);
        if (skipped_ > 0) std::printf(", skipped %zu (outputs exist)", skipped_);
        if (waiting > 0) std::printf(", not started %zu", waiting);
        std::printf("\n");
        return std::fflush(stdout) == 0 && !std::ferror(stdout);
    }

    // One line that fits the terminal as it is now (it may have been
    // resized since the last one), so a redraw never wraps.
    void drawBar()
    {
        const std::size_t columns = static_cast<std::size_t>(std::max(1, terminalColumns()));
        std::string counts = " " + std::to_string(done_) + "/" + std::to_string(work_.size());
        if (failed_ > 0) counts += ", " + std::to_string(failed_) + " failed";
        const std::size_t room = columns - 1;  // the last column would wrap on some terminals
        std::string line;
        if (room >= counts.size() + 3) {
            const std::size_t width = std::min<std::size_t>(30, room - counts.size() - 2);
            const std::size_t filled = work_.empty() ? width : done_ * width / work_.size();
            line = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
        }
        line += counts;
        if (line.size() > room) line.resize(room);
        std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    }

    std::timed_mutex mutex_;
    std::vector<Job>& work_;
    bool bar_;
    bool quiet_;
    bool verbose_;
    bool summarized_ = false;
    std::size_t done_ = 0;
    std::size_t failed_ = 0;
    std::size_t skipped_ = 0;
};

// Creates `sub` (a relative path of folders) under `folder` level by level.
bool makeFolders(const std::string& folder, const std::string& sub, std::string& error)
{
    std::string path = folder;
    std::size_t at = 0;
    while (at <= sub.size()) {
        std::size_t end = at;
        while (end < sub.size() && !isPathSeparator(sub[end])) ++end;
        if (end > at) {
            path = joinPath(path, sub.substr(at, end - at));
            if (!makeFolder(path, error)) return false;
        }
        at = end + 1;
    }
    return true;
}

// The verbose line's detail: the output's size and the time the file took.
std::string sizeAndTime(const std::string& output, std::chrono::steady_clock::time_point start)
{
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t size = 0;
    regularFileSize(output, size);
    char text[64];
    std::snprintf(text, sizeof text, "%llu bytes, %.1f ms", static_cast<unsigned long long>(size), ms);
    return text;
}

// One file's conversion; out of memory fails that file, not the batch.
std::string convertOne(const Conversion& convert, const Job& job)
{
    try {
        return convert(job.input, job.output);
    } catch (const std::bad_alloc&) {
        return job.input + ": out of memory";
    } catch (...) {
        return job.input + ": an unexpected error";
    }
}

} // namespace

std::string batchOutputName(const std::string& folder, const std::string& input, const char* extension)
{
    std::string name = baseName(input);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return joinPath(folder, name + extension);
}

int runBatch(const std::vector<std::string>& inputs, const std::string& folder, const char* extension,
             const BatchOptions& options, const Conversion& convert)
{
    std::string error;
    if (!makeFolder(folder, error)) {
        std::fprintf(stderr, "xbmtool: %s: cannot create the folder: %s\n", folder.c_str(), error.c_str());
        return 1;
    }
    unsigned jobs = options.jobs;

    std::vector<Job> work;
    work.reserve(inputs.size());
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        const std::string& input = inputs[n];
        const std::string sub = n < options.subfolders.size() ? options.subfolders[n] : std::string();
        Job job{input, batchOutputName(sub.empty() ? folder : joinPath(folder, sub), input, extension),
                std::string()};
        if (!sub.empty() && !makeFolders(folder, sub, error)) {
            job.error = input + ": cannot create the folder " + joinPath(folder, sub) + ": " + error;
        } else if (input == "-") {
            job.error = "-: standard input cannot be converted in a batch";
        }
        work.push_back(std::move(job));
    }

    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(work.size(), 1)));
    setMemoryBudget(kBatchMemoryBudget);

    Progress progress(work, isTerminal(stderr), options);
    setInterruptReport([&progress] { progress.summaryForStop(); });

    // First the identities of the outputs are looked up (a few system calls
    // each) by the threads as they start; the thread that completes the last
    // lookup finds the clashes, in the inputs' order; then the conversions
    // run, and a thread that starts late finds the lookups done and converts
    // at once. A worker that finds no more files waits for the others before
    // it ends: what a thread's end gives back to the system (the kernel's
    // spare buffers among it) takes the process's memory map lock, which
    // would stall the page faults of the threads still converting.
    std::vector<std::string> identities(work.size());
    std::atomic<std::size_t> nextLookup{0};
    std::atomic<std::size_t> lookedUp{0};  // lookups complete
    std::mutex phaseMutex;
    std::condition_variable phaseChanged;
    bool clashesFound = work.empty();  // under phaseMutex
    unsigned converting = 1;  // the threads still converting, under phaseMutex
    auto finishConverting = [&] {
        std::unique_lock<std::mutex> lock(phaseMutex);
        if (--converting == 0) phaseChanged.notify_all();
        phaseChanged.wait(lock, [&] { return converting == 0; });
    };
    // Outputs are told apart as the file system tells them apart: without
    // case on Windows, and by the file itself where it exists.
    auto findClashes = [&] {
        std::map<std::string, std::size_t> taken;  // identity -> the job that has it
        for (std::size_t i = 0; i < work.size(); ++i) {
            Job& job = work[i];
            if (!job.error.empty()) continue;
            auto clash = taken.find(identities[i]);
            if (clash == taken.end()) {
                taken.emplace(identities[i], i);
                continue;
            }
            const Job& first = work[clash->second];
            job.error = first.output == job.output
                            ? job.input + ": its output " + job.output + " is already " + first.input + "'s"
                            : job.input + ": its output " + job.output + " is the file " + first.output +
                                  ", already " + first.input + "'s";
        }
    };
    // Each lookup's result is published by its count in `lookedUp`, so the
    // thread whose count completes them sees every identity.
    auto lookUp = [&] {
        FolderIdentities folders;
        for (;;) {
            const std::size_t i = nextLookup.fetch_add(1);
            if (i >= work.size()) break;
            if (work[i].error.empty()) identities[i] = fileIdentity(work[i].output, &folders);
            if (lookedUp.fetch_add(1, std::memory_order_acq_rel) + 1 == work.size()) {
                std::lock_guard<std::mutex> lock(phaseMutex);
                findClashes();
                clashesFound = true;
                phaseChanged.notify_all();
            }
        }
        std::unique_lock<std::mutex> lock(phaseMutex);
        phaseChanged.wait(lock, [&] { return clashesFound; });
    };
    std::atomic<std::size_t> nextJob{0};
    auto convertAll = [&] {
        while (!interrupted()) {
            const std::size_t i = nextJob.fetch_add(1);
            if (i >= work.size()) return;
            const Job& job = work[i];
            if (!job.error.empty()) {
                progress.report(i, job.error, State::Failed, std::string());
            } else if (options.noClobber && fileExists(job.output)) {
                progress.report(i, std::string(), State::Skipped, std::string());
            } else {
                const auto start = std::chrono::steady_clock::now();
                std::string failure = convertOne(convert, job);
                const State state = failure.empty() ? State::Converted : State::Failed;
                progress.report(i, std::move(failure), state,
                                options.verbose && state == State::Converted ? sizeAndTime(job.output, start)
                                                                             : std::string());
            }
        }
    };
    auto worker = [&] {
        lookUp();
        convertAll();
        finishConverting();
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < jobs; ++t) {
        // Counted before it starts, so that it cannot count itself out first;
        // the lock is not held while the thread is made (which takes tens of
        // microseconds), as the threads already started take it too.
        {
            std::lock_guard<std::mutex> lock(phaseMutex);
            ++converting;
        }
        try {
            threads.emplace_back(worker);
        } catch (...) {
            // Fewer threads than asked for: the ones there are do the work.
            // This thread's own count keeps `converting` above zero here.
            std::lock_guard<std::mutex> lock(phaseMutex);
            --converting;
            break;
        }
    }
    worker();
    for (std::thread& thread : threads) thread.join();
    progress.close();
    setMemoryBudget(0);

    const bool written = progress.summary();
    setInterruptReport(nullptr);
    if (!written) {
        std::fprintf(stderr, "xbmtool: standard output: cannot write: %s\n", lastErrorText().c_str());
        return 1;
    }
    return progress.allConverted() ? 0 : 1;
}

} // namespace tool
