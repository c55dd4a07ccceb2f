// SPDX-License-Identifier: MIT
// fltLoad on arbitrary bytes, into a bitmap sized from what fltInfo reports
// (width sometimes nudged, height capped so that one input costs at most a
// few megabytes of rows). Checks, for every input:
// - a file the probe refuses, unless as DXF text (decided by the harness's
//   own rule), is refused by the load with the same status, before the
//   bitmap is touched;
// - otherwise the bitmap is set up (orientation 1, fields 2 and 2, the
//   white/black palette), a row length that differs from the file's gives
//   BadBuffer before any row, and rows arrive in order 0, 1, 2 ... in one
//   and the same buffer with flags 3, +4 on row 0, +8 on the last row, the
//   host's context and user data, and a row count of 1;
// - the result is Success after every row, the callback's own value when it
//   stops the load, and otherwise BadText (the data ran out);
// - no block or handle is left behind.
#include <cstring>

#include "FuzzSupport.h"
#include "Tools/XbmText.h"
#include "host/LoadHost.h"
#include "host/ProbeHost.h"

namespace {

using fuzzsupport::KernelResources;

constexpr std::int64_t kLargestRow = std::int64_t{1} << 20;
constexpr std::int64_t kRowBudget = std::int64_t{4} << 20;
constexpr std::int32_t kMostRows = 1 << 16;

// Each row came once, in order, in one buffer, with the host's context, user
// data and bitmap, a row count of 1 and the flags of its place.
void checkCalls(const host::LoadHost& host, const host::Loaded& loaded)
{
    for (std::size_t i = 0; i < loaded.calls.size(); ++i) {
        const host::LoadCall& call = loaded.calls[i];
        FUZZ_CHECK(call.hostContext == host::LoadHost::kHostContext);
        FUZZ_CHECK(call.userData == host::LoadHost::kUserData);
        FUZZ_CHECK(call.bitmap == &host.bitmap);
        FUZZ_CHECK(call.rowCount == 1u);
        FUZZ_CHECK(call.rowIndex == static_cast<std::int32_t>(i));
        FUZZ_CHECK(call.row == loaded.calls[0].row);
        FUZZ_CHECK(call.flags == host::rowFlags(call.rowIndex, call.height));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzsupport::ScratchFile file("load");
    file.write(data, size);

    const host::Probed probe = host::probeFile(file.path());
    FUZZ_CHECK(probe.opened);
    const FilterStatus probed = probe.status;
    // A refusal as DXF is the probe's alone; the load parses such a file too.
    const bool dxf = fuzzsupport::looksLikeDxf(data, size);

    const std::uint8_t knob = size == 0 ? 0 : data[0];
    std::int32_t fileWidth = 0;
    std::int32_t width = 8;
    std::int32_t height = 1;
    if (probed == Success) {
        fileWidth = probe.width;
        width = fileWidth;
        height = probe.height;
    }
    // Now and then a bitmap a little narrower or wider than the file.
    if (((knob ^ size) & 7) == 0) {
        std::int64_t nudged = std::int64_t{width} + static_cast<std::int64_t>((size >> 3) % 17) - 8;
        width = nudged > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(nudged);
    }
    // A host has no bitmaps of negative width below -14 (row length below 0)
    // nor rows of more than a megabyte here: such widths become small ones,
    // which then disagree with the file.
    std::int64_t rowLength = xbmfilterRowLength(width);
    if (rowLength < 0 || rowLength > kLargestRow) {
        width = 1 + (knob % 64);
        rowLength = xbmfilterRowLength(width);
    }
    std::int64_t mostRows = kRowBudget / (rowLength > 0 ? rowLength : 1);
    if (mostRows > kMostRows) mostRows = kMostRows;
    if (height > mostRows) height = static_cast<std::int32_t>(mostRows);

    host::LoadHost host(0x3C);
    host.setFile(file.path());
    host.setSize(width, height);
    host.rowLength = 0;  // the rows' bytes are not kept
    host.keepRows = 0;
    BitmapDescriptor& bitmap = host.bitmap;
    BitmapDescriptor untouched;
    std::memcpy(&untouched, &bitmap, sizeof bitmap);

    if (((knob ^ (size >> 2)) & 0x30) == 0x30 && height > 0) {
        static const std::int32_t kStops[] = {0, -5, 2, -37, INT32_MIN};
        host.stopAt = static_cast<std::int32_t>((size >> 4) % static_cast<std::size_t>(height));
        host.stopWith = kStops[(size >> 1) % 5];
    }

    kernelTestReset();
    const KernelResources resources;
    const host::Loaded loaded = host.run();
    const FilterStatus status = loaded.status;
    FUZZ_CHECK(resources.unchanged());
    checkCalls(host, loaded);
    const auto rows = static_cast<std::int32_t>(loaded.rowCalls);

    FUZZ_CHECK(status == Success || status == BadFormat || status == BadText || status == BadBuffer ||
               status == host.stopWith);

    if (probed != Success && !dxf) {
        // The same header parse as the probe's, and the same verdict.
        FUZZ_CHECK(status == probed);
        FUZZ_CHECK(rows == 0);
        FUZZ_CHECK(std::memcmp(&bitmap, &untouched, sizeof bitmap) == 0);
        return 0;
    }
    if (probed != Success) return 0;  // DXF text: the load's verdict is its header's

    FUZZ_CHECK(recordGet(&bitmap, BitmapDescriptor, orientation) == 1);
    FUZZ_CHECK(recordGet(&bitmap, BitmapDescriptor, field68) == 2);
    FUZZ_CHECK(recordGet(&bitmap, BitmapDescriptor, field52) == 2);
    const BitmapDescriptor* paletteOwner = nullptr;
    std::uint32_t palette[4] = {};
    FUZZ_CHECK(kernelTestLastPalette(&paletteOwner, palette, 4) == 2u);
    FUZZ_CHECK(paletteOwner == &bitmap);
    FUZZ_CHECK(palette[0] == 0x00FFFFFFu && palette[1] == 0u);
    // Nothing else of the bitmap changes.
    recordSet(&untouched, BitmapDescriptor, orientation, 1);
    recordSet(&untouched, BitmapDescriptor, field68, 2);
    recordSet(&untouched, BitmapDescriptor, field52, 2);
    FUZZ_CHECK(std::memcmp(&bitmap, &untouched, sizeof bitmap) == 0);

    if (height <= 0) {
        FUZZ_CHECK(status == Success);
        FUZZ_CHECK(rows == 0);
        return 0;
    }
    if (rowLength != xbmfilterRowLength(fileWidth)) {
        FUZZ_CHECK(status == BadBuffer);
        FUZZ_CHECK(rows == 0);
        return 0;
    }
    FUZZ_CHECK(status != BadBuffer);
    if (host.stopAt >= 0 && rows > host.stopAt) {
        FUZZ_CHECK(rows == host.stopAt + 1);
        FUZZ_CHECK(status == host.stopWith);
    } else if (rows == height) {
        FUZZ_CHECK(status == Success);
    } else {
        FUZZ_CHECK(rows < height);
        FUZZ_CHECK(status == BadText);
    }
    // Rows go to the host one at a time: the only allocations are the
    // identifier's copy and the one row buffer.
    FUZZ_CHECK(loaded.kernel.of(host::KernelFn::Alloc) == 2u);
    return 0;
}
