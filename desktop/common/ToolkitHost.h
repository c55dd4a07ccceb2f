// SPDX-License-Identifier: MIT
// What the desktop hosts share over the host layer (xbmhost): the module,
// opened once for the process; the size checks before a toolkit's image is
// made; a save whose bytes go to the toolkit's stream; the identifier of an
// open file. Linux only, as the toolkits' hosts are.
#ifndef XBMDESKTOP_TOOLKITHOST_H
#define XBMDESKTOP_TOOLKITHOST_H

#include <cstdint>
#include <string>

#include "xbmhost/xbmhost.h"

namespace xbmdesktop {

// The filter module, looked for beside the code that holds this file and
// in the folder above (the build folder and its imageformats/), then at
// the library folder the install puts it in
// (XBMDESKTOP_MODULE_FROM_HOST, relative to the host's folder). Opened
// once; NULL with the reason when it cannot be.
const XbmhostModule* filterModule(std::string& error);

// Why an image of `width` x `height` is not made (the pixel cap), or "".
std::string sizeRefusal(std::int32_t width, std::int32_t height);

// The outcome as one line: the text, and the hint after "; " when there is one.
std::string outcomeText(const XbmhostOutcome& outcome);

// Saves a one-bit image through the module with `identifier` and hands
// back the file's bytes (made in a private temporary folder, removed
// after), with xbmhostSave's `flags` (XbmhostPeers). Returns a host status
// (Success is 1) with `error` on failure.
std::int32_t saveToBytes(const std::string& identifier, std::int32_t width, std::int32_t height, XbmhostSaveRow row,
                         void* user, std::string& bytes, std::string& error, std::uint32_t flags = 0);

// The identifier the module's save gets for the file open at `fd`: from
// the name it has (xbmhostIdentifierFor), "image" when it has none.
std::string identifierOfOpenFile(int fd);

} // namespace xbmdesktop

#endif
