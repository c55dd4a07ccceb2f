#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The runnable examples of the README and of docs/ run as written from the
# clone's root.
#
# Runnable examples are the fenced blocks whose info string is "console":
# each line that begins with "$ " is a command, the lines after it (up to
# the next command or the end of the block) are its standard output, and a
# line "(exit N)" gives its exit status (0 when there is none). A command
# runs with bash in a copy of the clone's root, where both "xbmtool" and
# "./build/xbmtool" are the xbmtool under test, one after the other in the
# same folder. Arguments: BUILD_DIR SOURCE_DIR [PAGE...]; the default pages
# are README.md and docs/*.md, and they must hold at least one example.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
doc_pages "$@"
posix_only "README examples (the Linux build runs them)"

root="$WORK/root"
mkdir "$root"
if git -C "$SOURCE_DIR" ls-files > "$WORK/files" 2>/dev/null && [ -s "$WORK/files" ]; then
    (cd "$SOURCE_DIR" && tar -cf - -T "$WORK/files" 2>/dev/null) | (cd "$root" && tar -xf -)
else
    cp -R "$SOURCE_DIR/samples" "$root/"
fi
mkdir -p "$root/build"
ln -s "$XBMTOOL" "$root/build/xbmtool"

# The examples as records: command, expected exit, expected output.
python3 - "${pages[@]}" > "$WORK/examples" <<'PY'
import sys
examples = []
for page in sys.argv[1:]:
  block, runnable, indent, current = False, False, 0, None
  for line in open(page, encoding="utf-8").read().split("\n"):
      stripped = line.strip()
      if stripped.startswith("```"):
          if block:
              if current: examples.append(current)
              block, runnable, current = False, False, None
          else:
              block, runnable = True, stripped[3:].strip() == "console"
              indent = len(line) - len(line.lstrip(" "))  # the block's own, in a list item
          continue
      if not runnable:
          continue
      text = line[indent:] if line[:indent].strip() == "" else line
      if text.startswith("$ "):
          if current: examples.append(current)
          current = [text[2:], 0, []]
      elif current is not None:
          if text.startswith("(exit ") and text.endswith(")"):
              current[1] = int(text[6:-1])
          else:
              current[2].append(text)
for command, code, output in examples:
    while output and output[-1] == "":
        output.pop()
    print("\x1e".join([command, str(code), "\x1f".join(output)]))
PY

count=0
while IFS=$'\x1e' read -r command code output; do
    count=$((count + 1))
    want=$(printf '%s' "$output" | tr '\037' '\n')
    set +e
    have=$(cd "$root" && PATH="$root/build:$PATH" bash -c "$command" 2>/dev/null)
    status=$?
    set -e
    expect_eq "README: \$ $command" "$have" "$want"
    expect_eq "README: \$ $command: exit" "$status" "$code"
done < "$WORK/examples"
echo "$count runnable examples"
[ "$count" -gt 0 ] || fail "no runnable example found"

finish
