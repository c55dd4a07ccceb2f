// SPDX-License-Identifier: MIT
// The host library's own look at a file the module refused: one line that
// says what in the file stands out, to go beside the module's status
// (XbmhostOutcome's hint). The look never changes the status.
#ifndef XBMHOST_EXPLAIN_H
#define XBMHOST_EXPLAIN_H

#include <cstdint>
#include <string>

#include "HostPlatform.h"

namespace xbmhost {

// For a refusal with `status` of the XBM file open in `file` (named `path`
// in the text), in order: an empty file; the format another file's signature
// shows (PNG, PBM, GIF, JPEG, ...) with the command that converts it; the
// first byte that is not plain text (line, column, byte); a line longer than
// the module's window without a comma; an array not named after the first
// #define; a value that is not a number; a file that ends before the values
// its header promises. "" when none applies.
std::string explainRefusal(const std::string& path, OsFile file, std::int32_t status);

} // namespace xbmhost

#endif
