#!/usr/bin/env bash
# Every build and every test: the Linux build, the same suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Windows DLL under Wine,
# a bounded fuzzing run of each target and a smoke run of the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."

log=$(mktemp)
trap 'rm -f "$log"' EXIT
stage() {
  printf '\n=== %s ===\n' "$1"
  shift
  "$@" 2>&1 | tee -a "$log"
}

stage "Linux build and tests" env BUILD_DIR=build scripts/test-linux.sh
stage "Python host and Pillow plugin" env XBMFILTER_BUILD_DIR=build PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
stage "Linux build and tests with ASan and UBSan" env BUILD_DIR=build-sanitize XBM_SANITIZE=1 scripts/test-linux.sh
for extra in test-windows fuzz-ci bench-smoke; do
  if [ -x "scripts/$extra.sh" ]; then
    stage "$extra" "scripts/$extra.sh"
  fi
done

# One closing line over every CTest and pytest run above.
read -r total failed < <(awk '/tests passed, [0-9]+ tests failed out of [0-9]+/ {
    for (i = 1; i <= NF; i++) { if ($i == "out") t += $(i + 2); if ($i == "failed") f += $(i - 2) }
  }
  /^=* *[0-9]+ (passed|failed|errors?)(,.*)? in [0-9.]+s/ {
    for (i = 1; i < NF; i++) { w = $(i + 1); sub(/,$/, "", w)
      if (w == "passed") t += $i; else if (w == "failed" || w ~ /^errors?$/) { t += $i; f += $i } }
  } END { print t + 0, f + 0 }' "$log")
printf '\n=== all stages passed ===\n'
echo "tests: $((total - failed)) passed, $failed failed"
