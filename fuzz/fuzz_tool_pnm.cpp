// SPDX-License-Identifier: MIT
// The tool's PGM, PPM and PAM reader (P2, P3, P5, P6, P7) over any bytes
// behind the magic, from a file and from a stream without a size, by
// threshold and dithered.
#include "formats/Pnm.h"
#include "ToolFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || data[0] != 'P' || !tool::isPnmKind(data[1])) return 0;
    const std::vector<std::uint8_t> bytes(data, data + size);
    tool::ToneRule rule;
    rule.dither = size % 2 == 1;
    toolfuzz::overStreams("pnm", bytes, 2, [&](std::FILE* stream) {
        std::string error;
        toolfuzz::readAll(tool::openPnmReader(stream, data[1], "fuzz.pnm", rule, toolfuzz::kMaxPixels, error), error);
    });
    return 0;
}
