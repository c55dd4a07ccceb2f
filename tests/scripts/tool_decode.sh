#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool decode: PBM output equal to netpbm's xbmtopbm byte for byte, to a
# file and to standard output, and failures that leave no file behind.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"

command -v xbmtopbm >/dev/null || { echo "netpbm's xbmtopbm is missing (scripts/setup.sh installs it)" >&2; exit 1; }
# xbmtopbm expects the values on the lines after the "{" (given values on
# the same line it can loop for ever): every file below keeps them apart.

cd "$WORK"

# XBM files of every shape the reader takes, each also read by xbmtopbm.
# name | content (printf format)
cases=(
  "img.xbm|#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n"
  "crlf.xbm|#define img_width 16\r\n#define img_height 2\r\nstatic unsigned char img_bits[] = {\r\n0x0f, 0x35, 0x01, 0x80 };\r\n"
  "narrow.xbm|#define n_width 10\n#define n_height 3\nstatic char n_bits[] = {\n0xff, 0xff, 0x01, 0x02, 0x80, 0xfc };\n"
  "one.xbm|#define o_width 1\n#define o_height 1\nstatic char o_bits[] = {\n 0xff };\n"
  "short.xbm|#define s_width 16\n#define s_height 2\nstatic short s_bits[] = {\n 0x1234, 0x00ff };\n"
  "short20.xbm|#define s_width 20\n#define s_height 2\nstatic unsigned short s_bits[] = {\n 0x1234, 0xffff, 0x00ff, 0x000f };\n"
  "hotspot.xbm|#define h_width 9\n#define h_height 2\n#define h_x_hot 1\n#define h_y_hot 1\nstatic char h_bits[] = {\n 0x81, 0x01, 0x7e, 0x00 };\n"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name content <<< "$entry"
    # shellcheck disable=SC2059
    printf "$content" > "$name"
    xbmtopbm "$name" > "$name.want.pbm"
    if xbmtool decode "$name" "$name.pbm"; then
        expect_same_file "decode $name" "$name.pbm" "$name.want.pbm"
    else
        fail "decode $name failed"
    fi
done

# The samples, to a file and to standard output.
for sample in xbm_logo.xbm smiley_x10.xbm; do
    xbmtopbm "$SOURCE_DIR/samples/$sample" > "$sample.want.pbm"
    xbmtool decode "$SOURCE_DIR/samples/$sample" "$sample.pbm"
    expect_same_file "decode of the sample $sample" "$sample.pbm" "$sample.want.pbm"
    xbmtool decode "$SOURCE_DIR/samples/$sample" - > "$sample.stdout.pbm"
    expect_same_file "decode of the sample $sample to standard output" "$sample.stdout.pbm" "$sample.want.pbm"
done

# --format pbm whatever the name; an existing output is replaced.
echo "old text" > replaced.out
xbmtool decode --format pbm img.xbm replaced.out
expect_same_file "decode --format pbm over an existing file" replaced.out img.xbm.want.pbm

# Failures: one line naming the file, the status and its meaning, and a
# line of the tool's own diagnosis where it has one; exit 1; no output file,
# no temporary file, an existing output untouched.
# name | content | the message after "xbmtool: name: " | the diagnosis
BAD_TEXT="BadText: the text ends early, holds a byte that is not plain text, or has an overlong line"
failures=(
  "notes.txt|plain words\n|$BAD_TEXT|the file holds no #define"
  "cut.xbm|#define c_width 16\n#define c_height 3\nstatic char c_bits[] = {\n0x0f, 0x35, 0x01, 0x80,\n|$BAD_TEXT|the file ends after 4 of 6 values"
  "dxf.xbm|0\nSECTION\n|BadFormat: the file is not an XBM image (DXF text, no char or short array, or a zero width or height)|looks like DXF text (a drawing exchange file), not an XBM image"
  "negative.xbm|#define n_width -8\n#define n_height 2\nstatic char n_bits[] = {\n0x01, 0x02 };\n|the image is -8 x 2 pixels; only positive widths and heights can be decoded|"
  "tall.xbm|#define t_width 8\n#define t_height -1\nstatic char t_bits[] = {\n0x01 };\n|the image is 8 x -1 pixels; only positive widths and heights can be decoded|"
)
for entry in "${failures[@]}"; do
    IFS='|' read -r name content want hint <<< "$entry"
    [ -z "$hint" ] || want+=$'\n'"xbmtool: $name: $hint"
    expect_failed_conversion decode "$name" "$content" "$name: $want" pbm
done

set +e
err=$(xbmtool decode missing.xbm out.pbm 2>&1 | strip_cr)
code=$?
set -e
expect_eq "decode of a missing file" "$err" "xbmtool: missing.xbm: OpenFailed: the file could not be opened
xbmtool: missing.xbm: no such file"
expect_eq "decode of a missing file: exit" "$code" 1
expect_missing "decode of a missing file" out.pbm

set +e
err=$(xbmtool decode img.xbm no-such-folder/out.pbm 2>&1 | strip_cr)
code=$?
set -e
case $err in
    "xbmtool: no-such-folder/out.pbm: cannot create a temporary file beside it: "*) pass ;;
    *) fail "decode into a missing folder: $err" ;;
esac
expect_eq "decode into a missing folder: exit" "$code" 1

set +e
xbmtool decode img.xbm >/dev/null 2>&1
expect_eq "decode without OUT: exit" "$?" 2
xbmtool decode --format gif img.xbm out.gif >/dev/null 2>&1
expect_eq "decode --format gif: exit" "$?" 2
set -e

finish
