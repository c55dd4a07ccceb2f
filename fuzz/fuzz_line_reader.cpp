// SPDX-License-Identifier: MIT
// readTextLine over arbitrary bytes, called until it fails, from offset 0
// and again from an offset taken from the input. Every result is compared
// with a line reader written here over the bytes in memory, and checked:
// - a line is NUL-terminated within 256 bytes, of bytes 0x20-0x7E only;
// - its start is where the handle stood, and the positions strictly grow;
// - the loop ends; the status and every position agree with the model.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "Tools/XbmText.h"

namespace {

struct ModelLine {
    FilterStatus status;
    std::string text;       // on Success
    std::int64_t position;  // where the handle stands afterwards
};

// One line from `start`: a window of up to 255 bytes; CR or LF after a
// visible byte ends the line, earlier ones and TABs read as blanks, any other
// control byte or byte above 0x7E refuses the text; a full window with no
// such end is cut behind its last comma; a short one is the line whole.
ModelLine modelLine(const std::uint8_t* data, std::size_t size, std::int64_t start)
{
    const auto total = static_cast<std::int64_t>(size);
    if (start >= total) return {BadText, "", start};
    const std::int64_t n = total - start < 255 ? total - start : 255;
    std::string text;
    bool visible = false;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint8_t c = data[start + i];
        if (c == '\n' || c == '\r') {
            if (visible) return {Success, text, start + i + 1};
            text += ' ';
        } else if (c == '\t' || c == ' ') {
            text += ' ';
        } else if (c >= 0x21 && c <= 0x7E) {
            visible = true;
            text += static_cast<char>(c);
        } else {
            return {BadText, "", start + n};
        }
    }
    if (n < 255) return {Success, text, start + n + 1};
    const std::size_t comma = text.rfind(',');
    if (comma == std::string::npos) return {BadText, "", start + n};
    return {Success, text.substr(0, comma + 1), start + static_cast<std::int64_t>(comma) + 1};
}

void readAllFrom(std::int64_t handle, const std::uint8_t* data, std::size_t size, std::int64_t from)
{
    FUZZ_CHECK(kernelSeek(handle, from, KernelSeekSet) == from);
    std::int64_t expectedStart = from;
    std::int64_t previous = -1;
    for (std::size_t calls = 0;; ++calls) {
        FUZZ_CHECK(calls <= size + 2);  // positions grow by at least 1 per line
        char line[xbm::kLineBufferSize];
        std::memset(line, 0x7F, sizeof line);
        std::int64_t lineStart = -2;
        const FilterStatus status = xbm::readTextLine(handle, line, &lineStart);
        const ModelLine model = modelLine(data, size, expectedStart);
        FUZZ_CHECK(lineStart == expectedStart);
        FUZZ_CHECK(status == model.status);
        FUZZ_CHECK(fuzzsupport::positionOf(handle) == model.position);
        if (status != Success) return;

        const void* nul = std::memchr(line, '\0', sizeof line);
        FUZZ_CHECK(nul != nullptr);
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
        for (std::size_t i = 0; i < length; ++i)
            FUZZ_CHECK(static_cast<unsigned char>(line[i]) >= 0x20 && static_cast<unsigned char>(line[i]) <= 0x7E);
        FUZZ_CHECK(std::string(line, length) == model.text);

        FUZZ_CHECK(lineStart > previous);
        FUZZ_CHECK(model.position > lineStart);
        previous = lineStart;
        expectedStart = model.position;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzsupport::ScratchFile file("lines");
    file.write(data, size);
    const std::int64_t handle = kernelOpen(file.wideName(), KernelOpenReadOnly, KernelPermissionRead);
    FUZZ_CHECK(handle != -1);
    const fuzzsupport::KernelResources resources;

    readAllFrom(handle, data, size, 0);
    if (size > 1) readAllFrom(handle, data, size, static_cast<std::int64_t>(data[0] % size));

    FUZZ_CHECK(resources.unchanged());
    kernelClose(handle);
    return 0;
}
