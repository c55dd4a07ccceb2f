// The XBM text reader: line reader, header parser and row decoder.
#include <array>
#include <cstring>

#include "../../kernel/kernel.h"
#include "CharTables.h"
#include "Platform.h"
#include "XbmText.h"

namespace xbm {

namespace {

constexpr const char16_t* kSource = u"Common/Tools";

// ------------------------------------------------------- line reader ----

enum ByteClass : std::uint8_t { Visible, Blank, Tab, LineEnd, Refused };

constexpr std::array<std::uint8_t, 256> makeByteClasses()
{
    std::array<std::uint8_t, 256> table{};
    for (std::size_t c = 0; c < 256; ++c) {
        if (c == '\n' || c == '\r') table[c] = LineEnd;
        else if (c == '\t') table[c] = Tab;
        else if (c == ' ') table[c] = Blank;
        else if (c > 0x20 && c < 0x7F) table[c] = Visible;
        else table[c] = Refused;
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kByteClass = makeByteClasses();

const char* lastComma(const char* text, std::size_t length)
{
    for (std::size_t i = length; i-- > 0;)
        if (text[i] == ',') return text + i;
    return nullptr;
}

// ------------------------------------------------------ header parser ----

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

// The name token of a definition and later the "<identifier>_bits" pattern.
// A line holds at most 255 characters, so a name token behind "#define" has
// at most 248 and the identifier in front of its last underscore at most 247:
// the pattern then needs 252 bytes and its NUL.
constexpr std::size_t kWorkBufferSize = 256;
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
            kernelAlloc(static_cast<std::uint32_t>(length + 1), 1, __LINE__, kSource));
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

FilterStatus readTextLine(std::int64_t handle, char* line, std::int64_t* lineStart)
{
    line[kLineWindow] = '\0';
    std::int64_t start = kernelSeek(handle, 0, KernelSeekCurrent);
    *lineStart = start;
    std::int32_t count = kernelRead(handle, line, kLineWindow);
    if (count < 0) return ReadFailed;
    if (count == 0) return BadText;
    std::uint32_t n = count > static_cast<std::int32_t>(kLineWindow) ? kLineWindow : static_cast<std::uint32_t>(count);

    auto* bytes = reinterpret_cast<unsigned char*>(line);
    bool visibleSeen = false;
    std::int64_t next;
    std::uint32_t i = 0;
    for (; i < n; ++i) {
        switch (kByteClass[bytes[i]]) {
        case Visible: visibleSeen = true; continue;
        case Blank: continue;
        case Tab: bytes[i] = ' '; continue;
        case LineEnd:
            if (visibleSeen) break;
            bytes[i] = ' ';
            continue;
        default: return BadText;
        }
        break;
    }

    if (i < n) {  // a line end after visible text
        bytes[i] = '\0';
        next = start + i + 1;
    } else if (n == kLineWindow) {  // a full window: cut behind its last comma
        const char* comma = lastComma(line, n);
        if (comma == nullptr) return BadText;
        std::size_t k = static_cast<std::size_t>(comma - line);
        line[k + 1] = '\0';
        next = start + static_cast<std::int64_t>(k) + 1;
    } else {  // the data ran out inside the line
        bytes[n] = '\0';
        next = start + n + 1;
    }
    kernelSeek(handle, next, KernelSeekSet);
    return Success;
}

FilterStatus parseXbmHeader(std::int64_t handle, XbmHeader* header)
{
    kernelMemSet(header, 0, sizeof *header);
    std::int64_t entry = kernelSeek(handle, 0, KernelSeekCurrent);
    if (kernelSeek(handle, 0, KernelSeekSet) < 0) return SeekFailed;

    ParseState state{handle, header, {}, {}, 0};
    FilterStatus status = findDeclaration(state);

    kernelSeek(handle, entry, KernelSeekSet);
    if (header->identifier != nullptr) kernelFree(header->identifier, __LINE__, kSource);
    header->identifier = nullptr;
    return status;
}

FilterStatus readXbmRow(std::int64_t handle, const XbmHeader* header, std::uint8_t* row,
                        std::uint32_t rowLength, std::uint8_t valueWidth8)
{
    if (std::int64_t{rowLength} != xbmRowLength(header->width)) return BadBuffer;
    if (!platform::isWritable(row, rowLength)) return BadBuffer;
    kernelMemSet(row, 0, rowLength);
    if (rowLength == 0) return Success;

    const std::uint32_t step = valueWidth8 != 0 ? 1 : 2;
    char line[kLineBufferSize];
    std::int64_t lineStart = 0;
    const char* position = nullptr;
    bool needLine = true;
    bool commaFollowed = false;

    for (std::uint64_t fill = 0; fill < rowLength;) {
        if (needLine) {
            FilterStatus status = readTextLine(handle, line, &lineStart);
            if (status != Success) return status;
            position = line;
            needLine = false;
        }

        const char* numberEnd;
        std::int32_t value = parseXbmNumber(position, &numberEnd);
        bool isNumber = numberEnd != position;
        if (isNumber) {
            if (step == 1) {
                row[fill] = reverseBits8(static_cast<std::uint8_t>(value));
            } else {
                std::uint16_t reversed = reverseBits16(static_cast<std::uint16_t>(value));
                row[fill] = static_cast<std::uint8_t>(reversed >> 8);
                if (fill + 1 < rowLength) row[fill + 1] = static_cast<std::uint8_t>(reversed);
            }
            fill += step;
        }

        // Whatever follows, up to the next comma, is skipped; with no comma
        // left in the line, the next value comes from a new line.
        const char* comma = std::strchr(isNumber ? numberEnd : position, ',');
        if (comma != nullptr) {
            position = comma + 1;
        } else {
            needLine = true;
        }
        if (isNumber) commaFollowed = comma != nullptr;
    }

    if (commaFollowed) kernelSeek(handle, lineStart + (position - line), KernelSeekSet);
    return Success;
}

} // namespace xbm
