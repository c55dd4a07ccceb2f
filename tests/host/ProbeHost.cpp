// SPDX-License-Identifier: MIT
#include "host/ProbeHost.h"

#include <cstring>

#include "host/Files.h"
#include "imgkernel/kernel.h"
#include "xbmfilter/xbmfilter.h"

namespace host {

// Runs fltInfo on records whose bytes are known beforehand, so that a test can tell what the probe
// wrote. The constructor fills both records, links the request to the handle and the FileInfo, and
// then takes a byte copy of the request for requestUnchanged(). filledInfo() and infoUntouched()
// start from the same fill, which makes whole records comparable byte by byte. probeFile() wraps
// this for a path and owns the handle from opening to closing.
ProbeHost::ProbeHost(std::int64_t fileHandle, std::uint8_t infoFill, std::uint8_t requestFill)
    : handle(fileHandle), infoFill_(infoFill)
{
    std::memset(&info, infoFill, sizeof info);
    std::memset(&request, requestFill, sizeof request);
    recordSet(&request, InfoRequest, handle, fileHandle);
    recordSet(&request, InfoRequest, fileInfo, &info);
    std::memcpy(&requestBefore_, &request, sizeof request);
}

FilterStatus ProbeHost::run()
{
    CallWatch watch(fault, true);
    const FilterStatus status = fltInfo(&request);
    watch.finish(calls, faultsInjected);
    return status;
}

bool ProbeHost::infoUntouched() const
{
    FileInfo fresh;
    std::memset(&fresh, infoFill_, sizeof fresh);
    return std::memcmp(&fresh, &info, sizeof info) == 0;
}

bool ProbeHost::requestUnchanged() const { return std::memcmp(&requestBefore_, &request, sizeof request) == 0; }

FileInfo ProbeHost::filledInfo(std::int32_t width, std::int32_t height, std::uint64_t imageSize) const
{
    FileInfo want;
    // Bytes that no field below names keep the fill, so a stray write of the probe shows up in a
    // comparison.
    std::memset(&want, infoFill_, sizeof want);
    recordSet(&want, FileInfo, formatNumber, XBMFILTER_FORMAT_NUMBER);
    recordSet(&want, FileInfo, width, width);
    recordSet(&want, FileInfo, height, height);
    recordSet(&want, FileInfo, bitsPerPixel, 1u);
    recordSet(&want, FileInfo, imageSize, imageSize);
    recordSet(&want, FileInfo, field1100, 1u);
    recordSet(&want, FileInfo, field1104, 0u);
    return want;
}

Probed probeFile(const std::string& path)
{
    Probed probed;
    const std::int64_t handle = openForRead(path);
    // No handle exists on this path, so there is nothing to close, and the size fields stay 0.
    if (handle == -1) {
        probed.opened = false;
        probed.status = OpenFailed;
        return probed;
    }
    {
        // The fill is 0 here, so fields the probe leaves alone read as 0 after a failure.
        ProbeHost probe(handle);
        probed.status = probe.run();
        probed.width = probe.width();
        probed.height = probe.height();
        probed.imageSize = probe.imageSize();
        // These counts cover fltInfo alone: the open came before the watch in run(), and the close
        // comes after it.
        probed.calls = probe.calls;
    }
    kernelClose(handle);
    return probed;
}

} // namespace host
