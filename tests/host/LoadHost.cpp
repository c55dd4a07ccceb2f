// SPDX-License-Identifier: MIT
#include "host/LoadHost.h"

#include <cstring>

#include "host/Files.h"
#include "utf16.h"
#include "xbmfilter/xbmfilter.h"

namespace host {

namespace {
// The load under way: the row callback has no pointer of its own to reach it
// (the user data is the host's value, passed through and checked).
thread_local LoadHost* g_current = nullptr;
} // namespace

std::vector<std::string> Loaded::hexRows() const
{
    std::vector<std::string> out;
    for (const Bytes& row : rows) out.push_back(hex(row));
    return out;
}

std::vector<std::uint32_t> Loaded::flags() const
{
    std::vector<std::uint32_t> out;
    for (const LoadCall& call : calls) out.push_back(call.flags);
    return out;
}

LoadHost::LoadHost(std::uint8_t fill) : fill_(fill)
{
    std::memset(&bitmap, fill, sizeof bitmap);
    std::memset(&request, fill, sizeof request);
    // fileName is still empty here, so the request starts with a null name.
    request = expectedRequest();
}

LoadRequest LoadHost::expectedRequest() const
{
    LoadRequest want;
    std::memset(&want, fill_, sizeof want);
    // The request holds a pointer into this host's own string, and null stands for no file set.
    recordSet(&want, LoadRequest, fileName, fileName.empty() ? nullptr : fileName.c_str());
    recordSet(&want, LoadRequest, bitmap, const_cast<BitmapDescriptor*>(&bitmap));
    recordSet(&want, LoadRequest, rowCallback, &onLoadRow);
    recordSet(&want, LoadRequest, userData, kUserData);
    recordSet(&want, LoadRequest, hostContext, kHostContext);
    return want;
}

void LoadHost::setFile(const std::string& path)
{
    fileName = unicode::utf8ToUtf16(path);
    // The request keeps a pointer into fileName, so a change of fileName that bypasses this method
    // would leave the request with a stale address.
    recordSet(&request, LoadRequest, fileName, fileName.c_str());
}

void LoadHost::setSize(std::int32_t width, std::int32_t height)
{
    recordSet(&bitmap, BitmapDescriptor, width, width);
    recordSet(&bitmap, BitmapDescriptor, height, height);
    // A width of 0 or less never reaches xbmfilterRowLength; onLoadRow then takes no bytes from a
    // row.
    rowLength = width > 0 ? static_cast<std::size_t>(xbmfilterRowLength(width)) : 0;
}

void LoadHost::setOrientation(std::int32_t orientation)
{
    recordSet(&bitmap, BitmapDescriptor, orientation, orientation);
}

Loaded LoadHost::run()
{
    Loaded loaded;
    loaded_ = &loaded;
    // Keeping the outer host lets onRow run a load of another host on the same thread: the inner
    // run puts the outer one back before its remaining rows arrive.
    LoadHost* outer = g_current;
    g_current = this;
    CallWatch watch(fault, record);
    loaded.status = fltLoad(&request);
    watch.finish(loaded.kernel, loaded.faultsInjected);
    loaded.orientation = recordGet(&bitmap, BitmapDescriptor, orientation);
    g_current = outer;
    loaded_ = nullptr;
    return loaded;
}

std::int32_t onLoadRow(std::uint64_t hostContext, BitmapDescriptor* bitmap, std::uint8_t* row, std::uint32_t flags,
                       std::int32_t rowIndex, std::uint32_t rowCount, std::uint64_t userData)
{
    LoadHost& host = *g_current;
    Loaded& loaded = *host.loaded_;
    ++loaded.rowCalls;
    // This exit comes before any copying or allocation, so a benchmark measures little beyond the
    // load itself.
    if (!host.record) return rowIndex == host.stopAt ? host.stopWith : 1;
    // The height is read anew at each call because onRow may have changed the bitmap at an earlier
    // row.
    const std::int32_t height = recordGet(bitmap, BitmapDescriptor, height);
    loaded.calls.push_back({hostContext, bitmap, row, flags, rowIndex, rowCount, userData, height});
    Bytes bytes(row, row + host.rowLength);
    // With keepRows at 2, rows 0 and 1 are kept, while lastRow still follows each later row.
    if (loaded.rows.size() < host.keepRows) loaded.rows.push_back(bytes);
    loaded.lastRow = std::move(bytes);
    // onRow runs after the recording, so what it changes in the bitmap shows from the next call
    // on.
    if (host.onRow) host.onRow(bitmap, rowIndex);
    // With stopAt 2 and stopWith 0, rows 0 and 1 answer 1 and row 2 answers 0. The default stopAt
    // of -1 matches no row counted from 0.
    return rowIndex == host.stopAt ? host.stopWith : 1;
}

Loaded loadFile(const std::string& path, std::int32_t width, std::int32_t height, const LoadOptions& options)
{
    // The host ends with this function, so the bitmap addresses in the returned calls may be
    // compared but not followed.
    LoadHost host;
    host.setFile(path);
    host.setSize(width, height);
    host.setOrientation(options.orientation);
    host.keepRows = options.keepRows;
    host.fault = options.fault;
    return host.run();
}

} // namespace host
