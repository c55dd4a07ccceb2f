// SPDX-License-Identifier: MIT
/*
 * Services of the stand-in kernel for hosts, beyond the ten a filter module
 * imports. A module never calls them; on Windows they are exported by name.
 */
#ifndef IMGKERNEL_STANDIN_KERNEL_EXTENSIONS_H
#define IMGKERNEL_STANDIN_KERNEL_EXTENSIONS_H

#include <stdint.h>

#include "../kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Late write failures of the calling thread since its last query (the count
 * starts again at 0).
 *
 * kernelWrite may acknowledge bytes that reach the file only later, at a
 * flush. When such a flush fails (at close, at the handle's next write, or
 * when another handle's read of the same file forces it), the handle's next
 * write returns -1; and because kernelClose returns nothing, closing a handle
 * that lost acknowledged bytes, or whose file could not be cut to the bytes
 * written, counts one late failure for the thread that closes it. The file
 * then ends at the last byte that reached it. A host calls this after a save
 * (fltSave closes its file before it returns) and treats a non-zero count as
 * a failed save.
 */
IMGKERNEL_API uint32_t kernelLateWriteFailures(void);

#ifdef __cplusplus
}
#endif

#endif /* IMGKERNEL_STANDIN_KERNEL_EXTENSIONS_H */
