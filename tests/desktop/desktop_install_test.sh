#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install into a private prefix puts the gdk-pixbuf loader and the
# Qt plugin in their toolkits' folders under it, with a loaders cache of the
# system's loaders and ours; each installed host finds the installed module
# (not the build's) and is the one its toolkit chooses. A staged install
# (DESTDIR) leaves every loaders cache alone and says what to run.
# Arguments: BUILD_DIR SOURCE_DIR.
set -euo pipefail
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/desktop-install.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

PREFIX="$WORK/prefix"
cmake --install "$BUILD_DIR" --prefix "$PREFIX" > "$WORK/install.log" 2>&1 || { cat "$WORK/install.log" >&2; exit 1; }
loader=$(find "$PREFIX" -name libpixbufloader-xbmfilter.so)
plugin=$(find "$PREFIX" -path '*/imageformats/libqxbmfilter.so')
cache=$(find "$PREFIX" -name loaders.cache)
[ -n "$loader" ] && [[ $loader == */gdk-pixbuf-2.0/*/loaders/* ]] || fail "the loader is not in a gdk-pixbuf loaders folder: '$loader'"
[ -n "$plugin" ] && [[ $plugin == */qt6/plugins/imageformats/* ]] || fail "the Qt plugin is not in Qt's plugin folder: '$plugin'"
[ -n "$cache" ] || fail "no loaders cache under the prefix"
grep -q "\"$loader\"" "$cache" || fail "the cache does not list the installed loader"
grep -q 'libpixbufloader-xbm.so"' "$cache" || fail "the cache does not list the system's loaders"
grep -q "GDK_PIXBUF_MODULE_FILE" "$WORK/install.log" || fail "the install does not say how to use the cache"

# Each installed host with the build folder out of its reach: the module it
# loads is the installed one.
if [ -x "$BUILD_DIR/pixbuf_loader_test" ]; then
    GDK_PIXBUF_MODULE_FILE="$cache" "$BUILD_DIR/pixbuf_loader_test" -p /pixbuf/ours-chosen -p /pixbuf/hot-spot \
        > "$WORK/pixbuf.log" 2>&1 || { cat "$WORK/pixbuf.log" >&2; fail "the installed loader"; }
fi
if [ -x "$BUILD_DIR/qt_plugin_test" ]; then
    QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$(dirname "$(dirname "$plugin")")" XDG_RUNTIME_DIR="$WORK" \
        "$BUILD_DIR/qt_plugin_test" pluginChosen hotSpot > "$WORK/qt.log" 2>&1 || { cat "$WORK/qt.log" >&2; fail "the installed Qt plugin"; }
fi
# What the hosts load: nothing of the build folder.
for host in "$loader" "$plugin"; do
    if readelf -d "$host" | grep -E 'R(UN)?PATH' | grep -q "$BUILD_DIR"; then fail "$host looks in the build folder"; fi
done

# Staged: the files under DESTDIR, no cache written, the command to run named.
system_cache=$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0)
DESTDIR="$WORK/stage" cmake --install "$BUILD_DIR" --prefix /usr > "$WORK/stage.log" 2>&1 || { cat "$WORK/stage.log" >&2; exit 1; }
[ -n "$(find "$WORK/stage" -name libpixbufloader-xbmfilter.so)" ] || fail "the staged install lacks the loader"
[ -z "$(find "$WORK/stage" -name loaders.cache)" ] || fail "the staged install wrote a loaders cache"
if grep -q "$WORK/stage" "$system_cache" 2>/dev/null; then fail "the staged install wrote into $system_cache"; fi
grep -q "gdk-pixbuf-query-loaders --update-cache" "$WORK/stage.log" || fail "the staged install does not name the cache update"

[ "$failures" -eq 0 ] && echo "ok: private prefix and staged install"
exit $((failures > 0))
