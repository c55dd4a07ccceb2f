// SPDX-License-Identifier: MIT
// Runs a release step when the scope that took the resource ends, on every
// path out of it. Guards end in the reverse order of their declaration, so
// declaring them in the order the resources are taken gives the release
// order the entry points need (the row buffer before the file; the file
// before the host's end callback). The writer frees its buffer with one.
#ifndef XBM_TOOLS_SCOPEEXIT_H
#define XBM_TOOLS_SCOPEEXIT_H

#include <utility>

namespace xbm::detail {

template <typename Release>
class ScopeExit {
public:
    explicit ScopeExit(Release release) : release_(std::move(release)) {}
    ~ScopeExit() { release_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Release release_;
};

} // namespace xbm::detail

#endif
