#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the Windows binaries (MinGW-w64) in BUILD_DIR (default
# build-win/) and runs every test under Wine, in a fresh Wine prefix of its
# own under the build folder. The Wine server it starts is stopped on every
# way out.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${BUILD_DIR:-build-win}
mkdir -p "$build"
build=$(cd "$build" && pwd)

# Debian's /usr/bin/wine wrapper warns about a missing 32-bit Wine: the
# 64-bit loader and server are called directly.
wine=${XBM_WINE:-/usr/lib/wine/wine64}
wineserver=${XBM_WINESERVER:-/usr/lib/wine/wineserver}
for program in "$wine" "$wineserver" x86_64-w64-mingw32-g++-posix; do
  command -v "$program" >/dev/null || { echo "missing $program: run scripts/setup.sh" >&2; exit 1; }
done

wine_root=$build/wine
export WINEPREFIX=$wine_root/prefix
export TMPDIR=$wine_root/tmp  # Wine's lock folders; server and programs share it
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"  # no Mono, no Gecko, no crash dialog

stop_wine() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
}
# A server left behind by an interrupted run of this prefix goes first.
if [ -d "$WINEPREFIX" ]; then stop_wine; fi
rm -rf "$wine_root"
mkdir -p "$WINEPREFIX" "$TMPDIR"
trap stop_wine EXIT

# A persistent server, so that each program starts at once; test discovery
# runs the test programs during the build.
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot --init </dev/null >/dev/null 2>&1

# The optimisation level of the Linux build, so that both compilers see the
# same code (the DLLs are stripped in every build type but Debug).
cmake -S "$source_dir" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXBM_WERROR=ON -DXBM_WINE="$wine" >/dev/null
cmake --build "$build" -j "$(nproc)"

# Every test program must have had its tests discovered (the scripted checks
# and the C programs, c_*, are counted apart): Wine gives 0 for a
# program that lists nothing, and CTest then has nothing to run.
listed=0
for source in tests/*_test.cpp; do
  name=$(basename "$source" .cpp)
  count=$("$wine" "$build/$name.exe" --gtest_list_tests </dev/null | tr -d '\r' | grep -c '^  ' || true)
  if [ "$count" -eq 0 ]; then
    echo "FAIL: $name.exe lists no tests under Wine" >&2
    exit 1
  fi
  listed=$((listed + count))
done
discovered=$(ctest --test-dir "$build" -N | grep -E '^ *Test +#[0-9]+: ' | grep -vcE ': (script|c)_' || true)
if [ "$discovered" -ne "$listed" ]; then
  echo "FAIL: the test programs list $listed tests, CTest knows $discovered" >&2
  exit 1
fi
echo "$listed tests in $(ls tests/*_test.cpp | wc -l) programs, plus the scripted checks"

# A test that hangs fails after a minute instead of holding up the stage.
# Under heavy parallel load Wine now and then loses a starting process's
# output; a test gets a second run, and one that fails twice fails the stage.
junit=$build/ctest-windows.xml
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 60 --repeat until-pass:2 --output-junit "$junit"

# Each test must have run; CTest marks a skipped one (GTEST_SKIP) "notrun".
total=$(ctest --test-dir "$build" -N | grep -cE '^ *Test +#[0-9]+: ' || true)
ran=$(grep -o '<testcase [^>]*status="run"' "$junit" | wc -l)
skipped=$(grep -o '<testcase [^>]*status="notrun"' "$junit" | wc -l)
if [ $((ran + skipped)) -ne "$total" ]; then
  echo "FAIL: $total tests known, $ran ran and $skipped were skipped" >&2
  exit 1
fi
echo "Windows build: $ran tests ran under Wine, $skipped skipped"
