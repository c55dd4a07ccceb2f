#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Versions: `xbmtool --version` names the module file and the kernel file it
# runs with and the version each carries, all three equal to the headers'
# version macros; the Linux kernel library carries its major version in its
# SONAME and file names, while the module keeps the plain name hosts load.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"

version=$(sed -n 's/^#define XBMFILTER_VERSION_STRING "\(.*\)"$/\1/p' "$SOURCE_DIR/include/xbmfilter/xbmfilter.h")
kernel_version=$(sed -n 's/^#define IMGKERNEL_VERSION_STRING "\(.*\)"$/\1/p' "$SOURCE_DIR/kernel/imgkernel/records.h")
if [ -n "${XBM_EMULATOR:-}" ]; then
    module_file=xbmfilter.dll
    kernel_file=imgkernel.dll
else
    module_file=libxbmfilter.so
    kernel_file=libimgkernel.so.${kernel_version%%.*}
fi

lines=()
while IFS= read -r line; do lines+=("$line"); done < <(xbmtool --version | strip_cr)
expect_eq "xbmtool --version prints three lines" "${#lines[@]}" 3
case ${lines[0]:-} in
    "xbmtool $version (PNG "*) pass ;;
    *) fail "the tool's line: ${lines[0]:-}" ;;
esac
# "module PATH: xbmfilter VERSION", the path ending in the module's file.
case ${lines[1]:-} in
    "module "*[/\\]"$module_file: xbmfilter $version") pass ;;
    *) fail "the module's line: ${lines[1]:-}" ;;
esac
case ${lines[2]:-} in
    "kernel "*[/\\]"$kernel_file: imgkernel $kernel_version") pass ;;
    *) fail "the kernel's line: ${lines[2]:-}" ;;
esac

# --filter before --version names that file (on Linux a module copied
# elsewhere finds the kernel through a link libimgkernel.so beside it); a
# file that is no module is refused.
cp "$BUILD_DIR/$module_file" "$WORK/copy-$module_file"
if [ -z "${XBM_EMULATOR:-}" ]; then ln -s "$BUILD_DIR/$kernel_file" "$WORK/libimgkernel.so"; fi
expect_eq "--filter then --version" "$(xbmtool --filter "$WORK/copy-$module_file" --version | strip_cr | sed -n 2p)" \
    "module $WORK/copy-$module_file: xbmfilter $version"
printf 'not a library\n' > "$WORK/junk.bin"
case $(xbmtool --filter "$WORK/junk.bin" --version | strip_cr | sed -n 2p) in
    "module: cannot load the filter module $WORK/junk.bin"*) pass ;;
    *) fail "--filter junk.bin then --version" ;;
esac

if [ -z "${XBM_EMULATOR:-}" ]; then
    soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p'; }
    expect_eq "the kernel's SONAME" "$(soname "$BUILD_DIR/libimgkernel.so")" "$kernel_file"
    expect_eq "the kernel's file" "$(readlink -f "$BUILD_DIR/libimgkernel.so")" \
        "$(readlink -f "$BUILD_DIR/libimgkernel.so.$kernel_version")"
    expect_eq "the module's SONAME" "$(soname "$BUILD_DIR/libxbmfilter.so")" libxbmfilter.so
    # The module needs the plain name and finds it beside itself only (never
    # the link library it was built against); the tool's kernel, loaded
    # under its SONAME, is the one kernel of the process.
    expect_eq "the module's search path" \
        "$(readelf -d "$BUILD_DIR/libxbmfilter.so" | sed -n 's/.*(RUNPATH).*\[\(.*\)\].*/\1/p')" '$ORIGIN'
    printf '#define a_width 8\n#define a_height 1\nstatic char a_bits[] = {\n0x01 };\n' > "$WORK/a.xbm"
    LD_DEBUG=files xbmtool info "$WORK/a.xbm" > /dev/null 2> "$WORK/ld.log"
    expect_eq "kernels mapped into xbmtool" "$(grep -c 'file=libimgkernel[^ ]*.*generating link map' "$WORK/ld.log")" 1
fi

finish
