#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The wheel that carries its libraries (scripts/make-wheel.sh) from this
# build: a platform wheel holding the module, the kernel and the host
# library, installed into a fresh virtual environment (with the system's
# packages, for Pillow and pytest) and the package's tests run there, from a
# copy away from the source tree, with no variable set.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"

if [ -n "${XBM_EMULATOR:-}" ]; then
    echo "a cross build: the wheel is made from the native build only"
    exit 0
fi
if readelf -d "$BUILD_DIR/libimgkernel.so" | grep -E 'libasan|libtsan' > /dev/null; then
    echo "a sanitized build: its libraries need the sanitizer runtime loaded before Python"
    exit 0
fi
/usr/bin/python3 -c 'import build, venv, wheel' 2>/dev/null ||
    { echo "python3-build, python3-venv or python3-wheel is missing (scripts/setup.sh installs them)" >&2; exit 1; }

if ! "$SOURCE_DIR/scripts/make-wheel.sh" "$BUILD_DIR" "$WORK/dist" > "$WORK/make.log" 2>&1; then
    cat "$WORK/make.log" >&2
    fail "make the wheel"
    finish
fi
wheel=$(ls "$WORK"/dist/*.whl)
expect_eq "the wheel's name" "$(basename "$wheel")" "xbmfilter-1.0.0-py3-none-linux_$(uname -m).whl"
expect_eq "the libraries in the wheel" \
    "$(/usr/bin/python3 -c 'import sys, zipfile; print(" ".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if n.endswith(".so"))))' "$wheel")" \
    "xbmfilter/libimgkernel.so xbmfilter/libxbmfilter.so xbmfilter/libxbmhost.so"
expect_eq "the wheel is not pure" \
    "$(/usr/bin/python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read("xbmfilter-1.0.0.dist-info/WHEEL").decode())' "$wheel" | grep -E '^(Root-Is-Purelib|Tag):' | tr '\n' ' ')" \
    "Root-Is-Purelib: false Tag: py3-none-linux_$(uname -m) "

unset XBMFILTER_BUILD_DIR LD_LIBRARY_PATH PYTHONPATH
/usr/bin/python3 -m venv --system-site-packages "$WORK/venv"
if ! "$WORK/venv/bin/python" -m pip install --no-index --no-deps -q "$wheel" > "$WORK/pip.log" 2>&1; then
    cat "$WORK/pip.log" >&2
    fail "pip install the wheel into a fresh virtual environment"
    finish
fi
pass
mkdir "$WORK/run"
cp -r "$SOURCE_DIR/python/tests" "$WORK/run/tests"
cd "$WORK/run"
expect_eq "the package comes from the environment" \
    "$("$WORK/venv/bin/python" -c 'import os, xbmfilter; print(os.path.dirname(xbmfilter.__file__) == xbmfilter.libraries().folder, xbmfilter.__file__)')" \
    "True $("$WORK/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')/xbmfilter/__init__.py"
if env -i HOME="$WORK" PATH=/usr/bin:/bin PYTHONDONTWRITEBYTECODE=1 "$WORK/venv/bin/python" -m pytest -q -p no:cacheprovider tests \
    > "$WORK/pytest.log" 2>&1; then
    pass
else
    cat "$WORK/pytest.log" >&2
    fail "the package's tests in the virtual environment"
fi
tail -n 1 "$WORK/pytest.log"
finish
