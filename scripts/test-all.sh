#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every build and every test: the Linux suite with GCC and Clang in Debug and
# Release, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# the Windows DLL under Wine, a bounded fuzzing run of each target and a smoke
# run of the benchmark. Each stage runs even when one before it failed; the
# closing line counts the tests of every stage.
#
# The scripted checks of the built programs (tool behaviour, exports, the
# install) run in the Release builds and under the sanitizers; the Debug
# builds run the unit tests and the corpus replays, which is where their code
# differs.
set -uo pipefail
cd "$(dirname "$0")/.."

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
stages=0
failed_stages=()
stage() {
  local name=$1
  shift
  stages=$((stages + 1))
  local log=$logs/$(printf '%02d' "$stages").log
  printf '\n=== %s ===\n' "$name"
  if ! "$@" 2>&1 | tee "$log"; then
    failed_stages+=("$name")
    echo "--- stage failed: $name"
    # A stage that stopped before CTest summed up counts as one failed test.
    grep -qE 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" || echo "STAGE-FAILED" >>"$log"
  fi
}

linux() {  # name, build folder, compiler, build type, tests, sanitize
  stage "$1" env BUILD_DIR="$2" XBM_COMPILER="$3" XBM_BUILD_TYPE="$4" XBM_TESTS="$5" XBM_SANITIZE="$6" \
    scripts/test-linux.sh
}

linux "Linux, GCC, Release" build-gcc-release gcc Release all 0
stage "Python host and Pillow plugin" env XBMFILTER_BUILD_DIR=build-gcc-release PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
linux "Linux, GCC, Debug" build-gcc-debug gcc Debug unit 0
linux "Linux, Clang, Release" build-clang-release clang Release all 0
linux "Linux, Clang, Debug" build-clang-debug clang Debug unit 0
linux "Linux, GCC, ASan and UBSan" build-sanitize gcc RelWithDebInfo all 1
# The Debian packages, installed on this machine and removed again (root).
if [ "$(id -u)" -eq 0 ]; then
  stage "Debian packages" scripts/test-deb.sh
fi
for extra in test-windows fuzz-ci bench-smoke; do
  if [ -x "scripts/$extra.sh" ]; then
    stage "$extra" "scripts/$extra.sh"
  fi
done

# One closing line over every CTest and pytest run above.
read -r total failed < <(cat "$logs"/*.log | awk '
  /tests passed, [0-9]+ tests failed out of [0-9]+/ {
    for (i = 1; i <= NF; i++) { if ($i == "out") t += $(i + 2); if ($i == "failed") f += $(i - 2) }
  }
  /^=* *[0-9]+ (passed|failed|errors?)(,.*)? in [0-9.]+s/ {
    for (i = 1; i < NF; i++) { w = $(i + 1); sub(/,$/, "", w)
      if (w == "passed") t += $i; else if (w == "failed" || w ~ /^errors?$/) { t += $i; f += $i } }
  }
  /^STAGE-FAILED$/ { t += 1; f += 1 }
  END { print t + 0, f + 0 }')
if [ ${#failed_stages[@]} -eq 0 ]; then
  printf '\n=== all %d stages passed ===\n' "$stages"
else
  printf '\n=== %d of %d stages failed: %s ===\n' "${#failed_stages[@]}" "$stages" "$(IFS=,; echo "${failed_stages[*]}")"
fi
echo "tests: $((total - failed)) passed, $failed failed"
[ ${#failed_stages[@]} -eq 0 ]
