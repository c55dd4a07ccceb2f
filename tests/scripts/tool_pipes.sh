#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Standard input and output: "-" as IN of decode, info and show, and as OUT
# of encode (and decode), byte for byte the same as with named files, in
# binary mode on Windows too; a reader that goes away ends xbmtool quietly
# with a failure status and nothing left in the temporary folder.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"
# Where standard streams are spooled (Windows has a folder of its own, and
# Wine keeps its server's files in TMPDIR).
mkdir tmp
[ -z "${XBM_EMULATOR:-}" ] && export TMPDIR=$WORK/tmp
leftovers() { ls -A tmp; }

# Rows holding the bytes a text-mode stream would change: LF, CR, ^Z, NUL.
printf 'P4\n16 6\n\x0a\x0d\x1a\x00\x0d\x0a\xff\x1a\x00\x0a\x0d\x0d' > bytes.pbm
xbmtool encode bytes.pbm bytes.xbm
xbmtool decode bytes.xbm named.pbm

xbmtool decode - - < bytes.xbm > piped.pbm
expect_same_file "decode - -: the bytes of a named decode" piped.pbm named.pbm
xbmtool decode - from-stdin.pbm < bytes.xbm
expect_same_file "decode - OUT" from-stdin.pbm named.pbm
xbmtool decode bytes.xbm - > to-stdout.pbm
expect_same_file "decode IN -" to-stdout.pbm bytes.pbm

xbmtool encode bytes.pbm - > stdout.xbm
expect_same_file "encode IN -: the XBM, named after IN" stdout.xbm bytes.xbm
xbmtool encode - - < bytes.pbm > anon.xbm
expect_eq "encode - -: named 'image'" "$(head -n 1 anon.xbm | strip_cr)" "#define image_width 16 "
sed 's/image_/bytes_/g' anon.xbm > renamed.xbm
expect_same_file "encode - -: the same values" renamed.xbm bytes.xbm
xbmtool encode --name bytes - - < bytes.pbm > named-stdin.xbm
expect_same_file "encode --name with both streams" named-stdin.xbm bytes.xbm
cat bytes.pbm | xbmtool encode - - | xbmtool decode - - > chain.pbm
expect_same_file "encode and decode chained by pipes" chain.pbm bytes.pbm

expect_eq "info -" "$(xbmtool info - < bytes.xbm | strip_cr)" "-: XBM 16 x 6, 1 bit per pixel, 24 bytes, identifier bytes"
expect_eq "info --json -" "$(xbmtool info --json - < bytes.xbm | strip_cr)" \
    '{"path":"-","status":"Success","width":16,"height":6,"bitsPerPixel":1,"imageSize":24,"identifier":"bytes"}'
expect_eq "info of a file and -" "$(xbmtool info bytes.xbm - < bytes.xbm | strip_cr | cut -d, -f1)" "bytes.xbm: XBM 16 x 6
-: XBM 16 x 6"
expect_eq "show -" "$(xbmtool show --ascii - < bytes.xbm | strip_cr)" "$(xbmtool show --ascii bytes.xbm | strip_cr)"

# Failures name standard input, exit 1 and leave nothing behind.
# command | standard input (printf format) | the first line of the message
failures=(
  "decode - out.pbm|just words\n|xbmtool: standard input: BadText: the text ends early, holds a byte that is not plain text, or has an overlong line"
  "show -|#define a_width 0\n#define a_height 1\nstatic char a_bits[] = {\n|xbmtool: standard input: BadFormat: the file is not an XBM image (DXF text, no char or short array, or a zero width or height)"
  "encode - out.xbm|P4\n8 2\n\x01|xbmtool: standard input: the PBM ends after 1 of 2 rows"
  "encode - -|P5\n1 1\n0\n\x00|xbmtool: standard input: the PGM maxval 0 is not from 1 to 65535"
)
for entry in "${failures[@]}"; do
    IFS='|' read -r command content want <<< "$entry"
    read -r -a words <<< "$command"
    set +e
    # shellcheck disable=SC2059
    err=$(printf "$content" | xbmtool "${words[@]}" 2>&1 >/dev/null | strip_cr | head -n 1)
    # shellcheck disable=SC2059
    printf "$content" | xbmtool "${words[@]}" >/dev/null 2>&1
    code=$?
    set -e
    expect_eq "$command with bad input: message" "$err" "$want"
    expect_eq "$command with bad input: exit" "$code" 1
    expect_missing "$command with bad input: no output" out.pbm
    expect_missing "$command with bad input: no output" out.xbm
done
expect_eq "standard streams: nothing left in the temporary folder" "$(leftovers)" ""

# A reader that stops early: no message, the status of SIGPIPE (128 + 13),
# no debris. (Wine does not pass a closed pipe on to the Windows program as
# a POSIX system does.)
if [ -z "${XBM_EMULATOR:-}" ]; then
    random_pbm 4000 4000 7 big.pbm
    xbmtool encode big.pbm big.xbm
    # reader | what stops reading
    readers=("decode big.xbm -|head -c 100" "encode big.pbm -|head -n 2" "show --ascii --columns 4000 big.xbm|head -n 1")
    for entry in "${readers[@]}"; do
        IFS='|' read -r command reader <<< "$entry"
        read -r -a words <<< "$command"
        set +e
        xbmtool "${words[@]}" 2> err.txt | $reader > /dev/null
        code=${PIPESTATUS[0]}
        set -e
        expect_eq "$command into a closed pipe: exit" "$code" 141
        expect_eq "$command into a closed pipe: no message" "$(cat err.txt)" ""
    done
    expect_eq "closed pipes: nothing left in the temporary folder" "$(leftovers)" ""
fi

# The spool of standard input is made in TMPDIR, for this user only: a
# TMPDIR that does not exist fails the decode and names that folder; one
# that does holds nothing afterwards.
if [ -z "${XBM_EMULATOR:-}" ]; then
    set +e
    err=$(TMPDIR=$WORK/no-such-folder "$XBMTOOL" decode - spooled.pbm < bytes.xbm 2>&1)
    code=$?
    set -e
    expect_eq "decode - with a missing TMPDIR: exit" "$code" 1
    case $err in *"$WORK/no-such-folder"*) pass ;; *) fail "decode - with a missing TMPDIR: $err" ;; esac
    # While decode waits for the rest of standard input, the spool stands in
    # TMPDIR with mode 0600.
    mkfifo feed
    exec 3<>feed
    head -c 40 bytes.xbm >&3
    "$XBMTOOL" decode - spooled.pbm < feed 3>&- &
    pid=$!
    for ((i = 0; i < 600; i++)); do [ -n "$(leftovers)" ] && break; sleep 0.05; done
    expect_eq "the spool of standard input: its mode" "$(find tmp -mindepth 1 -exec stat -c %a {} +)" 600
    tail -c +41 bytes.xbm >&3
    exec 3>&-
    wait "$pid"
    expect_same_file "decode - through a slow pipe" spooled.pbm named.pbm
    expect_eq "the spool is gone" "$(leftovers)" ""
fi

finish
