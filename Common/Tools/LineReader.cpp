// SPDX-License-Identifier: MIT
// The line reader's entry points (LineReader.h has the reader).
#include "Tools/LineReader.h"

namespace xbm {

namespace detail {

FilterStatus readTextLineOn(ScanPath path, std::int64_t handle, char* line, std::int64_t* lineStart)
{
    return lines::readLine(path, handle, line, lineStart);
}

} // namespace detail

FilterStatus readTextLine(std::int64_t handle, char* line, std::int64_t* lineStart)
{
    return detail::readTextLineOn(detail::ScanPath::Fast, handle, line, lineStart);
}

} // namespace xbm
