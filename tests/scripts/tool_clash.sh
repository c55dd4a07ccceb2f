#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Batch outputs that are one file by the file system's rules: the later
# input fails with a line naming both, the exit status is 1, and the first
# one's output is kept. Windows names ignore case; on Linux two names of one
# existing file (a symbolic or a hard link) are one output too.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

text_of() { strip_cr < "$1" | tr '\\' /; }

random_pbm 24 3 1 Stipple.pbm
mkdir lower
random_pbm 16 2 2 lower/stipple.pbm

set +e
xbmtool encode --to case Stipple.pbm lower/stipple.pbm > summary.txt 2> progress.txt
code=$?
set -e
if [ -n "${XBM_EMULATOR:-}" ]; then
    expect_eq "names that differ in case on Windows: exit" "$code" 1
    expect_eq "names that differ in case on Windows: summary" "$(text_of summary.txt)" "converted 1, failed 1"
    expect_eq "names that differ in case on Windows: the failure" "$(text_of progress.txt | grep '^failed')" \
        "failed lower/stipple.pbm: its output case/stipple.xbm is the file case/Stipple.xbm, already Stipple.pbm's"
    xbmtool decode case/Stipple.xbm back.pbm
    expect_same_file "names that differ in case on Windows: the first one's output" back.pbm Stipple.pbm
else
    expect_eq "names that differ in case on Linux: exit" "$code" 0
    expect_only_entries "names that differ in case on Linux" case Stipple.xbm stipple.xbm
fi

if [ -z "${XBM_EMULATOR:-}" ]; then
    # Existing outputs that are one file: a symbolic and a hard link to a.xbm.
    mkdir links
    random_pbm 8 2 3 a.pbm
    random_pbm 9 2 4 b.pbm
    random_pbm 10 2 5 c.pbm
    echo old > links/a.xbm
    ln -s a.xbm links/b.xbm
    ln links/a.xbm links/c.xbm
    set +e
    xbmtool encode -j 1 --to links a.pbm b.pbm c.pbm > summary.txt 2> progress.txt
    code=$?
    set -e
    expect_eq "outputs that are one existing file: exit" "$code" 1
    expect_eq "outputs that are one existing file: summary" "$(text_of summary.txt)" "converted 1, failed 2"
    expect_eq "outputs that are one existing file: the failures" "$(text_of progress.txt | grep '^failed')" \
        "failed b.pbm: its output links/b.xbm is the file links/a.xbm, already a.pbm's
failed c.pbm: its output links/c.xbm is the file links/a.xbm, already a.pbm's"
    xbmtool decode links/a.xbm back.pbm
    expect_same_file "outputs that are one existing file: the first one's output" back.pbm a.pbm
    expect_eq "outputs that are one existing file: the link stays" "$(readlink links/b.xbm)" a.xbm
fi

# One name in two folders is two outputs (a folder's identity, looked up
# once, serves the outputs that follow in it, and no others).
mkdir -p two/x two/y
random_pbm 8 2 6 two/x/other.pbm
random_pbm 8 2 7 two/x/same.pbm
random_pbm 8 2 8 two/y/other.pbm
random_pbm 8 2 9 two/y/same.pbm
xbmtool encode -r -j 1 --to two-out two > summary.txt 2> progress.txt
expect_eq "one name in two folders: summary" "$(text_of summary.txt)" "converted 4, failed 0"
expect_eq "one name in two folders: the outputs" "$(cd two-out && find . -type f | LC_ALL=C sort | tr '\n' ' ')" \
    "./x/other.xbm ./x/same.xbm ./y/other.xbm ./y/same.xbm "

finish
