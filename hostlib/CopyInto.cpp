// SPDX-License-Identifier: MIT
// A finished temporary file copied into what stands at OUT (a device, a
// FIFO, standard output), the same on every platform.
#include <vector>

#include "HostPlatform.h"

namespace xbmhost {

bool copyInto(OsFile from, OsFile to, Failure& failure)
{
    std::vector<char> buffer(256 * 1024);
    std::uint64_t at = 0;
    for (;;) {
        const std::int64_t n = readAt(from, buffer.data(), buffer.size(), at);
        if (n < 0) {
            failure.text = "cannot read back the temporary file: " + systemErrorText();
            return false;
        }
        if (n == 0) return true;
        if (!writeAll(to, buffer.data(), static_cast<std::size_t>(n))) {
            failure.text = "cannot write: " + systemErrorText();
            return false;
        }
        at += static_cast<std::uint64_t>(n);
    }
}

} // namespace xbmhost
