// SPDX-License-Identifier: MIT
/* Preloaded into a program under test: every positioned write fails with
 * EIO, as on a disk that reports an I/O error at write-back. With
 * XBM_EIO_SHIM_TAKES=N in the environment, the process's first positioned
 * write takes at most N bytes and only the writes after it fail: a disk
 * that took part of a write and then failed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static int g_writes = 0;

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    const char* takes = getenv("XBM_EIO_SHIM_TAKES");
    if (takes != NULL && g_writes++ == 0) {
        ssize_t (*next)(int, const void*, size_t, off_t) =
            (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
        const size_t most = (size_t)strtoul(takes, NULL, 10);
        if (next != NULL) return next(fd, buffer, count < most ? count : most, offset);
    }
    errno = EIO;
    return -1;
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset)
{
    return pwrite(fd, buffer, count, offset);
}
