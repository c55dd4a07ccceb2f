#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# gdk-pixbuf-thumbnailer, with the private loaders cache, makes the
# thumbnail of X10 files (16-bit values, pixels 8 to 15 of each word in the
# high byte) with exactly the pixels xbmtopbm reads. The images are smaller
# than the thumbnail size, which the thumbnailer keeps.
# Arguments: BUILD_DIR SOURCE_DIR. XBM_TOOLKIT_PROGRAM_ENV: NAME=VALUE words
# the thumbnailer runs with (the sanitizer runtime preloaded).
set -euo pipefail
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
export GDK_PIXBUF_MODULE_FILE="$BUILD_DIR/pixbuf-loaders.cache"
thumbnailer=$(command -v gdk-pixbuf-thumbnailer)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/thumbnail-test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
failures=0

# A 56 x 24 X10 text of `unsigned short` values that set all 16 bits.
{
    printf '#define text_width 56\n#define text_height 24\nstatic unsigned short text_bits[] = {\n'
    for i in $(seq 0 $((4 * 24 - 1))); do printf ' 0x%04x,' $(((i * 40503 + 7919) % 65536)); done
    printf '};\n'
} > "$WORK/text.xbm"

for file in "$SOURCE_DIR/tests/data/good/netpbm_x10.xbm" "$WORK/text.xbm"; do
    name=$(basename "$file" .xbm)
    xbmtopbm "$file" > "$WORK/$name.want.pbm"
    # The thumbnail as large as the image's longer side: not scaled.
    read -r width height < <(head -c 32 "$WORK/$name.want.pbm" | sed -n 2p)
    read -r -a program_env <<< "${XBM_TOOLKIT_PROGRAM_ENV:-}"
    env "${program_env[@]}" "$thumbnailer" -s $((width > height ? width : height)) "$file" "$WORK/$name.png"
    # Made one bit at two levels: the same bits when every pixel is black or white.
    for level in 0.01 0.99; do
        pngtopnm "$WORK/$name.png" | ppmtopgm | pgmtopbm -threshold -value $level > "$WORK/$name.$level.pbm"
        if cmp -s "$WORK/$name.$level.pbm" "$WORK/$name.want.pbm"; then
            echo "ok: $name.xbm at $level"
        else
            echo "FAIL: the thumbnail of $name.xbm, made one bit at $level, differs from xbmtopbm's pixels" >&2
            failures=$((failures + 1))
        fi
    done
done
exit $((failures > 0))
