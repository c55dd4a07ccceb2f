// SPDX-License-Identifier: MIT
// Standard input and output as image files. The module reads and writes
// named files only, so an XBM from standard input is first copied into a
// temporary file, and an XBM for standard output is saved into one and
// copied out. A reader that goes away (a closed pipe) stops the tool as the
// other stop signals do (Interrupt.h), without a message.
#ifndef XBMTOOL_PIPES_H
#define XBMTOOL_PIPES_H

#include <functional>
#include <string>

namespace tool {

// Whether standard output is a pipe or socket whose reader has gone: its
// failures are not reported (nobody reads the report on that side either,
// and the shell's pipeline shows the status).
bool standardOutputBroken();

// Standard input held in a temporary file for as long as this lives.
class StandardInputSpool {
public:
    StandardInputSpool() = default;
    ~StandardInputSpool();
    StandardInputSpool(const StandardInputSpool&) = delete;
    StandardInputSpool& operator=(const StandardInputSpool&) = delete;

    // Copies the rest of standard input (the first call only) and gives
    // the file's path. False with the reason on a failure.
    bool path(std::string& path, std::string& error);

private:
    std::string path_;
    bool done_ = false;
    std::string error_;
};

// What messages call standard input and output.
constexpr const char* kStandardInputName = "standard input";
constexpr const char* kStandardOutputName = "standard output";

// `text` with every occurrence of the spool's path put as "standard input".
std::string withStandardInputName(std::string text, const std::string& spoolPath);

// `handle`'s failure for the file `in`; for "-", standard input is held in
// a temporary file, `handle` given its path, and the failure (or the spool's
// own) names it "standard input".
std::string withInputFile(const std::string& in, const std::function<std::string(const std::string&)>& handle);

// Copies the file `path` to standard output and flushes it.
bool copyToStandardOutput(const std::string& path, std::string& error);

} // namespace tool

#endif
