// SPDX-License-Identifier: MIT
// The versions `xbmtool --version` shows besides its own: those of the
// filter module file it would load and of the kernel library it runs with,
// read from the "@(#)NAME VERSION" mark each binary carries.
#ifndef XBMTOOL_VERSIONS_H
#define XBMTOOL_VERSIONS_H

#include <string>
#include <vector>

namespace tool {

// The version in the mark "@(#)`product` VERSION" inside the file at
// `path`; "" when the file has none or cannot be read.
std::string fileVersionMark(const std::string& path, const std::string& product);

// The file of the kernel library this process uses ("" if unknown).
std::string loadedKernelPath();

// Prints "module PATH: xbmfilter VERSION" and "kernel PATH: imgkernel
// VERSION" (or why either is unknown). `filterOptions` are the --filter
// options given before --version, the last one counting.
void printBinaryVersions(const std::vector<std::string>& filterOptions);

} // namespace tool

#endif
