// SPDX-License-Identifier: MIT
/*
 * Values the kernel honours beyond the host's contract (kernel.h):
 * the rest of the C runtime's low-level open convention and the seek from
 * the end of a file. A filter module passes none of them; tests and hosts
 * that drive the kernel directly may.
 */
#ifndef IMGKERNEL_KERNEL_VALUES_H
#define IMGKERNEL_KERNEL_VALUES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Further open flags. */
enum {
    KernelOpenWriteOnly = 0x1,
    KernelOpenAppend = 0x8,    /* every write lands at the end of the file */
    KernelOpenTruncate = 0x200,
    KernelOpenExclusive = 0x400 /* with KernelOpenCreate: fail when the file exists */
};

/* Seek from the end of the file. */
enum { KernelSeekEnd = 2 };

#ifdef __cplusplus
}
#endif

#endif /* IMGKERNEL_KERNEL_VALUES_H */
