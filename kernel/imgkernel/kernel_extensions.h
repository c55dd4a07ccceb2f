// SPDX-License-Identifier: MIT
/*
 * Services of the kernel for hosts, beyond the ten a filter module
 * imports. A module never calls them; on Windows they are exported by name.
 */
#ifndef IMGKERNEL_KERNEL_EXTENSIONS_H
#define IMGKERNEL_KERNEL_EXTENSIONS_H

#include <stdint.h>

#include "imgkernel/kernel.h"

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

/*
 * Binds `fileName` to a file the host opened itself, for the calling thread.
 *
 * Until the thread binds another name, or calls this with a null name,
 * kernelOpen on that thread of exactly `fileName` (the same UTF-16 units)
 * does not look the name up: it opens a new handle of `osFile` (a POSIX file
 * descriptor, or a Windows HANDLE, duplicated; the host keeps its own and
 * closes it when it likes). The flags of the kernelOpen apply as far as they
 * concern an open file: a truncating open empties it; create, exclusive and
 * the permission have no effect, since the file exists. `osFile` must be a
 * regular file opened for the access the module will ask for.
 *
 * A filter module derives an XBM's C identifier from the file name of a
 * save (the text after its last backslash): a host binds the identifier it
 * chose, as a bare name, to the file it prepared, and hands the module that
 * name. A name that is not valid UTF-8 on Linux, or a folder's path that a
 * module would misread, thus never reaches the module. Returns 1 when the
 * name is bound (or the binding cleared), 0 when `fileName` is empty or
 * longer than 32767 units.
 */
IMGKERNEL_API int32_t kernelBindFileName(const char16_t* fileName, intptr_t osFile);

/*
 * Tells the kernel how long the calling thread's bound file will be: the
 * length a save into it makes (a host that knows it beforehand). A handle
 * opened of the bound name then reserves room no further than `length`
 * while its writes stay within it; past it, it reserves a step ahead as
 * any handle does. The cut at close thus has no room beyond the written
 * bytes to give back (on a file system that discards freed blocks at once,
 * a cost of its own at every close). 0 asks for nothing; every
 * kernelBindFileName forgets the length. Returns 1 when a name is bound,
 * 0 otherwise.
 */
IMGKERNEL_API int32_t kernelBindFileLength(uint64_t length);

#ifdef __cplusplus
}
#endif

#endif /* IMGKERNEL_KERNEL_EXTENSIONS_H */
