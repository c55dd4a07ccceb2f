// SPDX-License-Identifier: MIT
#include "batch/Interrupt.h"

#include "xbmhost/xbmhost.h"

#include <atomic>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "platform/ToolPlatform.h"

namespace tool {

namespace {

std::atomic<int> requestedSignal{0};

// Never destroyed: the watcher may use it while the process exits.
//
// Each file-system step that changes the register runs under `steps`
// shared, so that the workers of a batch create and rename their outputs at
// once; the forced end takes it exclusive and so finds no step half done.
// `lock` guards the sets and the report themselves.
struct Register {
    std::shared_mutex steps;
    std::mutex lock;
    std::set<std::string> files;
    std::set<std::string> folders;
    std::function<void()> report;
    bool closed = false;  // the forced end has begun; nothing new is made
};

Register& theRegister()
{
    static Register* instance = new Register;
    return *instance;
}

} // namespace

void installInterruptHandlers()
{
    theRegister();
    installStopHandlers();
}

bool interrupted() { return requestedSignal.load(std::memory_order_relaxed) != 0; }

int stopSignal() { return requestedSignal.load(); }

void noteStopRequest(int signal)
{
    int none = 0;
    requestedSignal.compare_exchange_strong(none, signal);
}

void finishInterrupted()
{
    const int signal = requestedSignal.load();
    if (signal == 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    endBySignal(signal);
}

void setInterruptReport(std::function<void()> report)
{
    Register& r = theRegister();
    std::lock_guard<std::mutex> guard(r.lock);
    r.report = std::move(report);
}

void forceStop()
{
    Register& r = theRegister();
    std::function<void()> report;
    {
        std::unique_lock<std::shared_mutex> noStep(r.steps);
        std::lock_guard<std::mutex> guard(r.lock);
        r.closed = true;
        xbmhostRemoveTemporaries();
        for (const std::string& file : r.files) removeFile(file);
        for (auto folder = r.folders.rbegin(); folder != r.folders.rend(); ++folder) removeFolder(*folder);
        r.files.clear();
        r.folders.clear();
        report = r.report;
    }
    if (report) report();
    std::fflush(stdout);
    std::fputs("xbmtool: stopped\n", stderr);
    std::fflush(stderr);
    endBySignal(requestedSignal.load());
}

std::FILE* createTrackedTempFile(const std::string& target, std::string& tempPath, std::string& error,
                                 const std::string& suffix)
{
    Register& r = theRegister();
    std::shared_lock<std::shared_mutex> step(r.steps);
    if (r.closed) {
        error = "stopped";
        return nullptr;
    }
    std::FILE* stream = createTempFileBeside(target, tempPath, error, suffix);
    if (stream == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(r.lock);
    r.files.insert(tempPath);
    return stream;
}

void removeTrackedFile(const std::string& path)
{
    Register& r = theRegister();
    std::shared_lock<std::shared_mutex> step(r.steps);
    if (fileExists(path)) removeFile(path);
    std::lock_guard<std::mutex> guard(r.lock);
    r.files.erase(path);
}

} // namespace tool
