#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A platform wheel of the Python package that carries the module, the
# kernel and the host library of a Linux build, built offline with the
# system's setuptools and wheel (python3-build):
#   scripts/make-wheel.sh [BUILD_DIR [OUT_DIR]]
# BUILD_DIR (default build-wheel) is configured and built as Release when it
# holds no build yet; the wheel goes to OUT_DIR (default out/wheel).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-wheel}
out=$(mkdir -p "${2:-out/wheel}" && cd "${2:-out/wheel}" && pwd)
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXBM_BUILD_TESTS=OFF -DXBM_DESKTOP=OFF >/dev/null
fi
cmake --build "$build" -j "${XBM_JOBS:-8}" --target xbmfilter imgkernel xbmhost_shared >/dev/null

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp python/pyproject.toml python/README.md packaging/wheel/setup.py LICENSE "$stage/"
cp -r python/xbmfilter "$stage/xbmfilter"
rm -rf "$stage/xbmfilter/__pycache__"
# The libraries under their plain names (a wheel holds no links): the
# Python package and the host library open them by path, and the module
# finds the kernel beside itself.
for library in libxbmfilter.so libimgkernel.so libxbmhost.so; do
    cp -L "$build/$library" "$stage/xbmfilter/$library"
    chmod 755 "$stage/xbmfilter/$library"
    strip --strip-unneeded "$stage/xbmfilter/$library"
done
/usr/bin/python3 -m build --wheel --no-isolation --outdir "$out" "$stage" > "$stage/build.log" 2>&1 ||
    { cat "$stage/build.log" >&2; exit 1; }
ls "$out"/xbmfilter-*.whl
