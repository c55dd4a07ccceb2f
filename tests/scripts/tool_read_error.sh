#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool encode when reading the input fails after its header: the readers
# say that the input cannot be read (not that it ends early), exit 1, and
# leave no OUT. A preloaded library swaps the input's descriptor for one
# open for writing only at the Nth fread of it, after the header, so that
# stdio's next read of the file, once its buffer is used up, fails. Linux only (LD_PRELOAD),
# and not with the sanitizers.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

preload_only

cat > plant.c <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

/* PLANT_SIZE=S, PLANT_AT=N: the Nth fread from a regular file of S bytes
   first puts /dev/null, open for writing only, in place of the file's
   descriptor. */
static long calls;

static void plant(FILE* stream)
{
    const char* size = getenv("PLANT_SIZE");
    const char* at = getenv("PLANT_AT");
    struct stat status;
    if (size == NULL || at == NULL || fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size != atoll(size) || ++calls != atol(at))
        return;
    int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0) {
        dup2(fd, fileno(stream));
        close(fd);
    }
}

size_t fread(void* data, size_t size, size_t count, FILE* stream)
{
    size_t (*next)(void*, size_t, size_t, FILE*) = (size_t (*)(void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fread");
    plant(stream);
    return next(data, size, count, stream);
}

size_t __fread_chk(void* data, size_t room, size_t size, size_t count, FILE* stream)
{
    size_t (*next)(void*, size_t, size_t, size_t, FILE*) =
        (size_t (*)(void*, size_t, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "__fread_chk");
    plant(stream);
    return next(data, room, size, count, stream);
}
EOF
cc -shared -fPIC -O1 -o plant.so plant.c -ldl

# Inputs larger than the tool's 256 KiB stdio buffer, whose rows are read
# with fread after the header (the type is told by the first one or two
# freads): a raw PBM, a raw PGM and (where the build has PNG) a PNG of
# noise, which does not compress. The readers' own words: the PBM's and the
# PGM's "cannot read" in place of "ends after N of H rows", libpng's "read
# error" in place of "the file ends early".
random_pbm 4096 600 7 noise.pbm
head -c 400000 /dev/urandom > noise.bytes
{ printf 'P5\n1000 400\n255\n'; cat noise.bytes; } > noise.pgm
# input | the fread planted | the message
inputs=("noise.pbm|2|cannot read: Bad file descriptor" "noise.pgm|2|cannot read: Bad file descriptor")
if xbmtool --version | grep -q "PNG available"; then
    python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
noise = open("noise.bytes", "rb").read()
rows = b"".join(b"\0" + noise[y * 1000:(y + 1) * 1000] for y in range(400))
with open("noise.png", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1000, 400, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b""))
PY
    inputs+=("noise.png|3|the PNG cannot be read: read error")
fi

for entry in "${inputs[@]}"; do
    IFS='|' read -r input at want <<< "$entry"
    # Unplanted, the input converts.
    xbmtool encode "$input" "$input.xbm" || fail "encode $input"
    rm -f "$input.xbm"
    set +e
    err=$(PLANT_SIZE=$(wc -c < "$input") PLANT_AT=$at LD_PRELOAD=$WORK/plant.so "$XBMTOOL" encode "$input" "$input.xbm" 2>&1)
    code=$?
    set -e
    expect_eq "a read failing in the rows of $input: the message" "$err" "xbmtool: $input: $want"
    expect_eq "a read failing in the rows of $input: exit" "$code" 1
    expect_missing "a read failing in the rows of $input" "$input.xbm"
done

finish
