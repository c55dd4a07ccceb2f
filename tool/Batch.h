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

// Converts every input into `folder` (created when missing) on `jobs`
// threads (0: one per hardware thread). Progress goes to standard error: a
// bar on a terminal, otherwise a line per file. A summary follows on
// standard output. One failed file does not stop the others; two inputs
// with the same output name fail the later one. Returns the exit code: 0
// when every file was converted, 1 otherwise.
int runBatch(const std::vector<std::string>& inputs, const std::string& folder, const char* extension,
             unsigned jobs, const Conversion& convert);

} // namespace tool

#endif
