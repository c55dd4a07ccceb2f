#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian packages made from a build of this tree, for the system's own
# prefix (/usr):
#   xbmfilter          the module, the kernel (with its SONAME links), the
#                      host library, xbmtool (manual page, bash completion),
#                      the Python package, the guides
#   xbmfilter-dev      the headers, the pkg-config files, the CMake package
#   xbmfilter-desktop  the gdk-pixbuf loader and the Qt plugin, when the
#                      build found their toolkits
# Usage: scripts/make-deb.sh [OUT_DIR]   (default out/deb; the build goes to
# BUILD_DIR, default build-deb). Depends are computed by dpkg-shlibdeps, the
# version is the project's. The gdk-pixbuf loaders cache and ld.so's cache
# follow through the triggers of gdk-pixbuf and libc.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
out=$(mkdir -p "${1:-out/deb}" && cd "${1:-out/deb}" && pwd)
build=${BUILD_DIR:-build-deb}
for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture file; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DXBM_PC_RPATH=OFF -DXBM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${XBM_JOBS:-8}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
revision=1
# The maintainer: DEBFULLNAME and DEBEMAIL as for Debian's own tools; the
# default is a placeholder of a reserved domain, to be set by whoever
# publishes the packages.
maintainer="${DEBFULLNAME:-xbmfilter developers} <${DEBEMAIL:-maintainers@xbmfilter.invalid}>"
full="$version-$revision"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
installed="$stage/installed"
DESTDIR="$installed" cmake --install "$build" --strip >/dev/null
lib="usr/lib/$multiarch"

# move PACKAGE PATH...: the paths (relative to /) from the install into the
# package's tree.
move() {
    local package=$1 path
    shift
    for path in "$@"; do
        [ -e "$installed/$path" ] || [ -L "$installed/$path" ] || continue
        mkdir -p "$(dirname "$stage/debian/$package/$path")"
        mv "$installed/$path" "$stage/debian/$package/$path"
    done
}
move xbmfilter-dev usr/include "$lib/pkgconfig" "$lib/cmake"
move xbmfilter-desktop "$lib/gdk-pixbuf-2.0" "$lib/qt6"
# The module needs the kernel by its plain name and the Python package
# loads the libraries by theirs: the links libimgkernel.so and
# libxbmhost.so stay with the libraries.
move xbmfilter usr/bin usr/lib usr/share
leftover=$(cd "$installed" && find . -mindepth 1 ! -type d)
if [ -n "$leftover" ]; then
    echo "installed files no package holds:" >&2
    echo "$leftover" >&2
    exit 1
fi

# The Python package in Debian's place for it.
python="$stage/debian/xbmfilter/usr/lib/python3/dist-packages/xbmfilter"
mkdir -p "$python"
cp python/xbmfilter/*.py "$python/"

main="$stage/debian/xbmfilter"
# Debian's documentation layout: the licence as the copyright file, a
# changelog, the manual page compressed.
rm -f "$main/usr/share/doc/xbmfilter/LICENSE"
gzip -9n "$main/usr/share/man/man1/xbmtool.1"

# One control file for dpkg-shlibdeps, which also reads the packages'
# shlibs files under debian/.
mkdir -p "$stage/debian/xbmfilter/DEBIAN"
{
    echo "Source: xbmfilter"
    echo
    for package in xbmfilter xbmfilter-dev xbmfilter-desktop; do
        printf 'Package: %s\nArchitecture: %s\n\n' "$package" "$arch"
    done
} > "$stage/debian/control"
printf 'libimgkernel %s xbmfilter (>= %s)\nlibxbmhost %s xbmfilter (>= %s)\n' \
    "${version%%.*}" "$version" "${version%%.*}" "$version" > "$main/DEBIAN/shlibs"

# Text of each package's control file.
summary_xbmfilter="XBM image filter module, kernel, host library and xbmtool"
describe_xbmfilter=" The XBM filter module (recognises, reads and writes X BitMap files), the
 imaging kernel it calls, the host library (libxbmhost), the
 xbmtool command (with its manual page and bash completion) and the Python
 package xbmfilter with its Pillow plugin."
summary_xbmfilter_dev="XBM image filter module: development files"
describe_xbmfilter_dev=" The headers of the module, the kernel and the host library, their
 pkg-config files and the CMake package (find_package(xbmfilter))."
summary_xbmfilter_desktop="XBM image filter module: gdk-pixbuf loader and Qt image plugin"
describe_xbmfilter_desktop=" A gdk-pixbuf loader and a Qt 6 image format plugin that read and write
 XBM files through the filter module."

copyright="Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: xbmfilter

Files: *
$(sed -n 's/^Copyright \(.*\)$/Copyright: \1/p' LICENSE | head -n 1)
License: Expat
$(tail -n +3 LICENSE | sed 's/^$/./; s/^/ /')"

for package in xbmfilter xbmfilter-dev xbmfilter-desktop; do
    root="$stage/debian/$package"
    [ -d "$root" ] || continue
    key=${package//-/_}
    summary_var=summary_$key
    describe_var=describe_$key
    mkdir -p "$root/DEBIAN" "$root/usr/share/doc/$package"
    printf '%s\n' "$copyright" > "$root/usr/share/doc/$package/copyright"
    printf 'xbmfilter (%s) unstable; urgency=medium\n\n  * Package made from the build of version %s.\n\n -- %s  %s\n' \
        "$full" "$version" "$maintainer" "$(date -R -d @"${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}")" |
        gzip -9n > "$root/usr/share/doc/$package/changelog.Debian.gz"

    # What the package's binaries need of other packages.
    binaries=()
    while IFS= read -r -d '' file; do
        if file -b "$file" | grep -q '^ELF'; then binaries+=("$file"); fi
    done < <(find "$root" -path "$root/DEBIAN" -prune -o -type f -print0)
    depends=""
    if [ ${#binaries[@]} -gt 0 ]; then
        depends=$(cd "$stage" && dpkg-shlibdeps -O -x"$package" -xxbmfilter -l"$main/$lib" "${binaries[@]}" 2>/dev/null |
            sed -n 's/^shlibs:Depends=//p')
    fi
    case $package in
        xbmfilter-dev|xbmfilter-desktop) depends="xbmfilter (= $full)${depends:+, $depends}" ;;
    esac
    size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
    {
        echo "Package: $package"
        echo "Version: $full"
        echo "Architecture: $arch"
        echo "Maintainer: $maintainer"
        echo "Installed-Size: $size"
        [ -n "$depends" ] && echo "Depends: $depends"
        [ "$package" = xbmfilter ] && echo "Suggests: python3, python3-pil"
        [ "$package" = xbmfilter-dev ] && echo "Multi-Arch: same"
        echo "Section: $([ "$package" = xbmfilter-dev ] && echo libdevel || echo graphics)"
        echo "Priority: optional"
        echo "Description: ${!summary_var}"
        echo "${!describe_var}"
    } > "$root/DEBIAN/control"
    if [ "$package" = xbmfilter ]; then
        echo "activate-noawait ldconfig" > "$root/DEBIAN/triggers"
        # Python writes its byte code beside the package when it first
        # imports it; that goes with the package.
        cat > "$root/DEBIAN/prerm" <<'PRERM'
#!/bin/sh
set -e
rm -rf /usr/lib/python3/dist-packages/xbmfilter/__pycache__
PRERM
        chmod 755 "$root/DEBIAN/prerm"
    else
        rm -f "$root/DEBIAN/shlibs"
    fi
    (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
        > "$root/DEBIAN/md5sums"
    find "$root" -type d -exec chmod 755 {} +
    find "$root" -path "$root/DEBIAN" -prune -o -type f ! -perm -u+x -exec chmod 644 {} +
    chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
    [ -f "$root/DEBIAN/shlibs" ] && chmod 644 "$root/DEBIAN/shlibs"
    [ -f "$root/DEBIAN/triggers" ] && chmod 644 "$root/DEBIAN/triggers"
    dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${package}_${full}_$arch.deb" >/dev/null
    echo "$out/${package}_${full}_$arch.deb"
done
cd "$source_dir"
