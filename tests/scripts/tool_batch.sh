#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool decode/encode --to DIR: many files, one bad among them, on several
# threads; the summary, the exit code and every output file.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

# Reports name outputs with the platform's separator; compared with "/".
text_of() { strip_cr < "$1" | tr '\\' /; }

mkdir in
for i in 1 2 3 4 5 6 7 8 9 10 11; do
    random_pbm $((i * 7)) $((i + 2)) "$i" "in/img$i.pbm"
done
printf 'P4\n8 9\n\x01' > in/broken.pbm

# Encode all twelve on four threads: eleven converted, one failed.
set +e
xbmtool encode -j 4 --to xbm in/img1.pbm in/img2.pbm in/img3.pbm in/broken.pbm in/img4.pbm in/img5.pbm \
    in/img6.pbm in/img7.pbm in/img8.pbm in/img9.pbm in/img10.pbm in/img11.pbm > summary.txt 2> progress.txt
code=$?
set -e
expect_eq "encode batch with a bad file: exit" "$code" 1
expect_eq "encode batch: summary" "$(text_of summary.txt)" "converted 11, failed 1"
want=$( (for i in 1 2 3 4 5 6 7 8 9 10 11; do echo "converted in/img$i.pbm -> xbm/img$i.xbm"; done
         echo "failed in/broken.pbm: the PBM ends after 1 of 9 rows") | LC_ALL=C sort)
expect_eq "encode batch: a progress line per file" "$(text_of progress.txt | LC_ALL=C sort)" "$want"
expect_only_entries "encode batch: the outputs" xbm img1.xbm img2.xbm img3.xbm img4.xbm img5.xbm img6.xbm \
    img7.xbm img8.xbm img9.xbm img10.xbm img11.xbm
for i in 1 5 11; do
    expect_eq "encode batch: img$i.xbm is named after itself" "$(head -n 1 "xbm/img$i.xbm")" \
        "#define img${i}_width $((i * 7)) "
done

# Decode them back, to PBM and to PNG: every image comes back.
set +e
xbmtool decode --jobs 3 --to back xbm/*.xbm in/broken.pbm > summary.txt 2>/dev/null
code=$?
set -e
expect_eq "decode batch with a bad file: exit" "$code" 1
expect_eq "decode batch: summary" "$(text_of summary.txt | head -n 1)" "converted 11, failed 1"
for i in 1 2 3 4 5 6 7 8 9 10 11; do
    expect_same_file "decode batch: img$i" "back/img$i.pbm" "in/img$i.pbm"
done
expect_missing "decode batch: no output for the bad file" back/broken.pbm

if xbmtool --version | grep -q "PNG available"; then
    xbmtool decode --format png --to png xbm/img3.xbm xbm/img7.xbm > summary.txt 2>/dev/null
    expect_eq "decode batch to PNG: summary" "$(text_of summary.txt)" "converted 2, failed 0"
    expect_only_entries "decode batch to PNG: the outputs" png img3.png img7.png
    xbmtool encode --to png-xbm png/img3.png png/img7.png > /dev/null 2>&1
    expect_same_file "PNG batch round trip" png-xbm/img7.xbm xbm/img7.xbm
fi

# Two inputs with one output name: the later one fails, the first is kept.
mkdir other
cp in/img2.pbm other/img1.pbm
set +e
xbmtool encode --to clash in/img1.pbm other/img1.pbm > summary.txt 2>/dev/null
code=$?
set -e
expect_eq "batch with two inputs of one name: exit" "$code" 1
expect_eq "batch with two inputs of one name: summary" "$(text_of summary.txt)" "converted 1, failed 1"
xbmtool decode clash/img1.xbm clash.pbm
expect_same_file "batch with two inputs of one name: the first one's output" clash.pbm in/img1.pbm

# Every file good: exit 0; on one thread too.
xbmtool encode -j 1 --to one in/img1.pbm in/img2.pbm > summary.txt 2>/dev/null
expect_eq "batch of good files on one thread" "$(text_of summary.txt)" "converted 2, failed 0"

set +e
xbmtool encode --to x > /dev/null 2>&1
expect_eq "batch without files: exit" "$?" 2
xbmtool encode -j 0 --to x in/img1.pbm > /dev/null 2>&1
expect_eq "batch with -j 0: exit" "$?" 2
set -e

# Every input and output is closed when its file is done: a batch of more
# files than the process may hold open at once converts them all.
if [ -z "${XBM_EMULATOR:-}" ]; then
    mkdir many
    for i in $(seq 1 80); do cp in/img1.pbm "many/m$i.pbm"; done
    set +e
    (ulimit -n 40 && exec "$XBMTOOL" encode -j 2 --to many-out many/*.pbm) > summary.txt 2>/dev/null
    set -e
    expect_eq "a batch of 80 files with 40 descriptors" "$(text_of summary.txt)" "converted 80, failed 0"
fi

finish

