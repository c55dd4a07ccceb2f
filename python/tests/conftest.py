# SPDX-License-Identifier: MIT
"""Shared fixtures: the package from this tree, the module from the build
folder (or, for a copy of the tests, the installed package), and a check that every test releases every kernel block and handle."""

import os
import sys

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
_PACKAGE_ROOT = os.path.dirname(_HERE)
# Beside the source tree's package, that package and the tree's build; a
# copy of the tests elsewhere tests the package installed there (a wheel).
if os.path.isdir(os.path.join(_PACKAGE_ROOT, "xbmfilter")):
    sys.path.insert(0, _PACKAGE_ROOT)
    os.environ.setdefault("XBMFILTER_BUILD_DIR", os.path.join(os.path.dirname(_PACKAGE_ROOT), "build"))

import xbmfilter  # noqa: E402

# The standard file: 16 x 2 pixels of 8-bit values, rows F0 AC and 80 01.
STANDARD = b"#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n"
STANDARD_ROWS = [b"\xf0\xac", b"\x80\x01"]


@pytest.fixture
def controls():
    found = xbmfilter.kernel_controls()
    assert found is not None, "the tests need the kernel's test controls"
    return found


@pytest.fixture(autouse=True)
def no_leaks(controls):
    """Every test ends with as many live kernel blocks and open handles as
    it started with, and with no fault left armed."""
    controls.reset()
    blocks, handles = controls.live_blocks(), controls.open_handles()
    yield
    controls.reset()
    assert controls.live_blocks() == blocks, "live kernel blocks:\n" + controls.describe_live_blocks()
    assert controls.open_handles() == handles


@pytest.fixture
def write(tmp_path):
    """write(name, data) puts a fixture file into the test's folder."""

    def put(name, data):
        path = tmp_path / name
        path.write_bytes(data if isinstance(data, bytes) else data.encode("ascii"))
        return str(path)

    return put
