#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool encode: PBM (P1, P4) to XBM through the module's save; round trips
# through decode; netpbm's xbmtopbm reading what we wrote; failures that
# leave an existing OUT untouched and nothing else behind.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"

command -v xbmtopbm >/dev/null || { echo "netpbm's xbmtopbm is missing (scripts/setup.sh installs it)" >&2; exit 1; }
cd "$WORK"

# Round trips of random images: encode, then decode (ours) and xbmtopbm
# (netpbm's) must both give back the PBM exactly.
# width height seed
sizes=("1 1 1" "1 5 2" "7 3 3" "8 2 4" "9 4 5" "17 3 6" "1000 3 7" "64 1 8" "3 1000 9")
for size in "${sizes[@]}"; do
    read -r w h seed <<< "$size"
    name="r${w}x${h}"
    random_pbm "$w" "$h" "$seed" "$name.pbm"
    if ! xbmtool encode "$name.pbm" "$name.xbm"; then
        fail "encode $name.pbm"
        continue
    fi
    xbmtool decode "$name.xbm" "$name.back.pbm"
    expect_same_file "encode then decode, $w x $h" "$name.back.pbm" "$name.pbm"
    timeout 60 xbmtopbm "$name.xbm" > "$name.netpbm.pbm"
    expect_same_file "encode then xbmtopbm, $w x $h" "$name.netpbm.pbm" "$name.pbm"
    expect_eq "encode $w x $h: first line" "$(head -n 1 "$name.xbm")" "#define ${name}_width $w "
done

# The same pixels as plain PBM (P1), with comments, from standard input.
printf 'P1\n# a comment\n9 # after the width\n2\n1 0 0 0 0 0 0 1 1\n# between rows\n010101010\n' > plain.pbm
printf 'P4\n9 2\n\x81\x80\x55\x00' > plain.want.pbm
xbmtool encode - plain.xbm < plain.pbm
xbmtool decode plain.xbm plain.back.pbm
expect_same_file "encode of plain PBM from standard input" plain.back.pbm plain.want.pbm

# A P4 whose padding bits are set: they carry no pixel and are dropped.
printf 'P4\n3 2\n\xff\x5f' > padded.pbm
printf 'P4\n3 2\n\xe0\x40' > padded.want.pbm
xbmtool encode padded.pbm padded.xbm
xbmtool decode padded.xbm padded.back.pbm
expect_same_file "encode drops padding bits" padded.back.pbm padded.want.pbm

# The exact text the module writes, named after OUT's last element.
mkdir -p sub
printf 'P4\n10 2\n\xc0\x40\x01\x80' > pic.pbm
xbmtool encode pic.pbm "sub/my pic.xbm"
printf '#define my_pic_width 10 \n#define my_pic_height 2 \nstatic unsigned char my_pic_bits[] = { \n 0x03 , 0x02 ,\n 0x80 , 0x01 }; \n' > pic.want.xbm
expect_same_file "encode writes the module's text" "sub/my pic.xbm" pic.want.xbm
expect_only_entries "encode into a folder" sub "my pic.xbm"

# Long names: the temporary names beside them stay within a folder entry's
# 255 bytes. The identifier is the whole name; up to 221 bytes the header
# lines stay within the reader's 255-byte window and the file reads back.
long=$(printf 'n%.0s' $(seq 1 217)).xbm
xbmtool encode pic.pbm "sub/$long"
expect_eq "encode to a 221-byte name: first line" "$(head -n 1 "sub/$long")" "#define ${long%.xbm}_width 10 "
xbmtool decode "sub/$long" "sub/$long.pbm"
expect_same_file "encode to a 221-byte name, then decode" "sub/$long.pbm" pic.pbm
rm "sub/$long" "sub/$long.pbm"
expect_only_entries "encode to a 221-byte name" sub "my pic.xbm"

# Longer names give an identifier cut to the 221 bytes the module reads
# back; the file reads back and nothing else is left behind.
for n in 222 240; do
    name=$(printf 'n%.0s' $(seq 1 "$n")).xbm
    xbmtool encode pic.pbm "sub/$name"
    expect_eq "encode to a $n-byte name: first line" "$(head -n 1 "sub/$name")" \
        "#define $(printf 'n%.0s' $(seq 1 221))_width 10 "
    xbmtool decode "sub/$name" "sub/back.pbm"
    expect_same_file "encode to a $n-byte name, then decode" sub/back.pbm pic.pbm
    rm "sub/$name" sub/back.pbm
    expect_only_entries "encode to a $n-byte name" sub "my pic.xbm"
done

# The committed samples are what their recipes make.
python3 "$SOURCE_DIR/samples/make_logo.py" > logo.pbm
expect_same_file "make_logo.py draws the committed PBM" logo.pbm "$SOURCE_DIR/samples/xbm_logo.pbm"
xbmtool encode "$SOURCE_DIR/samples/xbm_logo.pbm" xbm_logo.xbm
expect_same_file "encoding the logo gives the committed XBM" xbm_logo.xbm "$SOURCE_DIR/samples/xbm_logo.xbm"

# Failures: one line, exit 1, an existing OUT untouched, nothing left over.
# name | content (printf format) | message after "xbmtool: "
failures=(
  "short.pbm|P4\n16 4\n\xf0\xac\x80\x01|short.pbm: the PBM ends after 2 of 4 rows"
  "short1.pbm|P1\n3 2\n1 0 1\n0 1|short1.pbm: the PBM ends after 1 of 2 rows"
  "letter.pbm|P1\n2 1\n1 x\n|letter.pbm: the PBM holds 'x' where a pixel (0 or 1) of row 0 belongs"
  "tilde.pbm|P1\n2 2\n1 0\n0 ~\n|tilde.pbm: the PBM holds '~' where a pixel (0 or 1) of row 1 belongs"
  "delete.pbm|P1\n2 2\n1 0\n1 \x7f\n|delete.pbm: the PBM holds '\\x7f' where a pixel (0 or 1) of row 1 belongs"
  "control.pbm|P1\n2 1\n\x01 1\n|control.pbm: the PBM holds '\\x01' where a pixel (0 or 1) of row 0 belongs"
  "high.pbm|P1\n2 1\n1 \xe9\n|high.pbm: the PBM holds '\\xe9' where a pixel (0 or 1) of row 0 belongs"
  "noheight.pbm|P4\n16\n|noheight.pbm: the PBM header has no height"
  "zero.pbm|P4\n0 3\n|zero.pbm: the PBM image is 0 x 3: it has no pixels"
  "huge.pbm|P4\n99999999999 1\n|huge.pbm: the PBM's width is too large"
  "words.txt|hello\n|words.txt: not a PBM, PGM, PPM, PAM (P1 to P7) or PNG image"
  "empty.pbm||empty.pbm: not a PBM, PGM, PPM, PAM (P1 to P7) or PNG image"
)
for entry in "${failures[@]}"; do
    IFS='|' read -r name content want <<< "$entry"
    expect_failed_conversion encode "$name" "$content" "$want" xbm
done

set +e
err=$(xbmtool encode missing.pbm out.xbm 2>&1 | strip_cr)
code=$?
set -e
case $err in
    "xbmtool: missing.pbm: cannot open: "*) pass ;;
    *) fail "encode of a missing file: $err" ;;
esac
expect_eq "encode of a missing file: exit" "$code" 1
expect_missing "encode of a missing file" out.xbm

set +e
err=$(xbmtool encode pic.pbm no-such-folder/out.xbm 2>&1 | strip_cr)
code=$?
set -e
case $err in
    "xbmtool: no-such-folder/out.xbm: cannot create a temporary file beside it: "*) pass ;;
    *) fail "encode into a missing folder: $err" ;;
esac
expect_eq "encode into a missing folder: exit" "$code" 1

set +e
xbmtool encode pic.pbm >/dev/null 2>&1
expect_eq "encode without OUT: exit" "$?" 2
xbmtool encode --threshold 300 pic.pbm t.xbm >/dev/null 2>&1
expect_eq "encode --threshold 300: exit" "$?" 2
set -e

finish
