#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Smoke run of the benchmarks, to keep them working: the side-by-side
# comparison (bench/run.sh --quick) on one 512 x 512 image and a batch of 16
# small files with a single round of each command, whose ratios are printed
# and not judged, then one short pass of every microbenchmark. It fails only when something does not build,
# does not run or decodes or encodes wrongly; never because of timing.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-bench}
export BENCH_WORK=${BENCH_WORK:-$BUILD_DIR/bench-smoke}

bench/run.sh --quick
cmake --build "$BUILD_DIR" --parallel "${BENCH_JOBS:-8}" --target micro_bench
"$BUILD_DIR/micro_bench" --benchmark_min_time=0.01
