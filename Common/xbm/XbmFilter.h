// SPDX-License-Identifier: MIT
// The filter module's entry points and the steps they are made of.
#ifndef XBM_FILTER_XBMFILTER_H
#define XBM_FILTER_XBMFILTER_H

#include <cstdint>

#include "imgkernel/records.h"
#include "Tools/Limits.h"

#if defined(_WIN32)
#define XBM_FILTER_EXPORT  // exported through xbmfilter.def
#else
#define XBM_FILTER_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Probe: is the host's open file XBM? On Success fills the FileInfo record
// (format 110, width, height, 1 bit per pixel, image size); otherwise leaves
// it untouched. NullRequest, BadFormat (DXF text), or the header's status.
XBM_FILTER_EXPORT FilterStatus fltInfo(InfoRequest* request);

// Load: opens the named file, sets up the host's bitmap and its white/black
// palette, and hands every decoded row to the host's row callback.
XBM_FILTER_EXPORT FilterStatus fltLoad(LoadRequest* request);

// Save: writes the host's one-bit image, delivered row by row through its
// callbacks, as XBM text named after the file.
XBM_FILTER_EXPORT FilterStatus fltSave(SaveRequest* request);

}

namespace xbm {

// Success when the first kDxfWindow bytes at the request's handle start like DXF
// text ("999", or "0" then "SECTION"); BadFormat when they do not; NoMemory
// when no buffer could be had (the handle then has not moved).
FilterStatus isDxfText(const InfoRequest* request);

// The C identifier for a file name: the last backslash-separated element of
// the name narrowed to ISO 8859-1 (empty if any code unit is above 0xFF),
// blanks and full stops made underscores, and at most kLongestIdentifier
// bytes kept in the caller's kIdentifierBufferSize bytes.
void makeXbmIdentifier(const char16_t* fileName, char* identifier);

} // namespace xbm

#endif
