// SPDX-License-Identifier: MIT
// The options of a desktop host's save: the gdk-pixbuf saver's keys and
// values, the Qt writer's text keys.
//   identifier  the C identifier (checked as the module's reader needs it)
//   threshold   0 to 256: a luminance below it is black (xbmtool's --threshold)
//   dither      "yes" or "no": Floyd-Steinberg (xbmtool's --dither)
//   layout      "module" or "peers": the module's bytes, or those without the
//               blanks before line ends and commas (xbmtool's --layout)
#ifndef XBMDESKTOP_SAVEOPTIONS_H
#define XBMDESKTOP_SAVEOPTIONS_H

#include <cstdint>
#include <string>

#include "formats/Dither.h"

namespace xbmdesktop {

struct SaveOptions {
    std::string identifier;  // the one the target's name gives, until the option
    tool::ToneRule tone;
    std::uint32_t saveFlags = 0;  // of xbmhostSave: XbmhostPeers for layout "peers"
};

enum class OptionResult { Taken, Unknown, BadValue };

// Applies one option; BadValue with the reason in `error`.
OptionResult setSaveOption(SaveOptions& options, const std::string& key, const std::string& value, std::string& error);

} // namespace xbmdesktop

#endif
