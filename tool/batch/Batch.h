// SPDX-License-Identifier: MIT
// Many conversions at once: xbmtool decode/encode --to DIR FILE...
#ifndef XBMTOOL_BATCH_H
#define XBMTOOL_BATCH_H

#include <functional>
#include <string>
#include <vector>

namespace tool {

// Converts one file; "" on success, or the one-line reason.
using Conversion = std::function<std::string(const std::string& in, const std::string& out)>;

// The output name for `input` in `folder`: its last element with the
// extension (from the last '.', unless that begins the name) replaced.
std::string batchOutputName(const std::string& folder, const std::string& input, const char* extension);

struct BatchOptions {
    unsigned jobs = 0;       // files at once; 0: one per hardware thread
    bool quiet = false;      // failures only: no progress, no summary
    bool verbose = false;    // a line per file with its size and time, also on a terminal
    bool noClobber = false;  // an output that exists is skipped, not replaced
    // For each input, the folder under `folder` its output goes to ("" for
    // `folder` itself; created when missing). Empty: all into `folder`.
    std::vector<std::string> subfolders;
};

// Converts every input into `folder` (created when missing). Progress goes
// to standard error: a bar on a terminal, otherwise a line per file; each
// failure is printed there once. A summary of the counts follows on
// standard output. One failed file does not stop the others; two inputs
// with the same output name fail the later one. Returns the exit code: 0
// when every file was converted or skipped, 1 otherwise.
int runBatch(const std::vector<std::string>& inputs, const std::string& folder, const char* extension,
             const BatchOptions& options, const Conversion& convert);

} // namespace tool

#endif
