// SPDX-License-Identifier: MIT
// The host's side of fltInfo: an InfoRequest naming a handle the host
// opened and the FileInfo record the probe fills, both pre-filled with bytes
// of the host's own so that a test sees every byte the probe writes.
#ifndef XBM_TESTS_HOST_PROBEHOST_H
#define XBM_TESTS_HOST_PROBEHOST_H

#include <cstdint>
#include <string>

#include "host/KernelControls.h"
#include "imgkernel/records.h"

namespace host {

class ProbeHost {
public:
    // The records filled with `infoFill` and `requestFill`, the request then
    // naming `handle` and the FileInfo.
    explicit ProbeHost(std::int64_t handle, std::uint8_t infoFill = 0, std::uint8_t requestFill = 0);
    ProbeHost(const ProbeHost&) = delete;
    ProbeHost& operator=(const ProbeHost&) = delete;

    // fltInfo on the request, with `fault` armed for it; `calls` and
    // `faultsInjected` then hold the kernel calls it made and the faults
    // the kernel injected.
    FilterStatus run();

    // Every byte of the FileInfo still the fill.
    bool infoUntouched() const;
    // The request's bytes as the constructor left them: the probe only reads it.
    bool requestUnchanged() const;
    // The FileInfo as a successful probe leaves it: the fill, and the seven
    // fields it reports (format 110, the size, 1 bit per pixel, the image
    // size, 1 and 0 at 1100 and 1104).
    FileInfo filledInfo(std::int32_t width, std::int32_t height, std::uint64_t imageSize) const;

    std::int32_t width() const { return recordGet(&info, FileInfo, width); }
    std::int32_t height() const { return recordGet(&info, FileInfo, height); }
    std::uint64_t imageSize() const { return recordGet(&info, FileInfo, imageSize); }

    const std::int64_t handle;
    FileInfo info;
    InfoRequest request;
    Fault fault;
    KernelCalls calls;
    std::uint64_t faultsInjected = 0;

private:
    std::uint8_t infoFill_;
    InfoRequest requestBefore_;
};

// What a probe of a file reported.
struct Probed {
    FilterStatus status = Success;
    std::int32_t width = 0;   // the FileInfo's fields (0 unless the probe filled them)
    std::int32_t height = 0;
    std::uint64_t imageSize = 0;
    bool opened = true;       // false: the kernel could not open the file (status OpenFailed)
    KernelCalls calls;
};

// Opens `path` through the kernel, probes it from offset 0 and closes it.
Probed probeFile(const std::string& path);

} // namespace host

#endif
