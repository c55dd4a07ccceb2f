/*
 * Converts a list of files into one folder on several threads. runBatch builds the jobs on the
 * calling thread, settling clashes of output names there, then lets workers draw job indexes from
 * a shared atomic counter. A job's error text carries its outcome: empty after the run means
 * converted. The workers share one Progress, whose mutex guards its counts and its output, and the
 * summary is printed after the threads are joined.
 */
#include "Batch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "ToolPlatform.h"

namespace tool {

namespace {

struct Job {
    std::string input;
    std::string output;
    std::string error;  // set before the run for a clash of names
};

class Progress {
public:
    Progress(std::size_t total, bool bar) : total_(total), bar_(bar) {}

    void report(const Job& job, bool ok)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        if (!ok) ++failed_;
        if (bar_) {
            drawBar();
        } else if (ok) {
            std::fprintf(stderr, "converted %s -> %s\n", job.input.c_str(), job.output.c_str());
        } else {
            std::fprintf(stderr, "failed %s\n", job.error.c_str());
        }
        std::fflush(stderr);
    }

    void close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bar_ && total_ > 0) {
            std::fputc('\n', stderr);
            std::fflush(stderr);
        }
    }

private:
    // The caller holds mutex_, which a thread must not lock twice.
    void drawBar()
    {
        constexpr std::size_t kWidth = 30;
        // Multiplies before dividing, since done_ / total_ would be 0 until the end: 7 of 20 gives
        // 7 * 30 / 20 = 10 marks.
        const std::size_t filled = total_ == 0 ? kWidth : done_ * kWidth / total_;
        std::string bar(filled, '#');
        bar.append(kWidth - filled, '-');
        std::fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), done_, total_);
        if (failed_ > 0) std::fprintf(stderr, ", %zu failed", failed_);
    }

    std::mutex mutex_;
    std::size_t total_;
    bool bar_;
    std::size_t done_ = 0;
    std::size_t failed_ = 0;
};

} // namespace

std::string batchOutputName(const std::string& folder, const std::string& input, const char* extension)
{
    std::string name = baseName(input);
    const std::size_t dot = name.rfind('.');
    // "a.b.xbm" loses only ".xbm", while ".profile" stays whole and has the extension added.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return joinPath(folder, name + extension);
}

int runBatch(const std::vector<std::string>& inputs, const std::string& folder, const char* extension,
             unsigned jobs, const Conversion& convert)
{
    std::string error;
    if (!makeFolder(folder, error)) {
        std::fprintf(stderr, "xbmtool: %s: cannot create the folder: %s\n", folder.c_str(), error.c_str());
        return 1;
    }

    std::vector<Job> work;
    std::map<std::string, std::string> taken;  // output -> the input that has it
    for (const std::string& input : inputs) {
        Job job{input, batchOutputName(folder, input, extension), std::string()};
        // a/x.xbm and b/x.xbm want the same output: the first keeps it, and the second gets an
        // error here and is not converted.
        auto clash = taken.find(job.output);
        if (input == "-")
            job.error = "-: standard input cannot be converted in a batch";
        else if (clash != taken.end())
            job.error = input + ": its output " + job.output + " is already " + clash->second + "'s";
        else
            taken.emplace(job.output, input);
        work.push_back(std::move(job));
    }

    // hardware_concurrency may return 0 when the count is unknown.
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    // No more threads than files: 8 jobs for 3 files become 3, and an empty list still gives 1.
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(work.size(), 1)));

    Progress progress(work.size(), isTerminal(stderr));
    // char, not bool: vector<bool> packs elements together, so threads writing neighbouring ones
    // would race.
    std::vector<char> succeeded(work.size(), 0);
    std::atomic<std::size_t> nextJob{0};
    auto worker = [&] {
        for (;;) {
            const std::size_t i = nextJob.fetch_add(1);
            if (i >= work.size()) return;
            Job& job = work[i];
            // A job refused beforehand skips convert but is still reported, so the progress count
            // reaches the total.
            if (job.error.empty()) job.error = convert(job.input, job.output);
            succeeded[i] = job.error.empty() ? 1 : 0;
            progress.report(job, succeeded[i] != 0);
        }
    };
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread is a worker too.
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    for (std::thread& thread : threads) thread.join();
    progress.close();

    const std::size_t converted = static_cast<std::size_t>(std::count(succeeded.begin(), succeeded.end(), 1));
    const std::size_t failed = work.size() - converted;
    std::printf("converted %zu, failed %zu\n", converted, failed);
    // Lists failures in input order, whatever order the threads finished in.
    for (std::size_t i = 0; i < work.size(); ++i)
        if (!succeeded[i]) std::printf("failed %s\n", work[i].error.c_str());
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

} // namespace tool
