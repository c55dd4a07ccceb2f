// SPDX-License-Identifier: MIT
// Shared pieces of the fuzz targets of the tool's readers: the input as a
// regular file (whose size the readers check against the header) and as a
// stream without a size (as a pipe is), and a reader driven through every
// row with the invariants a caller relies on checked.
#ifndef XBM_FUZZ_TOOLFUZZ_H
#define XBM_FUZZ_TOOLFUZZ_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "formats/Streams.h"
#include "FuzzCheck.h"
#include "xbmfilter/xbmfilter.h"

namespace toolfuzz {

// The pixel cap the targets give the readers: images of a few million
// pixels keep each run short; the bounds on a row do not depend on it.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 22;

// A scratch file of this process for the current input, in TMPDIR.
inline const std::string& scratchPath(const char* tag)
{
    static const std::string path = [tag] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/xbmfuzz-" + tag + "-" +
               std::to_string(static_cast<long>(getpid()));
    }();
    return path;
}

// Calls `read` with the bytes as a regular file, then as a stream of no
// known size; the stream is positioned at `skip`, as the caller that picked
// the reader by its signature leaves it.
inline void overStreams(const char* tag, const std::vector<std::uint8_t>& bytes, std::size_t skip,
                        const std::function<void(std::FILE*)>& read)
{
    const std::string& path = scratchPath(tag);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    FUZZ_CHECK(std::fclose(file) == 0);
    file = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fseek(file, static_cast<long>(skip), SEEK_SET) == 0);
    read(file);
    std::fclose(file);
    std::remove(path.c_str());

    std::vector<std::uint8_t> copy(bytes);
    copy.push_back(0);  // fmemopen wants a buffer of at least one byte
    std::FILE* stream = fmemopen(copy.data(), bytes.size() > 0 ? bytes.size() : 1, "rb");
    FUZZ_CHECK(stream != nullptr);
    if (bytes.empty()) std::fgetc(stream);
    for (std::size_t i = 0; i < skip; ++i) std::fgetc(stream);
    read(stream);
    std::fclose(stream);
}

// Reads every row of `source` (null: refused; the reason must be given),
// as the tool does, and checks what the rows' users rely on.
inline void readAll(const std::unique_ptr<tool::RowSource>& source, const std::string& error)
{
    if (!source) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    FUZZ_CHECK(source->width() > 0 && source->height() > 0);
    FUZZ_CHECK(std::uint64_t(source->width()) * std::uint64_t(source->height()) <= kMaxPixels);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(xbmfilterRowLength(source->width())), 0xA5);
    const unsigned used = static_cast<unsigned>(source->width() % 8);
    for (std::int32_t y = 0; y < source->height(); ++y) {
        std::string rowError;
        if (!source->readRow(row.data(), rowError)) {
            FUZZ_CHECK(!rowError.empty());
            return;
        }
        if (used != 0) FUZZ_CHECK((row.back() & (0xFFu >> used)) == 0);
    }
    std::string pastEnd;
    FUZZ_CHECK(!source->readRow(row.data(), pastEnd) && !pastEnd.empty());
}

} // namespace toolfuzz

#endif
