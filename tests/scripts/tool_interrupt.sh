#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool stopped from outside: SIGINT, SIGTERM and SIGHUP in the middle of
# a file and of a batch, SIGXFSZ at a file-size limit. Each leaves no
# temporary file or folder, an existing OUT untouched, the batch's summary
# so far, and the status of the signal (128 + its number).
#
# A FIFO opened read-write by the test feeds the tool: the tool waits in its
# read with the temporary files standing, and closing the FIFO afterwards
# ends that read whichever way the signal met it, so no step is timed.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
posix_only "POSIX signals"
cd "$WORK"
set -m  # background jobs keep SIGINT (a shell without job control ignores it there)

# wait_for_match PATTERN: until a path matches the glob (60 s at most).
wait_for_match() {
    local i
    for ((i = 0; i < 1200; i++)); do
        compgen -G "$1" >/dev/null && return 0
        sleep 0.05
    done
    fail "nothing matched $1 within a minute"
    return 1
}

# wait_for_file_in PID FOLDER: until the process holds a file of FOLDER open
# other than its input, the FIFO "feed" (its temporary file, which on Linux
# has no name; 60 s at most).
wait_for_file_in() {
    local i folder
    folder=$(cd "$2" && pwd)
    for ((i = 0; i < 1200; i++)); do
        find "/proc/$1/fd" -mindepth 1 -maxdepth 1 -lname "$folder/*" ! -lname "*/feed" 2>/dev/null | grep -q . && return 0
        sleep 0.05
    done
    fail "process $1 opened nothing in $2 within a minute"
    return 1
}

# stop PID SIGNAL: sends SIGNAL, then closes the test's end of the FIFO (fd
# 3) and waits; the status goes to $code.
stop() {
    kill -"$2" "$1"
    sleep 0.2
    exec 3>&-
    set +e
    wait "$1"
    code=$?
    set -e
}

random_pbm 64 40 1 a.pbm
random_pbm 72 30 2 b.pbm
random_pbm 80 20 3 d.pbm

# One file from standard input, stopped mid-way by each signal.
# signal | status
signals=("INT|130" "TERM|143" "HUP|129")
for entry in "${signals[@]}"; do
    IFS='|' read -r signal want <<< "$entry"
    folder="single-$signal"
    mkdir "$folder"
    echo "keep me" > "$folder/out.xbm"
    mkfifo "$folder/feed"
    exec 3<>"$folder/feed"
    printf 'P4\n64 1000\n' >&3
    head -c 80 /dev/zero >&3  # ten of the thousand rows
    "$XBMTOOL" encode - "$folder/out.xbm" < "$folder/feed" 2> "$folder.err" 3>&- &
    pid=$!
    wait_for_file_in "$pid" "$folder"
    stop "$pid" "$signal"
    expect_eq "encode stopped by SIG$signal: status" "$code" "$want"
    expect_eq "encode stopped by SIG$signal: OUT untouched" "$(cat "$folder/out.xbm")" "keep me"
    expect_only_entries "encode stopped by SIG$signal" "$folder" out.xbm feed
done

# A batch on one thread, stopped while it waits for its third file: the
# first two are complete, the third failed, the rest never started.
mkdir batch
mkfifo batch/c.pbm
exec 3<>batch/c.pbm
"$XBMTOOL" encode -j 1 --to out a.pbm b.pbm batch/c.pbm d.pbm a.pbm > batch.txt 2> batch.err 3>&- &
pid=$!
wait_for_match out/b.xbm
sleep 0.2  # on to the third file
stop "$pid" TERM
expect_eq "batch stopped by SIGTERM: status" "$code" 143
expect_eq "batch stopped by SIGTERM: the summary so far" "$(strip_cr < batch.txt)" "converted 2, failed 1, not started 2"
expect_eq "batch stopped by SIGTERM: the failure, once, on standard error" \
    "$(strip_cr < batch.err | grep -c '^failed batch/c.pbm: interrupted$')" 1
expect_only_entries "batch stopped by SIGTERM: the outputs" out a.xbm b.xbm
xbmtool decode out/b.xbm b.back.pbm
expect_same_file "batch stopped by SIGTERM: a converted file is complete" b.back.pbm b.pbm

# A batch whose progress goes to a pipe nobody reads: SIGPIPE at the first
# line, after the first file is complete.
python3 - "$XBMTOOL" > pipe.txt <<'PY'
import os, subprocess, sys
read, write = os.pipe()
os.close(read)
run = subprocess.run([sys.argv[1], "encode", "-j", "1", "--to", "piped", "a.pbm", "b.pbm", "d.pbm"], stderr=write)
print(run.returncode)
PY
expect_eq "batch with its progress to a closed pipe: summary and status" "$(cat pipe.txt)" "converted 1, failed 0, not started 2
-13"
expect_only_entries "batch with its progress to a closed pipe: the outputs" piped a.xbm

# A decode that passes the file-size limit: SIGXFSZ, and the write fails.
python3 - <<'PY'
w, h = 2048, 512
with open("big.xbm", "w") as f:
    f.write("#define big_width %d\n#define big_height %d\nstatic char big_bits[] = {\n" % (w, h))
    f.write(",\n".join(", ".join("0x%02x" % ((x * 7 + y) & 0xFF) for x in range(w // 8)) for y in range(h)))
    f.write(" };\n")
PY
mkdir limit
echo "keep me" > limit/out.pbm
set +e
(ulimit -f 64 && exec "$XBMTOOL" decode big.xbm limit/out.pbm) 2> limit.err
code=$?
set -e
expect_eq "decode past the file-size limit: status" "$code" $((128 + 25))
expect_eq "decode past the file-size limit: OUT untouched" "$(cat limit/out.pbm)" "keep me"
expect_only_entries "decode past the file-size limit" limit out.pbm

finish
