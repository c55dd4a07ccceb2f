# SPDX-License-Identifier: MIT
# Shared by the tool_*.sh checks of xbmtool beside it; sourced, not run.
# Arguments of the sourcing script: BUILD_DIR SOURCE_DIR.
# In a Windows cross build XBM_EMULATOR holds the command that runs a .exe
# (wine64 and its options) and XBM_EXE_SUFFIX is ".exe".
set -euo pipefail

BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
XBMTOOL="$BUILD_DIR/xbmtool${XBM_EXE_SUFFIX:-}"
read -r -a EMULATOR <<< "${XBM_EMULATOR:-}"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/xbmtool-test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

FAILURES=0
CHECKS=0

# The guides a check of the docs reads, into `pages`: the pages given after
# BUILD_DIR SOURCE_DIR, else README.md and docs/*.md.
doc_pages() {
    if [ $# -gt 2 ]; then
        pages=("${@:3}")
    else
        pages=("$SOURCE_DIR/README.md" "$SOURCE_DIR"/docs/*.md)
    fi
}

# Runs xbmtool (through the emulator when there is one).
xbmtool() {
    if [ ${#EMULATOR[@]} -gt 0 ]; then
        "${EMULATOR[@]}" "$XBMTOOL" "$@"
    else
        "$XBMTOOL" "$@"
    fi
}

# Text output without the CR of CR LF line ends (Windows).
strip_cr() { tr -d '\r'; }

fail() {
    FAILURES=$((FAILURES + 1))
    printf 'FAIL: %s\n' "$*" >&2
}

pass() { CHECKS=$((CHECKS + 1)); }

# expect_eq WHAT HAVE WANT
expect_eq() {
    if [ "$2" == "$3" ]; then
        pass
    else
        fail "$1"
        printf '  have: %s\n  want: %s\n' "$2" "$3" >&2
    fi
}

# expect_same_file WHAT HAVE_FILE WANT_FILE
expect_same_file() {
    if cmp -s "$2" "$3"; then
        pass
    else
        fail "$1: $2 differs from $3"
    fi
}

expect_missing() {
    if [ -e "$2" ]; then fail "$1: $2 exists"; else pass; fi
}

# Entries of a folder other than the ones named (leftover temporary files).
expect_only_entries() {
    local what=$1 folder=$2
    shift 2
    local have want
    have=$(cd "$folder" && find . -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
    want=""
    [ $# -gt 0 ] && want=$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')
    expect_eq "$what: entries of the folder" "$have" "$want"
}

# expect_refusal COMMAND WANT: "xbmtool COMMAND" (split at blanks) prints
# exactly WANT on standard error and exits 1.
expect_refusal() {
    local command=$1 want=$2 have code words
    read -r -a words <<< "$command"
    set +e
    have=$(xbmtool "${words[@]}" 2>&1 >/dev/null | strip_cr)
    code=$?
    set -e
    expect_eq "xbmtool $command" "$have" "$want"
    expect_eq "xbmtool $command: exit" "$code" 1
}

# A python3 that has PIL, or nothing.
# expect_failed_conversion COMMAND NAME CONTENT WANT EXT: COMMAND (decode or
# encode) of a file NAME holding CONTENT (printf format) fails with the one
# line "xbmtool: WANT" and exit 1, leaves no output or temporary file, and
# leaves an existing OUTPUT.EXT untouched.
expect_failed_conversion() {
    local command=$1 name=$2 content=$3 want=$4 ext=$5 folder="fail-$2" err code
    mkdir "$folder"
    # shellcheck disable=SC2059
    printf "$content" > "$folder/$name"
    set +e
    err=$(cd "$folder" && xbmtool "$command" "$name" "out.$ext" 2>&1 >/dev/null | strip_cr)
    code=$?
    set -e
    expect_eq "$command $name: message" "$err" "xbmtool: $want"
    expect_eq "$command $name: exit" "$code" 1
    expect_only_entries "$command $name" "$folder" "$name"

    echo "keep me" > "$folder/existing.$ext"
    set +e
    (cd "$folder" && xbmtool "$command" "$name" "existing.$ext" 2>/dev/null)
    code=$?
    set -e
    expect_eq "$command $name over an existing file: exit" "$code" 1
    expect_eq "$command $name: the existing file is untouched" "$(cat "$folder/existing.$ext")" "keep me"
    expect_only_entries "$command $name over an existing file" "$folder" "$name" "existing.$ext"
}

find_pil_python() {
    local candidate
    for candidate in python3 /usr/bin/python3; do
        if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -c 'import PIL' >/dev/null 2>&1; then
            printf '%s\n' "$candidate"
            return
        fi
    done
}

# Random binary PBM with clear padding bits: random_pbm WIDTH HEIGHT SEED FILE
random_pbm() {
    python3 - "$@" <<'PY'
import random, sys
w, h, seed, path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rng = random.Random(seed)
n = (w + 7) // 8
pad = (8 - w % 8) % 8
rows = bytearray()
for _ in range(h):
    row = bytearray(rng.getrandbits(8) for _ in range(n))
    row[-1] &= (0xFF << pad) & 0xFF
    rows += row
with open(path, "wb") as f:
    f.write(b"P4\n%d %d\n" % (w, h) + bytes(rows))
PY
}

# posix_only WHAT: ends the script here under an emulator (Wine), where
# WHAT (POSIX signals, permissions, ...) does not apply.
posix_only() {
    if [ -n "${XBM_EMULATOR:-}" ]; then
        echo "$1: not run under an emulator"
        finish
        exit
    fi
}

# preload_only: ends the script here, passing, unless a library preloaded
# into xbmtool can plant what the system does: a native Linux build without
# the sanitizers (whose runtime must come first) and a C compiler.
preload_only() {
    local libraries
    libraries=$(ldd "$XBMTOOL" 2>/dev/null || true)
    if [ -n "${XBM_EMULATOR:-}" ] || [ "$(uname -s)" != Linux ] || ! command -v cc >/dev/null ||
        grep -q 'lib[at]san' <<< "$libraries"; then
        echo "SKIP: needs a native Linux build without sanitizers and a C compiler"
        exit 0
    fi
}

# Ends the script: a summary line, and the exit code.
finish() {
    printf '%d passed, %d failed\n' "$CHECKS" "$FAILURES"
    [ "$FAILURES" -eq 0 ]
}
