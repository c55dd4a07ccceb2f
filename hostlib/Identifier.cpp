// SPDX-License-Identifier: MIT
#include "Identifier.h"

#include <cstdio>
#include <cstring>

#include "Tools/Limits.h"

namespace xbmhost {

namespace {

// Makes C identifiers from file names, checks given ones and finds the one an XBM text declares. A
// path loses its folders and then its extension before its characters are mapped, and what comes
// out already meets the rules checkIdentifier tests. The character tests compare plain ASCII
// ranges, so the locale has no influence.
bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isIdentifierChar(unsigned char c) { return isLetter(c) || isDigit(c) || c == '_'; }

// The name without its extension: the text before the last '.', unless
// that '.' begins the name (".profile" stays whole).
std::string stem(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// The last element of a path: after the last '/' (and on Windows '\\').
std::string baseName(const std::string& path)
{
#if defined(_WIN32)
    const std::size_t separator = path.find_last_of("/\\");
#else
    const std::size_t separator = path.find_last_of('/');
#endif
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

} // namespace

std::string identifierFromFileName(const std::string& path)
{
    // The folders go first, so that a dot in one of them is not taken for the extension: "a.b/cat"
    // gives "cat".
    const std::string name = stem(baseName(path));
    std::string id;
    bool meaningful = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (isIdentifierChar(c)) {
            id += static_cast<char>(c);
            // Underscores alone do not make a name: "---" ends as the fallback and not as "___".
            if (c != '_') meaningful = true;
            continue;
        }
        id += '_';
        // The continuation bytes of a UTF-8 sequence belong to the same
        // character.
        if (c >= 0xC0)
            while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
    }
    if (!meaningful) return kFallbackIdentifier;
    // `id` is not empty here, because a meaningful character was appended. The '_' goes in before
    // the cut, so the final length keeps the limit: "3d.xbm" gives "_3d".
    if (isDigit(static_cast<unsigned char>(id[0]))) id.insert(0, 1, '_');
    if (id.size() > xbm::kLongestReadableIdentifier) id.resize(xbm::kLongestReadableIdentifier);
    return id;
}

std::string identifierForOutput(const std::string& in, const std::string& out)
{
    if (out != "-") return identifierFromFileName(out);
    // Both ends are standard streams, so there is no file name to draw on.
    if (in == "-") return kFallbackIdentifier;
    return identifierFromFileName(in);
}

bool checkIdentifier(const std::string& name, std::string& reason)
{
    if (name.empty()) {
        reason = "the name is empty";
        return false;
    }
    if (!isLetter(static_cast<unsigned char>(name[0])) && name[0] != '_') {
        reason = "a C identifier begins with a letter or '_'";
        return false;
    }
    for (char c : name) {
        if (!isIdentifierChar(static_cast<unsigned char>(c))) {
            reason = "a C identifier holds only the letters A-Z and a-z, the digits 0-9 and '_'";
            return false;
        }
    }
    // Only ASCII is left at this point, so bytes and characters are the same count.
    if (name.size() > xbm::kLongestReadableIdentifier) {
        reason = "the name has " + std::to_string(name.size()) + " bytes; the XBM reader reads back at most " +
                 std::to_string(xbm::kLongestReadableIdentifier);
        return false;
    }
    return true;
}

std::string identifierInText(const std::string& text)
{
    // Without a brace `open` is npos and the search below runs back from the end of the text.
    const std::size_t open = text.find('{');
    // Searching backwards from the brace finds the "_bits" nearest to it, not one in an earlier
    // comment: "static char cat_bits[] = {" gives "cat".
    const std::size_t bits = text.rfind("_bits", open);
    if (bits == std::string::npos) return std::string();
    std::size_t start = bits;
    while (start > 0 && isIdentifierChar(static_cast<unsigned char>(text[start - 1]))) --start;
    return text.substr(start, bits - start);
}

} // namespace xbmhost
