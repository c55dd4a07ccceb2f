#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool encode keeps a save only when the kernel reports no late write
# failure, the file holds exactly the bytes the module wrote and names the
# identifier asked for (the host library's three checks). A preloaded
# library plants the fault below the kernel, where the module does not see
# it: the size cut by one byte when the kernel trims the file at its close;
# one letter of the identifier changed in the first write; the flush at
# close reporting EIO after its bytes landed, and the trim failing too, so
# that the file has the right length and text and only the kernel's late
# failure tells. Each must fail the encode, keep the existing OUT and leave
# nothing behind.
# Linux only (LD_PRELOAD), and not with the sanitizers, whose runtime must
# come first.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

libraries=$(ldd "$XBMTOOL" 2>/dev/null || true)
if [ -n "${XBM_EMULATOR:-}" ] || ! command -v cc >/dev/null || grep -q 'lib[at]san' <<< "$libraries"; then
    echo "SKIP: needs a native build without sanitizers and a C compiler"
    exit 0
fi

cat > plant.c <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* PLANT=short: ftruncate to one byte less. PLANT=define: the first write
   starting with "#define " has the byte after it changed; PLANT=bits: the
   byte after its "char ". Each writes PLANT_FIRED once it has struck. */
static void fired(void)
{
    const char* path = getenv("PLANT_FIRED");
    if (path != NULL) close(open(path, O_WRONLY | O_CREAT, 0644));
}

static int flushFailed = 0;

int ftruncate(int fd, off_t length)
{
    int (*next)(int, off_t) = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate");
    const char* plant = getenv("PLANT");
    if (plant != NULL && strcmp(plant, "short") == 0 && length > 0) {
        fired();
        return next(fd, length - 1);
    }
    if (plant != NULL && strcmp(plant, "eio") == 0 && flushFailed) {
        errno = EIO;
        return -1;
    }
    return next(fd, length);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    ssize_t (*next)(int, const void*, size_t, off_t) =
        (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    static int done = 0;
    const char* plant = getenv("PLANT");
    /* PLANT=eio: the one write of a whole small file (the kernel's flush at
       close of what it collected) lands, and reports EIO. */
    if (plant != NULL && strcmp(plant, "eio") == 0 && !done && offset == 0 && count > 100 &&
        memcmp(buffer, "#define ", 8) == 0 && memmem(buffer, count, "}; ", 3) != NULL) {
        done = 1;
        if (next(fd, buffer, count, offset) != (ssize_t)count) return -1;
        flushFailed = 1;
        fired();
        errno = EIO;
        return -1;
    }
    if (plant != NULL && (strcmp(plant, "define") == 0 || strcmp(plant, "bits") == 0) && !done && offset == 0 &&
        count > 9 && memcmp(buffer, "#define ", 8) == 0) {
        char* copy = malloc(count);
        if (copy == NULL) return -1;
        memcpy(copy, buffer, count);
        size_t at = 8;
        if (strcmp(plant, "bits") == 0) {
            char* found = memmem(copy, count, "char ", 5);
            if (found == NULL || (size_t)(found - copy) + 5 >= count) {
                free(copy);
                return next(fd, buffer, count, offset);
            }
            at = (size_t)(found - copy) + 5;
        }
        copy[at] = copy[at] == 'Q' ? 'R' : 'Q';
        done = 1;
        fired();
        ssize_t n = next(fd, copy, count, offset);
        free(copy);
        return n;
    }
    return next(fd, buffer, count, offset);
}
ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) { return pwrite(fd, buffer, count, offset); }
EOF
cc -shared -fPIC -O1 -o plant.so plant.c -ldl

printf 'P4\n16 2\n\xf0\x0f\x81\x18' > pic.pbm
mkdir saves

# PLANT | the message's first line after "xbmtool: saves/out.xbm: ", up to
# any parenthesis
cases=(
  "short|the saved file holds 112 bytes where the module wrote 113"
  "define|the module named the XBM 'Qut' instead of 'out'"
  "bits|the module named the XBM 'Qut' instead of 'out'"
  "eio|a write failed after the module had made it "
)
for entry in "${cases[@]}"; do
    IFS='|' read -r plant want <<< "$entry"
    printf 'kept\n' > saves/out.xbm
    rm -f fired
    set +e
    err=$(PLANT=$plant PLANT_FIRED=$WORK/fired LD_PRELOAD=$WORK/plant.so "$XBMTOOL" encode pic.pbm saves/out.xbm 2>&1)
    code=$?
    set -e
    if [ ! -e fired ]; then
        # The kernel made no reservation here (so no trim at close): nothing planted.
        echo "SKIP: $plant: the fault found no place to strike"
        continue
    fi
    first=${err%%$'\n'*}
    expect_eq "$plant: message" "${first%%(*}" "xbmtool: saves/out.xbm: $want"
    expect_eq "$plant: exit" "$code" 1
    expect_eq "$plant: OUT is kept" "$(cat saves/out.xbm)" "kept"
    expect_only_entries "$plant" saves out.xbm
done

# Without a fault the same encode is kept: the planting library alone
# changes nothing.
LD_PRELOAD=$WORK/plant.so "$XBMTOOL" encode pic.pbm saves/out.xbm
expect_eq "no fault: identifier" "$(head -n 1 saves/out.xbm)" "#define out_width 16 "
expect_only_entries "no fault" saves out.xbm

finish
