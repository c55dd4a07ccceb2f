#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool checks what a header claims against what the input can hold, and
# against the pixel cap, before it allocates anything for the image: tiny
# files that claim huge images are refused with one line.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

# The tiny files: an XBM of width 2^31 - 1, a PBM of the same width, and
# interlaced PNGs of 65535 x 65535 pixels.
printf '#define w_width 2147483647\n#define w_height 1\nstatic char w_bits[] = {\n0x00 };\n' > wide.xbm
printf 'P4\n2147483647 1\n' > wide.pbm
printf 'P1\n100000 100000\n0 1\n' > plain.pbm
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def png(path, width, height, interlace, rows=b""):
    ihdr = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, interlace)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
png("huge.png", 65535, 65535, 1)
# 100 x 100, every row black: the cap's edge cases
png("square.png", 100, 100, 0, b"".join(b"\x00" + b"\x00" * 13 for _ in range(100)))
PY

# command and arguments | the message
cases=(
  "decode wide.xbm out.pbm|xbmtool: wide.xbm: the header claims 2147483647 x 1 pixels, whose values need at least 268435455 bytes; the file has 79"
  "show wide.xbm|xbmtool: wide.xbm: the header claims 2147483647 x 1 pixels, whose values need at least 268435455 bytes; the file has 79"
  "encode wide.pbm out.xbm|xbmtool: wide.pbm: the PBM image is 2147483647 x 1 pixels, more than the cap of 268435456 (--max-pixels)"
  "encode --max-pixels 0 wide.pbm out.xbm|xbmtool: wide.pbm: the PBM ends after 0 of 1 rows"
  "encode --max-pixels 0 plain.pbm out.xbm|xbmtool: plain.pbm: the PBM holds at most 4 of the 10000000000 pixels its header claims"
  "encode huge.png out.xbm|xbmtool: huge.png: the PNG is 65535 x 65535 pixels, more than the cap of 268435456 (--max-pixels)"
  "encode --max-pixels 0 huge.png out.xbm|xbmtool: huge.png: the PNG header claims 65535 x 65535 pixels, more than its 57 bytes can hold"
  "encode --max-pixels 9999 square.png out.xbm|xbmtool: square.png: the PNG is 100 x 100 pixels, more than the cap of 9999 (--max-pixels)"
)
if ! xbmtool --version | grep -q "PNG available"; then
    cases=("${cases[@]:0:5}")
fi
for entry in "${cases[@]}"; do
    IFS='|' read -r command want <<< "$entry"
    expect_refusal "$command" "$want"
    expect_missing "xbmtool $command: no output" out.xbm
    expect_missing "xbmtool $command: no output" out.pbm
done

# At the cap and without it, the same image is taken.
if xbmtool --version | grep -q "PNG available"; then
    for cap in 10000 0; do
        xbmtool encode --max-pixels "$cap" square.png "square$cap.xbm"
        expect_eq "encode --max-pixels $cap: the image" "$(xbmtool info "square$cap.xbm" | strip_cr)" \
            "square$cap.xbm: XBM 100 x 100, 1 bit per pixel, 1600 bytes, identifier square$cap"
    done
fi

# A file from standard input has no size to check: the cap still holds.
set +e
have=$(xbmtool encode - out.xbm < wide.pbm 2>&1 >/dev/null | strip_cr)
set -e
expect_eq "encode of a wide PBM from standard input" "$have" \
    "xbmtool: standard input: the PBM image is 2147483647 x 1 pixels, more than the cap of 268435456 (--max-pixels)"

# Rows too wide for a row's memory, within the pixel cap, from files and
# from a pipe alike: refused from the header, before anything is allocated
# for them (libpng's own width limit comes first for the widest).
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def png(path, width, depth, colour):
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, 1, depth, colour, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"")) + chunk(b"IEND", b""))
png("row-rgb.png", 268435455, 8, 2)
png("row-rgba16.png", 10000000, 16, 6)
PY
printf 'P7\nWIDTH 67108864\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nENDHDR\n' > row.pam
printf 'P3 67108864 1 65535\n' > row.ppm
printf 'P4 2147483647 1\n' > row.pbm
# input and options | the refusal after the input's name
rows=(
  "row.pam|the PAM image is 67108864 pixels wide: its rows would take 813694976 bytes, more than the 268435456 a row may"
  "row.ppm|the PPM image is 67108864 pixels wide: its rows would take 679477248 bytes, more than the 268435456 a row may"
  "row.pbm --max-pixels 0|the PBM image is 2147483647 pixels wide: its rows would take 536870912 bytes, more than the 268435456 a row may"
)
# libpng's messages (the Windows build reads PNG through its own codecs).
if xbmtool --version | grep -q "PNG available" && [ -z "${XBM_EMULATOR:-}" ]; then
    rows+=(
      "row-rgb.png|the PNG cannot be read: Invalid IHDR data (Image width exceeds user limit in IHDR)"
      "row-rgba16.png --dither|the PNG is 10000000 pixels wide: its rows would take 321250081 bytes, more than the 268435456 a row may"
    )
fi
for entry in "${rows[@]}"; do
    IFS='|' read -r input want <<< "$entry"
    read -r -a words <<< "$input"
    set +e
    have=$(cat "${words[0]}" | xbmtool encode "${words[@]:1}" - out.xbm 2>&1 >/dev/null | strip_cr)
    set -e
    expect_eq "encode of ${words[0]} from a pipe" "$have" "xbmtool: standard input: $want"
    if [ "${words[0]}" != row.pbm ]; then
        expect_refusal "encode ${words[*]:1} ${words[0]} out.xbm" "xbmtool: ${words[0]}: $want"
    fi
done

set +e
xbmtool encode --max-pixels -1 square.png out.xbm > /dev/null 2>&1
expect_eq "encode --max-pixels -1: exit" "$?" 2
set -e

finish
