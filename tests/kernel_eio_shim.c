// SPDX-License-Identifier: MIT
/* Preloaded into a program under test: every positioned write fails with
 * EIO, as on a disk that reports an I/O error at write-back. */
#define _GNU_SOURCE
#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    (void)fd, (void)buffer, (void)count, (void)offset;
    errno = EIO;
    return -1;
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset)
{
    return pwrite(fd, buffer, count, offset);
}
