#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool encode and the imaging kernel's reservations. A large file costs
# a few reservations, each reaching twice as far as the one before; on a
# disk that refuses the long ones (nearly full), the kernel asks for the
# short step instead and still collects the module's 1 KiB writes into large
# ones, rather than writing every piece on its own. A preloaded library
# refuses the reservations and counts the system calls. Linux only
# (LD_PRELOAD), and not with the sanitizers, whose runtime must come first.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

preload_only

cat > plant.c <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

/* PLANT_LONGEST=N: a reservation (fallocate) longer than N bytes fails with
   ENOSPC. At exit, PLANT_REPORT receives "reservations REFUSED/ALL writes N"
   (the pwrite calls). */
static long reservations, refused, writes;

static int reserve(const char* symbol, int fd, int mode, off_t offset, off_t length)
{
    int (*next)(int, int, off_t, off_t) = (int (*)(int, int, off_t, off_t))dlsym(RTLD_NEXT, symbol);
    const char* longest = getenv("PLANT_LONGEST");
    ++reservations;
    if (longest != NULL && *longest != '\0' && length > atol(longest)) {
        ++refused;
        errno = ENOSPC;
        return -1;
    }
    return next(fd, mode, offset, length);
}

int fallocate(int fd, int mode, off_t offset, off_t length) { return reserve("fallocate", fd, mode, offset, length); }
int fallocate64(int fd, int mode, off_t offset, off_t length) { return reserve("fallocate64", fd, mode, offset, length); }

static ssize_t written(const char* symbol, int fd, const void* bytes, size_t count, off_t offset)
{
    ssize_t (*next)(int, const void*, size_t, off_t) =
        (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, symbol);
    ++writes;
    return next(fd, bytes, count, offset);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) { return written("pwrite", fd, bytes, count, offset); }
ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) { return written("pwrite64", fd, bytes, count, offset); }

__attribute__((destructor)) static void report(void)
{
    const char* path = getenv("PLANT_REPORT");
    FILE* f = path != NULL ? fopen(path, "w") : NULL;
    if (f == NULL) return;
    fprintf(f, "reservations %ld/%ld writes %ld\n", refused, reservations, writes);
    fclose(f);
}
EOF
cc -shared -fPIC -O1 -o plant.so plant.c -ldl

# 3072 x 3072: about 8.3 MB of text, written by the module in 1 KiB pieces.
random_pbm 3072 3072 7 img.pbm
mkdir want
xbmtool encode img.pbm want/img.xbm
size=$(stat -c %s want/img.xbm)
expect_eq "the image's text is above 8 MB" "$([ "$size" -gt 8000000 ] && echo yes)" yes

# encode_with NAME [PLANT_LONGEST]: encodes img.pbm to NAME/img.xbm under the
# plant; its report in NAME.txt.
encode_with() {
    mkdir "$1"
    PLANT_LONGEST=${2:-} PLANT_REPORT=$WORK/$1.txt LD_PRELOAD=$WORK/plant.so "$XBMTOOL" encode img.pbm "$1/img.xbm"
    expect_same_file "$1: the file" "$1/img.xbm" want/img.xbm
}

# Reservations of 1, 2, 4 and 8 MiB cover the file: four (one per MiB
# would be nine). The writes are of 256 KiB: about 32.
encode_with plain
read -r _ counts _ writes < plain.txt
expect_eq "plain: none refused" "${counts%%/*}" 0
expect_eq "plain: a few reservations" "$([ "${counts#*/}" -ge 1 ] && [ "${counts#*/}" -le 4 ] && echo yes)" yes
expect_eq "plain: collected writes" "$([ "$writes" -le 50 ] && echo yes)" yes

# Only steps of about 1 MiB fit: every longer reservation is refused and
# asked again as the short step. The writes are still collected (each piece
# on its own would be over 8000 writes).
encode_with small-disk 1200000
read -r _ counts _ writes < small-disk.txt
expect_eq "small disk: longer reservations refused" "$([ "${counts%%/*}" -ge 1 ] && echo yes)" yes
expect_eq "small disk: collected writes" "$([ "$writes" -le 50 ] && echo yes)" yes

# No room for even the short step: every piece goes to the OS on its own,
# and the file is still whole.
encode_with full-disk 1000
read -r _ counts _ writes < full-disk.txt
expect_eq "full disk: writes of their own" "$([ "$writes" -ge 8000 ] && echo yes)" yes

finish
