#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The example host (examples/xbmhost.c) against the built module: its probe
# lines and exit statuses, the exact bytes of a load to PBM and of a save
# from PBM (not inverted: the host sets byte 10 of its save info), a round
# trip, and its refusals. Natively, and under Wine in the Windows build.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"

if [ -n "${XBM_EMULATOR:-}" ]; then
    MODULE="$BUILD_DIR/xbmfilter.dll"
    KERNEL="$BUILD_DIR/imgkernel.dll"
else
    MODULE="$BUILD_DIR/libxbmfilter.so"
    KERNEL="$BUILD_DIR/libimgkernel.so"
fi
xbmhost() { "${EMULATOR[@]}" "$BUILD_DIR/xbmhost${XBM_EXE_SUFFIX:-}" "$@"; }

cd "$WORK"
printf '#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n' > img.xbm
printf 'plain words\n' > notes.txt
printf 'P4\n10 2\n\xc0\x40\x01\x80' > pic.pbm
printf 'P4\n1000 1000\n\xff\xff' > short.pbm

# command | exit status | first line of the output
runs=(
  "info img.xbm|0|img.xbm: format 110, 16 x 2, 1 bit per pixel, 8 bytes"
  "info notes.txt|1|notes.txt: BadText (the text ends early, holds a byte that is not plain text, or has an overlong line)"
  "info missing.xbm|1|missing.xbm: OpenFailed (the file could not be opened)"
  "load notes.txt notes.pbm|1|notes.txt: BadText (the text ends early, holds a byte that is not plain text, or has an overlong line)"
  "save short.pbm short.xbm|2|short.pbm: shorter than its header says"
)
for run in "${runs[@]}"; do
    IFS='|' read -r command want_status want <<< "$run"
    read -r -a words <<< "$command"
    status=0
    out=$(xbmhost "$MODULE" "${words[@]}" 2>&1) || status=$?
    out=${out//$'\r'/}
    have=${out%%$'\n'*}
    expect_eq "xbmhost $command" "$have" "$want"
    expect_eq "xbmhost $command: exit status" "$status" "$want_status"
done
expect_missing "no XBM from a PBM shorter than its header" short.xbm

# Load: the rows of the 16 x 2 file, F0 AC and 80 01.
if xbmhost "$MODULE" load img.xbm img.pbm; then
    printf 'P4\n16 2\n\xf0\xac\x80\x01' > want.pbm
    expect_same_file "xbmhost load img.xbm" img.pbm want.pbm
else
    fail "xbmhost load img.xbm"
fi

# Save: a 10 x 2 image to "my pic.xbm", the identifier my_pic_xbm, values
# as they are (an inverted save would write 0xfc 0xfd 0x7f 0xfe).
if xbmhost "$MODULE" save pic.pbm "my pic.xbm"; then
    printf '#define my_pic_xbm_width 10 \n#define my_pic_xbm_height 2 \nstatic unsigned char my_pic_xbm_bits[] = { \n 0x03 , 0x02 ,\n 0x80 , 0x01 }; \n' > want.xbm
    expect_same_file "xbmhost save pic.pbm" "my pic.xbm" want.xbm
    if xbmhost "$MODULE" load "my pic.xbm" back.pbm; then
        expect_same_file "xbmhost save then load" back.pbm pic.pbm
    else
        fail "xbmhost load my pic.xbm"
    fi
else
    fail "xbmhost save pic.pbm"
fi

# A library without the three entry points is refused.
status=0
have=$(xbmhost "$KERNEL" info img.xbm 2>&1) || status=$?
have=${have//$'\r'/}
expect_eq "xbmhost with the kernel as module" "$have" "$KERNEL: not a filter module"
expect_eq "xbmhost with the kernel as module: exit status" "$status" 2

finish
