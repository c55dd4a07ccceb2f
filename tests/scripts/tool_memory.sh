#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool out of memory (an address-space limit, ulimit -v): the file that
# cannot get its buffers fails with one line and leaves nothing behind; a
# batch goes on with the other files.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
if [ -n "${XBM_EMULATOR:-}" ] || ldd "$XBMTOOL" 2>/dev/null | grep 'lib[at]san' > /dev/null; then
    # A sanitizer reserves terabytes of address space up front.
    echo "address-space limits: not run under an emulator or a sanitizer"
    finish
    exit
fi
cd "$WORK"

printf 'P1\n2 2\n1 0 0 1\n' > s1.pbm
cp s1.pbm s2.pbm
# A row of 16 MiB (X10 values, two bytes of text per two bytes of row), and
# an interlaced PNG held whole in 48 MiB, against limits of 20 and 60 MiB.
python3 - <<'PY'
import struct, zlib
width = 128 << 20
with open("wide.xbm", "w") as f:
    f.write("#define w_width %d\n#define w_height 1\nstatic short w_bits[] = {\n" % width)
    f.write("0," * (width // 16 - 1) + "0 };\n")
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
side = 20000
raw = bytearray()
for x0, dx, y0, dy in [(0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2), (0, 1, 1, 2)]:
    columns, rows = (side - x0 + dx - 1) // dx, (side - y0 + dy - 1) // dy
    raw += (b"\x00" + b"\xff" * ((columns + 7) // 8)) * rows
with open("big.png", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 1, 0, 0, 0, 1)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))
PY

# Headers whose rows fit the tool's limits, with no data behind them, from a
# pipe (whose size is not known) and from files: each is refused for the
# data it lacks, not for memory, under a limit far below what its rows
# would take (48 to 128 MiB).
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
for name, depth, colour, interlace in [("rgb", 8, 2, 0), ("rgba16", 16, 6, 0), ("rgba16i", 16, 6, 1)]:
    with open("claim-%s.png" % name, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2000000, 1, depth, colour, 0, 0, interlace)) +
                chunk(b"IDAT", zlib.compress(b"")) + chunk(b"IEND", b""))
PY
printf 'P7\nWIDTH 4000000\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nENDHDR\n' > claim.pam
printf 'P3 4000000 1 65535\n' > claim.ppm
printf 'P2 16000000 1 65535\n' > claim.pgm
printf 'P4\n1000000000 1\n' > claim.pbm
printf 'P1\n1000000000 1\n' > claim-plain.pbm
# input | the refusal from a pipe | the refusal from the file
claims=(
  "claim.pam|the PAM ends after 0 of 1 rows|the PAM header claims 4000000 x 1 pixels, whose samples need at least 32000000 bytes; the file has 0 left"
  "claim.ppm|the PPM ends after 0 of 1 rows|the PPM header claims 4000000 x 1 pixels, whose samples need at least 23999999 bytes; the file has 0 left"
  "claim.pgm|the PGM ends after 0 of 1 rows|the PGM header claims 16000000 x 1 pixels, whose samples need at least 31999999 bytes; the file has 0 left"
  "claim.pbm|the PBM ends after 0 of 1 rows|the PBM ends after 0 of 1 rows"
  "claim-plain.pbm|the PBM ends after 0 of 1 rows|the PBM holds at most 0 of the 1000000000 pixels its header claims"
)
if xbmtool --version | grep -q "PNG available"; then
    claims+=(
      "claim-rgb.png|the PNG header claims 2000000 x 1 pixels, more than the 24 bytes after its header can hold|the PNG header claims 2000000 x 1 pixels, more than its 57 bytes can hold"
      "claim-rgba16.png|the PNG header claims 2000000 x 1 pixels, more than the 24 bytes after its header can hold|the PNG header claims 2000000 x 1 pixels, more than its 57 bytes can hold"
      "claim-rgba16i.png|the PNG header claims 2000000 x 1 pixels, more than the 24 bytes after its header can hold|the PNG header claims 2000000 x 1 pixels, more than its 57 bytes can hold"
    )
fi
for entry in "${claims[@]}"; do
    IFS='|' read -r input piped filed <<< "$entry"
    set +e
    err=$( (ulimit -v 40000 && cat "$input" | "$XBMTOOL" encode --max-pixels 0 - out.xbm) 2>&1)
    set -e
    expect_eq "encode of $input from a pipe under 40 MB" "$err" "xbmtool: standard input: $piped"
    set +e
    err=$( (ulimit -v 40000 && exec "$XBMTOOL" encode --max-pixels 0 "$input" out.xbm) 2>&1)
    set -e
    expect_eq "encode of $input under 40 MB" "$err" "xbmtool: $input: $filed"
    expect_missing "encode of $input: no output" out.xbm
done

# A decode whose row buffer cannot be had, over an existing OUT.
mkdir single
echo "keep me" > single/out.pbm
set +e
err=$( (ulimit -v 20000 && exec "$XBMTOOL" decode wide.xbm single/out.pbm) 2>&1)
code=$?
set -e
expect_eq "decode out of memory: message" "$err" "xbmtool: wide.xbm: NoMemory: no memory for the row buffer or the identifier copy"
expect_eq "decode out of memory: exit" "$code" 1
expect_eq "decode out of memory: OUT untouched" "$(cat single/out.pbm)" "keep me"
expect_only_entries "decode out of memory" single out.pbm

if xbmtool --version | grep -q "PNG available"; then
    # A batch: the PNG fails, the files before and after it are converted.
    set +e
    (ulimit -v 60000 && exec "$XBMTOOL" encode --max-pixels 0 -j 1 --to out s1.pbm big.png s2.pbm) > batch.txt 2> progress.txt
    code=$?
    set -e
    expect_eq "batch with a file out of memory: exit" "$code" 1
    expect_eq "batch with a file out of memory: summary" "$(cat batch.txt)" "converted 2, failed 1"
    expect_eq "batch with a file out of memory: the failure" "$(grep '^failed' progress.txt)" "failed big.png: out of memory"
    expect_only_entries "batch with a file out of memory" out s1.xbm s2.xbm

    set +e
    err=$( (ulimit -v 60000 && exec "$XBMTOOL" encode --max-pixels 0 big.png single/big.xbm) 2>&1)
    code=$?
    set -e
    expect_eq "encode out of memory: message" "$err" "xbmtool: big.png: out of memory"
    expect_eq "encode out of memory: exit" "$code" 1
    expect_only_entries "encode out of memory" single out.pbm
fi

finish
