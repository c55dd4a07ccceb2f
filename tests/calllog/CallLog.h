// SPDX-License-Identifier: MIT
// A recording kernel: the ten kernel functions over plain POSIX files, with
// no buffering of its own, each call appended to an in-memory log.
#ifndef XBM_TESTS_CALLLOG_CALLLOG_H
#define XBM_TESTS_CALLLOG_CALLLOG_H

#include <cstdint>
#include <string>

namespace calllog {

// Forgets every logged call.
void clear();
// The calls since the last clear(), one line each: the function, the
// arguments that matter, the result. Pointers and handles are left out, so
// the text is the same from run to run.
const std::string& text();
// Number of calls since the last clear().
std::uint64_t calls();
// Blocks allocated and not yet released, and files open.
std::int64_t liveBlocks();
std::int64_t openFiles();

} // namespace calllog

#endif
