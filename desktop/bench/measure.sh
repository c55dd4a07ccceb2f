#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Each desktop host against its toolkit's own XBM reader on one file of
# SIZE x SIZE pixels (default 4096; an X11 file of char values, which both
# read right): whole-process time (hyperfine, the median of RUNS runs) and
# peak memory (GNU time's maximum resident set), after checking that each
# reader gives xbmtopbm's pixels. Usage: measure.sh BUILD_DIR [SIZE] [RUNS]
set -euo pipefail
BUILD_DIR=$(cd "$1" && pwd)
SIZE=${2:-4096}
RUNS=${3:-15}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/desktop-measure.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# A noise image: pbmmake and a random pattern through pgmnoise.
pgmnoise "$SIZE" "$SIZE" -randomseed=28 2>/dev/null | pgmtopbm -threshold | pbmtoxbm > "$WORK/noise.xbm"
xbmtopbm "$WORK/noise.xbm" > "$WORK/want.pbm"
system_cache=$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0)
ours_cache="$BUILD_DIR/pixbuf-loaders.cache"
export QT_QPA_PLATFORM=offscreen

run() {  # NAME ENV... -- COMMAND...
    local name=$1; shift
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    env "${env[@]}" "$@" "$WORK/noise.xbm" "$WORK/$name.pbm"
    if cmp -s "$WORK/$name.pbm" "$WORK/want.pbm"; then check=exact; else check="DIFFERS from xbmtopbm"; fi
    local peak
    peak=$(env "${env[@]}" /usr/bin/time -f %M "$@" "$WORK/noise.xbm" 2>&1 >/dev/null | tail -n 1)
    hyperfine -N -w 2 -r "$RUNS" --export-json "$WORK/$name.json" "env ${env[*]} $* $WORK/noise.xbm" >/dev/null
    local median
    median=$(/usr/bin/python3 -c "import json,sys; print('%.1f' % (json.load(open(sys.argv[1]))['results'][0]['median']*1000))" "$WORK/$name.json")
    printf '%-28s %9s ms %9s KiB  %s\n' "$name" "$median" "$peak" "$check"
    eval "time_$name=$median"
}

echo "file: ${SIZE} x ${SIZE} pixels, $(stat -c %s "$WORK/noise.xbm") bytes of XBM text"
printf '%-28s %12s %13s  %s\n' reader "median" "peak memory" pixels
run gdk_builtin GDK_PIXBUF_MODULE_FILE="$system_cache" -- "$BUILD_DIR/pixbuf_load"
run gdk_xbmfilter GDK_PIXBUF_MODULE_FILE="$ours_cache" -- "$BUILD_DIR/pixbuf_load"
run qt_builtin QT_PLUGIN_PATH="$WORK/none" -- "$BUILD_DIR/qt_load"
run qt_xbmfilter QT_PLUGIN_PATH="$BUILD_DIR" -- "$BUILD_DIR/qt_load"
/usr/bin/python3 -c "import sys; a=[float(x) for x in sys.argv[1:]]; print('gdk-pixbuf: %.2fx the built-in\'s speed; Qt: %.2fx' % (a[0]/a[1], a[2]/a[3]))" \
    "$time_gdk_builtin" "$time_gdk_xbmfilter" "$time_qt_builtin" "$time_qt_xbmfilter"
