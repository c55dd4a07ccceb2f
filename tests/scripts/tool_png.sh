#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool and PNG: decode writes 1-bit grayscale PNG that netpbm and PIL read
# back to the XBM's pixels; encode reads PNG of every colour type and depth
# and thresholds it: luminance below N black, less than half opaque white.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"

if ! xbmtool --version | grep -q "PNG available"; then
    echo "this build of xbmtool has no PNG; nothing to check"
    exit 0
fi
for tool in pngtopnm pnmtopng xbmtopbm; do
    command -v "$tool" >/dev/null || { echo "netpbm's $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
PY=$(find_pil_python)
[ -n "$PY" ] || { echo "python3 with PIL is missing (scripts/setup.sh installs python3-pil)" >&2; exit 1; }
cd "$WORK"

# --- XBM -> PNG -> pixels, and PNG (plain and interlaced) -> XBM -> pixels.
sizes=("1 1" "7 1000" "8 1" "9 1000" "1000 1" "1000 1000" "1 1000" "17 5")
seed=0
for size in "${sizes[@]}"; do
    read -r w h <<< "$size"
    seed=$((seed + 1))
    name="r${w}x${h}"
    random_pbm "$w" "$h" "$seed" "$name.pbm"
    xbmtool encode "$name.pbm" "$name.xbm"

    xbmtool decode "$name.xbm" "$name.png"
    expect_eq "decode to PNG, $w x $h: the PNG's header" \
        "$("$PY" -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); print(im.format, im.size, im.mode, im.info.get("interlace", 0))' "$name.png")" \
        "PNG ($w, $h) 1 0"
    pngtopnm "$name.png" > "$name.netpbm.pbm"
    expect_same_file "decode to PNG, $w x $h: pngtopnm reads the pixels" "$name.netpbm.pbm" "$name.pbm"
    "$PY" - "$name.png" "$name.pbm" <<'PY' && pass || fail "decode to PNG, $w x $h: PIL reads other pixels"
import sys
from PIL import Image
png, pbm = Image.open(sys.argv[1]), Image.open(sys.argv[2])
# PBM's 1 is black; PIL gives both as mode "1" with 0 black.
sys.exit(0 if list(png.getdata()) == list(pbm.getdata()) else 1)
PY

    for interlace in "" "-interlace"; do
        pnmtopng $interlace "$name.pbm" > "$name$interlace.in.png" 2>/dev/null
        xbmtool encode "$name$interlace.in.png" "$name$interlace.frompng.xbm"
        xbmtool decode "$name$interlace.frompng.xbm" "$name$interlace.back.pbm"
        expect_same_file "encode of PNG ${interlace:-plain}, $w x $h" "$name$interlace.back.pbm" "$name.pbm"
    done
done

# Standard input and the explicit format.
xbmtool encode - stdin.xbm < r17x5.in.png
xbmtool decode stdin.xbm stdin.pbm
expect_same_file "encode of PNG from standard input" stdin.pbm r17x5.pbm
xbmtool decode --format png r17x5.xbm r17x5.image
expect_eq "decode --format png" "$(head -c 4 r17x5.image | od -An -c | tr -d ' ')" "211PNG"
# Another base name: on Windows r17x5.PNG would be the r17x5.png above.
xbmtool decode r17x5.xbm upper.PNG
expect_eq "decode to a name ending in .PNG" "$(head -c 4 upper.PNG | od -An -c | tr -d ' ')" "211PNG"
xbmtool decode --format pbm r17x5.xbm r17x5.notpng.png
expect_same_file "decode --format pbm to a .png name" r17x5.notpng.png r17x5.pbm

# --- Colour types, depths and thresholds. Each case makes a one-row image
# and the row of pixels the encode must give ('#' black, '.' white).
"$PY" - <<'PY'
import struct, zlib
from PIL import Image

def row_image(mode, pixels, **save):
    im = Image.new(mode, (len(pixels), 1))
    im.putdata(pixels)
    return im

# A 256-pixel gray ramp, 0 to 255.
row_image("L", list(range(256))).save("ramp.png")
# 8-bit RGB: red 76.245, green 149.685, blue 29.07, white, black.
row_image("RGB", [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0)]).save("rgb.png")
# RGBA: black at alpha 0, 127, 128, 255; white opaque.
row_image("RGBA", [(0, 0, 0, 0), (0, 0, 0, 127), (0, 0, 0, 128), (0, 0, 0, 255), (255, 255, 255, 255)]).save("rgba.png")
# Gray with alpha.
row_image("LA", [(0, 255), (0, 100), (200, 255), (100, 255)]).save("la.png")
# A palette of four colours, index 2 transparent.
pal = Image.new("P", (4, 1))
pal.putpalette([0, 0, 0, 255, 255, 255, 10, 10, 10, 90, 90, 90])
pal.putdata([0, 1, 2, 3])
pal.save("palette.png", transparency=2)
# 16-bit gray: 0x7f7f scales to 127, 0x8080 to 128.
im16 = Image.new("I;16", (4, 1))
im16.putdata([0, 0x7F7F, 0x8080, 0xFFFF])
im16.save("gray16.png")
# 1-bit gray (PNG's 0 black).
row_image("1", [0, 255, 0, 0, 255]).save("gray1.png")

# 16-bit RGB with alpha, which PIL does not write: made by hand.
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
pixels = [(0, 0, 0, 65535), (65535, 65535, 65535, 65535), (0, 0, 0, 32767), (0x8080, 0x8080, 0x8080, 65535)]
raw = b"\x00" + b"".join(struct.pack(">4H", *p) for p in pixels)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", len(pixels), 1, 16, 6, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open("rgba16.png", "wb").write(png)
PY

ramp() { # the ramp's row at threshold N: N black pixels, then white
    local n=$1
    printf '%*s' "$n" '' | tr ' ' '#'
    printf '%*s' $((256 - n)) '' | tr ' ' '.'
}

# file | threshold ("" for the default) | the row
cases=(
  "ramp.png||$(ramp 128)"
  "ramp.png|0|$(ramp 0)"
  "ramp.png|1|$(ramp 1)"
  "ramp.png|127|$(ramp 127)"
  "ramp.png|129|$(ramp 129)"
  "ramp.png|255|$(ramp 255)"
  "ramp.png|256|$(ramp 256)"
  "rgb.png||#.#.#"
  "rgb.png|76|..#.#"
  "rgb.png|77|#.#.#"
  "rgb.png|150|###.#"
  "rgba.png||..##."
  "rgba.png|256|..###"
  "la.png||#..#"
  "palette.png||#..#"
  "gray16.png||##.."
  "gray16.png|129|###."
  "gray1.png||#.##."
  "rgba16.png||#..."
  "rgba16.png|129|#..#"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r file threshold want <<< "$entry"
    opts=()
    [ -n "$threshold" ] && opts=(--threshold "$threshold")
    out="$file.t${threshold:-default}.xbm"
    if ! xbmtool encode "${opts[@]}" "$file" "$out"; then
        fail "encode $file ${opts[*]}"
        continue
    fi
    have=$(xbmtool show --ascii --columns 1000 "$out" | strip_cr)
    expect_eq "encode $file ${opts[*]:-(threshold 128)}" "$have" "$want"
done

# A broken PNG: one line, exit 1, no XBM.
head -c $(($(wc -c < r1000x1000.in.png) / 2)) r1000x1000.in.png > cut.png
printf '\x89PNG\r\n\x1a\nnot really' > fake.png
for file in cut.png fake.png; do
    set +e
    err=$(xbmtool encode "$file" "$file.xbm" 2>&1 | strip_cr)
    code=$?
    set -e
    case $err in
        "xbmtool: $file: the PNG cannot be read: "*) pass ;;
        *) fail "encode of the broken $file: $err" ;;
    esac
    expect_eq "encode of the broken $file: exit" "$code" 1
    expect_missing "encode of the broken $file" "$file.xbm"
done

# A header that claims more than the file's bytes can expand to is refused
# before any row is allocated.
head -c 60 r1000x1000.in.png > claim.png
set +e
err=$(xbmtool encode claim.png claim.xbm 2>&1 | strip_cr)
code=$?
set -e
expect_eq "encode of a PNG cut after its header" "$err" \
    "xbmtool: claim.png: the PNG header claims 1000 x 1000 pixels, more than its 52 bytes can hold"
expect_eq "encode of a PNG cut after its header: exit" "$code" 1

finish
