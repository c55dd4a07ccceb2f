#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang-14 (AddressSanitizer and
# UndefinedBehaviorSanitizer) in FUZZ_BUILD_DIR (default build-fuzz/) and runs
# every target for FUZZ_SECONDS (default 60), all at the same time, each on a
# scratch copy of its seed corpus: the committed corpus never grows.
# Fails on any finding: a non-zero exit or a crash, leak, timeout or
# out-of-memory file. A finding is kept in the scratch folder's artifacts
# (the path is printed) and belongs in the regular tests as a fixture.
# Prints the executions of each target and a summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}

# The module's targets, then the tool's readers and its explanation of a
# refusal.
targets=(fuzz_probe fuzz_load fuzz_line_reader fuzz_number fuzz_save_roundtrip
         fuzz_tool_pbm fuzz_tool_pnm fuzz_tool_png fuzz_tool_diagnose)
declare -A max_len=(
  [fuzz_probe]=4096 [fuzz_load]=8192 [fuzz_line_reader]=2048
  [fuzz_number]=128 [fuzz_save_roundtrip]=2048
  [fuzz_tool_pbm]=4096 [fuzz_tool_pnm]=4096 [fuzz_tool_png]=8192 [fuzz_tool_diagnose]=4096
)
declare -A dict=([fuzz_tool_pbm]=netpbm.dict [fuzz_tool_pnm]=netpbm.dict [fuzz_tool_png]=png.dict)
declare -A extra_seeds=([fuzz_probe]="tests/data/bad tests/data/good" [fuzz_load]="tests/data/bad tests/data/good"
                        [fuzz_tool_diagnose]="tests/data/bad tests/data/good")
# The most one allocation may ask for (libFuzzer's default: the RSS limit):
# an input that makes a reader ask for more is a finding. The tool's
# targets cap images at 2^22 pixels, whose widest rows take at most 32 MiB a
# buffer.
declare -A malloc_limit_mb=([fuzz_tool_pbm]=64 [fuzz_tool_pnm]=64 [fuzz_tool_png]=64 [fuzz_tool_diagnose]=64)

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DXBM_BUILD_FUZZERS=ON -DXBM_BUILD_TESTS=OFF -DXBM_WERROR=ON >/dev/null
cmake --build "$build" --target "${targets[@]}"
build_abs=$(cd "$build" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/xbmfuzz.XXXXXX")
# The targets write every input to a scratch file: on a RAM disk they run
# about four times as fast as on a journaled disk.
scratch=""
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=$(mktemp -d /dev/shm/xbmfuzz.XXXXXX); fi
keep_work=0
cleanup() {
  [ -z "$scratch" ] || rm -rf "$scratch"
  [ "$keep_work" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp "fuzz/corpus/$t"/* "$work/$t/corpus/"
  for dir in ${extra_seeds[$t]:-}; do
    for f in "$dir"/*; do cp "$f" "$work/$t/corpus/seed-$(basename "$dir")-$(basename "$f")"; done
  done
  (
    cd "$work/$t"
    [ -z "$scratch" ] || export TMPDIR="$scratch"
    rc=0
    "$build_abs/$t" corpus -max_total_time="$seconds" -max_len="${max_len[$t]}" \
      -rss_limit_mb=2048 -malloc_limit_mb="${malloc_limit_mb[$t]:-2048}" -timeout=10 -print_final_stats=1 \
      -dict="$source_dir/fuzz/${dict[$t]:-xbm.dict}" -artifact_prefix="$work/$t/artifacts/" \
      >log 2>&1 || rc=$?
    echo "$rc" >rc
  ) &
done
wait

status=0
total=0
printf '%-22s %14s %6s %9s\n' target executions exit findings
for t in "${targets[@]}"; do
  rc=$(cat "$work/$t/rc")
  execs=$(awk '/stat::number_of_executed_units:/ {print $2}' "$work/$t/log" | tail -n 1)
  execs=${execs:-0}
  findings=$(find "$work/$t/artifacts" -type f | wc -l)
  total=$((total + execs))
  printf '%-22s %14s %6s %9s\n' "$t" "$execs" "$rc" "$findings"
  if [ "$rc" != 0 ] || [ "$findings" != 0 ]; then
    status=1
    echo "--- $t: last lines of its log"
    tail -n 40 "$work/$t/log"
  fi
done

if [ "$status" = 0 ]; then
  echo "fuzzing: ${#targets[@]} targets, $seconds s each, $total executions, no findings"
else
  keep_work=1
  echo "fuzzing: FINDINGS (inputs and logs kept in $work)"
fi
exit "$status"
