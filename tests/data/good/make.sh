#!/usr/bin/env bash
# Remakes the good files from their source images with each writer (see
# README.md). Needs netpbm, libX11's headers, Xvfb and Debian's python3-pil;
# xbmtool's file is made only when a build folder is given:
#   tests/data/good/make.sh [build-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-}
if [ -n "$build" ]; then build=$(cd "$build" && pwd); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$here"

# The source images: netpbm's seeded noise, as raw PBM. Widths that are not
# a multiple of 8 (or of 16, for the short arrays) leave padding bits.
source_pbm() {  # name width height seed
  pbmnoise -randomseed="$4" "$2" "$3" >"$1"
}

# libX11's XWriteBitmapFile, run against a virtual display.
cat >"$work/x11_write.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
int main(int argc, char** argv)
{
    if (argc != 5) return 2;
    FILE* in = fopen(argv[1], "rb");
    unsigned w, h;
    if (!in || fscanf(in, "P4 %u %u", &w, &h) != 2 || fgetc(in) == EOF) return 3;
    unsigned stride = (w + 7) / 8;
    unsigned char* bits = malloc((size_t)stride * h);
    if (!bits || fread(bits, 1, (size_t)stride * h, in) != (size_t)stride * h) return 4;
    for (size_t i = 0; i < (size_t)stride * h; ++i) {  /* XBM: leftmost pixel in the low bit */
        unsigned char b = bits[i], r = 0;
        for (int k = 0; k < 8; ++k) if (b & (1u << k)) r |= (unsigned char)(0x80u >> k);
        bits[i] = r;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) return 5;
    Pixmap p = XCreateBitmapFromData(d, DefaultRootWindow(d), (char*)bits, w, h);
    int rc = XWriteBitmapFile(d, argv[2], p, w, h, atoi(argv[3]), atoi(argv[4]));
    XCloseDisplay(d);
    return rc == BitmapSuccess ? 0 : 6;
}
C
cc -O1 -o "$work/x11_write" "$work/x11_write.c" -lX11

source_pbm x11.pbm 21 9 1
source_pbm x11_hotspot.pbm 16 16 2
source_pbm netpbm_x11.pbm 13 7 3
source_pbm netpbm_x10.pbm 37 5 4
source_pbm pillow.pbm 10 12 5
source_pbm pillow_hotspot.pbm 24 3 6
source_pbm crlf.pbm 17 4 7

( cd "$work" && cp "$here/x11.pbm" "$here/x11_hotspot.pbm" . &&
  xvfb-run -a sh -c './x11_write x11.pbm x11.xbm -1 -1 && ./x11_write x11_hotspot.pbm x11_hotspot.xbm 7 3' )
cp "$work/x11.xbm" "$work/x11_hotspot.xbm" .

pbmtoxbm netpbm_x11.pbm >netpbm_x11.xbm
pbmtoxbm -x10 netpbm_x10.pbm >netpbm_x10.xbm
pbmtoxbm crlf.pbm | sed 's/$/\r/' >crlf.xbm

# Pillow gets the PBM's raster as its mode-1 data: it writes a pixel of
# value 1 as a set bit, as PBM's black.
/usr/bin/python3 - <<'PY'
from PIL import Image
def raster(name):
    with open(name, "rb") as f:
        magic, width, height = f.readline().split() + f.readline().split()
        return Image.frombytes("1", (int(width), int(height)), f.read())
raster("pillow.pbm").save("pillow.xbm", format="XBM")
raster("pillow_hotspot.pbm").save("pillow_hotspot.xbm", format="XBM", hotspot=(5, 1))
PY

if [ -n "$build" ]; then
  source_pbm xbmtool.pbm 19 6 8
  "$build/xbmtool" encode xbmtool.pbm xbmtool.xbm
fi

# Every file reads back to its source through netpbm, an independent reader.
for xbm in *.xbm; do
  xbmtopbm "$xbm" | cmp -s - "${xbm%.xbm}.pbm" || { echo "xbmtopbm disagrees on $xbm" >&2; exit 1; }
done
echo "made $(ls *.xbm | wc -l) files"
