#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages on this machine (as root, as CI runs it): made by
# scripts/make-deb.sh and checked by lintian (errors fail), installed with
# apt-get, used (the installed xbmtool, the Python package in Debian's
# place, an XBM loaded through gdk-pixbuf from the system's loaders cache,
# a host built from the installed pkg-config files), then removed; nothing
# they installed may remain.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-deb}
mkdir -p "$build"
source tests/scripts/testlib.bash "$build" .
set +e
unset -f xbmtool  # the installed one is the one to run

if [ "$(id -u)" -ne 0 ]; then
    echo "the packages are installed on this machine: run as root"
    exit 1
fi
packages=(xbmfilter xbmfilter-dev xbmfilter-desktop)
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep "ok installed" > /dev/null; then
        echo "$package is installed already: remove it first (apt-get remove ${packages[*]})" >&2
        exit 1
    fi
done

if ! BUILD_DIR="$build" scripts/make-deb.sh "$WORK/debs" > "$WORK/make.log" 2>&1; then
    cat "$WORK/make.log" >&2
    fail "make the packages"
    finish
fi
mapfile -t debs < <(find "$WORK/debs" -name '*.deb' | sort)
expect_eq "the packages made" "$(for deb in "${debs[@]}"; do basename "$deb"; done | cut -d_ -f1 | tr '\n' ' ')" \
    "xbmfilter-desktop xbmfilter-dev xbmfilter "
version=$(sed -n 's/^project(xbmfilter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
expect_eq "the package's version is the project's" "$(dpkg-deb -f "$WORK/debs/xbmfilter_"*.deb Version)" "$version-1"
expect_eq "the main package needs libc only" "$(dpkg-deb -f "$WORK/debs/xbmfilter_"*.deb Depends | sed 's/ (.*//')" libc6
if dpkg-deb -f "$WORK/debs/xbmfilter-desktop_"*.deb Depends | grep "libgdk-pixbuf-2.0-0.*libqt6gui6" > /dev/null; then pass; else
    fail "the desktop package's Depends lack gdk-pixbuf or Qt: $(dpkg-deb -f "$WORK/debs/xbmfilter-desktop_"*.deb Depends)"
fi

if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 "${debs[@]}" > "$WORK/lintian.log" 2>&1
    if grep -q '^E:' "$WORK/lintian.log"; then
        grep '^E:' "$WORK/lintian.log" >&2
        fail "lintian finds errors"
    else
        pass
    fi
else
    fail "lintian is missing (scripts/setup.sh installs it)"
fi

# What the packages hold (files and links), and which of their folders this
# machine lacks before: after the removal neither may remain.
: > "$WORK/files"
: > "$WORK/new-folders"
for deb in "${debs[@]}"; do
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | while IFS= read -r path; do
        case $path in
            */) [ -d "$path" ] || echo "${path%/}" >> "$WORK/new-folders" ;;
            *) echo "$path" >> "$WORK/files" ;;
        esac
    done
done
while IFS= read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then fail "$path exists before the install"; fi
done < "$WORK/files"

loaders_cache=$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0)
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" > "$WORK/apt.log" 2>&1; then
    cat "$WORK/apt.log" >&2
    fail "apt-get install the packages"
    finish
fi
pass

cd "$WORK"
unset LD_LIBRARY_PATH XBMFILTER_BUILD_DIR GDK_PIXBUF_MODULE_FILE QT_PLUGIN_PATH
printf '#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n' > img.xbm
printf 'P4\n16 2\n\xf0\xac\x80\x01' > img.want.pbm
printf 'P4\n10 2\n\xc0\x40\x01\x80' > pic.pbm
printf '#define pic_width 10 \n#define pic_height 2 \nstatic unsigned char pic_bits[] = { \n 0x03 , 0x02 ,\n 0x80 , 0x01 }; \n' > pic.want.xbm

# The installed xbmtool, its manual and completion.
expect_eq "xbmtool is the installed one" "$(command -v xbmtool)" /usr/bin/xbmtool
expect_eq "the installed xbmtool probes" "$(xbmtool info img.xbm)" "img.xbm: XBM 16 x 2, 1 bit per pixel, 8 bytes, identifier img"
if xbmtool decode img.xbm img.pbm && xbmtool encode pic.pbm pic.xbm; then
    expect_same_file "the installed xbmtool decodes" img.pbm img.want.pbm
    expect_same_file "the installed xbmtool encodes" pic.xbm pic.want.xbm
else
    fail "the installed xbmtool converts"
fi
expect_eq "the manual page" "$(zcat /usr/share/man/man1/xbmtool.1.gz | grep -m 1 '^\.TH ' | cut -d' ' -f1-3)" ".TH XBMTOOL 1"
if [ -f /usr/share/bash-completion/completions/xbmtool ]; then pass; else fail "the bash completion is not installed"; fi
expect_eq "ld.so's cache knows the kernel" "$(ldconfig -p | grep -c 'libimgkernel.so.1 ')" 1

# The Python package, from Debian's place, with no variable set.
# (As root, the import leaves byte code beside the package: the removal
# takes it too.)
python_out=$(/usr/bin/python3 -c '
import xbmfilter
info = xbmfilter.probe("img.xbm")
bitmap = xbmfilter.load("img.xbm")
print(xbmfilter.__file__, info.width, info.height, bitmap.raster.hex())
' 2>&1)
expect_eq "the installed Python package" "$python_out" \
    "/usr/lib/python3/dist-packages/xbmfilter/__init__.py 16 2 f0ac8001"

# gdk-pixbuf, through the system's cache, which the trigger brought up to
# date: the cache names our loader and a load goes through it.
if grep -q libpixbufloader-xbmfilter.so "$loaders_cache"; then pass; else fail "the loaders cache lacks our loader"; fi
pixbuf_load="$BUILD_DIR/pixbuf_load"
if LD_DEBUG=files "$pixbuf_load" img.xbm pixbuf.pbm 2> pixbuf.log; then
    expect_same_file "gdk-pixbuf loads img.xbm" pixbuf.pbm img.want.pbm
    if grep -q "calling init: .*libpixbufloader-xbmfilter.so" pixbuf.log; then pass; else
        fail "gdk-pixbuf loaded img.xbm without our loader"
    fi
else
    fail "gdk-pixbuf loads img.xbm"
fi

# A host built from the installed pkg-config files, started as it is.
if cc -std=c11 "$SOURCE_DIR/examples/xbmconvert.c" $(pkg-config --cflags --libs xbmhost) -o convert; then
    expect_eq "a host on the installed xbmhost" "$(./convert info img.xbm)" "img.xbm: 16 x 2"
else
    fail "build a host with the installed pkg-config files"
fi

# Removed, nothing of them remains: no file, no link, no folder they made,
# no loader in gdk-pixbuf's cache, no kernel in ld.so's.
if DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" > "$WORK/purge.log" 2>&1; then pass; else
    cat "$WORK/purge.log" >&2
    fail "apt-get purge the packages"
fi
while IFS= read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then fail "$path remains after the removal"; fi
done < "$WORK/files"
while IFS= read -r path; do
    if [ -d "$path" ]; then fail "the folder $path remains after the removal"; fi
done < "$WORK/new-folders"
if grep -q libpixbufloader-xbmfilter.so "$loaders_cache"; then fail "the loaders cache still names our loader"; else pass; fi
expect_eq "ld.so's cache after the removal" "$(ldconfig -p | grep -c 'libimgkernel.so.1 ')" 0
finish
