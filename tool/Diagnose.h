// SPDX-License-Identifier: MIT
// The tool's own look at a file the module refused: one line that says
// what in the file stands out, to go beside the module's status. The look
// never changes the status or the exit code.
#ifndef XBMTOOL_DIAGNOSE_H
#define XBMTOOL_DIAGNOSE_H

#include <cstdint>
#include <string>

namespace tool {

// Why `path` cannot be opened: "no such file", "is a directory",
// "permission denied", "not a regular file", or the system's text.
std::string openFailureReason(const std::string& path);

// For a refusal with `status` of the XBM file `path`, in order: the open
// failure's reason; an empty file; the format another file's signature
// shows (PNG, PBM, GIF, JPEG, ...) with the command that converts it; the
// first byte that is not plain text (line, column, byte); a line longer than
// the module's window without a comma; an array not named after the first
// #define; a value that is not a number; a file that ends before the values
// its header promises. "" when none applies.
std::string diagnoseXbm(const std::string& path, std::int32_t status);

} // namespace tool

#endif
