// SPDX-License-Identifier: MIT
/*
 * Values the stand-in kernel honours beyond the host's contract (kernel.h):
 * the rest of the C runtime's low-level open convention and the seek from
 * the end of a file. A filter module passes none of them; tests and hosts
 * that drive the stand-in directly may.
 */
#ifndef IMGKERNEL_STANDIN_VALUES_H
#define IMGKERNEL_STANDIN_VALUES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Further open flags. */
enum {
    StandinOpenWriteOnly = 0x1,
    StandinOpenAppend = 0x8,    /* every write lands at the end of the file */
    StandinOpenTruncate = 0x200,
    StandinOpenExclusive = 0x400 /* with KernelOpenCreate: fail when the file exists */
};

/* Seek from the end of the file. */
enum { StandinSeekEnd = 2 };

#ifdef __cplusplus
}
#endif

#endif /* IMGKERNEL_STANDIN_VALUES_H */
