#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool decode to PNG when a write fails: in the header and among the
# rows, the decode fails with libpng's reason, exit 1, and leaves no OUT. A
# preloaded library makes stdio's writes fail from the Nth on (libpng writes
# through fwrite). Linux only (LD_PRELOAD), and not with the sanitizers.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

preload_only
xbmtool --version | grep -q "PNG available" || { echo "SKIP: no PNG in this build"; finish; exit; }

cat > plant.c <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

/* PLANT_FAIL_FROM=N: the Nth fwrite to a stream other than stderr, and every
   one after it, writes nothing. At exit, PLANT_REPORT receives the number of
   writes that failed. */
static long calls, failed;

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    size_t (*next)(const void*, size_t, size_t, FILE*) =
        (size_t (*)(const void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fwrite");
    const char* from = getenv("PLANT_FAIL_FROM");
    if (stream != stderr && from != NULL && ++calls >= atol(from)) {
        ++failed;
        return 0;
    }
    return next(data, size, count, stream);
}

__attribute__((destructor)) static void report(void)
{
    const char* path = getenv("PLANT_REPORT");
    FILE* f = path != NULL ? fopen(path, "w") : NULL;
    if (f == NULL) return;
    fprintf(f, "%ld\n", failed);
    fclose(f);
}
EOF
cc -shared -fPIC -O1 -o plant.so plant.c -ldl

# Noise does not compress: the rows reach the file while they are written.
random_pbm 2000 2000 3 img.pbm
xbmtool encode img.pbm img.xbm

# the first failing write | where it falls
for entry in "1|the signature, in the header" "40|the rows"; do
    IFS='|' read -r from where <<< "$entry"
    mkdir -p "out$from"
    set +e
    err=$(PLANT_FAIL_FROM=$from PLANT_REPORT=$WORK/failed$from.txt LD_PRELOAD=$WORK/plant.so \
          "$XBMTOOL" decode img.xbm "out$from/img.png" 2>&1)
    code=$?
    set -e
    expect_eq "a write failing in $where: the message" "$err" "xbmtool: out$from/img.png: cannot write the PNG: Write Error"
    expect_eq "a write failing in $where: exit" "$code" 1
    # The first failure ends the decode: no row is written after it.
    expect_eq "a write failing in $where: failed writes" "$(cat "failed$from.txt")" 1
    expect_only_entries "a write failing in $where" "out$from"
done

# Without the failure the same decode is whole.
LD_PRELOAD=$WORK/plant.so "$XBMTOOL" decode img.xbm whole.png
xbmtool encode whole.png back.xbm
xbmtool decode back.xbm back.pbm
expect_same_file "the decode under the plant, without a failure" back.pbm img.pbm

finish
