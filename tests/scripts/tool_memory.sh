#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool out of memory (an address-space limit, ulimit -v): the file that
# cannot get its buffers fails with one line and leaves nothing behind; a
# batch goes on with the other files.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
if [ -n "${XBM_EMULATOR:-}" ] || ldd "$XBMTOOL" 2>/dev/null | grep -q 'lib[at]san'; then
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
