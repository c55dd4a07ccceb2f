#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Parallel batches under ThreadSanitizer: the tool, the module and the
# imaging kernel are built once more with -fsanitize=thread (in a folder of
# the build tree, rebuilt incrementally), and 20 files are encoded and
# decoded on 8 threads. Any report of a data race fails the test.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"

if [ -n "${XBM_EMULATOR:-}" ]; then
    echo "a cross build: ThreadSanitizer runs in the native build only"
    exit 0
fi

TSAN_BUILD="$BUILD_DIR/tool-tsan"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
flags="-fsanitize=thread -fno-omit-frame-pointer"
if ! cmake -S "$SOURCE_DIR" -B "$TSAN_BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DXBM_BUILD_TESTS=OFF -DXBM_SANITIZE=OFF \
        "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
        "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread" \
        > "$WORK/configure.log" 2>&1; then
    cat "$WORK/configure.log" >&2
    fail "configure the ThreadSanitizer build"
    finish
fi
if ! cmake --build "$TSAN_BUILD" --target xbmtool xbmfilter imgkernel -j 4 > "$WORK/build.log" 2>&1; then
    tail -n 40 "$WORK/build.log" >&2
    fail "build the ThreadSanitizer build"
    finish
fi
TSAN_TOOL="$TSAN_BUILD/xbmtool"

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
# Runs the instrumented tool; where the address space layout does not suit
# ThreadSanitizer, once more without randomisation.
tsan_tool() {
    local status=0
    "$TSAN_TOOL" "$@" 2> "$WORK/tsan.err" || status=$?
    if grep -q "unexpected memory mapping" "$WORK/tsan.err" && command -v setarch >/dev/null; then
        status=0
        setarch "$(uname -m)" -R "$TSAN_TOOL" "$@" 2> "$WORK/tsan.err" || status=$?
    fi
    if grep -q "ThreadSanitizer" "$WORK/tsan.err"; then
        cat "$WORK/tsan.err" >&2
        fail "ThreadSanitizer reported: xbmtool $*"
    fi
    return "$status"
}

cd "$WORK"
mkdir in
inputs=()
for i in $(seq 1 20); do
    random_pbm $((i * 13 + 1)) $((i * 5 + 3)) "$i" "in/f$i.pbm"
    inputs+=("in/f$i.pbm")
done

tsan_tool encode -j 8 --to xbm "${inputs[@]}" > /dev/null && pass || fail "parallel encode of 20 files"
xbms=()
for i in $(seq 1 20); do xbms+=("xbm/f$i.xbm"); done
tsan_tool decode -j 8 --to pbm "${xbms[@]}" > /dev/null && pass || fail "parallel decode of 20 files"
for i in $(seq 1 20); do
    expect_same_file "parallel round trip of f$i" "pbm/f$i.pbm" "in/f$i.pbm"
done
if "$TSAN_TOOL" --version | grep -q "PNG available"; then
    tsan_tool decode -j 8 --format png --to png "${xbms[@]}" > /dev/null && pass || fail "parallel decode to PNG"
    pngs=()
    for i in $(seq 1 20); do pngs+=("png/f$i.png"); done
    tsan_tool encode -j 8 --to png-xbm "${pngs[@]}" > /dev/null && pass || fail "parallel encode of PNG"
    for i in 1 10 20; do
        expect_same_file "parallel PNG round trip of f$i" "png-xbm/f$i.xbm" "xbm/f$i.xbm"
    done
fi
tsan_tool info "${xbms[@]}" > /dev/null && pass || fail "info of 20 files"

finish
