// SPDX-License-Identifier: MIT
// The layout every XBM reader takes (XbmhostPeers): the module's saved
// bytes without the blank its writer puts before each line end and each
// comma. Some readers (ImageMagick, Pillow) stop at those blanks; the
// pixels, the identifier and every other byte stay as the module wrote them.
#ifndef XBMHOST_PEER_LAYOUT_H
#define XBMHOST_PEER_LAYOUT_H

#include <cstdint>
#include <string>

#include "HostPlatform.h"

namespace xbmhost {

// Copies the module's checked save in `from` (`length` bytes) into `to`
// without those blanks, then checks the copy: its length is what was
// written and its header is the one of `identifier`, `width` and `height`
// without the blanks. "" when done, else what failed.
std::string copyForPeers(OsFile from, std::uint64_t length, OsFile to, const std::string& identifier,
                         std::int32_t width, std::int32_t height);

} // namespace xbmhost

#endif
