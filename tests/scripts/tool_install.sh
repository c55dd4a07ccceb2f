#!/usr/bin/env bash
# cmake --install into a temporary prefix, then a tiny C host built against
# the installed SDK, once with pkg-config and once with find_package, that
# loads the installed module with dlopen and probes a file; the installed
# xbmtool finds its module; the tree still works after it is moved.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"

if [ -n "${XBM_EMULATOR:-}" ]; then
    echo "a cross build: the installed SDK is checked in the native build only"
    exit 0
fi
for tool in pkg-config cc cmake; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

PREFIX="$WORK/prefix"
if ! cmake --install "$BUILD_DIR" --prefix "$PREFIX" > "$WORK/install.log" 2>&1; then
    cat "$WORK/install.log" >&2
    fail "cmake --install"
    finish
fi
LIBDIR=$(cd "$PREFIX" && dirname "$(find . -name libimgkernel.so | head -n 1)")
LIBDIR=${LIBDIR#./}

# What the tree holds.
for file in bin/xbmtool "$LIBDIR/libimgkernel.so" "$LIBDIR/libxbmfilter.so" include/imgkernel/kernel.h \
    include/imgkernel/records.h include/imgkernel/standin/kernel_test.h "$LIBDIR/pkgconfig/imgkernel.pc" \
    "$LIBDIR/pkgconfig/xbmfilter.pc" "$LIBDIR/cmake/xbmfilter/xbmfilterConfig.cmake" share/man/man1/xbmtool.1; do
    if [ -f "$PREFIX/$file" ]; then pass; else fail "the install tree lacks $file"; fi
done
expect_eq "the manual page's title" "$(head -n 1 "$PREFIX/share/man/man1/xbmtool.1" | cut -d' ' -f1-3)" ".TH XBMTOOL 1"

# A sanitized build installs sanitized libraries: the host is built alike.
SANITIZE=()
needed=$(readelf -d "$PREFIX/$LIBDIR/libimgkernel.so")
if grep -q libasan <<< "$needed"; then SANITIZE=(-fsanitize=address,undefined); fi
if grep -q libtsan <<< "$needed"; then SANITIZE=(-fsanitize=thread); fi

cd "$WORK"
printf '#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n' > img.xbm
printf 'plain words\n' > notes.txt

# A host in C: dlopen the module, open the file through the kernel, probe.
mkdir host
cat > host/host.c <<'C'
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <kernel.h>
#include <records.h>
#include <standin/kernel_test.h>

typedef FilterStatus (*InfoEntry)(InfoRequest*);

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    InfoEntry info;
    void* symbol = dlsym(module, "fltInfo");
    memcpy(&info, &symbol, sizeof info);
    if (info == NULL) return 4;

    char16_t name[4096];
    size_t n = strlen(argv[2]);
    if (n >= 4096) return 5;
    for (size_t i = 0; i <= n; ++i) name[i] = (unsigned char)argv[2][i];
    int64_t handle = kernelOpen(name, KernelOpenReadOnly, KernelPermissionRead);
    if (handle == -1) return 6;

    FileInfo fileInfo;
    InfoRequest request;
    memset(&fileInfo, 0, sizeof fileInfo);
    memset(&request, 0, sizeof request);
    request.handle = handle;
    request.fileInfo = &fileInfo;
    int32_t status = info(&request);
    kernelClose(handle);
    if (status != Success) {
        printf("%s\n", filterStatusName(status));
    } else {
        printf("format %u, %d x %d, %u bpp, %llu bytes\n", (unsigned)fileInfo.formatNumber, (int)fileInfo.width,
               (int)fileInfo.height, (unsigned)fileInfo.bitsPerPixel, (unsigned long long)fileInfo.imageSize);
    }
    return kernelTestOpenHandles() == 0 ? 0 : 7;
}
C

# host | file | its line
runs=("img.xbm|format 110, 16 x 2, 1 bpp, 8 bytes" "notes.txt|BadText")

export PKG_CONFIG_PATH="$PREFIX/$LIBDIR/pkgconfig"
MODULE=$(pkg-config --variable=module xbmfilter)
expect_eq "pkg-config names the installed module" "$(cd "$(dirname "$MODULE")" && pwd -P)/$(basename "$MODULE")" \
    "$(cd "$PREFIX/$LIBDIR" && pwd -P)/libxbmfilter.so"
read -r -a flags <<< "$(pkg-config --cflags --libs xbmfilter)"
if cc "${SANITIZE[@]}" -std=c11 -Wall -Wextra -Werror host/host.c "${flags[@]}" -ldl "-Wl,-rpath,$PREFIX/$LIBDIR" -o host/host-pc; then
    for run in "${runs[@]}"; do
        IFS='|' read -r file want <<< "$run"
        expect_eq "pkg-config host probes $file" "$(host/host-pc "$MODULE" "$file")" "$want"
    done
else
    fail "build the host with pkg-config"
fi

cat > host/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(host C)
find_package(xbmfilter 1 REQUIRED)
add_executable(host host.c)
set_property(TARGET host PROPERTY C_STANDARD 11)
target_link_libraries(host PRIVATE xbmfilter::imgkernel ${CMAKE_DL_LIBS})
file(WRITE ${CMAKE_BINARY_DIR}/module.txt "${XBMFILTER_MODULE}")
CMAKE
if cmake -S host -B host/build "-DCMAKE_PREFIX_PATH=$PREFIX" "-DCMAKE_C_FLAGS=${SANITIZE[*]}" > host/cmake.log 2>&1 &&
    cmake --build host/build >> host/cmake.log 2>&1; then
    CMAKE_MODULE=$(cat host/build/module.txt)
    for run in "${runs[@]}"; do
        IFS='|' read -r file want <<< "$run"
        expect_eq "find_package host probes $file" "$(host/build/host "$CMAKE_MODULE" "$file")" "$want"
    done
else
    cat host/cmake.log >&2
    fail "build the host with find_package"
fi

# The installed xbmtool finds the installed module by itself.
expect_eq "the installed xbmtool" "$("$PREFIX/bin/xbmtool" info img.xbm)" "img.xbm: XBM 16 x 2, 1 bit per pixel, 8 bytes, identifier img"

# Moved elsewhere, the tree still works: nothing in it names the build.
mv "$PREFIX" "$WORK/moved"
expect_eq "the moved xbmtool" "$("$WORK/moved/bin/xbmtool" info img.xbm)" "img.xbm: XBM 16 x 2, 1 bit per pixel, 8 bytes, identifier img"
export PKG_CONFIG_PATH="$WORK/moved/$LIBDIR/pkgconfig"
expect_eq "pkg-config of the moved tree" "$(pkg-config --variable=module xbmfilter)" \
    "$WORK/moved/$LIBDIR/pkgconfig/../../$LIBDIR/libxbmfilter.so"
# (Debug information may name the build folder; search paths and text may not.)
if grep -rIqF "$BUILD_DIR" "$WORK/moved"; then fail "a text file of the install tree names the build folder"; else pass; fi
for binary in bin/xbmtool "$LIBDIR/libimgkernel.so" "$LIBDIR/libxbmfilter.so"; do
    if readelf -d "$WORK/moved/$binary" | grep -E 'RUNPATH|RPATH' | grep -qF "$BUILD_DIR"; then
        fail "$binary searches the build folder"
    else
        pass
    fi
done

finish
