// SPDX-License-Identifier: MIT
// Shared pieces of the fuzz targets: a scratch file per process that holds
// the current input, a check that aborts with a message (so libFuzzer keeps
// the input as a crash), and the kernel's resource counts. The host's side
// of the entry points is the harness in tests/host.
#ifndef XBM_FUZZ_FUZZSUPPORT_H
#define XBM_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "FuzzCheck.h"
#include "host/Files.h"
#include "imgkernel/kernel.h"
#include "imgkernel/kernel_test.h"
#include "utf16.h"

namespace fuzzsupport {

// A file in the temporary folder named after the target and the process, so
// that parallel fuzzing jobs never share one. It is rewritten for every input
// and removed when the process ends normally.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& tag, const std::string& suffix = "")
    {
        std::error_code error;
        std::filesystem::path dir = std::filesystem::temp_directory_path(error);
        if (error) dir = ".";
        path_ = (dir / ("xbmfuzz-" + tag + "-" + std::to_string(static_cast<long>(getpid())) + suffix)).string();
        wide_ = unicode::utf8ToUtf16(path_);
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void write(const std::uint8_t* data, std::size_t size) const
    {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        FUZZ_CHECK(file != nullptr);
        FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size);
        FUZZ_CHECK(std::fclose(file) == 0);
    }

    std::string read() const { return host::readFile(path_); }

    void remove() const { std::remove(path_.c_str()); }

    const std::string& path() const { return path_; }
    const char16_t* wideName() const { return wide_.c_str(); }

private:
    std::string path_;
    std::u16string wide_;
};

// The kernel's live blocks and open handles, to prove that a call released
// everything it took.
struct KernelResources {
    std::uint64_t blocks = kernelTestLiveBlocks();
    std::uint32_t handles = kernelTestOpenHandles();

    bool unchanged() const { return kernelTestLiveBlocks() == blocks && kernelTestOpenHandles() == handles; }
};

inline bool isDxfDelimiter(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return s;
}

// DXF: the first 1024 bytes, up to the first NUL, split at blank, TAB, LF
// and CR; "999" first, or "0" first and "SECTION" second (ASCII case folded).
inline bool looksLikeDxf(const std::uint8_t* data, std::size_t size)
{
    std::size_t limit = size < 1024 ? size : 1024;
    std::size_t end = 0;
    while (end < limit && data[end] != 0) ++end;
    std::string tokens[2];
    std::size_t found = 0;
    for (std::size_t i = 0; i < end && found < 2;) {
        while (i < end && isDxfDelimiter(data[i])) ++i;
        if (i == end) break;
        std::size_t start = i;
        while (i < end && !isDxfDelimiter(data[i])) ++i;
        tokens[found++] = lowerAscii(std::string(reinterpret_cast<const char*>(data) + start, i - start));
    }
    if (found == 0) return false;
    if (tokens[0] == "999") return true;
    return tokens[0] == "0" && found == 2 && tokens[1] == "section";
}

using host::positionOf;

} // namespace fuzzsupport

#endif
