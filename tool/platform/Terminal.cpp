// SPDX-License-Identifier: MIT
// The terminal's width as xbmtool fits its output to it.
#include "platform/ToolPlatform.h"

#include <cstdlib>

namespace tool {

int terminalColumns()
{
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long value = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && value > 0 && value <= 100000) return static_cast<int>(value);
    }
    const int own = consoleColumns();
    return own > 0 ? own : 80;
}

} // namespace tool
