// SPDX-License-Identifier: MIT
// fltInfo on arbitrary bytes. Checks, for every input:
// - the status is one the probe can give (without kernel faults);
// - DXF text, decided here by a rule of the harness's own, is refused with
//   BadFormat and leaves the host's handle at 0; every other outcome leaves
//   it where the DXF test's read of up to 1024 bytes from 0 left it;
// - FileInfo is untouched unless the probe succeeds, and then exactly the
//   seven reported fields change, with the image size recomputed here;
// - the request is never written, and no block or handle is left behind.
#include <cstring>

#include "FuzzSupport.h"
#include "host/ProbeHost.h"
#include "xbm/XbmFilter.h"

namespace {

using fuzzsupport::KernelResources;

// Bytes per row of 1-bit pixels aligned to 32 bits, as the host computes
// them in unsigned 32-bit arithmetic, times the height taken as unsigned.
std::uint64_t imageSizeOf(std::int32_t width, std::int32_t height)
{
    std::uint64_t bits = (std::uint64_t{static_cast<std::uint32_t>(width)} + 31) % (std::uint64_t{1} << 32);
    std::uint64_t stride = bits / 32 * 4;
    return stride * std::uint64_t{static_cast<std::uint32_t>(height)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzsupport::ScratchFile file("probe");
    if (size == 0) FUZZ_CHECK(fltInfo(nullptr) == NullRequest);
    file.write(data, size);

    const std::int64_t handle = kernelOpen(file.wideName(), KernelOpenReadOnly, KernelPermissionRead);
    FUZZ_CHECK(handle != -1);
    // The host may hand over its handle anywhere; the probe reads from 0.
    const std::int64_t hostPosition = size == 0 ? 0 : static_cast<std::int64_t>(data[0] % (size + 1));
    FUZZ_CHECK(kernelSeek(handle, hostPosition, KernelSeekSet) == hostPosition);

    host::ProbeHost probe(handle, 0xA5, 0x5A);
    const KernelResources resources;
    const FilterStatus status = probe.run();
    FUZZ_CHECK(resources.unchanged());
    FUZZ_CHECK(probe.requestUnchanged());

    FUZZ_CHECK(status == Success || status == BadFormat || status == BadText || status == ReadFailed ||
               status == SeekFailed || status == NoMemory);
    // Without kernel faults nothing fails to read, seek or allocate.
    FUZZ_CHECK(status != ReadFailed && status != SeekFailed && status != NoMemory);

    const std::int64_t position = fuzzsupport::positionOf(handle);
    if (fuzzsupport::looksLikeDxf(data, size)) {
        FUZZ_CHECK(status == BadFormat);
        FUZZ_CHECK(position == 0);
    } else {
        FUZZ_CHECK(position == static_cast<std::int64_t>(size < 1024 ? size : 1024));
    }

    if (status != Success) {
        FUZZ_CHECK(probe.infoUntouched());
    } else {
        const FileInfo& info = probe.info;
        const std::int32_t width = recordGet(&info, FileInfo, width);
        const std::int32_t height = recordGet(&info, FileInfo, height);
        FUZZ_CHECK(width != 0 && height != 0);
        FUZZ_CHECK(recordGet(&info, FileInfo, formatNumber) == 110u);
        FUZZ_CHECK(recordGet(&info, FileInfo, bitsPerPixel) == 1u);
        FUZZ_CHECK(recordGet(&info, FileInfo, field1100) == 1u);
        FUZZ_CHECK(recordGet(&info, FileInfo, field1104) == 0u);
        FUZZ_CHECK(recordGet(&info, FileInfo, imageSize) == imageSizeOf(width, height));
        // No other byte of the record changed.
        const FileInfo want = probe.filledInfo(width, height, imageSizeOf(width, height));
        FUZZ_CHECK(std::memcmp(&info, &want, sizeof info) == 0);
    }

    kernelClose(handle);
    return 0;
}
