// SPDX-License-Identifier: MIT
// The source name the text reader and writer give with every kernel
// allocation and release: the folder, never a build machine's path.
#ifndef XBM_TOOLS_BOOKKEEPING_H
#define XBM_TOOLS_BOOKKEEPING_H

namespace xbm::detail {

inline constexpr const char16_t* kToolsSource = u"Common/Tools";

} // namespace xbm::detail

#endif
