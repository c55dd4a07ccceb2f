#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool encode of PGM, PPM and PAM (plain and raw, 8 and 16 bits) and of
# PNG: every form of one picture gives the same XBM, by threshold and by
# --dither, and that XBM holds the pixels an independent reference of the
# rules computes; --invert; refusals of bad headers and samples.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

# The picture in every form, and the reference PBMs of both rules.
python3 - <<'PY'
import math, struct

W, H = 37, 23

def rgba(x, y):
    # A smooth colour scene: gradients, a disc, and a corner of partly
    # transparent pixels.
    r = (x * 255) // (W - 1)
    g = (y * 255) // (H - 1)
    b = int(127.5 + 127.5 * math.sin(x * 0.4 + y * 0.3))
    if (x - 20) ** 2 + (y - 11) ** 2 < 36:
        r, g, b = 250, 240, 30
    a = 255 if x + y > 6 else (x + y) * 40
    return r, g, b, a

pixels = [[rgba(x, y) for x in range(W)] for y in range(H)]

def gray_of(p):
    return (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) // 1000

def write(name, data):
    with open(name, "wb") as f:
        f.write(data)

def raster(channels, wide):
    out = bytearray()
    for row in pixels:
        for p in row:
            for c in channels(p):
                out += struct.pack(">H", c * 257) if wide else bytes([c])
    return bytes(out)

def plain(channels):
    return ("\n".join(" ".join(str(c) for p in row for c in channels(p)) for row in pixels) + "\n").encode()

rgb = lambda p: p[:3]
gray = lambda p: (gray_of(p),)
rgb_alpha = lambda p: p
gray_alpha = lambda p: (gray_of(p), p[3])

write("colour.ppm", b"P6\n%d %d\n255\n" % (W, H) + raster(rgb, False))
write("colour-plain.ppm", b"P3\n# a comment\n%d %d\n255\n" % (W, H) + plain(rgb))
write("colour16.ppm", b"P6\n%d %d\n65535\n" % (W, H) + raster(rgb, True))
write("colour.pam", b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" % (W, H) + raster(rgb, False))
write("alpha.pam", b"P7\n# comment\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (W, H) + raster(rgb_alpha, False))
write("alpha16.pam", b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (W, H) + raster(rgb_alpha, True))
write("gray.pgm", b"P5\n%d %d\n255\n" % (W, H) + raster(gray, False))
write("gray-plain.pgm", b"P2\n%d %d\n255\n" % (W, H) + plain(gray))
write("gray16.pgm", b"P5\n%d %d\n65535\n" % (W, H) + raster(gray, True))
write("gray.pam", b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" % (W, H) + raster(gray, False))
write("grayalpha.pam", b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" % (W, H) + raster(gray_alpha, False))

# The rules, written from their description: a tone is the luminance in
# thousandths; less than half opaque is white.
def tones(use_gray, use_alpha):
    out = []
    for row in pixels:
        line = []
        for p in row:
            if use_alpha and p[3] * 2 < 255:
                line.append(None)
            elif use_gray:
                line.append(gray_of(p) * 1000)
            else:
                line.append(299 * p[0] + 587 * p[1] + 114 * p[2])
        out.append(line)
    return out

def trunc16(v, k):
    q = abs(v) * k // 16
    return q if v >= 0 else -q

def threshold(t, level):
    return [[v is not None and v < level * 1000 for v in row] for row in t]

def dither(t, level):
    here = [0] * (W + 2)
    below = [0] * (W + 2)
    out = []
    for y, row in enumerate(t):
        bits = [False] * W
        step = 1 if y % 2 == 0 else -1
        xs = range(W) if step == 1 else range(W - 1, -1, -1)
        for x in xs:
            v = row[x]
            if v is None:
                continue
            c = x + 1
            value = v + here[c]
            black = value < level * 1000
            bits[x] = black
            err = value - (0 if black else 255000)
            a, b, m = trunc16(err, 7), trunc16(err, 3), trunc16(err, 5)
            here[c + step] += a
            below[c - step] += b
            below[c] += m
            below[c + step] += err - a - b - m
        here, below = below, [0] * (W + 2)
        out.append(bits)
    return out

def pbm(name, bits):
    data = bytearray(b"P4\n%d %d\n" % (W, H))
    for row in bits:
        for i in range(0, W, 8):
            byte = 0
            for j in range(8):
                if i + j < W and row[i + j]:
                    byte |= 0x80 >> j
            data.append(byte)
    write(name, bytes(data))

for kind, use_gray, use_alpha in (("colour", False, False), ("alpha", False, True),
                                  ("gray", True, False), ("grayalpha", True, True)):
    t = tones(use_gray, use_alpha)
    for level in (128, 100):
        pbm("want-%s-t%d.pbm" % (kind, level), threshold(t, level))
        pbm("want-%s-d%d.pbm" % (kind, level), dither(t, level))
PY

pil=$(find_pil_python)
if [ -n "$pil" ] && xbmtool --version | grep -q "PNG available"; then
    "$pil" - <<'PY'
from PIL import Image
data = open("alpha.pam", "rb").read()
w, h = 37, 23
raw = data[data.index(b"ENDHDR\n") + 7:]
Image.frombytes("RGBA", (w, h), raw).save("alpha.png")
Image.frombytes("RGBA", (w, h), raw).convert("RGB").save("colour.png")
PY
fi

# input | the reference it must match (kind)
inputs=(
  "colour.ppm|colour" "colour-plain.ppm|colour" "colour16.ppm|colour" "colour.pam|colour"
  "alpha.pam|alpha" "alpha16.pam|alpha"
  "gray.pgm|gray" "gray-plain.pgm|gray" "gray16.pgm|gray" "gray.pam|gray" "grayalpha.pam|grayalpha"
)
[ -f alpha.png ] && inputs+=("alpha.png|alpha" "colour.png|colour")
for entry in "${inputs[@]}"; do
    IFS='|' read -r input kind <<< "$entry"
    # options | the reference's rule
    for rule in "|t128" "--threshold 100|t100" "--dither|d128" "--dither --threshold 100|d100"; do
        IFS='|' read -r options want <<< "$rule"
        read -r -a words <<< "$options"
        if ! xbmtool encode "${words[@]}" "$input" out.xbm; then
            fail "encode $options $input"
            continue
        fi
        xbmtool decode out.xbm out.pbm
        expect_same_file "encode $options $input: the pixels of the rule" out.pbm "want-$kind-$want.pbm"
    done
done

# One tone rule for every input: samples go to the 8-bit scale first
# (rounded to the nearest step, as libpng scales a 16-bit PNG), and the
# luminance of that 8-bit form is held against the threshold. The first
# pixel is one whose tone at 16 bits is white and whose 8-bit form is black.
python3 - <<'PY'
import struct, zlib
W, H = 48, 6
seed = 12345
def rand():
    global seed
    seed = (seed * 1103515245 + 12345) % 2**31
    return seed >> 8
pixels = [[(31847, 35309, 23415)] + [(rand() % 65536, rand() % 65536, rand() % 65536) for _ in range(W - 1)]
          for _ in range(H)]
# Pixels near the threshold, where the two rules part.
for y in range(H):
    for x in range(1, W, 2):
        pixels[y][x] = tuple(min(65535, 32768 + (rand() % 800) - 400) for _ in range(3))
def write(name, data):
    open(name, "wb").write(data)
def raster(maxval):
    out = bytearray()
    for row in pixels:
        for p in row:
            for c in p:
                v = (c * maxval + 32767) // 65535
                out += struct.pack(">H", v) if maxval > 255 else bytes([v])
    return bytes(out)
write("tone16.ppm", b"P6\n%d %d\n65535\n" % (W, H) + raster(65535))
write("tone16-plain.ppm", b"P3\n%d %d\n65535\n" % (W, H) +
      ("\n".join(" ".join(str(c) for p in row for c in p) for row in pixels) + "\n").encode())
write("tone16.pam", b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 65535\nENDHDR\n" % (W, H) +
      b"".join(struct.pack(">HHHH", *p, 65535) for row in pixels for p in row))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
rows = b"".join(b"\0" + b"".join(struct.pack(">HHH", *p) for p in row) for row in pixels)
write("tone16.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 16, 2, 0, 0, 0)) +
      chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
# The reference: the 8-bit form of each sample, then the luminance.
bits = bytearray()
for row in pixels:
    line = bytearray((W + 7) // 8)
    for x, p in enumerate(row):
        r, g, b = ((c * 255 + 32767) // 65535 for c in p)
        if 299 * r + 587 * g + 114 * b < 128000:
            line[x // 8] |= 0x80 >> (x % 8)
    bits += line
write("want-tone16.pbm", b"P4\n%d %d\n" % (W, H) + bytes(bits))
PY
tone_inputs=(tone16.ppm tone16-plain.ppm tone16.pam)
xbmtool --version | grep -q "PNG available" && tone_inputs+=(tone16.png)
for input in "${tone_inputs[@]}"; do
    xbmtool encode "$input" tone.xbm
    xbmtool decode tone.xbm tone.pbm
    expect_same_file "$input: the pixels of its 8-bit form" tone.pbm want-tone16.pbm
done

# The extremes of the threshold, and --invert both ways.
xbmtool encode --threshold 0 gray.pgm white.xbm
xbmtool decode white.xbm white.pbm
expect_eq "--threshold 0: every pixel white" "$(tail -c +10 white.pbm | tr -d '\000' | wc -c)" 0
xbmtool encode --invert gray.pgm inverted.xbm
xbmtool decode --invert inverted.xbm twice.pbm
expect_same_file "encode --invert, then decode --invert" twice.pbm want-gray-t128.pbm
xbmtool decode inverted.xbm once.pbm
xbmtool encode --invert once.pbm back.xbm
xbmtool decode back.xbm back.pbm
expect_same_file "encode --invert of a PBM" back.pbm want-gray-t128.pbm
python3 - once.pbm want-gray-t128.pbm <<'PY' && pass || fail "--invert swaps every pixel"
import sys
a, b = (open(p, "rb").read() for p in sys.argv[1:])
head = len(b"P4\n37 23\n")
row = (37 + 7) // 8
mask = bytes([0xFF] * (row - 1) + [0xF8])
ok = a[:head] == b[:head] and all(
    (a[i] ^ b[i]) == mask[(i - head) % row] for i in range(head, len(b)))
sys.exit(0 if ok else 1)
PY

# The committed scene is what its recipe renders, and both rules still
# give the pixels of its committed pictures.
python3 "$SOURCE_DIR/samples/make_scene.py" > scene.pgm
expect_same_file "make_scene.py renders the committed PGM" scene.pgm "$SOURCE_DIR/samples/scene.pgm"
if xbmtool --version | grep -q "PNG available"; then
    for rule in threshold dither; do
        options=(); [ $rule = dither ] && options=(--dither)
        xbmtool encode "${options[@]}" --name scene scene.pgm "made-$rule.xbm"
        xbmtool encode --name scene "$SOURCE_DIR/samples/scene_$rule.png" "committed-$rule.xbm"
        expect_same_file "the scene by $rule: the committed picture's pixels" "made-$rule.xbm" "committed-$rule.xbm"
    done
fi

# A PGM, PPM or PAM given to decode: the hint names the encode that takes it.
for name in gray.pgm colour.ppm alpha.pam; do
    set +e
    hint=$(xbmtool decode "$name" out.pbm 2>&1 | strip_cr | tail -n 1)
    set -e
    expect_eq "decode $name: the hint" "$hint" "xbmtool: $name: looks like a PGM, PPM or PAM file: xbmtool encode $name OUT.xbm converts it"
done

# Refusals: one line, exit 1, nothing left behind.
# name | content (printf format) | message after "xbmtool: "
failures=(
  "maxval0.pgm|P5\n1 1\n0\n\x00|maxval0.pgm: the PGM maxval 0 is not from 1 to 65535"
  "maxval.pgm|P5\n1 1\n65536\n\x00\x00|maxval.pgm: the PGM maxval 65536 is not from 1 to 65535"
  "above.pgm|P2\n2 1\n15\n3 16\n|above.pgm: the PGM holds the sample 16 in row 0, above its maxval 15"
  "above16.ppm|P6\n1 1\n1000\n\x03\xe9\x00\x00\x00\x00|above16.ppm: the PPM holds the sample 1001 in row 0, above its maxval 1000"
  "short.ppm|P6\n2 2\n255\n\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00|short.ppm: the PPM header claims 2 x 2 pixels, whose samples need at least 12 bytes; the file has 11 left"
  "letter.pgm|P2\n2 1\n255\n1 x\n|letter.pgm: the PGM holds a character that is not a sample in row 0"
  "huge.pgm|P5\n65536 65536\n255\n\x00|huge.pgm: the PGM image is 65536 x 65536 pixels, more than the cap of 268435456 (--max-pixels)"
  "claim.pgm|P5\n10000 10000\n255\n\x00|claim.pgm: the PGM header claims 10000 x 10000 pixels, whose samples need at least 100000000 bytes; the file has 1 left"
  "zero.ppm|P3\n0 1\n255\n|zero.ppm: the PPM image is 0 x 1: it has no pixels"
  "depth.pam|P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n\x00\x00\x00\x00\x00|depth.pam: the PAM depth 5 is none of 1 (gray), 2 (gray, alpha), 3 (RGB) and 4 (RGB, alpha)"
  "noend.pam|P7\nWIDTH 1\nHEIGHT 1\n|noend.pam: the PAM header has no ENDHDR line"
  "lacks.pam|P7\nWIDTH 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x00|lacks.pam: the PAM header lacks one of WIDTH, HEIGHT, DEPTH and MAXVAL"
  "key.pam|P7\nWIDTH 1\nCOLOUR 3\nENDHDR\n|key.pam: the PAM header holds the unknown line COLOUR"
  "nomax.pgm|P5\n1 1\n|nomax.pgm: the PGM header has no maxval"
)
for entry in "${failures[@]}"; do
    IFS='|' read -r name content want <<< "$entry"
    expect_failed_conversion encode "$name" "$content" "$want" xbm
done

finish
