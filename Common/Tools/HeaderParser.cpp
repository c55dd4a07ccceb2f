// SPDX-License-Identifier: MIT
// The header parser: width, height, value width and data offset.
#include <cstring>

#include "imgkernel/kernel.h"
#include "Tools/Bookkeeping.h"
#include "Tools/XbmText.h"

namespace xbm {

namespace {

using detail::kToolsSource;

bool isSeparator(char c) { return c == ' ' || c == '\t'; }

const char* skipSeparators(const char* p)
{
    while (isSeparator(*p)) ++p;
    return p;
}

const char* tokenEnd(const char* p)
{
    while (*p != '\0' && !isSeparator(*p)) ++p;
    return p;
}

constexpr char kDefine[] = "#define";
constexpr std::size_t kDefineLength = sizeof kDefine - 1;
constexpr char kBitsSuffix[] = "_bits";
constexpr std::size_t kBitsSuffixLength = sizeof kBitsSuffix - 1;

// The work buffer (Limits.h) holds the name token of a definition and later
// the "<identifier>_bits" pattern. A line holds at most kLineWindow (255)
// characters, so a name token behind "#define" has at most 248 and the
// identifier in front of its last underscore at most 247: the pattern then
// needs 252 bytes and its NUL.
static_assert(kLineWindow - kDefineLength - 1 + kBitsSuffixLength + 1 <= kWorkBufferSize,
              "the longest pattern fits the work buffer");

struct ParseState {
    std::int64_t handle;
    XbmHeader* header;
    char line[kLineBufferSize];
    char work[kWorkBufferSize];
    std::int64_t lineStart = 0;
};

// A "#define NAME VALUE" line. Sets the identifier (once) and the width or
// height; anything else on the line is ignored.
FilterStatus readDefinition(ParseState& state, const char* afterDefine)
{
    const char* name = skipSeparators(afterDefine);
    const char* nameEnd = tokenEnd(name);
    if (nameEnd == name) return Success;
    std::size_t nameLength = static_cast<std::size_t>(nameEnd - name);
    if (nameLength >= kWorkBufferSize) return Success;  // cannot happen in a 255-byte line
    std::memcpy(state.work, name, nameLength);
    state.work[nameLength] = '\0';

    const char* value = skipSeparators(nameEnd);
    if (*value == '\0') return Success;
    const char* valueEnd;
    std::int32_t number = parseXbmNumber(value, &valueEnd);

    const char* underscore = std::strrchr(state.work, '_');
    if (underscore == nullptr) return Success;

    XbmHeader* header = state.header;
    if (header->identifier == nullptr) {
        std::size_t length = static_cast<std::size_t>(underscore - state.work);
        auto* identifier = static_cast<char*>(
            kernelAlloc(static_cast<std::uint32_t>(length + 1), 1, __LINE__, kToolsSource));
        if (identifier == nullptr) return NoMemory;
        kernelMemSet(identifier, 0, length + 1);
        kernelMemCopy(identifier, state.work, length);
        header->identifier = identifier;
    }

    const char* suffix = underscore + 1;
    if (std::strcmp(suffix, "width") == 0) header->width = number;
    else if (std::strcmp(suffix, "height") == 0) header->height = number;
    return Success;
}

// Reads lines from the handle until the array declaration and its "{".
FilterStatus findDeclaration(ParseState& state)
{
    XbmHeader* header = state.header;
    for (;;) {
        FilterStatus status = readTextLine(state.handle, state.line, &state.lineStart);
        if (status != Success) return status;

        if (const char* define = std::strstr(state.line, kDefine)) {
            status = readDefinition(state, define + kDefineLength);
            if (status != Success) return status;
            continue;
        }
        if (header->identifier == nullptr) continue;

        std::size_t length = std::strlen(header->identifier);
        if (length + kBitsSuffixLength >= kWorkBufferSize) continue;  // cannot match a line
        std::memcpy(state.work, header->identifier, length);
        std::memcpy(state.work + length, kBitsSuffix, kBitsSuffixLength + 1);
        if (std::strstr(state.line, state.work) == nullptr) continue;

        if (std::strstr(state.line, "short") != nullptr) header->valueWidth8 = 0;
        else if (std::strstr(state.line, "char") != nullptr) header->valueWidth8 = 1;
        else return BadFormat;

        const char* brace;
        while ((brace = std::strchr(state.line, '{')) == nullptr) {
            status = readTextLine(state.handle, state.line, &state.lineStart);
            if (status != Success) return status;
        }
        header->dataOffset = state.lineStart + (brace - state.line) + 1;
        return header->width == 0 || header->height == 0 ? BadFormat : Success;
    }
}

} // namespace

FilterStatus parseXbmHeader(std::int64_t handle, XbmHeader* header)
{
    kernelMemSet(header, 0, sizeof *header);
    // Without its entry position the handle could not be put back: refuse
    // before anything moves.
    std::int64_t entry = kernelSeek(handle, 0, KernelSeekCurrent);
    if (entry < 0 || kernelSeek(handle, 0, KernelSeekSet) < 0) return SeekFailed;

    ParseState state{handle, header, {}, {}, 0};
    FilterStatus status = findDeclaration(state);

    // Going back is not examined: should it fail, the parse's own result
    // stands and the handle stays behind the last line read.
    kernelSeek(handle, entry, KernelSeekSet);
    if (header->identifier != nullptr) kernelFree(header->identifier, __LINE__, kToolsSource);
    header->identifier = nullptr;
    return status;
}

} // namespace xbm
