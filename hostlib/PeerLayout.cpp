// SPDX-License-Identifier: MIT
#include "PeerLayout.h"

#include <vector>

namespace xbmhost {

namespace {

// Appends `bytes` to `out` without a blank that stands before '\n' or ','.
// `held` is a blank seen last, not yet written, carried over between calls.
void strip(const char* bytes, std::size_t count, bool& held, std::string& out)
{
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        // A blank is written only once the next byte is known. In a run of blanks each one
        // releases the one before it, so only the last is dropped: "1  ," becomes "1 ,".
        if (held && c != '\n' && c != ',') out += ' ';
        held = c == ' ';
        if (!held) out += c;
    }
}

} // namespace

std::string copyForPeers(OsFile from, std::uint64_t length, OsFile to, const std::string& identifier,
                         std::int32_t width, std::int32_t height)
{
    std::vector<char> buffer(256 * 1024);
    std::string out;
    out.reserve(buffer.size());
    std::uint64_t at = 0;
    std::uint64_t written = 0;
    // Lives outside the loop, so a blank that ends one buffer is judged by the first byte of the
    // next.
    bool held = false;
    while (at < length) {
        const std::int64_t n = readAt(from, buffer.data(), buffer.size(), at);
        // Zero counts as a failure too: a file shorter than `length` would otherwise keep the loop
        // running forever.
        if (n <= 0) return "cannot read back the saved file: " + systemErrorText();
        at += static_cast<std::uint64_t>(n);
        out.clear();
        strip(buffer.data(), static_cast<std::size_t>(n), held, out);
        // Nothing follows the last byte, so a blank held there is kept.
        if (at >= length && held) out += ' ';
        if (!writeAll(to, out.data(), out.size())) return "cannot write: " + systemErrorText();
        written += out.size();
    }
    const std::uint64_t size = sizeOf(to);
    if (size != written)
        return "the file for every reader holds " + std::to_string(size) + " bytes where " + std::to_string(written) +
               " were written";
    // The module's "#define cat_width 8 \n" must have become "#define cat_width 8\n", and so on
    // for the other two lines.
    const std::string header = "#define " + identifier + "_width " + std::to_string(width) + "\n#define " +
                               identifier + "_height " + std::to_string(height) + "\nstatic unsigned char " +
                               identifier + "_bits[] = {\n";
    std::string saved(header.size(), '\0');
    const std::int64_t got = readAt(to, &saved[0], saved.size(), 0);
    // Cut to what was read, so a short or failed read shows up as a mismatch.
    saved.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (saved != header) return "the file for every reader does not begin with the header of " + identifier;
    return std::string();
}

} // namespace xbmhost
