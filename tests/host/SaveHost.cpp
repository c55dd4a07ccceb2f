// SPDX-License-Identifier: MIT
#include "host/SaveHost.h"

#include <algorithm>
#include <cstring>

#include "host/Files.h"
#include "utf16.h"
#include "xbmfilter/xbmfilter.h"

namespace host {

namespace {

// The save under way: the end callback carries no user data to find it by.
thread_local SaveHost* g_current = nullptr;

} // namespace

SaveHost::SaveHost(std::uint8_t fill, std::int32_t hostState)
{
    std::memset(&request, fill, sizeof request);  // the host's own bytes
    // The null is written explicitly because a nonzero fill would otherwise leave a meaningless
    // address in the name field.
    recordSet(&request, SaveRequest, fileName, static_cast<const char16_t*>(nullptr));
    recordSet(&request, SaveRequest, bitmap, &source);
    recordSet(&request, SaveRequest, bitsPerPixel, 1u);
    recordSet(&request, SaveRequest, hostState, hostState);
    recordSet(&request, SaveRequest, userData, kUserData);
    recordSet(&request, SaveRequest, userData2, kUserData2);
    recordSet(&request, SaveRequest, beginCallback, &onSaveBegin);
    recordSet(&request, SaveRequest, endCallback, &onSaveEnd);
    recordSet(&request, SaveRequest, rowCallback, &onSaveRow);
    setImage(1, 1, 8, 1);
}

void SaveHost::setFile(const std::string& path)
{
    fileName = unicode::utf8ToUtf16(path);
    // The request points into fileName, so the string must not change by another way while the
    // request is in use.
    recordSet(&request, SaveRequest, fileName, fileName.c_str());
}

void SaveHost::setImage(std::int32_t sourceOrientation, std::int32_t outputOrientation, std::int32_t width,
                        std::int32_t height, const std::function<Bytes(std::size_t, std::int32_t)>& makeRow)
{
    recordSet(&source, BitmapDescriptor, orientation, sourceOrientation);
    recordSet(&output, BitmapDescriptor, orientation, outputOrientation);
    recordSet(&output, BitmapDescriptor, width, width);
    recordSet(&output, BitmapDescriptor, height, height);
    // The length follows the width even when the orientation makes the width the row count.
    const std::size_t length = width > 0 ? static_cast<std::size_t>(xbmfilterRowLength(width)) : 0;
    // A 16 x 3 output gives 3 rows with orientation 1 but 16 rows with orientation 6.
    const std::int32_t count = rowCount(outputOrientation, width, height);
    rows.clear();
    // makeRow must return at most `length` bytes, because onSaveRow copies the whole row into a
    // buffer of that size.
    for (std::int32_t r = 0; r < count; ++r) rows.push_back(makeRow ? makeRow(length, r) : Bytes(length, 0));
    // The buffer is replaced, so an address handed out by an earlier begin no longer holds. Its
    // 0xEE bytes tell an unwritten buffer from a row of zeros.
    rowBuffer = Bytes(length, 0xEE);
}

FilterStatus SaveHost::run()
{
    SaveHost* outer = g_current;
    g_current = this;
    // Only the kernel counts are taken afresh for each run. The callback counters and the recorded
    // row indexes are not cleared, so a second run on the same host adds to them.
    CallWatch watch(fault, record);
    const FilterStatus status = fltSave(&request);
    watch.finish(calls, faultsInjected);
    g_current = outer;
    return status;
}

std::int32_t onSaveBegin(BitmapDescriptor* source, BitmapDescriptor** output, std::uint32_t one, std::int32_t* state,
                         std::uint8_t** rowBuffer, std::uint32_t one2, std::uint64_t userData,
                         std::uint64_t userData2, void** saveInfo)
{
    SaveHost& h = *g_current;
    ++h.beginCalls;
    h.beginArgumentsRight = source == &h.source && output != nullptr && one == 1 && state != nullptr &&
                            rowBuffer != nullptr && one2 == 1 && userData == SaveHost::kUserData &&
                            userData2 == SaveHost::kUserData2 && saveInfo != nullptr;
    // Leaving here keeps the reads below from following a null address; the output, buffer and
    // record are then not handed over.
    if (!h.beginArgumentsRight) return SaveHost::kWrongBeginArguments;
    // The values are noted before the host overwrites them, so a test sees what the module had put
    // there.
    h.stateSeenByBegin = *state;
    h.outputSeenByBegin = *output;
    h.rowBufferSeenByBegin = *rowBuffer;
    h.saveInfoSeenByBegin = *saveInfo;
    // The addresses themselves are kept so that onSaveEnd can check that it receives the same
    // ones.
    h.outputAddress = output;
    h.stateAddress = state;
    h.rowBufferAddress = rowBuffer;
    h.saveInfoAddress = saveInfo;
    *output = &h.output;
    *rowBuffer = h.rowBuffer.data();
    *saveInfo = h.saveInfo;
    // Otherwise the state stays as the module passed it in.
    if (h.beginSetsState) *state = h.beginState;
    return h.beginResult;
}

std::int32_t onSaveRow(BitmapDescriptor* source, BitmapDescriptor* output, std::uint8_t* rowBuffer,
                       std::int32_t rowIndex, std::uint32_t rowCount, std::int32_t state, std::uint64_t userData,
                       std::uint64_t userData2, void* saveInfo)
{
    SaveHost& h = *g_current;
    ++h.rowCalls;
    if (h.record) {
        h.rowIndexes.push_back(rowIndex);
        h.rowStates.push_back(state);
    }
    const bool right = source == &h.source && output == &h.output && rowBuffer == h.rowBuffer.data() &&
                       rowCount == 1 && userData == SaveHost::kUserData && userData2 == SaveHost::kUserData2 &&
                       saveInfo == h.saveInfo;
    // One wrong call makes this false for good, even if later calls are right.
    h.rowArgumentsRight = h.rowArgumentsRight && right;
    // rowCalls is already at least 1 here, so a failRowCall of 0 never matches. With 3, the third
    // call returns failValue and leaves the row buffer as the second call left it. The test comes
    // before the argument check, so the chosen call answers failValue in either case.
    if (static_cast<std::size_t>(h.rowCalls) == h.failRowCall) return h.failValue;
    // The index is checked for a negative value before the cast, which would turn it into a huge
    // number. Passing `right` also means that rowBuffer is the host's own buffer.
    if (!right || rowIndex < 0 || static_cast<std::size_t>(rowIndex) >= h.rows.size())
        return SaveHost::kWrongRowArguments;
    const Bytes& row = h.rows[static_cast<std::size_t>(rowIndex)];
    std::copy(row.begin(), row.end(), rowBuffer);
    return 1;
}

void onSaveEnd(BitmapDescriptor* source, BitmapDescriptor** output, std::int32_t* state, std::uint8_t** rowBuffer,
               void** saveInfo)
{
    SaveHost& h = *g_current;
    ++h.endCalls;
    // This compares where the values live, not what they hold; the values found there are recorded
    // separately below.
    h.endAddressesRight = source == &h.source && output == h.outputAddress && state == h.stateAddress &&
                          rowBuffer == h.rowBufferAddress && saveInfo == h.saveInfoAddress;
    // Each address is tested by itself, so one null among them does not stop the others from being
    // recorded.
    if (output != nullptr) h.outputSeenByEnd = *output;
    if (state != nullptr) h.stateSeenByEnd = *state;
    if (rowBuffer != nullptr) h.rowBufferSeenByEnd = *rowBuffer;
    if (saveInfo != nullptr) h.saveInfoSeenByEnd = *saveInfo;
    // Asked inside the callback, this shows whether the module still holds its file open at that
    // moment, which could not be told once fltSave has returned.
    if (const KernelControls* controls = kernelControls()) h.handlesAtEnd = controls->openHandles();
    h.rowCallsAtEnd = static_cast<std::uint64_t>(h.rowCalls);
    // The content is taken as it stands during the callback, and readFile goes around the kernel,
    // so the counts of the save stay unaffected.
    if (!h.readAtEnd.empty()) h.fileAtEnd = readFile(h.readAtEnd);
    // This write comes last, so stateSeenByEnd keeps the module's value and hostState() can show
    // whether the host's value was carried back.
    if (h.endSetsState && state != nullptr) *state = h.endState;
}

} // namespace host
