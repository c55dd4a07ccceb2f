// SPDX-License-Identifier: MIT
// The host library's explanation of a refused XBM file, over any bytes: it reads
// the file through once and returns one line, whatever the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "Explain.h"
#include "FuzzCheck.h"
#include "imgkernel/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/xbmfuzz-diagnose-" +
               std::to_string(static_cast<long>(getpid())) + ".xbm";
    }();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size);
    FUZZ_CHECK(std::fclose(file) == 0);
    for (std::int32_t status : {static_cast<std::int32_t>(BadText), static_cast<std::int32_t>(BadFormat)}) {
        xbmhost::FileKey key;
        std::uint64_t bytes = 0;
        std::string reason;
        const xbmhost::OsFile opened = xbmhost::openInput(path, key, bytes, reason);
        FUZZ_CHECK(opened != xbmhost::kNoFile);
        const std::string line = xbmhost::explainRefusal(path, opened, status);
        xbmhost::closeFile(opened);
        // One line of plain text, of a length that follows from the limits
        // on what it quotes.
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        FUZZ_CHECK(line.size() < 8192);
    }
    std::remove(path.c_str());
    return 0;
}
