#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Working with other tools: the XBM files xbmtool writes read to the same
# pixels in libX11 (XReadBitmapFileData) and netpbm (xbmtopbm), and the XBM
# files of netpbm and ImageMagick read through xbmtool. ImageMagick 6 and
# Pillow 9 refuse ours, as the documentation says: the first for the blank
# the module writes before each comma, the second for the one behind each
# header number; each reads the file with those blanks taken out, which is
# what `encode --layout peers` writes: those files read to the same pixels
# in all of them and in the module.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

random_pbm 37 11 5 pic.pbm
names=(logo 2logo a-b+c "my pic")
mkdir peers
for name in "${names[@]}"; do
    xbmtool encode pic.pbm "$name.xbm"
    xbmtool encode --layout peers pic.pbm "peers/$name.xbm"
    # The same bytes but the blanks before line ends and commas.
    sed -e 's/ ,/,/g' -e 's/ $//' "$name.xbm" > want.xbm
    expect_same_file "encode --layout peers of $name.xbm" "peers/$name.xbm" want.xbm
    xbmtool decode "peers/$name.xbm" back.pbm
    expect_same_file "the module reads peers/$name.xbm" back.pbm pic.pbm
done
xbmtool encode --layout module --name logo pic.pbm module.xbm
expect_same_file "encode --layout module is the default" module.xbm logo.xbm
status=0
xbmtool encode --layout plain pic.pbm plain.xbm 2> /dev/null || status=$?
expect_eq "encode --layout plain" "$status:$([ -e plain.xbm ] && echo written)" "2:"
xbmtool encode --layout peers --to batch pic.pbm
sed -e 's/ ,/,/g' -e 's/ $//' module.xbm | sed 's/logo_/pic_/' > want.xbm
expect_same_file "encode --layout peers --to" batch/pic.xbm want.xbm
# A file longer than the host library's copy buffer (256 KiB): a blank that
# ends one read and the comma that begins the next go as any other. Six
# lengths of the name shift the text over a whole value (" 0xNN ,"), so
# that one of them puts a blank last in the first read.
random_pbm 1000 300 9 large.pbm
boundary=0
for name in a aa aaa aaaa aaaaa aaaaaa; do
    xbmtool encode --name "$name" large.pbm large.xbm
    xbmtool encode --layout peers --name "$name" large.pbm large-peers.xbm
    sed -e 's/ ,/,/g' -e 's/ $//' large.xbm > want.xbm
    expect_same_file "encode --layout peers of a large file named $name" large-peers.xbm want.xbm
    [ "$(tail -c +262144 large.xbm | head -c 2)" = " ," ] && boundary=1
done
expect_eq "a blank before a comma at the end of the first read" "$boundary" 1
# normalized PBM OUT: an image another reader wrote as PBM, as xbmtool
# writes it (through an XBM of the module).
normalized() { xbmtool encode "$1" n.xbm && xbmtool decode n.xbm "$2"; }

# The other readers are the build system's: the layout's bytes above are
# checked in every build, the readers in the native ones.
[ -n "${XBM_EMULATOR:-}" ] && { finish; exit; }

# libX11: a reader built for the check, printing the image as binary PBM.
if command -v cc > /dev/null && [ -f /usr/include/X11/Xlib.h ]; then
    cat > x11read.c <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
int main(int argc, char** argv)
{
    unsigned int w, h;
    unsigned char* data;
    int hx, hy;
    if (XReadBitmapFileData(argv[1], &w, &h, &data, &hx, &hy) != BitmapSuccess) return 1;
    printf("P4\n%u %u\n", w, h);
    for (unsigned int i = 0; i < (w + 7) / 8 * h; ++i) {
        unsigned char b = data[i], r = 0;
        for (int k = 0; k < 8; ++k) r |= (unsigned char)(((b >> k) & 1) << (7 - k));
        if ((i + 1) % ((w + 7) / 8) == 0 && w % 8) r &= (unsigned char)(0xFF << (8 - w % 8));
        putchar(r);
    }
    XFree(data);
    return 0;
}
C
    cc -o x11read x11read.c -lX11
    for file in "${names[@]/%/.xbm}" "${names[@]/#/peers/}"; do
        file=${file%.xbm}.xbm
        ./x11read "$file" > x11.pbm || fail "libX11 reads $file"
        expect_same_file "libX11 reads $file" x11.pbm pic.pbm
    done
fi

if command -v xbmtopbm > /dev/null; then
    for file in "${names[@]/%/.xbm}" "${names[@]/#/peers/}"; do
        file=${file%.xbm}.xbm
        timeout 60 xbmtopbm "$file" > netpbm.pbm
        expect_same_file "xbmtopbm reads $file" netpbm.pbm pic.pbm
    done
    pbmtoxbm pic.pbm > from-netpbm.xbm
    xbmtool decode from-netpbm.xbm back.pbm
    expect_same_file "xbmtool reads pbmtoxbm's XBM" back.pbm pic.pbm
fi

# ImageMagick 6 (Debian 12's) stops at the blank the module writes before
# each comma ("0x03 , 0x02"); without those blanks it reads the pixels.
if convert -version 2>/dev/null | grep -q 'ImageMagick 6\.'; then
    for name in "${names[@]}"; do
        if convert "$name.xbm" pbm:- > /dev/null 2>&1; then
            fail "ImageMagick 6 reads $name.xbm: the documentation says it does not"
        else
            pass
        fi
        sed 's/ ,/,/g' "$name.xbm" > im-input.xbm
        convert im-input.xbm pbm:im.pbm
        xbmtool encode im.pbm im.xbm
        xbmtool decode im.xbm im-back.pbm
        expect_same_file "ImageMagick 6 reads $name.xbm without the blanks before commas" im-back.pbm pic.pbm
        rm -f im.pbm im-back.pbm
        convert "peers/$name.xbm" pbm:im.pbm && normalized im.pbm im-back.pbm
        expect_same_file "ImageMagick 6 reads peers/$name.xbm" im-back.pbm pic.pbm
    done
fi
if convert -version 2>/dev/null | grep -q ImageMagick; then
    convert pic.pbm xbm:from-im.xbm
    xbmtool decode from-im.xbm back.pbm
    expect_same_file "xbmtool reads ImageMagick's XBM" back.pbm pic.pbm
fi

pil=$(find_pil_python)
if [ -n "$pil" ] && "$pil" -c 'import PIL, sys; sys.exit(0 if PIL.__version__.startswith("9.") else 1)'; then
    if "$pil" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).load()' logo.xbm 2> /dev/null; then
        fail "Pillow 9 opens logo.xbm: the documentation says it does not"
    else
        pass
    fi
    sed 's/ $//' logo.xbm > trimmed.xbm
    if "$pil" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).load()' trimmed.xbm; then pass
    else fail "Pillow 9 opens the file without the blanks behind the numbers"; fi
    # Pillow's own XBM plugin, whatever other plugins are registered: its
    # pixels (1 for a set bit) are the PBM's raster.
    for name in "${names[@]}"; do
        if "$pil" -c '
import sys
from PIL import XbmImagePlugin
image = XbmImagePlugin.XbmImageFile(sys.argv[1])
pbm = open(sys.argv[2], "rb").read()
sys.exit(0 if pbm == b"P4\n%d %d\n" % image.size + image.tobytes() else 1)' "peers/$name.xbm" pic.pbm; then
            pass
        else
            fail "Pillow's XBM plugin reads peers/$name.xbm"
        fi
    done
fi

finish
