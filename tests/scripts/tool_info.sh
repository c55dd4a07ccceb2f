#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool info: the line printed for good and bad files, and the exit code.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"

BAD_TEXT="BadText: the text ends early, holds a byte that is not plain text, or has an overlong line"
BAD_FORMAT="BadFormat: the file is not an XBM image (DXF text, no char or short array, or a zero width or height)"

# name | content (printf format) | the line info prints after "name: "
cases=(
  "img.xbm|#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n|XBM 16 x 2, 1 bit per pixel, 8 bytes, identifier img"
  "crlf.xbm|#define a_width 33\r\n#define a_height 3\r\nstatic char a_bits[] = {\r\n|XBM 33 x 3, 1 bit per pixel, 24 bytes, identifier a"
  "short.xbm|#define s_width 16\n#define s_height 2\nstatic short s_bits[] = { 0x1234, 0x00ff };\n|XBM 16 x 2, 1 bit per pixel, 8 bytes, identifier s"
  "one.xbm|#define o_width 1\n#define o_height 1\nstatic char o_bits[] = {0x01};\n|XBM 1 x 1, 1 bit per pixel, 4 bytes, identifier o"
  "hot.xbm|#define h_width 8\n#define h_height 1\n#define h_x_hot 3\n#define h_y_hot 0\nstatic char h_bits[] = {0x01};\n|XBM 8 x 1, 1 bit per pixel, 4 bytes, identifier h, hot spot 3,0"
  "half_hot.xbm|#define h_width 8\n#define h_height 1\n#define h_x_hot 3\nstatic char h_bits[] = {0x01};\n|XBM 8 x 1, 1 bit per pixel, 4 bytes, identifier h"
  "other_hot.xbm|#define h_width 8\n#define h_height 1\n#define g_x_hot 3\n#define g_y_hot 3\nstatic char h_bits[] = {0x01};\n|XBM 8 x 1, 1 bit per pixel, 4 bytes, identifier h"
  "negative.xbm|#define n_width 5\n#define n_height -1\nstatic char n_bits[] = {\n|XBM 5 x -1, 1 bit per pixel, 17179869180 bytes, identifier n"
  "notes.txt|just some words\n|not an XBM image ($BAD_TEXT); the file holds no #define"
  "empty.xbm||not an XBM image ($BAD_TEXT); the file is empty"
  "dxf.xbm|999\n#define img_width 16\n#define img_height 2\nstatic char img_bits[] = {\n|not an XBM image ($BAD_FORMAT); looks like DXF text (a drawing exchange file), not an XBM image"
  "zero.xbm|#define z_width 0\n#define z_height 2\nstatic char z_bits[] = {\n|not an XBM image ($BAD_FORMAT); the width is zero, not a number or not defined before the array"
  "int.xbm|#define i_width 8\n#define i_height 1\nstatic int i_bits[] = {\n|not an XBM image ($BAD_FORMAT); the array i_bits is declared neither char nor short"
  "binary.xbm|\x01\x02\x03|not an XBM image ($BAD_TEXT); line 1, column 1 holds the byte 0x01, which is not plain text"
)

for entry in "${cases[@]}"; do
    IFS='|' read -r name content want <<< "$entry"
    # shellcheck disable=SC2059
    printf "$content" > "$WORK/$name"
    set +e
    have=$(cd "$WORK" && xbmtool info "$name" | strip_cr)
    code=$?
    set -e
    expect_eq "info $name" "$have" "$name: $want"
    if [[ $want == XBM* ]]; then expect_eq "info $name: exit" "$code" 0; else expect_eq "info $name: exit" "$code" 1; fi
done

# A file that is not there.
set +e
have=$(cd "$WORK" && xbmtool info missing.xbm | strip_cr)
code=$?
set -e
expect_eq "info missing.xbm" "$have" "missing.xbm: cannot be opened (OpenFailed: the file could not be opened); no such file"
expect_eq "info missing.xbm: exit" "$code" 1

# Other things that cannot be opened, with the reason the tool finds.
# name | the line after "name: "
mkdir "$WORK/folder.xbm"
unopened=("folder.xbm|cannot be opened (OpenFailed: the file could not be opened); is a directory")
if [ -z "${XBM_EMULATOR:-}" ]; then
    mkfifo "$WORK/fifo.xbm"  # opening it would wait for a writer
    unopened+=("fifo.xbm|cannot be opened (not a regular file)")
fi
for entry in "${unopened[@]}"; do
    IFS='|' read -r name want <<< "$entry"
    set +e
    have=$(cd "$WORK" && timeout 60 "${EMULATOR[@]}" "$XBMTOOL" info "$name" | strip_cr)
    code=$?
    set -e
    expect_eq "info $name" "$have" "$name: $want"
    expect_eq "info $name: exit" "$code" 1
done

# Several files: one line each, in order; exit 0 only when all are XBM.
set +e
have=$(cd "$WORK" && xbmtool info img.xbm one.xbm | strip_cr)
code=$?
set -e
expect_eq "info of two XBM files" "$have" "img.xbm: XBM 16 x 2, 1 bit per pixel, 8 bytes, identifier img
one.xbm: XBM 1 x 1, 1 bit per pixel, 4 bytes, identifier o"
expect_eq "info of two XBM files: exit" "$code" 0

set +e
have=$(cd "$WORK" && xbmtool info img.xbm notes.txt one.xbm | strip_cr | cut -d: -f1 | tr '\n' ' ')
code=$?
set -e
expect_eq "info with one bad file: every file reported" "$have" "img.xbm notes.txt one.xbm "
expect_eq "info with one bad file: exit" "$code" 1

# The samples.
have=$(xbmtool info "$SOURCE_DIR/samples/xbm_logo.xbm" "$SOURCE_DIR/samples/smiley_x10.xbm" | strip_cr | sed 's|.*/||')
expect_eq "info of the samples" "$have" "xbm_logo.xbm: XBM 64 x 32, 1 bit per pixel, 256 bytes, identifier xbm_logo
smiley_x10.xbm: XBM 16 x 16, 1 bit per pixel, 64 bytes, identifier smiley, hot spot 7,7"

# Usage errors exit 2; a module that cannot be loaded exits 1.
set +e
xbmtool info >/dev/null 2>&1
expect_eq "info without a file: exit" "$?" 2
xbmtool info --frobnicate "$WORK/img.xbm" >/dev/null 2>&1
expect_eq "info with an unknown option: exit" "$?" 2
err=$(xbmtool --filter "$WORK/notes.txt" info "$WORK/img.xbm" 2>&1 >/dev/null | strip_cr)
expect_eq "info with a bad --filter: exit" "$?" 1
set -e
case $err in
    "xbmtool: cannot load the filter module $WORK/notes.txt:"*) pass ;;
    *) fail "info with a bad --filter: message: $err" ;;
esac

finish
