// SPDX-License-Identifier: MIT
// JSON text for xbmtool info --json.
#ifndef XBMTOOL_JSON_H
#define XBMTOOL_JSON_H

#include <string>

namespace tool {

// `text` as a JSON string, quotes included. Valid UTF-8 passes through;
// quotes, backslashes and control characters are escaped, and each byte
// that is not part of valid UTF-8 becomes U+FFFD, so the result is always
// valid JSON in UTF-8 whatever bytes a file name holds.
std::string jsonString(const std::string& text);

} // namespace tool

#endif
