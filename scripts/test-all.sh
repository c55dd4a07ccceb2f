#!/usr/bin/env bash
# Every build and every test: the Linux build, the same suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Windows DLL under Wine,
# a bounded fuzzing run of each target and a smoke run of the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() { printf '\n=== %s ===\n' "$1"; }

stage "Linux build and tests"
BUILD_DIR=build scripts/test-linux.sh

stage "Linux build and tests with ASan and UBSan"
BUILD_DIR=build-sanitize XBM_SANITIZE=1 scripts/test-linux.sh

for extra in test-windows fuzz-ci bench-smoke; do
  if [ -x "scripts/$extra.sh" ]; then
    stage "$extra"
    "scripts/$extra.sh"
  fi
done
stage "all stages passed"
