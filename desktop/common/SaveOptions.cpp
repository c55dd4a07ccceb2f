// SPDX-License-Identifier: MIT
#include "SaveOptions.h"

#include <cstdlib>

#include "xbmhost/xbmhost.h"

namespace xbmdesktop {

// Validates a value completely before it stores anything, so Unknown and BadValue leave `options`
// as they were. Each call handles one key, so a caller loops over its own list, and a repeated key
// replaces the earlier value. Unknown leaves `error` untouched, so the caller has to word that
// refusal itself.
OptionResult setSaveOption(SaveOptions& options, const std::string& key, const std::string& value, std::string& error)
{
    if (key == "identifier") {
        XbmhostOutcome outcome;
        if (xbmhostCheckIdentifier(value.c_str(), &outcome) != 1) {
            error = "identifier \"" + value + "\": " + outcome.text;
            return OptionResult::BadValue;
        }
        options.identifier = value;
        return OptionResult::Taken;
    }
    if (key == "dither") {
        if (value != "yes" && value != "no") {
            error = "dither: \"" + value + "\" is neither yes nor no";
            return OptionResult::BadValue;
        }
        options.tone.dither = value == "yes";
        return OptionResult::Taken;
    }
    if (key == "threshold") {
        char* end = nullptr;
        const long level = std::strtol(value.c_str(), &end, 10);
        // `*end` refuses trailing text such as "12x"; the empty string needs its own test because
        // strtol stops at its terminator. A number too big for long saturates, so the range test
        // refuses it.
        if (value.empty() || *end != '\0' || level < 0 || level > 256) {
            error = "threshold: \"" + value + "\" is not a number from 0 to 256";
            return OptionResult::BadValue;
        }
        options.tone.threshold = static_cast<int>(level);
        return OptionResult::Taken;
    }
    if (key == "layout") {
        if (value != "module" && value != "peers") {
            error = "layout: \"" + value + "\" is neither module nor peers";
            return OptionResult::BadValue;
        }
        options.saveFlags = value == "peers" ? std::uint32_t{XbmhostPeers} : 0u;
        return OptionResult::Taken;
    }
    return OptionResult::Unknown;
}

} // namespace xbmdesktop
