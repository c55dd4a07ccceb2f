#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Linux binaries in BUILD_DIR (default build/) and runs the tests.
#   XBM_COMPILER=gcc|clang   the compiler (default gcc: the system's c++)
#   XBM_BUILD_TYPE=...       CMake build type (default RelWithDebInfo)
#   XBM_SANITIZE=1           AddressSanitizer and UndefinedBehaviorSanitizer
#   XBM_TESTS=all|unit       unit: leave out the scripted checks of the
#                            built programs (CTest label "script")
# Warnings are errors here (XBM_WERROR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
args=(-G Ninja -DCMAKE_BUILD_TYPE="${XBM_BUILD_TYPE:-RelWithDebInfo}" -DXBM_WERROR=ON)
# The compiler goes to the configure step only, not into the environment of
# the tests (a scripted check may configure a build of its own).
case "${XBM_COMPILER:-gcc}" in
  gcc) ;;
  clang) args+=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
  *) echo "XBM_COMPILER must be gcc or clang" >&2; exit 2 ;;
esac
if [ "${XBM_SANITIZE:-0}" = 1 ]; then
  args+=(-DXBM_SANITIZE=ON)
  export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
ctest_args=()
case "${XBM_TESTS:-all}" in
  all) ;;
  unit) ctest_args+=(-LE script) ;;
  *) echo "XBM_TESTS must be all or unit" >&2; exit 2 ;;
esac
cmake -S . -B "$build" "${args[@]}" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${ctest_args[@]}"
