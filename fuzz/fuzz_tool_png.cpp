// SPDX-License-Identifier: MIT
// The tool's PNG reader (libpng) over any bytes that start with the PNG
// signature, from a file and from a stream without a size, by threshold and
// dithered.
#include <cstring>

#include "formats/Png.h"
#include "ToolFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kSignature = sizeof tool::kPngSignature;
    if (size < kSignature || std::memcmp(data, tool::kPngSignature, kSignature) != 0) return 0;
    const std::vector<std::uint8_t> bytes(data, data + size);
    tool::ToneRule rule;
    rule.dither = size % 2 == 1;
    toolfuzz::overStreams("png", bytes, kSignature, [&](std::FILE* stream) {
        std::string error;
        toolfuzz::readAll(tool::openPngReader(stream, "fuzz.png", rule, toolfuzz::kMaxPixels, error), error);
    });
    return 0;
}
