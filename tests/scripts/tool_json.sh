#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool info --json: one object per line and file, exact text and parsed by
# python3's json module; paths with UTF-8, quotes, backslashes, control
# characters and bytes that are not UTF-8.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

printf '#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n' > img.xbm
printf 'words\n' > notes.txt

# name | the object's path | the status; the names hold what JSON escapes.
# Windows names cannot hold quotes, backslashes or control characters, and
# every byte string is a name there: those cases are native only.
cases=("$(printf 'caf\xc3\xa9.xbm')|$(printf 'caf\xc3\xa9.xbm')|Success")
if [ -z "${XBM_EMULATOR:-}" ]; then
    cases+=(
      'say "hi" \ tab	.xbm|say \"hi\" \\ tab\t.xbm|Success'
      "$(printf 'esc\x1b.xbm')|esc\u001b.xbm|Success"
      "$(printf 'c\x01\x1f\x7f~.xbm')|c\u0001\u001f\u007f~.xbm|Success"
      # A name that is not UTF-8 is opened by the host library and bound
      # for the kernel: it works as any other (the path shows U+FFFD).
      "$(printf 'latin\xe9.xbm')|latin\ufffd.xbm|Success"
      # Each byte of a sequence that is not UTF-8 stands for itself: too
      # long a form (of U+002F, U+07FF, U+FFFF), a surrogate, past U+10FFFF;
      # the code points at each edge pass as they are.
      "$(printf 'o\xc0\xaf.xbm')|o\ufffd\ufffd.xbm|Success"
      "$(printf 'o\xe0\x9f\xbf.xbm')|o\ufffd\ufffd\ufffd.xbm|Success"
      "$(printf 'o\xf0\x8f\xbf\xbf.xbm')|o\ufffd\ufffd\ufffd\ufffd.xbm|Success"
      "$(printf 's\xed\xa0\x80.xbm')|s\ufffd\ufffd\ufffd.xbm|Success"
      "$(printf 's\xed\xbf\xbf.xbm')|s\ufffd\ufffd\ufffd.xbm|Success"
      "$(printf 'p\xf4\x90\x80\x80.xbm')|p\ufffd\ufffd\ufffd\ufffd.xbm|Success"
      "$(printf 'e\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf.xbm')|$(printf 'e\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf.xbm')|Success"
    )
fi
names=(img.xbm)
want='{"path":"img.xbm","status":"Success","width":16,"height":2,"bitsPerPixel":1,"imageSize":8,"identifier":"img"}'
for entry in "${cases[@]}"; do
    IFS='|' read -r name path status <<< "$entry"
    cp img.xbm "$name"
    names+=("$name")
    want+=$'\n'
    want+='{"path":"'"$path"'","status":"'"$status"'","width":16,"height":2,"bitsPerPixel":1,"imageSize":8,"identifier":"img"}'
done
names+=(notes.txt missing.xbm)

set +e
xbmtool info --json "${names[@]}" > info.json
code=$?
set -e
expect_eq "info --json with bad files: exit" "$code" 1
want+=$'\n''{"path":"notes.txt","status":"BadText","width":null,"height":null,"bitsPerPixel":null,"imageSize":null,"identifier":null,"message":"the text ends early, holds a byte that is not plain text, or has an overlong line","hint":"the file holds no #define"}'
want+=$'\n''{"path":"missing.xbm","status":"OpenFailed","width":null,"height":null,"bitsPerPixel":null,"imageSize":null,"identifier":null,"message":"the file could not be opened","hint":"no such file"}'
expect_eq "info --json: the exact text" "$(strip_cr < info.json)" "$want"

# Every line is one JSON object that python3's json module reads back to the
# names given.
python3 - info.json "${names[@]}" <<'PY' && pass || fail "info --json: python3's json module reads other objects"
import json, os, sys
lines = open(sys.argv[1], "rb").read().decode("utf-8").replace("\r\n", "\n").splitlines()
objects = [json.loads(line) for line in lines]
names = [os.fsencode(n).decode("utf-8", "replace") for n in sys.argv[2:]]
keys = ["path", "status", "width", "height", "bitsPerPixel", "imageSize"]
ok = len(objects) == len(names)
for obj, name in zip(objects, names):
    ok = ok and obj["path"] == name and list(obj)[:6] == keys
    ok = ok and (obj["status"] == "Success") == (obj["width"] is not None)
    if not ok:
        print("have", obj, "for", repr(name), file=sys.stderr)
        break
sys.exit(0 if ok else 1)
PY

# A large image: the size needs more than 32 bits.
printf '#define n_width 5\n#define n_height -1\nstatic char n_bits[] = {\n' > negative.xbm
have=$(xbmtool info --json negative.xbm | strip_cr)
expect_eq "info --json of a 5 x -1 header" "$have" \
    '{"path":"negative.xbm","status":"Success","width":5,"height":-1,"bitsPerPixel":1,"imageSize":17179869180,"identifier":"n"}'

finish
