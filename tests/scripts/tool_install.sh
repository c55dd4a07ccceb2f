#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install into a temporary prefix, then the example hosts
# (examples/xbmhost.c and, on the host library, examples/xbmconvert.c, as
# installed) built against the installed SDK alone: with pkg-config as C11
# and as C++17, and with find_package; each probes, loads and saves through
# the installed module. The pkg-config hosts start with no search path
# set (the .pc files carry the rpath), here and rebuilt after the tree is
# moved. The installed xbmtool finds its module; the guides are installed,
# the kernel's test controls are not.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"

if [ -n "${XBM_EMULATOR:-}" ]; then
    echo "a cross build: the installed SDK is checked in the native build only"
    exit 0
fi
for tool in pkg-config cc cmake; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

PREFIX="$WORK/prefix"
# Every host here starts as a user's would: with no library search path.
unset LD_LIBRARY_PATH
if ! cmake --install "$BUILD_DIR" --prefix "$PREFIX" > "$WORK/install.log" 2>&1; then
    cat "$WORK/install.log" >&2
    fail "cmake --install"
    finish
fi
LIBDIR=$(cd "$PREFIX" && dirname "$(find . -name libimgkernel.so | head -n 1)")
LIBDIR=${LIBDIR#./}

# What the tree holds.
EXAMPLE=share/doc/xbmfilter/examples/xbmhost.c
for file in bin/xbmtool "$LIBDIR/libimgkernel.so" "$LIBDIR/libimgkernel.so.1" "$LIBDIR/libimgkernel.so.1.0.0" \
    "$LIBDIR/libxbmfilter.so" include/imgkernel/kernel.h include/imgkernel/records.h \
    include/imgkernel/kernel_extensions.h include/xbmfilter/xbmfilter.h "$LIBDIR/pkgconfig/imgkernel.pc" \
    "$LIBDIR/pkgconfig/xbmfilter.pc" "$LIBDIR/cmake/xbmfilter/xbmfilterConfig.cmake" share/man/man1/xbmtool.1 \
    "$EXAMPLE" "$LIBDIR/libxbmhost.so" include/xbmhost/xbmhost.h "$LIBDIR/pkgconfig/xbmhost.pc" \
    share/doc/xbmfilter/examples/xbmconvert.c share/doc/xbmfilter/README.md share/doc/xbmfilter/LICENSE \
    share/doc/xbmfilter/docs/host.md share/doc/xbmfilter/docs/xbmtool.md share/doc/xbmfilter/python/README.md share/doc/xbmfilter/samples/xbm_logo.xbm; do
    if [ -f "$PREFIX/$file" ]; then pass; else fail "the install tree lacks $file"; fi
done
# The kernel: one file, its SONAME and the two links; the module keeps
# needing the kernel by its plain name, which any host's kernel may carry.
expect_eq "libimgkernel.so.1 links to" "$(readlink "$PREFIX/$LIBDIR/libimgkernel.so.1")" libimgkernel.so.1.0.0
expect_eq "libimgkernel.so links to" "$(readlink "$PREFIX/$LIBDIR/libimgkernel.so")" libimgkernel.so.1
expect_eq "the kernel's SONAME" \
    "$(readelf -d "$PREFIX/$LIBDIR/libimgkernel.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')" libimgkernel.so.1
expect_eq "what the module needs of the kernel" \
    "$(readelf -d "$PREFIX/$LIBDIR/libxbmfilter.so" | sed -n 's/.*(NEEDED).*\[\(libimgkernel[^]]*\)\].*/\1/p')" libimgkernel.so
if [ -e "$PREFIX/$LIBDIR/link" ] || find "$PREFIX" -path '*/link/*' | grep -q .; then
    fail "the kernel's link library is installed"
else
    pass
fi
# The kernel's test controls are for the project's own tests.
if [ -e "$PREFIX/include/imgkernel/kernel_test.h" ] || grep -q kernel_test.h "$BUILD_DIR/install_manifest.txt"; then
    fail "the test controls (kernel_test.h) are installed"
else
    pass
fi
# The guides keep their links: each relative link of the installed README
# and guides names an installed file (but the headers, which are under
# include/ of the prefix).
while IFS=: read -r guide target; do
    target=${target%%#*}
    case $target in ''|*.h) continue ;; esac
    if [ -e "$(dirname "$guide")/$target" ]; then pass; else fail "${guide#"$PREFIX"/} links to $target, not installed"; fi
done < <(grep -oE '\]\([^)#:]+(#[^)]*)?\)' -r "$PREFIX/share/doc/xbmfilter" --include='*.md' | sed 's/:](\(.*\))$/:\1/')
expect_eq "the manual page's title" "$(grep -m 1 "^\.TH " "$PREFIX/share/man/man1/xbmtool.1" | cut -d' ' -f1-3)" ".TH XBMTOOL 1"

# A sanitized build installs sanitized libraries: the host is built alike.
SANITIZE=()
needed=$(readelf -d "$PREFIX/$LIBDIR/libimgkernel.so")
if grep -q libasan <<< "$needed"; then SANITIZE=(-fsanitize=address,undefined); fi
if grep -q libtsan <<< "$needed"; then SANITIZE=(-fsanitize=thread); fi

cd "$WORK"
printf '#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n' > img.xbm
printf 'plain words\n' > notes.txt
printf 'P4\n10 2\n\xc0\x40\x01\x80' > pic.pbm
printf 'P4\n16 2\n\xf0\xac\x80\x01' > img.want.pbm
printf '#define my_pic_xbm_width 10 \n#define my_pic_xbm_height 2 \nstatic unsigned char my_pic_xbm_bits[] = { \n 0x03 , 0x02 ,\n 0x80 , 0x01 }; \n' > pic.want.xbm
mkdir host
cp "$PREFIX/$EXAMPLE" host/xbmhost.c

# check_host WHAT HOST MODULE: the host's probe lines, a load's and a
# save's bytes.
check_host() {
    local what=$1 host=$2 module=$3 status=0
    expect_eq "$what probes img.xbm" "$("$host" "$module" info img.xbm)" \
        "img.xbm: format 110, 16 x 2, 1 bit per pixel, 8 bytes"
    expect_eq "$what probes notes.txt" "$("$host" "$module" info notes.txt)" \
        "notes.txt: BadText (the text ends early, holds a byte that is not plain text, or has an overlong line)"
    "$host" "$module" info notes.txt > /dev/null || status=$?
    expect_eq "$what: exit status of a refused probe" "$status" 1
    rm -f img.pbm "my pic.xbm"
    if "$host" "$module" load img.xbm img.pbm; then
        expect_same_file "$what loads img.xbm" img.pbm img.want.pbm
    else
        fail "$what loads img.xbm"
    fi
    if "$host" "$module" save pic.pbm "my pic.xbm"; then
        expect_same_file "$what saves pic.pbm" "my pic.xbm" pic.want.xbm
    else
        fail "$what saves pic.pbm"
    fi
}

export PKG_CONFIG_PATH="$PREFIX/$LIBDIR/pkgconfig"
MODULE=$(pkg-config --variable=module xbmfilter)
expect_eq "pkg-config names the installed module" "$(cd "$(dirname "$MODULE")" && pwd -P)/$(basename "$MODULE")" \
    "$(cd "$PREFIX/$LIBDIR" && pwd -P)/libxbmfilter.so"
header_version=$(sed -n 's/^#define XBMFILTER_VERSION_STRING "\(.*\)"$/\1/p' "$PREFIX/include/xbmfilter/xbmfilter.h")
records_version=$(sed -n 's/^#define IMGKERNEL_VERSION_STRING "\(.*\)"$/\1/p' "$PREFIX/include/imgkernel/records.h")
expect_eq "pkg-config's xbmfilter version is the header's" "$(pkg-config --modversion xbmfilter)" "$header_version"
expect_eq "pkg-config's imgkernel version is the records'" "$(pkg-config --modversion imgkernel)" "$records_version"
expect_eq "the kernel's SONAME version in imgkernel.pc" "$(pkg-config --variable=soversion imgkernel)" "${records_version%%.*}"
read -r -a flags <<< "$(pkg-config --cflags --libs xbmfilter)"
strict=(-Wall -Wextra -Werror -pedantic)
if cc "${SANITIZE[@]}" -std=c11 "${strict[@]}" host/xbmhost.c "${flags[@]}" -ldl -o host/host-pc; then
    check_host "the C11 host (pkg-config)" host/host-pc "$MODULE"
else
    fail "build the host with pkg-config"
fi
if c++ "${SANITIZE[@]}" -x c++ -std=c++17 "${strict[@]}" host/xbmhost.c "${flags[@]}" -ldl -o host/host-cxx; then
    check_host "the C++ host (pkg-config)" host/host-cxx "$MODULE"
else
    fail "build the host as C++ with pkg-config"
fi

cat > host/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(host C)
find_package(xbmfilter 1 REQUIRED)
add_executable(host xbmhost.c)
set_property(TARGET host PROPERTY C_STANDARD 11)
target_link_libraries(host PRIVATE xbmfilter::headers xbmfilter::imgkernel ${CMAKE_DL_LIBS})
file(WRITE ${CMAKE_BINARY_DIR}/module.txt "${XBMFILTER_MODULE}")
CMAKE
if cmake -S host -B host/build "-DCMAKE_PREFIX_PATH=$PREFIX" "-DCMAKE_C_FLAGS=${SANITIZE[*]}" > host/cmake.log 2>&1 &&
    cmake --build host/build >> host/cmake.log 2>&1; then
    check_host "the find_package host" host/build/host "$(cat host/build/module.txt)"
else
    cat host/cmake.log >&2
    fail "build the host with find_package"
fi

# The host on the host library, which finds the module beside itself.
cp "$PREFIX/share/doc/xbmfilter/examples/xbmconvert.c" host/
# check_convert WHAT HOST: its probe line and a save's bytes.
check_convert() {
    rm -f "my pic.xbm"
    expect_eq "$1 probes img.xbm" "$("$2" info img.xbm)" "img.xbm: 16 x 2"
    if "$2" encode pic.pbm "my pic.xbm"; then
        expect_eq "$1 saves pic.pbm" "$(head -n 1 "my pic.xbm")" "#define my_pic_width 10 "
    else
        fail "$1 saves pic.pbm"
    fi
}
read -r -a hostflags <<< "$(pkg-config --cflags --libs xbmhost)"
if cc "${SANITIZE[@]}" -std=c11 "${strict[@]}" host/xbmconvert.c "${hostflags[@]}" -o host/convert-pc && c++ "${SANITIZE[@]}" -x c++ -std=c++17 "${strict[@]}" host/xbmconvert.c "${hostflags[@]}" \
    -o host/convert-cxx; then
    check_convert "the C11 host on xbmhost (pkg-config)" host/convert-pc
    check_convert "the C++ host on xbmhost (pkg-config)" host/convert-cxx
else
    fail "build the host on xbmhost with pkg-config"
fi
mkdir convert
cp host/xbmconvert.c convert/
cat > convert/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(convert C)
find_package(xbmfilter 1 REQUIRED)
add_executable(convert xbmconvert.c)
set_property(TARGET convert PROPERTY C_STANDARD 11)
target_link_libraries(convert PRIVATE xbmfilter::xbmhost)
CMAKE
if cmake -S convert -B convert/build "-DCMAKE_PREFIX_PATH=$PREFIX" "-DCMAKE_C_FLAGS=${SANITIZE[*]}" > convert/cmake.log 2>&1 &&
    cmake --build convert/build >> convert/cmake.log 2>&1; then
    check_convert "the find_package host on xbmhost" convert/build/convert
else
    cat convert/cmake.log >&2
    fail "build the host on xbmhost with find_package"
fi

# The installed xbmtool finds the installed module by itself.
expect_eq "the installed xbmtool" "$("$PREFIX/bin/xbmtool" info img.xbm)" "img.xbm: XBM 16 x 2, 1 bit per pixel, 8 bytes, identifier img"

# Moved elsewhere, the tree still works: nothing in it names the build.
mv "$PREFIX" "$WORK/moved"
expect_eq "the moved xbmtool" "$("$WORK/moved/bin/xbmtool" info img.xbm)" "img.xbm: XBM 16 x 2, 1 bit per pixel, 8 bytes, identifier img"
export PKG_CONFIG_PATH="$WORK/moved/$LIBDIR/pkgconfig"
expect_eq "pkg-config of the moved tree" "$(pkg-config --variable=module xbmfilter)" \
    "$WORK/moved/$LIBDIR/pkgconfig/../../$LIBDIR/libxbmfilter.so"
# The recipe of docs/host.md, word for word, against the moved tree.
read -r -a flags <<< "$(pkg-config --cflags --libs xbmfilter)"
read -r -a hostflags <<< "$(pkg-config --cflags --libs xbmhost)"
if cc "${SANITIZE[@]}" -std=c11 host/xbmhost.c "${flags[@]}" -ldl -o host/host-moved &&
    cc "${SANITIZE[@]}" -std=c11 host/xbmconvert.c "${hostflags[@]}" -o host/convert-moved; then
    check_host "the C11 host of the moved tree (pkg-config)" host/host-moved "$(pkg-config --variable=module xbmfilter)"
    check_convert "the C11 host on xbmhost of the moved tree (pkg-config)" host/convert-moved
else
    fail "build the hosts with pkg-config against the moved tree"
fi
# (Debug information may name the build folder; search paths and text may not.)
if grep -rIqF "$BUILD_DIR" "$WORK/moved"; then fail "a text file of the install tree names the build folder"; else pass; fi
for binary in bin/xbmtool "$LIBDIR/libimgkernel.so" "$LIBDIR/libxbmfilter.so" "$LIBDIR/libxbmhost.so"; do
    if readelf -d "$WORK/moved/$binary" | grep -E 'RUNPATH|RPATH' | grep -qF "$BUILD_DIR"; then
        fail "$binary searches the build folder"
    else
        pass
    fi
done

# Removal as docs/installing.md gives it: the files the install manifest
# names, the gdk-pixbuf loaders cache the install made for a prefix of its
# own (where the loader is built), then the folders left empty; nothing
# else was installed.
if cmake --install "$BUILD_DIR" --prefix "$WORK/removal" > "$WORK/install.log" 2>&1; then
    xargs -d '\n' rm -f -- < "$BUILD_DIR/install_manifest.txt"
    find "$WORK/removal" -path '*/gdk-pixbuf-2.0/*/loaders.cache' -delete
    find "$WORK/removal" -depth -type d -empty -delete
    left=$( (find "$WORK/removal" 2> /dev/null || true) | head -n 5)
    expect_eq "what the install manifest's removal leaves" "$left" ""
else
    cat "$WORK/install.log" >&2
    fail "cmake --install for the removal"
fi

finish
