#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool encode: the C identifier of the XBM comes from OUT's name (or
# --name), is always a valid C identifier, and is what info shows; netpbm's
# xbmtopbm and a C compiler take the result.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
cd "$WORK"

printf 'P4\n10 2\n\xc0\x40\x01\x80' > pic.pbm

# OUT's name | the identifier (the header's first line is IDENT_width)
cases=(
  "logo.xbm|logo"
  "xlogo32.xbm|xlogo32"
  "my pic.xbm|my_pic"
  "pic.old.xbm|pic_old"
  "2logo.xbm|_2logo"
  "a-b+c.xbm|a_b_c"
  "$(printf 'caf\xc3\xa9.xbm')|caf_"
  "$(printf '\xe6\x97\xa5\xe6\x9c\xac.xbm')|image"
  "---.xbm|image"
  "_.xbm|image"
  "noextension|noextension"
  ".hidden|_hidden"
  "UPPER_case9.XBM|UPPER_case9"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name id <<< "$entry"
    mkdir -p out
    xbmtool encode pic.pbm "out/$name"
    expect_eq "encode to '$name': identifier" "$(head -n 1 "out/$name")" "#define ${id}_width 10 "
    expect_eq "encode to '$name': info shows it" "$(xbmtool info "out/$name" | strip_cr | sed 's/.*, identifier //')" "$id"
    xbmtool decode "out/$name" back.pbm
    expect_same_file "encode to '$name': decodes back" back.pbm pic.pbm
    rm -rf out
done

# --name sets it, whatever OUT is called; names that are no C identifier,
# or too long for the reader, are usage errors that write nothing.
xbmtool encode --name my_icon pic.pbm other.xbm
expect_eq "--name: identifier" "$(head -n 3 other.xbm)" "#define my_icon_width 10 
#define my_icon_height 2 
static unsigned char my_icon_bits[] = { "
# Identifiers that Windows takes as device names when they name a file.
for name in con NUL aux com1 LPT9; do
    xbmtool encode --name "$name" pic.pbm "device-$name.xbm"
    expect_eq "--name $name" "$(head -n 1 "device-$name.xbm")" "#define ${name}_width 10 "
    xbmtool decode "device-$name.xbm" back.pbm
    expect_same_file "--name $name: decodes back" back.pbm pic.pbm
done
# The save's temporary name ends in "\NAME" beside OUT while it fits a folder
# entry, and is NAME in a temporary folder of its own beyond: both give the
# identifier, replace an existing OUT and leave nothing else behind. Names
# of 1, 100, 130 and 221 bytes fall on both sides of the limit.
for length in 1 100 130 221; do
    name=$(printf 'q%.0s' $(seq 1 "$length"))
    mkdir -p saves
    printf 'old\n' > saves/out.xbm
    xbmtool encode --name "$name" pic.pbm saves/out.xbm
    expect_eq "--name of $length bytes: identifier" "$(head -n 1 saves/out.xbm)" "#define ${name}_width 10 "
    expect_only_entries "--name of $length bytes" saves out.xbm
    rm -rf saves
done

xbmtool encode --name=_x9 pic.pbm eq.xbm
expect_eq "--name=VALUE" "$(head -n 1 eq.xbm)" "#define _x9_width 10 "
long221=$(printf 'n%.0s' $(seq 1 221))
xbmtool encode --name "$long221" pic.pbm long.xbm
xbmtool decode long.xbm long.pbm
expect_same_file "--name of 221 bytes reads back" long.pbm pic.pbm

# --name value | the message after "xbmtool: --name VALUE: not a C identifier the XBM can carry: "
bad_names=(
  "9lives|a C identifier begins with a letter or '_'"
  "a-b|a C identifier holds only the letters A-Z and a-z, the digits 0-9 and '_'"
  "a.b|a C identifier holds only the letters A-Z and a-z, the digits 0-9 and '_'"
  "$(printf 'caf\xc3\xa9')|a C identifier holds only the letters A-Z and a-z, the digits 0-9 and '_'"
  "${long221}n|the name has 222 bytes; the XBM reader reads back at most 221"
)
for entry in "${bad_names[@]}"; do
    IFS='|' read -r value reason <<< "$entry"
    set +e
    err=$(xbmtool encode --name "$value" pic.pbm bad.xbm 2>&1 >/dev/null | strip_cr | head -n 1)
    code=$?
    xbmtool encode --name "$value" pic.pbm bad.xbm >/dev/null 2>&1
    code=$?
    set -e
    expect_eq "--name '$value': message" "$err" "xbmtool: --name $value: not a C identifier the XBM can carry: $reason"
    expect_eq "--name '$value': exit" "$code" 2
    expect_missing "--name '$value': no output" bad.xbm
done
set +e
xbmtool encode --name "" pic.pbm bad.xbm >/dev/null 2>&1
expect_eq "--name '': exit" "$?" 2
xbmtool encode pic.pbm --name >/dev/null 2>&1
expect_eq "--name without a value: exit" "$?" 2
set -e

# A folder named in other than Latin-1: the module is handed the bare
# identifier, bound to the file the host library prepared, so no folder's
# path reaches it (on Windows it would take the whole path, and drop the
# identifier for such a folder).
folder=$(printf '\xe6\x97\xa5')
mkdir "$folder"
set +e
err=$(xbmtool encode pic.pbm "$folder/logo.xbm" 2>&1 | strip_cr)
code=$?
set -e
expect_eq "a folder past Latin-1: exit" "$code" 0
expect_eq "a folder past Latin-1: identifier" "$(head -n 1 "$folder/logo.xbm" | strip_cr)" "#define logo_width 10 "

# A round trip keeps an X11 bitmap's names: decode, then encode to the same
# file name.
printf '#define xlogo32_width 8\n#define xlogo32_height 1\nstatic unsigned char xlogo32_bits[] = {\n 0x81 };\n' > xlogo32.xbm
xbmtool decode xlogo32.xbm xlogo32.pbm
mkdir again
xbmtool encode xlogo32.pbm again/xlogo32.xbm
expect_eq "round trip keeps the identifier" "$(grep -o '[a-z0-9_]*_bits' again/xlogo32.xbm)" "xlogo32_bits"

# Other readers take every identifier: netpbm, and a C compiler.
if command -v xbmtopbm >/dev/null; then
    xbmtool encode pic.pbm 2logo.xbm
    timeout 60 xbmtopbm 2logo.xbm > 2logo.pbm
    expect_same_file "xbmtopbm reads a file whose name began with a digit" 2logo.pbm pic.pbm
fi
if command -v cc >/dev/null && [ -z "${XBM_EMULATOR:-}" ]; then
    for name in "2logo" "a-b+c" "$(printf 'caf\xc3\xa9')" "my pic"; do
        xbmtool encode pic.pbm "$name.xbm"
        printf '#include "%s.xbm"\nint main(void) { return 0; }\n' "$name" > use.c
        if cc -std=c99 -Wall -Werror -Wno-unused-variable -c use.c -o use.o 2>cc.err; then pass
        else fail "a C compiler takes the XBM written to '$name.xbm': $(head -n 2 cc.err)"; fi
    done
fi

# A name that is not UTF-8 works in every command on Linux (the host
# library opens it and binds it for the kernel), its identifier made as
# any other's.
if [ -z "${XBM_EMULATOR:-}" ]; then
    odd=$(printf 'lat\xe9n')
    mkdir odd-folder
    xbmtool encode pic.pbm "odd-folder/$odd.xbm"
    expect_eq "a name that is not UTF-8: identifier" "$(head -n 1 "odd-folder/$odd.xbm")" "#define lat_n_width 10 "
    expect_eq "a name that is not UTF-8: info" "$(xbmtool info "odd-folder/$odd.xbm" | LC_ALL=C sed 's/.*: XBM/XBM/')" \
        "XBM 10 x 2, 1 bit per pixel, 8 bytes, identifier lat_n"
    xbmtool decode "odd-folder/$odd.xbm" "$odd.pbm"
    expect_same_file "a name that is not UTF-8: decode" "$odd.pbm" pic.pbm
    expect_eq "a name that is not UTF-8: show" "$(xbmtool show --ascii --columns 10 "odd-folder/$odd.xbm" | wc -l)" 2
    xbmtool decode -q -r --to odd-out odd-folder
    expect_same_file "a name that is not UTF-8: decode -r" "odd-out/$odd.pbm" pic.pbm
fi

finish
