// SPDX-License-Identifier: MIT
// The PNG stand-ins of a build without libpng.
#include "formats/Png.h"

namespace tool {

namespace {

// Opening a reader fails at once with a null pointer, while a writer is handed out and then fails
// on every call, both giving this reason after the display name.
constexpr const char* kNoPng = "PNG is not available in this build of xbmtool";

class NoPngWriter final : public RowSink {
public:
    explicit NoPngWriter(std::string name) : name_(std::move(name)) {}
    bool begin(std::int32_t, std::int32_t, std::string& error) override
    {
        error = name_ + ": " + kNoPng;
        return false;
    }
    // The zeros are placeholders: begin ignores its sizes and only sets the error.
    bool writeRow(const std::uint8_t*, std::string& error) override { return begin(0, 0, error); }
    bool finish(std::string& error) override { return begin(0, 0, error); }

private:
    std::string name_;
};

} // namespace

bool pngAvailable() { return false; }

std::unique_ptr<RowSource> openPngReader(std::FILE*, const std::string& displayName, const ToneRule&, std::uint64_t,
                                         std::string& error)
{
    error = displayName + ": " + kNoPng;
    return nullptr;
}

std::unique_ptr<RowSink> makePngWriter(std::FILE*, const std::string& displayName)
{
    // With no error parameter here, the refusal has to wait for the sink's first call.
    return std::make_unique<NoPngWriter>(displayName);
}

} // namespace tool
