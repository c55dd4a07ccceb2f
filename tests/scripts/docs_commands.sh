#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shell blocks of the README and of docs/ run as written. (The console
# blocks, with their output, are tool_readme.sh's.)
#
# A shell block is a fenced block whose info string is "sh". Each runs with
# bash -eo pipefail, from the root of a copy of the clone made for its page:
# the page's blocks run one after the other in that copy, with HOME an
# empty folder of the copy's. A comment line right above the block's fence
# marks it:
#   <!-- docs-test: skip: REASON -->  never run (root, the whole of CI); the
#                                     reason is printed
#   <!-- docs-test: slow -->          takes minutes (a build of its own, a
#                                     stage): run only with XBM_DOCS_SLOW=1
#   <!-- docs-test: sdk -->           runs in a folder holding the examples
#                                     (examples/*.c), image.xbm and
#                                     picture.pbm (the logo sample), with
#                                     PKG_CONFIG_PATH at an
#                                     install of the build under test
#   <!-- docs-test: host -->          builds a host against the build's
#                                     libraries and runs it
# A sanitized build's libraries need their runtime first in a program: there
# the sdk and host blocks are left out.
# Where the slow blocks do not run, and on a page that has none, "build" in
# the copy is the build under test; with XBM_DOCS_SLOW=1 a page's slow
# blocks make its "build" themselves, as a reader's would.
# Arguments: BUILD_DIR SOURCE_DIR [PAGE...]; the default pages are README.md
# and docs/*.md.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
doc_pages "$@"
posix_only "the docs' shell blocks (the Linux build runs them)"
if [ -n "${XBM_DOCS_BLOCK:-}" ]; then
    echo "SKIP: inside a shell block of the docs (a stage the docs give runs the tests again)"
    exit 0
fi
slow_mode=${XBM_DOCS_SLOW:-0}
# The copies are a reader's clones: other users may enter them (the test
# suite a block runs starts hosts as nobody when it runs as root).
chmod 755 "$WORK"

if ! git -C "$SOURCE_DIR" ls-files > "$WORK/files" 2>/dev/null || [ ! -s "$WORK/files" ]; then
    echo "SKIP: $SOURCE_DIR is not a git clone"
    exit 0
fi
# A copy of the clone's files as they stand, itself a git tree that knows
# them (some checks a block runs list the clone's files).
clone_copy() {
    mkdir -p "$1"
    git -C "$SOURCE_DIR" ls-files -z > "$WORK/files"
    (cd "$SOURCE_DIR" && tar --null -cf - -T "$WORK/files" --ignore-failed-read 2>/dev/null) | (cd "$1" && tar -xf -)
    git -C "$1" init -q && git -C "$1" add -A
}

# The blocks as records: page, line, mark, script (lines joined by \x1f).
/usr/bin/python3 - "${pages[@]}" > "$WORK/blocks" <<'PY'
import os, re, sys
for page in sys.argv[1:]:
    lines = open(page, encoding="utf-8").read().split("\n")
    block, mark, start, body, previous = None, "", 0, [], ""
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if stripped.startswith("```"):
            if block is None:
                block, start, body = stripped[3:].strip(), number, []
                found = re.fullmatch(r"<!-- docs-test: (.*) -->", previous.strip())
                mark = found.group(1) if found else ""
                indent = len(line) - len(line.lstrip(" "))
            else:
                if block == "sh":
                    print("\x1e".join([os.path.basename(page), str(start), mark, "\x1f".join(body)]))
                block = None
            continue
        if block is not None:
            body.append(line[indent:] if line[:indent].strip() == "" else line)
        if stripped:
            previous = line
PY

# The SDK the sdk blocks build against: the build under test, installed.
sdk_ready=""
make_sdk() {
    local prefix=$WORK/sdk
    if [ -z "$sdk_ready" ]; then
        cmake --install "$BUILD_DIR" --prefix "$prefix" > "$WORK/sdk.log" 2>&1 || { cat "$WORK/sdk.log" >&2; return 1; }
        sdk_ready=$(dirname "$(find "$prefix" -name xbmfilter.pc | head -n 1)")
    fi
    local folder=$1
    mkdir -p "$folder"
    cp "$SOURCE_DIR"/examples/*.c "$folder/"
    cp "$SOURCE_DIR/samples/xbm_logo.xbm" "$folder/image.xbm"
    xbmtool decode "$SOURCE_DIR/samples/xbm_logo.xbm" "$folder/picture.pbm"  # a binary PBM
}
sanitized=""
if readelf -d "$BUILD_DIR/libimgkernel.so" 2>/dev/null | grep -qE 'libasan|libtsan'; then sanitized=1; fi

# The page's copy of the clone, made at its first block; "build" in it is
# the build under test unless this run makes the page's own.
current_page=""
page_copy() {
    folder=$WORK/page-$1
    [ "$1" != "$current_page" ] || return 0
    current_page=$1
    clone_copy "$folder"
    mkdir -p "$folder/home"
    if [ "$slow_mode" != 1 ] || ! grep -qx "$1"$'\x1e'"[0-9]*"$'\x1e'"slow" <(cut -d$'\x1e' -f1-3 "$WORK/blocks"); then
        ln -s "$BUILD_DIR" "$folder/build"
    fi
}

ran=0
skipped=0
while IFS=$'\x1e' read -r page line mark body; do
    script=$(printf '%s' "$body" | tr '\037' '\n')
    where="$page:$line"
    case "$mark" in
        skip:*)
            reason=${mark#skip:}
            reason=${reason# }
            [ -n "$reason" ] || fail "$where: a skipped block without a reason"
            echo "skipped $where: $reason"
            skipped=$((skipped + 1))
            continue ;;
        slow)
            if [ "$slow_mode" != 1 ]; then
                echo "skipped $where: slow (XBM_DOCS_SLOW=1 runs it)"
                skipped=$((skipped + 1))
                continue
            fi
            page_copy "$page"
            env=() ;;
        sdk)
            if [ -n "$sanitized" ]; then
                echo "skipped $where: a sanitized build's libraries need the sanitizer runtime"
                skipped=$((skipped + 1))
                continue
            fi
            folder=$WORK/sdk-$page-$line
            make_sdk "$folder" || { fail "$where: cmake --install of the build"; continue; }
            env=(PKG_CONFIG_PATH="$sdk_ready") ;;
        ""|host)
            if [ "$mark" = host ] && [ -n "$sanitized" ]; then
                echo "skipped $where: a sanitized build's libraries need the sanitizer runtime"
                skipped=$((skipped + 1))
                continue
            fi
            page_copy "$page"
            env=() ;;
        *)
            fail "$where: unknown mark \"$mark\""
            continue ;;
    esac
    mkdir -p "$folder/home"
    printf '%s\n' "$script" > "$WORK/block.sh"
    set +e
    output=$(cd "$folder" && env HOME="$folder/home" XBM_DOCS_BLOCK="$where" "${env[@]}" bash -eo pipefail "$WORK/block.sh" 2>&1 < /dev/null)
    status=$?
    set -e
    ran=$((ran + 1))
    if [ "$status" -eq 0 ]; then
        pass
        echo "ok $where"
    else
        fail "$where exits $status"
        printf '%s\n' "$script" | sed 's/^/  | /' >&2
        printf '%s\n' "$output" | tail -n 20 | sed 's/^/  > /' >&2
    fi
done < "$WORK/blocks"
echo "$ran shell blocks run, $skipped skipped"
[ "$ran" -gt 0 ] || fail "no shell block run"

finish
