#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool decode writing an OUT that does not exist yet. On Linux the file
# is written without a name and gets OUT's name when it is complete. A
# preloaded library plants what the system may do at each step: no unnamed
# files (the named temporary file serves), the naming failing, OUT appearing
# while the file is written (it is replaced, as an existing OUT is), the
# closing the written file failing. Each ends with the right file or the
# right message, and nothing left behind. Linux only (LD_PRELOAD), and not
# with the sanitizers, whose runtime must come first.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

preload_only

cat > plant.c <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* PLANT=no-unnamed: an open for an unnamed file fails as on a file system
   without them. PLANT=no-name: naming a file fails with ENOSPC.
   PLANT=appears: just before the tool names its file OUT, another party
   creates OUT (mode 0600, "old"). PLANT=close: the first fclose reports EIO
   (the file itself is closed). Each writes
   PLANT_FIRED once it has struck. */
static int named;

static void fired(void)
{
    const char* path = getenv("PLANT_FIRED");
    if (path != NULL) close(open(path, O_WRONLY | O_CREAT, 0644));
}

static int planted(const char* what)
{
    const char* plant = getenv("PLANT");
    return plant != NULL && strcmp(plant, what) == 0;
}

static int opened(const char* symbol, const char* path, int flags, va_list args)
{
    int (*next)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, symbol);
    mode_t mode = (flags & (O_CREAT | __O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    if ((flags & __O_TMPFILE) == __O_TMPFILE && planted("no-unnamed")) {
        fired();
        errno = EOPNOTSUPP;
        return -1;
    }
    return next(path, flags, mode);
}

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = opened("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = opened("open64", path, flags, args);
    va_end(args);
    return fd;
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    int (*next)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    const size_t length = strlen(to);
    const int isOut = length >= 8 && strcmp(to + length - 8, "/out.pbm") == 0;
    if (planted("no-name")) {
        fired();
        errno = ENOSPC;
        return -1;
    }
    if (planted("appears") && isOut) {
        fired();
        int fd = open(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            if (write(fd, "old\n", 4) != 4) abort();
            close(fd);
        }
    }
    int result = next(fromFolder, from, toFolder, to, flags);
    if (result == 0 && isOut) named = 1;
    return result;
}

int fclose(FILE* stream)
{
    int (*next)(FILE*) = (int (*)(FILE*))dlsym(RTLD_NEXT, "fclose");
    int result = next(stream);
    static int closed;
    if (planted("close") && !closed) {
        closed = 1;
        fired();
        errno = EIO;
        return EOF;
    }
    return result;
}
EOF
cc -shared -fPIC -O1 -o plant.so plant.c -ldl

printf '#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n' > img.xbm
xbmtool decode img.xbm want.pbm

# Without a fault: OUT has the image and the mode a new file gets.
mkdir plain
(umask 027 && LD_PRELOAD=$WORK/plant.so "$XBMTOOL" decode img.xbm plain/out.pbm)
expect_same_file "no fault: OUT" plain/out.pbm want.pbm
expect_eq "no fault: the mode of a new file" "$(stat -c %a plain/out.pbm)" 640
expect_only_entries "no fault" plain out.pbm

# PLANT | exit | OUT afterwards (want: the image; old: what the other party
# wrote; none: no OUT) | the message after "xbmtool: ", empty for none
cases=(
  "no-unnamed|0|want|"
  "no-name|1|none|out/out.pbm: cannot create it: No space left on device"
  "appears|0|want|"
  "close|1|none|out/out.pbm: cannot write: Input/output error"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r plant want_code want_out want_err <<< "$entry"
    rm -rf out fired
    mkdir out
    set +e
    err=$(PLANT=$plant PLANT_FIRED=$WORK/fired LD_PRELOAD=$WORK/plant.so "$XBMTOOL" decode img.xbm out/out.pbm 2>&1)
    code=$?
    set -e
    expect_eq "$plant: the fault struck" "$([ -e fired ] && echo yes)" yes
    expect_eq "$plant: exit" "$code" "$want_code"
    expect_eq "$plant: message" "$err" "${want_err:+xbmtool: $want_err}"
    case $want_out in
        want)
            expect_same_file "$plant: OUT" out/out.pbm want.pbm
            expect_only_entries "$plant" out out.pbm ;;
        none)
            expect_only_entries "$plant" out ;;
    esac
    # OUT replaced what appeared meanwhile, and kept its mode.
    [ "$plant" = appears ] && expect_eq "$plant: the mode of the file replaced" "$(stat -c %a out/out.pbm)" 600
done

# A batch whose outputs cannot be unnamed converts as one that can.
rm -rf batch
cp img.xbm a.xbm
cp img.xbm b.xbm
PLANT=no-unnamed LD_PRELOAD=$WORK/plant.so "$XBMTOOL" decode -j 2 --to batch a.xbm b.xbm > batch.txt 2> /dev/null
expect_eq "batch without unnamed files: summary" "$(cat batch.txt)" "converted 2, failed 0"
expect_same_file "batch without unnamed files: a" batch/a.pbm want.pbm
expect_same_file "batch without unnamed files: b" batch/b.pbm want.pbm
expect_only_entries "batch without unnamed files" batch a.pbm b.pbm

finish
