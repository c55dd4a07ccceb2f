// SPDX-License-Identifier: MIT
// The versions `xbmtool --version` shows besides its own: that of the
// filter module file it would load, read from the "@(#)xbmfilter VERSION"
// mark the module carries (its only exports are its three entry points),
// and that of the kernel library it runs with, the kernel's records.h
// version the tool was built with (the kernel's SONAME holds its major
// version to it).
#ifndef XBMTOOL_VERSIONS_H
#define XBMTOOL_VERSIONS_H

#include <string>
#include <vector>

namespace tool {

// The version in the mark "@(#)xbmfilter VERSION" inside the file at
// `path`; "" when the file has none or cannot be read.
std::string moduleVersionMark(const std::string& path);

// The file of the kernel library this process uses ("" if unknown).
std::string loadedKernelPath();

// Prints "module PATH: xbmfilter VERSION" and "kernel PATH: imgkernel
// VERSION" (or why either is unknown). `filterOptions` are the --filter
// options given before --version, the last one counting.
void printBinaryVersions(const std::vector<std::string>& filterOptions);

} // namespace tool

#endif
