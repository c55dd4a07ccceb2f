// SPDX-License-Identifier: MIT
// The tool's PBM reader (P1 and P4) over any bytes behind the magic, from a
// file and from a stream without a size.
#include "formats/Pbm.h"
#include "ToolFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || data[0] != 'P' || (data[1] != '1' && data[1] != '4')) return 0;
    const std::vector<std::uint8_t> bytes(data, data + size);
    toolfuzz::overStreams("pbm", bytes, 2, [&](std::FILE* stream) {
        std::string error;
        toolfuzz::readAll(tool::openPbmReader(stream, data[1] == '1', "fuzz.pbm", toolfuzz::kMaxPixels, error), error);
    });
    return 0;
}
