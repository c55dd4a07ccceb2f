#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool's own output: a write to standard output or error that fails makes
# the exit status 1; --version and --help work anywhere on the line; the
# progress bar fits the terminal; an uncreatable --to folder names the
# reason mkdir gives.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

printf '#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n' > img.xbm
printf 'P1\n2 2\n1 0 0 1\n' > p.pbm

# Output that cannot be written: command | where it fails (1 stdout, 2 stderr)
if [ -z "${XBM_EMULATOR:-}" ] && [ -w /dev/full ]; then
    full=(
      "show img.xbm|1"
      "show --ascii img.xbm|1"
      "info img.xbm|1"
      "info --json img.xbm|1"
      "decode img.xbm -|1"
      "decode --to batch-out img.xbm|1"
      "encode --to batch-xbm p.pbm|1"
      "decode --to batch-err img.xbm|2"
      "--version|1"
      "--help|1"
    )
    for entry in "${full[@]}"; do
        IFS='|' read -r command stream <<< "$entry"
        read -r -a words <<< "$command"
        set +e
        if [ "$stream" = 1 ]; then xbmtool "${words[@]}" > /dev/full 2>/dev/null; else xbmtool "${words[@]}" 2> /dev/full > /dev/null; fi
        code=$?
        set -e
        expect_eq "xbmtool $command with its output $stream on a full device: exit" "$code" 1
    done
fi

# --version and --help anywhere before "--".
version=$(xbmtool --version | strip_cr)
for command in "info --version img.xbm" "decode img.xbm out.pbm --version" "encode --to x --version p.pbm" \
               "show --columns 5 --version img.xbm" "help --version"; do
    read -r -a words <<< "$command"
    expect_eq "xbmtool $command" "$(xbmtool "${words[@]}" | strip_cr)" "$version"
done
expect_missing "decode ... --version converts nothing" out.pbm
expect_missing "encode --to x --version converts nothing" x
have=$(xbmtool decode img.xbm out.pbm --help | strip_cr | head -n 1)
expect_eq "xbmtool decode img.xbm out.pbm --help" "$have" "Usage: xbmtool decode [--format pbm|png] [--invert] IN.xbm OUT"
set +e
xbmtool info -- --version > /dev/null 2>&1
expect_eq "xbmtool info -- --version: a file named --version" "$?" 1
set -e

# The progress bar on a terminal of 25 and of 12 columns: every redraw fits.
if [ -z "${XBM_EMULATOR:-}" ] && command -v script > /dev/null; then
    for i in 1 2 3 4 5 6 7; do cp p.pbm "p$i.pbm"; done
    for columns in 80 25 12; do
        (unset COLUMNS; script -qfec "stty cols $columns; '$XBMTOOL' encode -j 1 --to bar$columns p1.pbm p2.pbm p3.pbm nope.pbm p4.pbm p5.pbm p6.pbm p7.pbm > /dev/null" /dev/null) > bar.txt || true
        # The failure's own line (printed once, above the bar) is not a redraw.
        widest=$(tr '\r' '\n' < bar.txt | sed 's/\x1b\[K//g' | grep -v '^failed nope.pbm: ' |
                 awk '{ if (length($0) > w) w = length($0) } END { print w }')
        if [ "$widest" -lt "$columns" ]; then pass; else fail "progress bar in $columns columns: a line of $widest"; fi
        expect_eq "progress bar in $columns columns: the last count" "$(tr '\r' '\n' < bar.txt | grep -c '8/8')" 1
        # The bar is as wide as the room beside the counts allows, 30 at most
        # (the last column is left free); in 12 columns there is no room.
        case $columns in
            80) want="[##############################] 8/8, 1 failed" ;;
            25) want="[########] 8/8, 1 failed" ;;
            12) want=" 8/8, 1 fai" ;;
        esac
        expect_eq "progress bar in $columns columns: the last redraw" \
            "$(tr '\r' '\n' < bar.txt | sed 's/\x1b\[K//g' | grep '8/8' | tr -d '\n')" "$want"
    done
fi

# A --to folder that cannot be made: the reason is mkdir's own.
if [ -z "${XBM_EMULATOR:-}" ]; then
    if [ "$(id -u)" = 0 ]; then
        denied=/sys/xbmtool-test-folder  # read-only even for root
    else
        mkdir locked && chmod 500 locked
        denied=locked/folder
    fi
    want=$( (mkdir "$denied" 2>&1 || true) | sed 's/.*: //')
    set +e
    have=$(xbmtool decode --to "$denied" img.xbm 2>&1 | strip_cr)
    code=$?
    set -e
    expect_eq "decode --to an uncreatable folder" "$have" "xbmtool: $denied: cannot create the folder: $want"
    expect_eq "decode --to an uncreatable folder: exit" "$code" 1
fi

finish
