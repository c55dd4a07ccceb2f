#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Batch and single conversions with -q, -v, -n and -r, and wildcards: what
# each prints where, which files are written, skipped or left alone, and
# the layout -r keeps under --to. A failure is printed exactly once.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

# Reports name outputs with the platform's separator; compared with "/".
text_of() { strip_cr < "$1" | tr '\\' /; }

mkdir -p tree/a/b tree/.hidden tree/empty
random_pbm 9 4 1 tree/top.pbm
random_pbm 17 3 2 tree/a/one.pbm
random_pbm 5 5 3 tree/a/b/two.PBM
printf 'P2\n2 1\n255\n0 255\n' > tree/a/gray.pgm
random_pbm 3 3 4 tree/.hidden/secret.pbm
random_pbm 3 3 5 tree/a/.dot.pbm
echo "not an image" > tree/a/notes.txt
printf 'P4\n8 9\n\x01' > tree/a/b/broken.pbm

# -r: the images below the folder, in its layout, hidden ones passed over;
# the broken one fails once, in the combined log too.
set +e
xbmtool encode -r -j 2 --to out tree > log.txt 2>&1
code=$?
set -e
expect_eq "encode -r with a broken file: exit" "$code" 1
expect_eq "encode -r: the outputs" "$(cd out && find . -type f | LC_ALL=C sort | tr '\n' ' ')" \
    "./a/b/two.xbm ./a/gray.xbm ./a/one.xbm ./top.xbm "
expect_eq "encode -r: the failure, once" "$(text_of log.txt | grep -c 'broken.pbm')" 1
expect_eq "encode -r: the summary" "$(text_of log.txt | grep '^converted [0-9]*,')" "converted 4, failed 1"
xbmtool decode out/a/one.xbm one.back.pbm
expect_same_file "encode -r: a file below keeps its pixels" one.back.pbm tree/a/one.pbm
xbmtool decode -r --to back out > /dev/null 2>&1
expect_eq "decode -r: the outputs" "$(cd back && find . -type f | LC_ALL=C sort | tr '\n' ' ')" \
    "./a/b/two.pbm ./a/gray.pbm ./a/one.pbm ./top.pbm "
expect_same_file "decode -r: a file two levels down" back/a/b/two.pbm tree/a/b/two.PBM

# -r goes 64 folders down and no further (a deeper layout is a loop through
# a mount): the image 64 levels down is converted, the one at 65 is not.
# Native only: the paths pass Windows' 260 characters.
if [ -z "${XBM_EMULATOR:-}" ]; then
    deep=deep
    for level in $(seq 1 65); do
        deep=$deep/d
        mkdir -p "$deep"
        [ "$level" -ge 64 ] && random_pbm 3 3 "$level" "$deep/at$level.pbm"
    done
    xbmtool encode -r -q --to deepout deep
    expect_eq "encode -r: 64 levels down and no further" "$(cd deepout && find . -type f -printf '%f ')" "at64.xbm "
fi

# Without -r a folder is no image; -r needs --to.
set +e
xbmtool encode --to plain tree/a tree/top.pbm > plain.txt 2> /dev/null
expect_eq "a folder without -r: exit" "$?" 1
xbmtool encode -r tree/top.pbm x.xbm > /dev/null 2>&1
expect_eq "-r without --to: exit" "$?" 2
xbmtool encode -q -v --to x tree/top.pbm > /dev/null 2>&1
expect_eq "-q with -v: exit" "$?" 2
set -e
expect_eq "a folder without -r: summary" "$(text_of plain.txt)" "converted 1, failed 1"
set +e
err=$(xbmtool encode --to plain tree/a 2>&1 >/dev/null | text_of /dev/stdin)
set -e
expect_eq "a folder without -r: the reason" "$err" "failed tree/a: a folder; -r converts the images in it"

# -q: failures only, on standard error; nothing on standard output.
set +e
xbmtool encode -q --to quiet tree/top.pbm tree/a/b/broken.pbm > quiet.out 2> quiet.err
code=$?
set -e
expect_eq "-q: exit" "$code" 1
expect_eq "-q: standard output" "$(cat quiet.out)" ""
expect_eq "-q: standard error" "$(text_of quiet.err)" "failed tree/a/b/broken.pbm: the PBM ends after 1 of 9 rows"
xbmtool encode -q tree/top.pbm quiet.xbm > quiet.out 2> quiet.err
expect_eq "-q of one good file: nothing printed" "$(cat quiet.out quiet.err)" ""

# -v: a line per file with the output's size and the time.
xbmtool encode -v -j 1 --to verbose tree/top.pbm tree/a/one.pbm > verbose.out 2> verbose.err
expect_eq "-v: summary" "$(text_of verbose.out)" "converted 2, failed 0"
for name in top one; do
    size=$(wc -c < "verbose/$name.xbm" | tr -d ' ')
    if text_of verbose.err | grep -Eq "^converted tree/(a/)?$name.pbm -> verbose/$name.xbm \\($size bytes, [0-9]+\\.[0-9] ms\\)$"; then
        pass
    else
        fail "-v: the line of $name ($size bytes): $(text_of verbose.err)"
    fi
done
xbmtool decode -v verbose/top.xbm top.pbm 2> single.err
size=$(wc -c < top.pbm | tr -d ' ')
if text_of single.err | grep -Eq "^converted verbose/top.xbm -> top.pbm \\($size bytes, [0-9]+\\.[0-9] ms\\)$"; then pass
else fail "-v of one file: $(text_of single.err)"; fi

# -n: existing outputs stay as they are and are counted as skipped.
mkdir keep
echo "keep me" > keep/top.xbm
xbmtool encode -n --to keep tree/top.pbm tree/a/one.pbm > keep.out 2> keep.err
expect_eq "-n: summary" "$(text_of keep.out)" "converted 1, failed 0, skipped 1 (outputs exist)"
expect_eq "-n: the existing output is untouched" "$(cat keep/top.xbm)" "keep me"
expect_eq "-n: says so" "$(text_of keep.err | grep skipped)" "skipped tree/top.pbm: keep/top.xbm exists"
xbmtool decode keep/one.xbm keep-one.pbm
expect_same_file "-n: the missing output is written" keep-one.pbm tree/a/one.pbm
xbmtool encode -n tree/top.pbm keep/top.xbm 2> keep.err
expect_eq "-n of one file: exit 0, untouched" "$(cat keep/top.xbm)" "keep me"
expect_eq "-n of one file: says so" "$(text_of keep.err)" "skipped tree/top.pbm: keep/top.xbm exists"
xbmtool encode -n -q tree/top.pbm keep/top.xbm 2> keep.err
expect_eq "-n -q of one file: silent" "$(cat keep.err)" ""

# Wildcards: Windows shells pass them on and xbmtool expands them; other
# shells expand them before, so xbmtool takes a quoted one as a name.
if [ -n "${XBM_EMULATOR:-}" ]; then
    xbmtool encode --to wild 'tree/a/*.p?m' > wild.out 2>/dev/null
    expect_eq "a wildcard on Windows: summary" "$(text_of wild.out)" "converted 2, failed 0"
    expect_only_entries "a wildcard on Windows: the outputs" wild gray.xbm one.xbm
    expect_eq "info with a wildcard on Windows" "$(xbmtool info 'out/*.xbm' | strip_cr | cut -d: -f1 | tr '\\' / | tr '\n' ' ')" \
        "out/top.xbm "
    set +e
    xbmtool encode --to none 'tree/*.none' > none.out 2>/dev/null
    expect_eq "a wildcard that matches nothing: exit" "$?" 1
    set -e
else
    set +e
    xbmtool encode --to wild 'tree/a/*.p?m' > wild.out 2> wild.err
    expect_eq "a quoted wildcard elsewhere: exit" "$?" 1
    set -e
    expect_eq "a quoted wildcard elsewhere: taken as a name" "$(text_of wild.err | cut -d: -f1)" "failed tree/a/*.p?m"
fi

finish
