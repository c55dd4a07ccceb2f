// SPDX-License-Identifier: MIT
// One conversion of xbmtool: XBM to PBM or PNG through fltLoad, PBM or PNG
// to XBM through fltSave, and the terminal preview. Each call stands alone,
// so calls on different files may run on different threads at once.
#ifndef XBMTOOL_CONVERT_H
#define XBMTOOL_CONVERT_H

#include <string>

#include "cli/FilterModule.h"
#include "cli/Preview.h"
#include "formats/Dither.h"
#include "Limits.h"

namespace tool {

enum class ImageFormat { Pbm, Png };

// The format an output name asks for: ".png" (any case) gives PNG,
// everything else (".pbm", "-", other names) PBM.
ImageFormat formatForName(const std::string& path);
const char* extensionOf(ImageFormat format);  // ".pbm", ".png"

// How an existing OUT is treated (the host library's rules, docs/outputs.md).
struct OutputRules {
    bool force = false;      // a file the user may not write is replaced
    bool noClobber = false;  // a name standing at OUT when the file is placed fails it
};

struct DecodeOptions {
    bool invert = false;  // black and white swapped
    OutputRules output;
};

struct EncodeOptions {
    ToneRule tone;  // for gray and colour input: threshold or dither
    std::uint64_t maxPixels = kDefaultMaxPixels;  // 0: no cap
    std::string identifier;  // the XBM's C identifier; "" : from the names (Naming.h)
    bool invert = false;  // black and white swapped
    bool peers = false;   // the layout every reader takes (XbmhostPeers), not the module's bytes
    OutputRules output;
};

// Each returns "" on success, or one line telling which file failed and why.

// Probes `in`, loads it row by row into an image file `out` ("-": standard
// output). A failure leaves no file at `out` and an existing one untouched.
std::string decodeFile(const FilterModule& module, const std::string& in, const std::string& out,
                       ImageFormat format, const DecodeOptions& options);

// Reads PBM (P1, P4), PGM, PPM, PAM or PNG from `in` ("-": standard input),
// chosen by the file's signature, and saves it as XBM at `out` ("-":
// standard output) through the host library's save. The XBM identifier is
// the options' or follows from the names (xbmhostIdentifierFor). A failure
// leaves an existing `out` untouched and no file behind.
std::string encodeFile(const FilterModule& module, const std::string& in, const std::string& out,
                       const EncodeOptions& options);

// Draws `in` on standard output.
std::string showFile(const FilterModule& module, const std::string& in, const PreviewOptions& options);

} // namespace tool

#endif
