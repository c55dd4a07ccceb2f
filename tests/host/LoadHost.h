// SPDX-License-Identifier: MIT
// The host's side of fltLoad: the bitmap and the LoadRequest, and a row
// callback that records every call, keeps the rows' bytes and answers 1 (or
// a chosen value at a chosen row).
#ifndef XBM_TESTS_HOST_LOADHOST_H
#define XBM_TESTS_HOST_LOADHOST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/KernelControls.h"
#include "host/Rows.h"
#include "imgkernel/records.h"

namespace host {

// What the row callback received in one call.
struct LoadCall {
    std::uint64_t hostContext;
    BitmapDescriptor* bitmap;
    std::uint8_t* row;
    std::uint32_t flags;
    std::int32_t rowIndex;
    std::uint32_t rowCount;
    std::uint64_t userData;
    std::int32_t height;  // the bitmap's height at the call
};

// What the host saw of a load.
struct Loaded {
    FilterStatus status = Success;
    std::size_t rowCalls = 0;      // row callbacks made (recorded or not)
    std::vector<LoadCall> calls;   // every row callback, in order
    std::vector<Bytes> rows;       // the bytes of the first `keepRows` rows
    Bytes lastRow;                 // the bytes of the last row delivered
    KernelCalls kernel;            // the kernel calls of the load
    std::uint64_t faultsInjected = 0;  // by the kernel, during the load
    std::int32_t orientation = 0;  // the bitmap's orientation after the load (1: the load set it up)

    // The kept rows as hex text.
    std::vector<std::string> hexRows() const;
    // The flags of the calls, in order.
    std::vector<std::uint32_t> flags() const;
    // The load set the bitmap up (its orientation became 1).
    bool bitmapSetUp() const { return orientation == 1; }
};

class LoadHost {
public:
    static constexpr std::uint64_t kHostContext = 0xFEDCBA9876543210u;
    static constexpr std::uint64_t kUserData = 0x0123456789ABCDEFu;

    // The bitmap and the request filled with `fill`; the request then names
    // the bitmap, the callback, kUserData and kHostContext, and no file.
    explicit LoadHost(std::uint8_t fill = 0);
    LoadHost(const LoadHost&) = delete;
    LoadHost& operator=(const LoadHost&) = delete;

    // The file to load (UTF-8 path); the name lives as long as the host.
    void setFile(const std::string& path);
    // The bitmap's width and height; rowLength becomes the width's.
    void setSize(std::int32_t width, std::int32_t height);
    // The bitmap's orientation before the load (which sets it to 1).
    void setOrientation(std::int32_t orientation);

    // fltLoad on the request, with `fault` armed for it.
    Loaded run();

    // The request as the constructor and setFile left it (the load only
    // reads it).
    LoadRequest expectedRequest() const;

    // How the host answers.
    std::int32_t stopAt = -1;      // the row at which the callback returns stopWith
    std::int32_t stopWith = 1;
    std::size_t keepRows = SIZE_MAX;
    std::size_t rowLength = 0;     // bytes taken from each row
    std::function<void(BitmapDescriptor*, std::int32_t)> onRow;  // may change the bitmap
    Fault fault;                   // armed for the load
    // false: the host only counts the row calls and answers them; it keeps
    // no calls, no bytes and no kernel counts (a benchmark's host).
    bool record = true;

    BitmapDescriptor bitmap;
    LoadRequest request;
    std::u16string fileName;

private:
    friend std::int32_t onLoadRow(std::uint64_t, BitmapDescriptor*, std::uint8_t*, std::uint32_t, std::int32_t,
                                  std::uint32_t, std::uint64_t);
    std::uint8_t fill_;
    Loaded* loaded_ = nullptr;
};

// The row callback the LoadHost hands to the module.
std::int32_t onLoadRow(std::uint64_t hostContext, BitmapDescriptor* bitmap, std::uint8_t* row, std::uint32_t flags,
                       std::int32_t rowIndex, std::uint32_t rowCount, std::uint64_t userData);

// How loadFile sets the host up besides the file and the size.
struct LoadOptions {
    std::int32_t orientation = 0;      // the bitmap's orientation before the load
    std::size_t keepRows = SIZE_MAX;   // the rows whose bytes are kept
    Fault fault{};                     // armed for the load
};

// Loads `path` into a bitmap of `width` x `height` (records filled with 0).
Loaded loadFile(const std::string& path, std::int32_t width, std::int32_t height, const LoadOptions& options = {});

} // namespace host

#endif
