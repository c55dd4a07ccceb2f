// SPDX-License-Identifier: MIT
// The host's side of fltSave: the source bitmap and the SaveRequest, and
// three callbacks that hand out an output bitmap, a row buffer and a save
// record (byte 10 decides the complement), deliver the host's rows by index,
// and record every argument they receive.
#ifndef XBM_TESTS_HOST_SAVEHOST_H
#define XBM_TESTS_HOST_SAVEHOST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/KernelControls.h"
#include "host/Rows.h"
#include "imgkernel/records.h"

namespace host {

class SaveHost {
public:
    static constexpr std::uint64_t kUserData = 0xFEDCBA9876543210u;
    static constexpr std::uint64_t kUserData2 = 0x0123456789ABCDEFu;
    // What a begin callback answers to arguments other than the host's, and
    // a row callback to those or to a row index the host has no row for.
    static constexpr std::int32_t kWrongBeginArguments = -1000;
    static constexpr std::int32_t kWrongRowArguments = -1001;

    // The request filled with `fill`, then naming the source bitmap, one bit
    // per pixel, `hostState`, kUserData, kUserData2 and the callbacks; no
    // file yet. The image is one 8 x 1 row of zeros, top row first.
    explicit SaveHost(std::uint8_t fill = 0, std::int32_t hostState = 0);
    SaveHost(const SaveHost&) = delete;
    SaveHost& operator=(const SaveHost&) = delete;

    // The file to write (UTF-8 path); the name lives as long as the host.
    void setFile(const std::string& path);

    // The source's orientation and the output bitmap that the begin callback
    // hands over (`width` x `height`, `outputOrientation`), with a row for each
    // of its row indexes made by `makeRow(length, index)` (zeros without one)
    // and a row buffer of exactly one row, filled with 0xEE.
    void setImage(std::int32_t sourceOrientation, std::int32_t outputOrientation, std::int32_t width,
                  std::int32_t height, const std::function<Bytes(std::size_t, std::int32_t)>& makeRow = nullptr);

    // fltSave on the request, with `fault` armed for it; `calls` and
    // `faultsInjected` then hold the kernel calls it made and the faults
    // the kernel injected.
    FilterStatus run();

    std::int32_t hostState() const { return recordGet(&request, SaveRequest, hostState); }

    // ---- what the host prepares
    BitmapDescriptor source{};
    BitmapDescriptor output{};
    std::vector<Bytes> rows;        // by row index
    Bytes rowBuffer;
    std::uint8_t saveInfo[16] = {};
    std::int32_t beginResult = 1;
    bool beginSetsState = false;    // the begin callback writes beginState into *state
    std::int32_t beginState = 0;
    bool endSetsState = false;      // the end callback writes endState into *state
    std::int32_t endState = 0;
    std::size_t failRowCall = 0;    // 1-based row callback call that returns failValue
    std::int32_t failValue = 0;
    std::string readAtEnd;          // a file the end callback reads (into fileAtEnd)
    Fault fault;                    // armed for the save
    // false: the row callback keeps no row indexes and states, and run()
    // takes no kernel counts (a benchmark's host).
    bool record = true;

    SaveRequest request;
    std::u16string fileName;

    // ---- what the save did
    int beginCalls = 0;
    int rowCalls = 0;
    int endCalls = 0;
    bool beginArgumentsRight = false;  // source, 1, 1, user data, and no null address
    bool rowArgumentsRight = true;     // every row call: the begin's bitmaps, buffer, record, count 1
    bool endAddressesRight = false;    // the end got the addresses the begin got
    std::int32_t stateSeenByBegin = 0;
    BitmapDescriptor* outputSeenByBegin = reinterpret_cast<BitmapDescriptor*>(1);
    std::uint8_t* rowBufferSeenByBegin = reinterpret_cast<std::uint8_t*>(1);
    void* saveInfoSeenByBegin = reinterpret_cast<void*>(1);
    BitmapDescriptor** outputAddress = nullptr;
    std::int32_t* stateAddress = nullptr;
    std::uint8_t** rowBufferAddress = nullptr;
    void** saveInfoAddress = nullptr;
    std::vector<std::int32_t> rowIndexes;
    std::vector<std::int32_t> rowStates;
    // What the end callback found behind the addresses.
    BitmapDescriptor* outputSeenByEnd = nullptr;
    std::int32_t stateSeenByEnd = 0;
    std::uint8_t* rowBufferSeenByEnd = nullptr;
    void* saveInfoSeenByEnd = nullptr;
    std::uint32_t handlesAtEnd = 0;    // the kernel's open handles (0 on a kernel without controls)
    std::uint64_t rowCallsAtEnd = 0;
    std::string fileAtEnd;
    KernelCalls calls;
    std::uint64_t faultsInjected = 0;
};

// The callbacks the SaveHost hands to the module.
std::int32_t onSaveBegin(BitmapDescriptor* source, BitmapDescriptor** output, std::uint32_t one, std::int32_t* state,
                         std::uint8_t** rowBuffer, std::uint32_t one2, std::uint64_t userData,
                         std::uint64_t userData2, void** saveInfo);
std::int32_t onSaveRow(BitmapDescriptor* source, BitmapDescriptor* output, std::uint8_t* rowBuffer,
                       std::int32_t rowIndex, std::uint32_t rowCount, std::int32_t state, std::uint64_t userData,
                       std::uint64_t userData2, void* saveInfo);
void onSaveEnd(BitmapDescriptor* source, BitmapDescriptor** output, std::int32_t* state, std::uint8_t** rowBuffer,
               void** saveInfo);

} // namespace host

#endif
