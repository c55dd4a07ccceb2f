// SPDX-License-Identifier: MIT
// Stopping xbmtool from outside (Ctrl-C, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE;
// Ctrl-C and Ctrl-Break on Windows) without debris, and the register of the
// temporary files and folders the tool has standing at any moment.
//
// A stop request is served in two ways. First the tool's own loops and
// callbacks see interrupted() and end their file as failed, each cleaning up
// on its usual path, and the batch prints its summary so far. Should the
// process still be running a few seconds later (blocked in a read that the
// system restarts, say), or on a second request, a watcher removes every
// registered temporary path, prints the report set with
// setInterruptReport() and ends the process. Every change to the register
// is made under one lock together with the file-system step that makes it
// true, so the watcher sees each temporary path either standing and
// registered or gone.
#ifndef XBMTOOL_INTERRUPT_H
#define XBMTOOL_INTERRUPT_H

#include <cstdio>
#include <functional>
#include <string>

namespace tool {

// Installs the handlers and starts the watcher; call once, early in main.
void installInterruptHandlers();

// Whether a stop was requested.
bool interrupted();

// Ends the process the way the request asks (by the same signal, so the
// shell sees 128 + its number: 130 for SIGINT, 143 for SIGTERM); when no
// stop was requested, returns.
void finishInterrupted();

// What the watcher prints before a forced end (a batch's summary so far);
// empty to print nothing. The function must not wait for the tool's work.
void setInterruptReport(std::function<void()> report);

// Temporary paths, created, moved and removed under the register's lock.
std::FILE* createTrackedTempFile(const std::string& target, std::string& tempPath, std::string& error,
                                 const std::string& suffix = std::string());
// Removes and forgets a tracked file or folder (when it still exists).
void removeTrackedFile(const std::string& path);

// The platform side (ToolPlatform*.cpp): the handlers call noteStopRequest,
// and the watcher forceStop, from a thread that may take locks.
void installStopHandlers();
void noteStopRequest(int signal);
[[noreturn]] void forceStop();
// Ends the process for `signal` (128 + signal as its status).
[[noreturn]] void endBySignal(int signal);
int stopSignal();

} // namespace tool

#endif
