#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The table of docs/outputs.md: what a save does to every kind of OUT, run
# through each host of the host library with the same expected outcome per
# row: xbmtool encode, the C example xbmconvert, and the Python package.
# Every row starts in a fresh folder and ends with no temporary file left
# there or in the private temporary folder (TMPDIR).
#
# As root the hosts run as nobody, so that permissions apply; the devices
# are made with mknod (root only) and checked to be devices afterwards. The
# planted link needs root (lchown to another user) and the system's
# fs.protected_symlinks on. Linux only.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

# Windows: the same outcomes by its means. NUL is written into; a file with
# the read-only attribute is refused unless forced, and keeps it.
if [ -n "${XBM_EMULATOR:-}" ]; then
    printf 'P4\n16 2\n\xf0\x0f\x81\x18' > pic.pbm
    xbmtool encode pic.pbm NUL && pass || fail "Windows: NUL is written into"
    echo old > ro.xbm
    chmod 444 ro.xbm
    set +e
    err=$(xbmtool encode pic.pbm ro.xbm 2>&1 | strip_cr)
    code=$?
    set -e
    expect_eq "Windows: a read-only file: exit" "$code" 1
    case $err in *"replaced only when forced"*) pass ;; *) fail "Windows: a read-only file: $err" ;; esac
    expect_eq "Windows: a read-only file: untouched" "$(cat ro.xbm)" old
    xbmtool encode -f pic.pbm ro.xbm
    expect_eq "Windows: a read-only file, forced" "$(head -n 1 ro.xbm | strip_cr)" "#define ro_width 16 "
    expect_eq "Windows: a read-only file, forced: still read-only" "$(stat -c %A ro.xbm | tr -cd w)" ""
    mkdir folder.xbm
    set +e
    err=$(xbmtool encode pic.pbm folder.xbm 2>&1 | strip_cr)
    set -e
    expect_eq "Windows: a folder" "$err" "xbmtool: folder.xbm: is a folder"
    expect_only_entries "Windows: no temporary file left" . pic.pbm ro.xbm folder.xbm
    finish
    exit
fi

if [ "$(id -u)" = 0 ]; then
    as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
    own() { chown -h 65534:65534 "$@"; }
    root=1
else
    as_user() { "$@"; }
    own() { :; }
    root=0
fi
chmod 755 "$WORK"

printf 'P4\n16 2\n\xf0\x0f\x81\x18' > pic.pbm
random_pbm 400 400 7 big.pbm  # 140 KB of XBM: past a file-size limit of 64 KiB
shim=$BUILD_DIR/libkernel_eio_shim.so  # every positioned write fails with EIO
# The bytes each host must write for an identifier.
reference() { "$XBMTOOL" encode --name "$1" pic.pbm "ref-$1.xbm" && cat "ref-$1.xbm"; }

hosts=(xbmtool example)
# grep reads all of ldd's lines: grep -q would stop at the first match, and
# ldd, cut off, would fail the pipeline (pipefail) and the check with it.
if ldd "$BUILD_DIR/libxbmhost.so" 2>/dev/null | grep 'lib[at]san' >/dev/null; then
    echo "python: not run against a sanitizer build"
elif /usr/bin/python3 -c 'import ctypes' 2>/dev/null; then
    hosts+=(python)
fi

# run_host HOST FLAGS OUT: one save of pic.pbm (in the current folder) to
# OUT, FLAGS "-f", "-n" or "-"; standard output appended to stdout.bytes
# and descriptor 3 to fd3.bytes, errors to stderr.txt; the exit status in
# $code.
run_host() {
    local host=$1 flags=$2 out=$3 force=False overwrite=True pic=${PIC:-pic.pbm}
    local args=()
    [ "$flags" = - ] || args=("$flags")
    [ "$flags" = -f ] && force=True
    [ "$flags" = -n ] && overwrite=False
    set +e
    case $host in
        xbmtool) as_user $FAULT "$XBMTOOL" encode "${args[@]}" "$pic" "$out" ;;
        example) as_user $FAULT "$BUILD_DIR/xbmconvert" encode "${args[@]}" "$pic" "$out" ;;
        python)
            XBMFILTER_BUILD_DIR=$BUILD_DIR PYTHONPATH=$SOURCE_DIR/python as_user $FAULT /usr/bin/python3 - "$out" "$force" "$overwrite" "$pic" <<'PY' ;;
import os, sys
import xbmfilter
data = open(sys.argv[4], "rb").read()
width, height = (int(n) for n in data.split(b"\n")[1].split())
rows = data[-height * ((width + 7) // 8):]
try:
    xbmfilter.save(os.fsencode(sys.argv[1]), width, height, rows, force=sys.argv[2] == "True", overwrite=sys.argv[3] == "True")
except FileExistsError as error:
    sys.exit(f"{error}: exists")
except OSError as error:
    sys.exit(str(error))
PY
    esac >> stdout.bytes 2> stderr.txt 3>> fd3.bytes
    code=$?
    [ -z "$FAULT" ] || code=$((code == 0 ? 0 : 1))
    set -e
}

# The rows: NAME | FLAGS | OUT | exit (0, 1, any) | a text the error holds
# ("*": any) | the identifier written (for a row that writes).
rows=(
  "new|-|out.xbm|0||out"
  "regular|-|out.xbm|0||out"
  "hard-link|-|out.xbm|0||out"
  "read-only|-|out.xbm|1|Permission denied|"
  "read-only-forced|-f|out.xbm|0||out"
  "link|-|out.xbm|0||out"
  "dangling-link|-|out.xbm|0||out"
  "link-loop|-|out.xbm|1|Too many levels of symbolic links|"
  "device|-|dev|0||dev"
  "fifo|-|fifo|0||fifo"
  "link-to-fifo|-|out.xbm|0||out"
  "socket|-|sock|0||sock"
  "dev-stdout|-|/dev/stdout|0||stdout"
  "dev-stdout-appending|-|/dev/stdout|0||stdout"
  "dev-fd|-|/dev/fd/3|0||_3"
  "folder|-|out.xbm|1|is a folder|"
  "input-itself|-|pic.pbm|1|is the input file|"
  "no-clobber|-n|out.xbm|any|exists|"
  "no-clobber-new|-n|out.xbm|0||out"
  "planted-link|-|shared/result.xbm|1|Permission denied|"
  "late-eio|-|out.xbm|1|*|"
  "size-limit|-|out.xbm|1|*|"
)

for host in "${hosts[@]}"; do
    for entry in "${rows[@]}"; do
        IFS='|' read -r name flags out want_code want_text identifier <<< "$entry"
        what="$host: $name"
        case $name in
            input-itself) [ "$host" != python ] || continue ;;  # a save from rows has no input file
            device) [ "$root" = 1 ] || { echo "$what: mknod needs root"; continue; } ;;
            late-eio)
                if [ ! -e "$shim" ] || ldd "$XBMTOOL" | grep 'lib[at]san' >/dev/null; then
                    echo "$what: needs the preloaded shim, without sanitizers"
                    continue
                fi ;;
            planted-link)
                if [ "$root" != 1 ] || [ "$(cat /proc/sys/fs/protected_symlinks 2>/dev/null)" != 1 ]; then
                    echo "$what: needs root and fs.protected_symlinks=1"
                    continue
                fi ;;
        esac
        dir="$WORK/$host-$name"
        mkdir "$dir" "$dir/tmp"
        cp pic.pbm "$dir/"
        own "$dir" "$dir/tmp" "$dir/pic.pbm"
        chmod 700 "$dir/tmp"
        reader=
        entries=(pic.pbm big.pbm tmp)
        (
            cd "$dir"
            case $name in
                regular) echo old > out.xbm; chmod 640 out.xbm; own out.xbm ;;
                hard-link) echo old > out.xbm; ln out.xbm other; own out.xbm other ;;
                read-only*) echo old > out.xbm; own out.xbm; chmod 444 out.xbm ;;
                link) echo old > target.xbm; ln -s target.xbm out.xbm; own target.xbm out.xbm ;;
                dangling-link) ln -s target.xbm out.xbm; own out.xbm ;;
                link-loop) ln -s out.xbm out.xbm; own out.xbm ;;
                device) mknod dev c 1 3; chmod 666 dev ;;
                fifo) mkfifo fifo; own fifo ;;
                link-to-fifo) mkfifo fifo; ln -s fifo out.xbm; own fifo out.xbm ;;
                folder) mkdir out.xbm; own out.xbm ;;
                no-clobber | late-eio | size-limit) echo old > out.xbm; own out.xbm ;;
                planted-link)
                    echo precious > victim; own victim
                    mkdir shared; chmod 1777 shared
                    ln -s "$dir/victim" shared/result.xbm
                    chown -h 4242:4242 shared/result.xbm ;;
            esac
        )
        case $name in
            fifo | link-to-fifo) cat "$dir/fifo" > "$WORK/$host-$name.read" & reader=$! ;;
            socket)
                python3 - "$dir/sock" "$WORK/$host-$name.read" <<'PY' &
import os, socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o777)
server.listen(1)
open(sys.argv[2] + ".ready", "w").close()
connection, _ = server.accept()
with open(sys.argv[2], "wb") as out:
    while True:
        data = connection.recv(65536)
        if not data:
            break
        out.write(data)
PY
                reader=$!
                while [ ! -e "$WORK/$host-$name.read.ready" ]; do sleep 0.02; done ;;
        esac
        cd "$dir"
        touch stdout.bytes stderr.txt fd3.bytes  # the host's own, as a shell's > would make them
        [ "$name" = dev-stdout-appending ] && echo old > stdout.bytes  # a shell's >>: written after it
        own stdout.bytes stderr.txt fd3.bytes
        cp "$WORK/big.pbm" "$dir/"
        case $name in
            late-eio) FAULT="env LD_PRELOAD=$shim" TMPDIR="$dir/tmp" PIC=big.pbm run_host "$host" "$flags" "$out" ;;
            size-limit) code=$(ulimit -f 64; FAULT="env" TMPDIR="$dir/tmp" PIC=big.pbm run_host "$host" "$flags" "$out"; echo "$code") ;;
            *) FAULT= TMPDIR="$dir/tmp" run_host "$host" "$flags" "$out" ;;
        esac
        cd "$WORK"
        [ -n "$reader" ] && wait "$reader"
        err=$(cat "$dir/stderr.txt")
        [ "$want_code" = any ] || expect_eq "$what: exit" "$code" "$want_code"
        if [ "$want_text" = "*" ]; then
            [ -n "$err" ] && pass || fail "$what: no message"
        elif [ -n "$want_text" ]; then
            case $err in *"$want_text"*) pass ;; *) fail "$what: the message holds '$want_text': $err" ;; esac
        elif [ "$code" != 0 ]; then
            fail "$what: $err"
        fi
        want=
        [ -n "$identifier" ] && want=$(reference "$identifier")
        d=$dir
        case $name in
            new | regular | hard-link | read-only-forced | no-clobber-new)
                expect_eq "$what: OUT" "$(cat "$d/out.xbm")" "$want"
                entries+=(out.xbm) ;;
        esac
        case $name in
            new | no-clobber-new) expect_eq "$what: the mode of a new file" "$(stat -c %a "$d/out.xbm")" \
                "$(printf '%o' $((0666 & ~$(umask))))" ;;
            regular) expect_eq "$what: the mode kept" "$(stat -c %a "$d/out.xbm")" 640 ;;
            hard-link)
                expect_eq "$what: the other name keeps the old file" "$(cat "$d/other")" old
                entries+=(other) ;;
            read-only) expect_eq "$what: untouched" "$(cat "$d/out.xbm")" old; entries+=(out.xbm) ;;
            read-only-forced) expect_eq "$what: the mode kept" "$(stat -c %a "$d/out.xbm")" 444 ;;
            link | dangling-link)
                expect_eq "$what: still a link" "$(readlink "$d/out.xbm")" target.xbm
                expect_eq "$what: its target" "$(cat "$d/target.xbm")" "$want"
                entries+=(out.xbm target.xbm) ;;
            link-loop) expect_eq "$what: the loop stays" "$(readlink "$d/out.xbm")" out.xbm; entries+=(out.xbm) ;;
            device)
                expect_eq "$what: still a device" "$(stat -c %F "$d/dev")" "character special file"
                entries+=(dev) ;;
            fifo | link-to-fifo)
                expect_eq "$what: the reader got the file" "$(cat "$WORK/$host-$name.read")" "$want"
                expect_eq "$what: still a FIFO" "$(stat -c %F "$d/fifo")" fifo
                entries+=(fifo)
                [ "$name" = link-to-fifo ] && expect_eq "$what: still a link" "$(readlink "$d/out.xbm")" fifo && entries+=(out.xbm) ;;
            socket)
                expect_eq "$what: the server got the file" "$(cat "$WORK/$host-$name.read")" "$want"
                expect_eq "$what: still a socket" "$(stat -c %F "$d/sock")" socket
                entries+=(sock) ;;
            dev-stdout) expect_eq "$what: standard output" "$(cat "$d/stdout.bytes")" "$want" ;;
            dev-stdout-appending)
                expect_eq "$what: standard output, after what it held" "$(cat "$d/stdout.bytes")" "old
$want" ;;
            dev-fd) expect_eq "$what: descriptor 3" "$(cat "$d/fd3.bytes")" "$want" ;;
            folder) expect_eq "$what: the folder stays" "$(stat -c %F "$d/out.xbm")" directory; entries+=(out.xbm) ;;
            input-itself) expect_same_file "$what: the input untouched" "$d/pic.pbm" pic.pbm ;;
            no-clobber | late-eio | size-limit) expect_eq "$what: untouched" "$(cat "$d/out.xbm")" old; entries+=(out.xbm) ;;
            planted-link)
                expect_eq "$what: the victim's file untouched" "$(cat "$d/victim")" precious
                expect_eq "$what: the link stays" "$(readlink "$d/shared/result.xbm")" "$d/victim"
                entries+=(victim shared) ;;
        esac
        rm -f "$d/stdout.bytes" "$d/stderr.txt" "$d/fd3.bytes"
        expect_only_entries "$what" "$d" "${entries[@]}"
        expect_only_entries "$what: the private temporary folder" "$d/tmp"
    done
done

# The same OUT gives the same identifier in every host: NAME | identifier.
names=(
  "copy.xbm|copy"
  "my pic.xbm|my_pic"
  "2x.xbm|_2x"
  "$(printf 'caf\xc3\xa9').xbm|caf_"
  "$(printf '\xe6\x97\xa5\xe6\x9c\xac').xbm|image"
  "$(printf 'lat\xe9n').xbm|lat_n"
  "a.b.c.xbm|a_b_c"
)
for host in "${hosts[@]}"; do
    dir="$WORK/$host-names"
    mkdir "$dir"
    cp pic.pbm "$dir/"
    own "$dir" "$dir/pic.pbm"
    cd "$dir"
    touch stdout.bytes stderr.txt fd3.bytes
    own stdout.bytes stderr.txt fd3.bytes
    for entry in "${names[@]}"; do
        IFS='|' read -r name identifier <<< "$entry"
        FAULT= TMPDIR=/tmp run_host "$host" - "$name"
        expect_eq "$host: the identifier of '$name'" "$(head -n 1 "$name" 2>/dev/null)" "#define ${identifier}_width 16 "
    done
    cd "$WORK"
done

finish

