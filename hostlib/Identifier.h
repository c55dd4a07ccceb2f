// SPDX-License-Identifier: MIT
// The C identifier an XBM file gets: the host library chooses it and binds
// it, as the file name the module is handed, to the file it saves into.
#ifndef XBMHOST_IDENTIFIER_H
#define XBMHOST_IDENTIFIER_H

#include <cstddef>
#include <string>

namespace xbmhost {

// The identifier of a name that gives none of its own (only symbols, or
// nothing at all, such as standard input).
constexpr const char* kFallbackIdentifier = "image";

// A file name made an identifier: its last element without the extension
// (from the last '.', unless that begins the name); each character outside
// [A-Za-z0-9_] (a whole UTF-8 sequence counts as one) becomes '_'; a
// leading digit gets a '_' in front. A result without a letter or digit is
// kFallbackIdentifier, and a long one is cut to the longest identifier the
// module reads back.
std::string identifierFromFileName(const std::string& path);

// The identifier for an encode of `in` to `out`: from OUT's name, or, when
// OUT is standard output ("-"), from IN's name (the fallback for standard
// input).
std::string identifierForOutput(const std::string& in, const std::string& out);

// Whether `name` is a C identifier the module's output can carry and its
// reader reads back: [A-Za-z_][A-Za-z0-9_]*, at most
// kLongestReadableIdentifier bytes. The reason when it is not.
bool checkIdentifier(const std::string& name, std::string& reason);

// The identifier an XBM text uses: the name of its "_bits" array, from
// the header's first lines (`text` is the file's first bytes, up to
// kIdentifierSearchBytes). "" when no declaration is found.
std::string identifierInText(const std::string& text);

// How far into an XBM file the declaration is looked for: beyond the
// module's 255-byte window for each of the header's few lines, and
// comments before them.
constexpr std::size_t kIdentifierSearchBytes = 64 * 1024;

} // namespace xbmhost

#endif
