#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool's PNG against an independent reference, in every build (libpng on
# Linux, WIC under Wine): a table of PNGs written here byte by byte (every
# colour type and depth, transparency, Adam7) is encoded at several
# thresholds, and each XBM must hold the pixels that netpbm's pngtopnm reads
# from the PNG, made one bit by the rule (alpha at least half and luminance
# 0.299 R + 0.587 G + 0.114 B below the threshold, 16-bit samples rounded to
# 8 bits). Decoding writes 1-bit gray PNGs that pngtopnm and PIL read back.
# Then the failures: a file that is not a PNG, cut PNGs, headers claiming
# more than the file holds; one line each, exit 1, no output.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"

windows=false
[ "${XBM_EXE_SUFFIX:-}" = ".exe" ] && windows=true
if ! xbmtool --version | grep -q "PNG available"; then
    if $windows; then
        fail "the Windows build of xbmtool has no PNG"
        finish
    fi
    echo "this build of xbmtool has no PNG; nothing to check"
    exit 0
fi
command -v pngtopnm >/dev/null || { echo "netpbm's pngtopnm is missing (scripts/setup.sh installs it)" >&2; exit 1; }
PY=$(find_pil_python)
[ -n "$PY" ] || { echo "python3 with PIL is missing (scripts/setup.sh installs python3-pil)" >&2; exit 1; }
cd "$WORK"

# --- The PNG table. Each line of cases.txt: a PNG and the thresholds to try.
"$PY" - <<'PY'
import random, struct, zlib

rng = random.Random(18)
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2), (0, 1, 1, 2)]

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

def scanline(pixels, depth):
    samples = [s for p in pixels for s in p]
    if depth == 16:
        return b"\0" + b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return b"\0" + bytes(samples)
    out, acc, bits = bytearray(b"\0"), 0, 0
    for s in samples:
        acc, bits = (acc << depth) | s, bits + depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)

def write_png(name, colour, depth, rows, interlace=False, palette=None, trns=None, split=None):
    height, width = len(rows), len(rows[0])
    raw = b""
    if interlace:
        for x0, dx, y0, dy in ADAM7:
            cols = list(range(x0, width, dx))
            if not cols:
                continue
            for y in range(y0, height, dy):
                raw += scanline([rows[y][x] for x in cols], depth)
    else:
        raw = b"".join(scanline(row, depth) for row in rows)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0,
                                                                int(interlace)))
    if palette is not None:
        data += chunk(b"PLTE", bytes(c for rgb in palette for c in rgb))
    if trns is not None:
        data += chunk(b"tRNS", trns)
    compressed = zlib.compress(raw, 9)
    step = split or len(compressed)
    data += b"".join(chunk(b"IDAT", compressed[at:at + step]) for at in range(0, len(compressed), step))
    data += chunk(b"IEND", b"")
    open(name, "wb").write(data)

def random_rows(width, height, colour, depth):
    top = (1 << depth) - 1
    return [[tuple(rng.randint(0, top) for _ in range(CHANNELS[colour])) for _ in range(width)]
            for _ in range(height)]

cases = []
def case(name, colour, depth, rows, thresholds=("", "77"), **options):
    write_png(name, colour, depth, rows, **options)
    cases.append(name + " " + ",".join(thresholds))

# Every colour type and depth, plain and interlaced, at odd sizes so that the
# last Adam7 blocks are partial.
for interlace in (False, True):
    tag = "-i" if interlace else ""
    for colour, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            case("c%dd%d%s.png" % (colour, depth, tag), colour, depth, random_rows(37, 11, colour, depth),
                 interlace=interlace)
    for depth in (1, 2, 4, 8):
        entries = 1 << depth
        palette = [tuple(rng.randint(0, 255) for _ in range(3)) for _ in range(entries)]
        alphas = bytes(rng.choice((0, 127, 128, 255, rng.randint(0, 255))) for _ in range(entries))
        case("p%d%s.png" % (depth, tag), 3, depth, random_rows(23, 19, 3, depth), interlace=interlace,
             palette=palette)
        case("p%dt%s.png" % (depth, tag), 3, depth, random_rows(23, 19, 3, depth), interlace=interlace,
             palette=palette, trns=alphas[: max(1, entries // 2)])

# Transparency of one gray level or colour.
rows = random_rows(29, 7, 0, 2)
case("c0d2t.png", 0, 2, rows, trns=struct.pack(">H", rows[0][0][0]))
rows = random_rows(29, 7, 0, 8)
case("c0d8t.png", 0, 8, rows, trns=struct.pack(">H", rows[3][4][0]))
rows = [[(rng.choice((0x8000, 0x0100, rng.randint(0, 65535))),) for _ in range(29)] for _ in range(7)]
case("c0d16t.png", 0, 16, rows, trns=struct.pack(">H", 0x8000))
rows = [[rng.choice(((10, 20, 30), (200, 10, 10), tuple(rng.randint(0, 255) for _ in range(3))))
         for _ in range(29)] for _ in range(7)]
case("c2d8t.png", 2, 8, rows, trns=struct.pack(">3H", 10, 20, 30))
rows = [[rng.choice(((0x1234, 0x5678, 0x9ABC), tuple(rng.randint(0, 65535) for _ in range(3))))
         for _ in range(29)] for _ in range(7)]
case("c2d16t.png", 2, 16, rows, trns=struct.pack(">3H", 0x1234, 0x5678, 0x9ABC))

# Every 16-bit gray value once: 8-bit rounding against truncation shows at
# each threshold (0x7F80 is 127.5 / 255 of the way, 128 when rounded).
ramp = [[(y * 256 + x,) for x in range(256)] for y in range(256)]
case("ramp16.png", 0, 16, ramp, thresholds=("", "1", "127", "129", "255", "256"))
case("ramp16-i.png", 0, 16, ramp, thresholds=("", "129"), interlace=True)
# The same in IDAT chunks of 50 bytes: read from a pipe, the bytes read
# ahead for the whole interlaced image outlast libpng's first reads.
case("ramp16-i-split.png", 0, 16, ramp, thresholds=(), interlace=True, split=50)
# And as 16-bit RGBA, each channel on its own with the others 0 and alpha
# across the half-opaque edge.
ramp = [[(v, 0, 0, 65535) if y % 4 == 0 else (0, v, 0, 65535) if y % 4 == 1 else (0, 0, v, 65535)
         if y % 4 == 2 else (0, 0, 0, v) for x in range(256) for v in [(y // 4) * 256 + x]] for y in range(256)]
case("ramp16rgba.png", 6, 16, ramp, thresholds=("30", "76", "150"))
# An 8-bit gray ramp at the edges of the threshold range.
case("ramp8.png", 0, 8, [[(x,) for x in range(256)]], thresholds=("", "0", "1", "255", "256"))

open("cases.txt", "w").write("\n".join(cases) + "\n")
PY

# Each encode below is noted in runs.txt ("PNG THRESHOLD XBM" and what it
# was); check.py then reads every XBM against the PNG's pixels as pngtopnm
# reads them (with its alpha), made one bit by the rule, and prints one
# line per run: "ok", or what differs.
cat > check.py <<'PY'
import re, subprocess, sys

def pnm(path, *options):
    data = subprocess.run(["pngtopnm", *options, path], check=True, capture_output=True).stdout
    fields, at = [], 0
    while len(fields) < (3 if data[:2] in (b"P1", b"P4") else 4):
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    kind, width, height = fields[0], int(fields[1]), int(fields[2])
    body = data[at:]
    if kind == b"P4":  # 1 is black
        stride = (width + 7) // 8
        return width, height, 1, [[(0 if body[y * stride + x // 8] >> (7 - x % 8) & 1 else 255,)
                                   for x in range(width)] for y in range(height)]
    maxval, channels = int(fields[3]), {b"P5": 1, b"P6": 3}[kind]
    size = 2 if maxval > 255 else 1
    def sample(i):
        return int.from_bytes(body[i * size:(i + 1) * size], "big")
    return width, height, maxval, [[tuple(sample((y * width + x) * channels + c) for c in range(channels))
                                    for x in range(width)] for y in range(height)]

def eight(v, maxval):
    if maxval == 65535:
        return (v * 255 + 32767) // 65535  # libpng's rounding of 16-bit samples
    return v * 255 // maxval

def transparent_key(path):
    """The one gray level or colour that tRNS makes transparent, if any."""
    data, at, colour_type, key = open(path, "rb").read(), 8, None, None
    while at + 8 <= len(data):
        length, kind = int.from_bytes(data[at:at + 4], "big"), data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            colour_type = body[9]
        elif kind == b"tRNS" and colour_type in (0, 2):
            key = tuple(int.from_bytes(body[i:i + 2], "big") for i in range(0, len(body), 2))
        at += 12 + length
    return key

def want(path, threshold, cache={}):
    if path not in cache:
        width, height, maxval, colour = pnm(path)
        key = transparent_key(path)
        if key is None:
            _, _, amax, alpha = pnm(path, "-alpha")
        else:  # pngtopnm -alpha does not apply every such key: compared here
            amax, alpha = 255, [[(0 if p == key else 255,) for p in row] for row in colour]
        pixels = [[tuple(eight(c, maxval) for c in (p * 3 if len(p) == 1 else p)) + (eight(a[0], amax),)
                   for p, a in zip(crow, arow)] for crow, arow in zip(colour, alpha)]
        cache[path] = (width, height, pixels)
    width, height, pixels = cache[path]
    return width, height, ["".join("1" if a >= 128 and 299 * r + 587 * g + 114 * b < threshold * 1000 else "0"
                                   for r, g, b, a in row) for row in pixels]

def have(path):
    """The pixels of an XBM (its bytes hold the leftmost pixel in the lowest bit)."""
    text = open(path).read()
    width = int(re.search(r"_width\s+(\d+)", text).group(1))
    height = int(re.search(r"_height\s+(\d+)", text).group(1))
    values = [int(v, 16) for v in re.findall(r"0x([0-9a-fA-F]+)", text.split("{", 1)[1])]
    stride = (width + 7) // 8
    return width, height, ["".join(str(values[y * stride + x // 8] >> (x % 8) & 1) for x in range(width))
                           for y in range(height)]

for line in open(sys.argv[1]):
    png, threshold, xbm = line.split()[:3]
    try:
        got = have(xbm)
    except (OSError, AttributeError, IndexError, ValueError) as error:
        print("the XBM cannot be read:", error)
        continue
    expected = want(png, int(threshold))
    if got == expected:
        print("ok")
        continue
    rows = [y for y in range(min(len(got[2]), len(expected[2]))) if got[2][y] != expected[2][y]]
    print("have %d x %d, want %d x %d; first other row %s: have %s, want %s" % (
        got[0], got[1], expected[0], expected[1], rows[0] if rows else "-",
        got[2][rows[0]] if rows else "", expected[2][rows[0]] if rows else ""))
PY

encode_case() { # encode_case PNG THRESHOLD ("" for the default) [how: file|pipe]
    local png=$1 threshold=$2 how=${3:-file} out opts=()
    [ -n "$threshold" ] && opts=(--threshold "$threshold")
    out="${png%.png}.t${threshold:-default}.$how.xbm"
    local what="encode $png ${opts[*]:-(threshold 128)} from a $how"
    if [ "$how" = pipe ]; then
        cat "$png" | xbmtool encode "${opts[@]}" - "$out" || fail "$what"
    else
        xbmtool encode "${opts[@]}" "$png" "$out" || fail "$what"
    fi
    echo "$png ${threshold:-128} $out $what" >> runs.txt
}

while read -r png thresholds; do
    IFS=',' read -r -a list <<< "$thresholds"
    for threshold in "${list[@]}"; do encode_case "$png" "$threshold"; done
done < cases.txt

# From a pipe, where the input cannot seek: interlaced, with transparency.
encode_case p4t-i.png "" pipe
encode_case c6d16-i.png 77 pipe
encode_case ramp16-i-split.png 129 pipe

# Several at once: each worker thread starts COM for itself.
batch=(c6d8.png c2d16-i.png p8t.png ramp16.png c0d1-i.png)
xbmtool encode -j 4 --to batch "${batch[@]}" >/dev/null 2>batch.err || { fail "encode -j 4 --to batch"; cat batch.err >&2; }
for png in "${batch[@]}"; do echo "$png 128 batch/${png%.png}.xbm encode -j 4 of $png" >> runs.txt; done

"$PY" check.py runs.txt > checked.txt
[ "$(wc -l < checked.txt)" -eq "$(wc -l < runs.txt)" ] || fail "check.py: $(wc -l < checked.txt) results for $(wc -l < runs.txt) runs"
while read -r -u 3 run && read -r -u 4 result; do
    if [ "$result" = ok ]; then pass; else fail "$(cut -d' ' -f4- <<< "$run"): $result"; fi
done 3< runs.txt 4< checked.txt

# --- XBM -> 1-bit gray PNG, read back by pngtopnm and PIL.
for size in "1 1" "8 1" "9 3" "37 11" "1000 7" "3 300"; do
    read -r w h <<< "$size"
    name="w${w}h${h}"
    random_pbm "$w" "$h" "$((w * 31 + h))" "$name.pbm"
    xbmtool encode "$name.pbm" "$name.xbm"
    if ! xbmtool decode "$name.xbm" "$name.png"; then
        fail "decode $name.xbm to PNG"
        continue
    fi
    expect_eq "decode to PNG, $w x $h: IHDR (width height depth colour interlace)" \
        "$("$PY" -c 'import struct, sys; d = open(sys.argv[1], "rb").read(33); print(d[:8] == b"\x89PNG\r\n\x1a\n" and d[12:16] == b"IHDR", *struct.unpack(">IIBBBBB", d[16:29]))' "$name.png")" \
        "True $w $h 1 0 0 0 0"
    pngtopnm "$name.png" > "$name.back.pbm"
    expect_same_file "decode to PNG, $w x $h: pngtopnm reads the pixels" "$name.back.pbm" "$name.pbm"
    "$PY" - "$name.png" "$name.pbm" <<'PY' && pass || fail "decode to PNG, $w x $h: PIL reads other pixels"
import sys
from PIL import Image
png, pbm = Image.open(sys.argv[1]), Image.open(sys.argv[2])
sys.exit(0 if png.mode == "1" and list(png.getdata()) == list(pbm.getdata()) else 1)
PY
    # And back through the PNG reader.
    xbmtool encode "$name.png" "$name.again.xbm"
    xbmtool decode "$name.again.xbm" "$name.again.pbm"
    expect_same_file "PNG round trip, $w x $h" "$name.again.pbm" "$name.pbm"
done
# To standard output, which may be a pipe.
xbmtool decode --format png w37h11.xbm - | cat > stdout.png
expect_same_file "decode to PNG on standard output" stdout.png w37h11.png

# --- Failures: the one line, exit 1, no XBM left.
"$PY" - <<'PY'
import struct, zlib
good = open("c6d8.png", "rb").read()
open("notpng.png", "wb").write(b"\x89PNG\r\n\x1a\nnot really a PNG at all")
open("cut-signature.png", "wb").write(good[:8])
open("cut-header.png", "wb").write(good[:20])
open("cut-data.png", "wb").write(good[:len(good) // 2])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
def claim(name, width, height):
    open(name, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                           + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))
claim("claims-large.png", 100000, 100000)
claim("claims-wide.png", 2000000, 1)
claim("claims-row.png", 20000000, 1)
PY
size_of() { wc -c < "$1" | tr -d ' '; }
# file | the message after "xbmtool: FILE: the PNG cannot be read: " (Windows),
# or after "xbmtool: FILE: " where it begins with "=" (both builds: the size
# limits the two readers share)
failures=(
  "notpng.png|not a PNG image: no image header follows the PNG signature"
  "cut-signature.png|the file ends before the image does (it is cut short)"
  "cut-header.png|the file ends before the image does (it is cut short)"
  "cut-data.png|the file ends before the image does (it is cut short)"
  "claims-large.png|=the PNG is 100000 x 100000 pixels, more than the cap of 268435456 (--max-pixels)"
  "claims-wide.png|=the PNG header claims 2000000 x 1 pixels, more than its $(( $(size_of claims-wide.png) - 8 )) bytes can hold"
  "claims-row.png|=the PNG is 20000000 pixels wide: its rows would take 322500081 bytes, more than the 268435456 a row may"
)
for entry in "${failures[@]}"; do
    IFS='|' read -r file want <<< "$entry"
    set +e
    err=$(xbmtool encode "$file" "$file.xbm" 2>&1 >/dev/null | strip_cr)
    code=$?
    set -e
    if [ "${want:0:1}" = "=" ]; then
        expect_eq "encode of $file: the message" "$err" "xbmtool: $file: ${want:1}"
    elif $windows; then
        expect_eq "encode of $file: the message" "$err" "xbmtool: $file: the PNG cannot be read: $want"
    else
        case $err in
            "xbmtool: $file: the PNG cannot be read: "*) pass ;;
            *) fail "encode of $file: the message: $err" ;;
        esac
    fi
    expect_eq "encode of $file: one line" "$(printf '%s\n' "$err" | wc -l | tr -d ' ')" 1
    expect_eq "encode of $file: exit" "$code" 1
    expect_missing "encode of $file" "$file.xbm"
done

finish
