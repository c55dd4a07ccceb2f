// SPDX-License-Identifier: MIT
// Folders given as inputs of a batch (-r): the image files inside them, at
// any depth, each with the folder its output goes to, so that the batch
// keeps their layout under --to.
#ifndef XBMTOOL_RECURSE_H
#define XBMTOOL_RECURSE_H

#include <string>
#include <vector>

namespace tool {

struct BatchInputs {
    std::vector<std::string> files;
    std::vector<std::string> subfolders;  // one per file: its folder relative to the folder given
};

// Every operand that is a folder is replaced by the files below it whose
// extension is one of `extensions` (".xbm", ...; compared without case),
// in name order; entries whose names begin with '.' (hidden ones, and the
// tool's own temporary files) and symbolic links to folders are passed
// over. A file given directly stays, with the subfolder "". A folder that
// cannot be read stays as an input, to fail as one.
BatchInputs expandFolders(const std::vector<std::string>& operands, const std::vector<std::string>& extensions);

} // namespace tool

#endif
