#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tool's own diagnosis of a file the module refuses: one line after the
# module's status, the same in decode, show, info (after a semicolon) and
# info --json (the field "hint"); it never changes the status or the exit
# code.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

BAD_TEXT="BadText: the text ends early, holds a byte that is not plain text, or has an overlong line"
BAD_FORMAT="BadFormat: the file is not an XBM image (DXF text, no char or short array, or a zero width or height)"
HEAD='#define d_width 16\n#define d_height 2\nstatic char d_bits[] = {\n'

# name ~ content (printf format) ~ status ~ where the fault is (the header,
# which info reads, or the values, which only a load reads) ~ the diagnosis
cases=(
  "empty.xbm~~$BAD_TEXT~header~the file is empty"
  "png.xbm~\x89PNG\r\n\x1a\n\0\0\0\rIHDR~$BAD_TEXT~header~looks like a PNG file: xbmtool encode png.xbm OUT.xbm converts it"
  "pbm.xbm~P4\n8 1\n\x01~$BAD_TEXT~header~looks like a PBM file: xbmtool encode pbm.xbm OUT.xbm converts it"
  "gif.xbm~GIF89a\x01\0\x01\0~$BAD_TEXT~header~looks like a GIF file: make it PNG first (giftopnm gif.xbm | pnmtopng > OUT.png), then xbmtool encode OUT.png OUT.xbm"
  "jpeg.xbm~\xff\xd8\xff\xe0\0\x10JFIF~$BAD_TEXT~header~looks like a JPEG file: make it PNG first (jpegtopnm jpeg.xbm | pnmtopng > OUT.png), then xbmtool encode OUT.png OUT.xbm"
  "latin1.xbm~${HEAD}0x0f, 0x35,\n0x01, \xe9 };\n~$BAD_TEXT~values~line 5, column 7 holds the byte 0xE9, which is not plain text"
  "hotspot.xbm~#define d_x_hot 1\n#define d_width 8\n#define d_height 1\nstatic char d_bits[] = {\n0x01 };\n~$BAD_TEXT~header~the array d_bits is not named after the first #define (d_x_hot)"
  "zz.xbm~${HEAD}0x0f, 0xZZ, 0x01, 0x80 };\n~$BAD_TEXT~values~value 2 (line 4) is 0xZZ, which is not a number"
  "cut.xbm~${HEAD}0x0f, 0x35, 0x01~$BAD_TEXT~values~the file ends after 3 of 4 values"
  "promise.xbm~#define d_width 64\n#define d_height 64\nstatic char d_bits[] = {\n0x01, 0x02 };\n~$BAD_TEXT~values~"
  "dxf.xbm~  0\nsection\n~$BAD_FORMAT~header~looks like DXF text (a drawing exchange file), not an XBM image"
)
# How the module reads a header: a name is everything up to a blank (full
# stops too, as X11 writes them), the image is named by the first
# definition with a "_" and a value, tabs are blanks and a CR alone ends a
# line. The blank define is 28 bytes whose name would be read past the text.
GS='#define gs_t.xbm_width 16\n#define gs_t.xbm_height 2\n'
cases+=(
  "blank_define.xbm~#define                    \n~$BAD_TEXT~header~no #define names the image (a name such as NAME_width)"
  "gs_t.xbm~${GS}static char gs_t_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n~$BAD_TEXT~header~the array gs_t_bits is not named after the first #define (gs_t.xbm_width)"
  "gs_zz.xbm~${GS}static char gs_t.xbm_bits[] = {\n0x0f, 0xZZ, 0x01, 0x80 };\n~$BAD_TEXT~values~value 2 (line 4) is 0xZZ, which is not a number"
  "bare.xbm~#define width 8\n#define height 1\nstatic char bits[] = {\n0x01 };\n~$BAD_TEXT~header~no #define names the image (a name such as NAME_width)"
  "novalue.xbm~#define e_x_hot\n#define e_width 8\n#define e_height 0\nstatic char e_bits[] = {\n0x01 };\n~$BAD_FORMAT~header~the height is zero, not a number or not defined before the array"
  "int.xbm~#define i_width 8\n#define i_height 1\nstatic int i_bits[] = {\n0x01 };\n~$BAD_FORMAT~header~the array i_bits is declared neither char nor short"
  "tabs.xbm~#define\td_width\t16\n\t#define d_height 2\nstatic char d_bits[] = {\n0x0f, 0x35, 0x01~$BAD_TEXT~values~the file ends after 3 of 4 values"
  "cr.xbm~#define d_width 16\r#define d_height 2\rstatic char d_bits[] = {\r0x0f, 0xZZ, 0x01, 0x80 };\r~$BAD_TEXT~values~value 2 (line 4) is 0xZZ, which is not a number"
  "mask_first.xbm~#define d_width 16\n#define d_height 2\nstatic char m_bits[] = { 0 };\nstatic char d_bits[] = {\n0x0f, 0xZZ, 0x01, 0x80 };\n~$BAD_TEXT~values~value 2 (line 5) is 0xZZ, which is not a number"
)
# A line of 300 bytes without a comma.
cases+=("long.xbm~${HEAD}$(printf '0%.0s' $(seq 300))\n~$BAD_TEXT~values~line 4 is longer than 255 bytes and holds no comma")

for entry in "${cases[@]}"; do
    IFS='~' read -r name content status where hint <<< "$entry"
    # shellcheck disable=SC2059
    printf "$content" > "$name"
    [ -z "$hint" ] && continue
    want="xbmtool: $name: $status"$'\n'"xbmtool: $name: $hint"
    for command in "decode $name out.pbm" "show $name"; do
        expect_refusal "$command" "$want"
    done
    [ "$where" = header ] || continue
    set +e
    have=$(xbmtool info "$name" | strip_cr)
    code=$?
    set -e
    expect_eq "info $name" "$have" "$name: not an XBM image ($status); $hint"
    expect_eq "info $name: exit" "$code" 1
    have=$(set +o pipefail; xbmtool info --json "$name" | strip_cr | python3 -c 'import json, sys; print(json.load(sys.stdin).get("hint"))')
    expect_eq "info --json $name: hint" "$have" "$hint"
done

# A header that promises more values than the file's size can hold is
# refused by the tool's size check before the module reads the values.
set +e
have=$(xbmtool decode promise.xbm out.pbm 2>&1 | strip_cr)
set -e
expect_eq "decode promise.xbm" "$have" \
    "xbmtool: promise.xbm: the header claims 64 x 64 pixels, whose values need at least 511 bytes; the file has 78"
expect_missing "no output of a refused file" out.pbm

# A file that cannot be read for want of rights: run as a user without
# them (root reads every file, so the tool runs under another uid then).
if [ -z "${XBM_EMULATOR:-}" ]; then
    mkdir -p locked
    chmod 711 "$WORK" locked
    printf '#define a_width 8\n#define a_height 1\nstatic char a_bits[] = {\n0x01 };\n' > locked/a.xbm
    chmod 000 locked/a.xbm
    as_user=()
    if [ "$(id -u)" = 0 ]; then
        command -v setpriv > /dev/null || { echo "setpriv is missing (util-linux)" >&2; exit 1; }
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    set +e
    have=$("${as_user[@]}" "$XBMTOOL" show locked/a.xbm 2>&1 >/dev/null)
    code=$?
    set -e
    expect_eq "show of a file without read rights" "$have" \
        "xbmtool: locked/a.xbm: OpenFailed: the file could not be opened"$'\n'"xbmtool: locked/a.xbm: permission denied"
    expect_eq "show of a file without read rights: exit" "$code" 1
    chmod 644 locked/a.xbm
fi

finish
