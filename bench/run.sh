#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Benchmarks xbmtool's decode, encode and batch mode against floors written
# for the bench, against netpbm, libX11 and Pillow, and through a thin
# unbuffered kernel, in rotated rounds; describes the machine and prints one
# table of ratios and the goals (bench/compare.py has the details).
#
#   bench/run.sh [--quick] [--check] [--runs N] [--max-runs N] [--rounds N] [--warmup N] [--sizes "1024 4096 16384"] [--seed N]
#
#   --quick   one 512 x 512 image and a 16-file batch, one run of one round,
#             no goals (the smoke run of scripts/bench-smoke.sh)
#   --check   exit 1 when a goal is not met, 3 when one could not be judged
#             (the machine too busy or too small); a wrong output always
#             fails
#   --runs    runs of the whole set (default 3, at least 3 with --check):
#             each goal is judged on the median of the runs quiet enough
#             for it; with --check, runs are added while a goal lacks three
#             such runs, up to --max-runs in all (default 6)
#   --rounds  measured rounds of each case within a run (default 5)
#
# Environment: BUILD_DIR (default build-bench) is configured and built here
# in RelWithDebInfo, the project's default; BENCH_WORK (default
# BUILD_DIR/bench-data) receives the images (about 700 MB for the default
# sizes) and the outputs; BENCH_JOBS (default 8) bounds the build. Missing
# peers are installed from Debian.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${BUILD_DIR:-build-bench}
work=${BENCH_WORK:-$build/bench-data}

args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) args+=(--quick --sizes 512 --size16 512 --runs 1 --rounds 1 --warmup 0) ;;
    --check) args+=(--check) ;;
    --runs|--max-runs|--rounds|--warmup|--seed) args+=("$1" "$2"); shift ;;
    --sizes) read -r -a sizes <<<"$2"; args+=(--sizes "${sizes[@]}"); shift ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    *) echo "bench/run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

# Peers: netpbm, libX11's headers, Xvfb (the X server XWriteBitmapFile
# needs), Pillow for Debian's Python, GNU time (peak memory); Google
# Benchmark for the smoke run.
need=()
command -v xbmtopbm >/dev/null && command -v pbmtoxbm >/dev/null || need+=(netpbm)
[ -f /usr/include/X11/Xlib.h ] || need+=(libx11-dev)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3 python3-pil)
command -v Xvfb >/dev/null || need+=(xvfb)
[ -x /usr/bin/time ] || need+=(time)
dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "ok installed" || need+=(libbenchmark-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi

# The build's output is shown only when it fails.
quietly() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}
quietly cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXBM_BUILD_BENCHMARKS=ON \
  -DXBM_BUILD_TESTS=OFF
targets=(xbmtool xbmfilter imgkernel imgkernel_thin xbm_bench_gen xbm_decode_floor xbm_encode_floor xbm_read_only
  xbm_parallel_ceiling)
[ -f /usr/include/X11/Xlib.h ] && targets+=(xbm_x11_reader xbm_x11_writer)
quietly cmake --build "$build" --parallel "${BENCH_JOBS:-8}" --target "${targets[@]}"

exec /usr/bin/python3 bench/compare.py --build "$build" --source "$source_dir" --work "$work" "${args[@]}"
