#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool show: the exact text drawn for small images, in half blocks and in
# ASCII, scaled down to the width given.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

# Rows 1111000010101100 and 1000000000000001.
printf '#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n' > img.xbm
# Rows 1000, 0100 and 0011: an odd height leaves the last line's lower half clear.
printf '#define t_width 4\n#define t_height 3\nstatic char t_bits[] = {\n 0x01, 0x02, 0x0c };\n' > odd.xbm

# name | options | file | the text, lines joined by "/"
cases=(
  "half blocks|--columns 80|img.xbm|█▀▀▀    ▀ ▀ ▀▀ ▄"
  "ascii|--ascii --columns 80|img.xbm|####....#.#.##../#..............#"
  "odd height|--columns 80|odd.xbm|▀▄  /  ▀▀"
  "odd height ascii|--ascii|odd.xbm|#.../.#../..##"
  "scaled by 2|--columns 8|img.xbm|▀▀  ▀▀▀▀"
  "scaled by 2, ascii|--ascii --columns 8|img.xbm|##..####"
  "scaled by 2, odd height|--columns=2 --ascii|odd.xbm|#./.#"
  "scaled by 2, odd height, half blocks|--columns=3|odd.xbm|▀▄"
  "one column|--columns 1 --ascii|img.xbm|#"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name options file want <<< "$entry"
    read -r -a opts <<< "$options"
    have=$(xbmtool show "${opts[@]}" "$file" < /dev/null 2>/dev/null | strip_cr | paste -sd/ -)
    expect_eq "show, $name" "$have" "$want"
done

# The width comes from COLUMNS, else 80 when no terminal is there.
have=$(COLUMNS=8 xbmtool show img.xbm < /dev/null 2>/dev/null | strip_cr)
expect_eq "show with COLUMNS=8" "$have" "▀▀  ▀▀▀▀"
random_pbm 200 4 1 wide.pbm
xbmtool encode wide.pbm wide.xbm
have=$( (unset COLUMNS; xbmtool show --ascii wide.xbm < /dev/null 2>/dev/null) | strip_cr | awk '{ print length($0) }' | sort -u)
expect_eq "show of a 200-pixel row in 80 columns: 67 dots of 3 x 3" "$have" "67"
# COLUMNS counts when it is a whole number from 1 to 100000; else 80.
for entry in "100|100" "199|100" "200|200" "100000|200" "100001|67" "0|67" "-5|67" "120x|67" "|67"; do
    IFS='|' read -r columns want <<< "$entry"
    have=$(COLUMNS="$columns" xbmtool show --ascii wide.xbm < /dev/null 2>/dev/null | strip_cr | awk '{ print length($0) }' | sort -u)
    expect_eq "show of a 200-pixel row with COLUMNS='$columns'" "$have" "$want"
done

# A wide image in ten columns: a dot stands for 10000 x 10000 pixels and
# is set by any one of them, wherever it lies in its block.
python3 - <<'PY'
width, height = 100000, 3
rows = [bytearray(width // 8) for _ in range(height)]
for y, x in [(0, 0), (1, 55555), (2, 99999), (2, 29999), (0, 30000)]:
    rows[y][x // 8] |= 1 << (x % 8)  # XBM: the leftmost pixel in the lowest bit
with open("wide100k.xbm", "w") as f:
    f.write("#define w_width %d\n#define w_height %d\nstatic char w_bits[] = {\n" % (width, height))
    f.write(",\n".join(",".join("0x%02x" % b for b in row) for row in rows) + " };\n")
PY
have=$(xbmtool show --ascii --columns 10 wide100k.xbm < /dev/null | strip_cr)
expect_eq "show of a 100000-pixel row in 10 columns" "$have" "#.##.#...#"

# Widths near 2^31: the preview's own sizes stay in range (a sparse file
# passes the size check; the module then refuses its NUL bytes).
printf '#define h_width 2147483647\n#define h_height 1\nstatic char h_bits[] = {\n' > huge.xbm
truncate -s 268435500 huge.xbm
set +e
err=$(xbmtool show --columns 80 huge.xbm 2>&1 >/dev/null | strip_cr | head -n 1)
code=$?
set -e
expect_eq "show of a width of 2^31 - 1: the module's refusal" "$err" \
    "xbmtool: huge.xbm: BadText: the text ends early, holds a byte that is not plain text, or has an overlong line"
rm -f huge.xbm

# The sample.
lines=$(xbmtool show --columns 80 "$SOURCE_DIR/samples/xbm_logo.xbm" < /dev/null | strip_cr | wc -l)
expect_eq "show of the logo: 32 rows in 16 lines" "$lines" 16

# Errors are one line and exit 1.
printf 'plain words\n' > notes.txt
set +e
err=$(xbmtool show notes.txt 2>&1 >/dev/null | strip_cr)
code=$?
set -e
expect_eq "show of a text file: message" "$err" "xbmtool: notes.txt: BadText: the text ends early, holds a byte that is not plain text, or has an overlong line
xbmtool: notes.txt: the file holds no #define"
expect_eq "show of a text file: exit" "$code" 1
set +e
xbmtool show --columns 0 img.xbm >/dev/null 2>&1
expect_eq "show --columns 0: exit" "$?" 2
xbmtool show img.xbm odd.xbm >/dev/null 2>&1
expect_eq "show of two files: exit" "$?" 2
set -e

finish
