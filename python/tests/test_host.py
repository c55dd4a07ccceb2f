# SPDX-License-Identifier: MIT
"""probe, load and save through the module, as a Python host drives it."""

import os
import random
import subprocess
import sys
import threading

import pytest

import xbmfilter
from conftest import STANDARD, STANDARD_ROWS
from xbmfilter.library import KernelControls as Kernel

X10 = b"#define img_width 16\n#define img_height 2\nstatic short img_bits[] = {\n0x1234, 0x00ff };\n"
COMMENT_FIRST = b"/* drawn by hand */\n" + STANDARD
TEN_WIDE = b"#define w_width 10\n#define w_height 1\nstatic char w_bits[] = {\n0xff, 0xff };\n"


def random_image(seed, width, height):
    """A raster of random pixels, the bits behind each row's last pixel clear."""
    rng = random.Random(seed)
    stride = xbmfilter.row_bytes(width)
    mask = (0xFF << (8 - width % 8)) & 0xFF if width % 8 else 0xFF
    rows = []
    for _ in range(height):
        row = bytearray(rng.getrandbits(8) for _ in range(stride))
        row[-1] &= mask
        rows.append(bytes(row))
    return b"".join(rows)


@pytest.mark.parametrize(
    "text, width, height, rows",
    [
        (STANDARD, 16, 2, STANDARD_ROWS),
        (STANDARD.replace(b"\n", b"\r\n"), 16, 2, STANDARD_ROWS),
        (COMMENT_FIRST, 16, 2, STANDARD_ROWS),
        (X10, 16, 2, [b"\x2c\x48", b"\xff\x00"]),
        # the bits behind the 10th pixel are the file's, not the image's
        (TEN_WIDE, 10, 1, [b"\xff\xc0"]),
    ],
    ids=["lf", "crlf", "comment-first", "x10-short", "padding-cleared"],
)
def test_probe_and_load(write, text, width, height, rows):
    path = write("img.xbm", text)
    info = xbmfilter.probe(path)
    stride = xbmfilter.row_bytes(width)
    assert info == xbmfilter.Info(width, height, 1, ((width + 31) // 32) * 4 * height, 110)
    assert stride * height <= info.image_size
    image = xbmfilter.load(path)
    assert (image.width, image.height) == (width, height)
    assert image.rows == rows
    assert image.raster == b"".join(rows)


def test_pixels_follow_the_rows(write):
    image = xbmfilter.load(write("img.xbm", STANDARD))
    # F0: the four leftmost pixels of row 0 are black
    assert [image.pixel(x, 0) for x in range(8)] == [1, 1, 1, 1, 0, 0, 0, 0]
    assert image.pixel(15, 1) == 1 and image.pixel(0, 1) == 1 and image.pixel(1, 1) == 0
    with pytest.raises(IndexError):
        image.pixel(16, 0)


@pytest.mark.parametrize(
    "text, status, name, hint",
    [
        (None, -10, "OpenFailed", "no such file"),
        (b"", -37, "BadText", "the file is empty"),
        (
            b"#define z_width 0\n#define z_height 2\nstatic char z_bits[] = {\n0x00 };\n",
            -9,
            "BadFormat",
            "the width is zero",
        ),
        (b"999\nDXF comment\n", -9, "BadFormat", "looks like DXF text (a drawing exchange file), not an XBM image"),
        (STANDARD.replace(b"img_width", b"img\x01width"), -37, "BadText", "byte 0x01"),
        (STANDARD.replace(b"unsigned char", b"long"), -9, "BadFormat", "declared neither char nor short"),
    ],
    ids=["missing", "empty", "zero-width", "dxf", "control-byte", "long-array"],
)
def test_statuses_are_raised_with_name_text_and_hint(tmp_path, text, status, name, hint):
    path = str(tmp_path / "bad.xbm")
    if text is not None:
        with open(path, "wb") as file:
            file.write(text)
    for operation in (xbmfilter.probe, xbmfilter.load):
        with pytest.raises(xbmfilter.FilterError) as caught:
            operation(path)
        error = caught.value
        assert (error.status, error.name) == (status, name)
        assert error.text == xbmfilter.status_text(status)
        # the host library's explanation, as xbmtool prints it on a second line
        assert hint in error.hint
        assert str(error) == f"{path}: {name}: {error.text}" + (f"\n{path}: {error.hint}" if error.hint else "")
        assert error.filename == path


def test_load_raises_what_the_row_decoder_reports(write):
    # the header promises two rows; the array ends after the first
    path = write("short.xbm", STANDARD.replace(b"0x01, 0x80 };", b"};"))
    assert xbmfilter.probe(path).height == 2
    with pytest.raises(xbmfilter.FilterError) as caught:
        xbmfilter.load(path)
    assert caught.value.name == "BadText"


def test_a_failing_kernel_read_is_raised_as_read_failed(write, controls):
    path = write("img.xbm", STANDARD)
    controls.fail_call(Kernel.READ, 1, every_call=True)
    with pytest.raises(xbmfilter.FilterError) as caught:
        xbmfilter.load(path)
    assert caught.value.name == "ReadFailed"
    assert controls.faults_injected() > 0


def test_an_error_in_the_row_callback_reaches_the_caller(write, controls, monkeypatch):
    path = write("img.xbm", STANDARD)

    def broken(*args):
        raise MemoryError("no room for the row")

    monkeypatch.setattr(xbmfilter.host.ctypes, "string_at", broken)
    with pytest.raises(MemoryError, match="no room for the row"):
        xbmfilter.load(path)
    # the module stopped at the first row: the file was opened twice (probe, load)
    assert controls.call_count(Kernel.OPEN) == 2


def test_a_size_the_file_cannot_hold_is_refused_before_loading(write, controls):
    path = write("huge.xbm", b"#define h_width 100000\n#define h_height 100000\nstatic char h_bits[] = {\n0x00 };\n")
    assert xbmfilter.probe(path)[:2] == (100000, 100000)
    controls.reset()
    with pytest.raises(ValueError, match="the header claims 100000 x 100000 pixels"):
        xbmfilter.load(path)
    # only the probe opened the file: the module was never asked for a row buffer
    assert controls.call_count(Kernel.OPEN) == 1
    assert controls.call_count(Kernel.ALLOC) == controls.call_count(Kernel.FREE)


# -------------------------------------------------------------- save ----


def test_save_names_the_identifiers_after_the_file_alone(tmp_path):
    folder = tmp_path / "sub dir"
    folder.mkdir()
    target = folder / "my pic.xbm"
    start = os.getcwd()
    xbmfilter.save(str(target), 10, 2, [b"\xc0\x40", b"\x01\x80"])
    assert os.getcwd() == start
    assert target.read_bytes() == (
        b"#define my_pic_width 10 \n#define my_pic_height 2 \n"
        b"static unsigned char my_pic_bits[] = { \n 0x03 , 0x02 ,\n 0x80 , 0x01 }; \n"
    )
    assert sorted(os.listdir(folder)) == ["my pic.xbm"]


@pytest.mark.parametrize("width, height", [(1, 1), (8, 3), (13, 7), (33, 2), (200, 1)])
def test_save_and_load_give_back_the_pixels(tmp_path, width, height):
    raster = random_image(width * 1000 + height, width, height)
    path = str(tmp_path / "round.xbm")
    stride = xbmfilter.row_bytes(width)
    rows = [raster[i : i + stride] for i in range(0, len(raster), stride)]
    for given in (raster, rows, bytearray(raster)):
        xbmfilter.save(path, width, height, given)
        assert xbmfilter.load(path) == (width, height, raster)


def test_save_replaces_a_longer_file_entirely(tmp_path):
    path = tmp_path / "old.xbm"
    path.write_bytes(b"x" * 5000)
    xbmfilter.save(str(path), 8, 1, b"\x81")
    assert path.read_bytes() == xbmfilter.save_bytes("old.xbm", 8, 1, b"\x81")
    assert xbmfilter.load(str(path)).raster == b"\x81"


@pytest.mark.parametrize(
    "width, height, rows, error",
    [
        (8, 2, b"\x00", ValueError),
        (8, 2, [b"\x00"], ValueError),
        (9, 1, [b"\x00"], ValueError),
        (0, 1, b"", ValueError),
        (8, -1, b"", ValueError),
        (8.0, 1, b"\x00", TypeError),
    ],
    ids=["short-raster", "missing-row", "short-row", "zero-width", "negative-height", "float-width"],
)
def test_save_refuses_rows_that_do_not_fit(tmp_path, width, height, rows, error):
    with pytest.raises(error):
        xbmfilter.save(str(tmp_path / "bad.xbm"), width, height, rows)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    "function, name",
    [(Kernel.WRITE, "WriteFailed"), (Kernel.ALLOC, "NoWriteBuffer"), (Kernel.OPEN, "OpenFailed")],
)
def test_a_failed_save_leaves_the_old_file(tmp_path, controls, function, name):
    path = tmp_path / "kept.xbm"
    xbmfilter.save(str(path), 8, 1, b"\xff")
    before = path.read_bytes()
    controls.fail_call(function, 1, every_call=True)
    with pytest.raises(xbmfilter.FilterError) as caught:
        xbmfilter.save(str(path), 16, 2, b"\x00" * 4)
    controls.reset()
    assert caught.value.name == name
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["kept.xbm"]


@pytest.mark.parametrize(
    "name, identifier",
    [
        ("caf\u00e9.xbm", "caf_"),
        ("\u65e5\u672c.xbm", "image"),
        ("n" * 230 + ".xbm", "n" * 221),
        ("copy.xbm", "copy"),
        ("2x.xbm", "_2x"),
        (os.fsdecode(b"lat\xe9n.xbm"), "lat_n"),
    ],
    ids=["latin", "no-usable-character", "long", "plain", "digit-first", "not-utf-8"],
)
def test_every_name_gives_a_readable_identifier(tmp_path, name, identifier):
    path = os.path.join(os.fsencode(tmp_path), os.fsencode(name))
    xbmfilter.save(path, 8, 1, b"\x0f")
    assert xbmfilter.identifier_for(name) == identifier
    with open(path, "rb") as file:
        assert file.readline() == f"#define {identifier}_width 8 \n".encode()
    assert xbmfilter.load(path).raster == b"\x0f"


def test_save_bytes_gives_the_text_for_a_name():
    text = xbmfilter.save_bytes("dot.xbm", 1, 1, b"\x80")
    assert text.startswith(b"#define dot_width 1 \n")
    with pytest.raises(ValueError):
        xbmfilter.save_bytes("a/b.xbm", 1, 1, b"\x80")


# ----------------------------------------------------------- threads ----


def test_threads_load_and_save_different_files_at_once(tmp_path):
    sizes = [(8 + 5 * i, 3 + i) for i in range(8)]
    images = [random_image(i, w, h) for i, (w, h) in enumerate(sizes)]
    paths = []
    for i, ((w, h), raster) in enumerate(zip(sizes, images)):
        paths.append(str(tmp_path / f"img{i}.xbm"))
        xbmfilter.save(paths[-1], w, h, raster)

    barrier = threading.Barrier(len(sizes))
    failures = []

    def work(i):
        try:
            (w, h), raster = sizes[i], images[i]
            folder = tmp_path / f"out{i}"
            folder.mkdir()
            barrier.wait(timeout=120)
            for round_ in range(15):
                assert xbmfilter.load(paths[i]) == (w, h, raster)
                out = str(folder / f"copy{round_}.xbm")
                xbmfilter.save(out, w, h, raster)
                with open(out, "rb") as file:
                    assert file.readline() == f"#define copy{round_}_width {w} \n".encode()
                assert xbmfilter.load(out).raster == raster
        except BaseException as error:  # reported on the main thread
            failures.append((i, error))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(sizes))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


# ------------------------------------------------------------ finding ----


def _carries_its_libraries():
    return xbmfilter.libraries().folder == os.path.dirname(os.path.abspath(xbmfilter.__file__))


def test_a_missing_module_gives_a_clear_error(tmp_path):
    if _carries_its_libraries():
        pytest.skip("the installed package carries its libraries: the variable is not consulted")
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    script = "import xbmfilter\ntry:\n    xbmfilter.probe('x.xbm')\nexcept xbmfilter.ModuleNotFound as e:\n    print(e)\n"
    env = dict(os.environ, XBMFILTER_BUILD_DIR=str(tmp_path), PYTHONPATH=package_root)
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
    assert "XBMFILTER_BUILD_DIR" in result.stdout
    assert str(tmp_path) in result.stdout and "libxbmhost.so" in result.stdout and "libimgkernel.so" in result.stdout


def test_a_folder_without_the_module_names_it(tmp_path):
    if _carries_its_libraries():
        pytest.skip("the installed package carries its libraries: the variable is not consulted")
    build = xbmfilter.libraries().folder
    for name in ("libimgkernel.so", "libxbmhost.so"):
        os.symlink(os.path.realpath(os.path.join(build, name)), tmp_path / name)
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    script = "import xbmfilter\ntry:\n    xbmfilter.probe('x.xbm')\nexcept xbmfilter.ModuleNotFound as e:\n    print(e)\n"
    env = dict(os.environ, XBMFILTER_BUILD_DIR=str(tmp_path), PYTHONPATH=package_root)
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
    assert "cannot load the filter module" in result.stdout
    assert os.path.join(str(tmp_path), "libxbmfilter.so") in result.stdout


def test_a_package_that_carries_its_libraries_uses_them_before_the_variable(tmp_path):
    if not _carries_its_libraries():
        pytest.skip("the package from the source tree carries no libraries")
    script = "import xbmfilter\nprint(xbmfilter.libraries().folder)\nprint(xbmfilter.probe('img.xbm').width)\n"
    (tmp_path / "img.xbm").write_bytes(STANDARD)
    env = dict(os.environ, XBMFILTER_BUILD_DIR=str(tmp_path))
    result = subprocess.run([sys.executable, "-c", script], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:2] == [os.path.dirname(os.path.abspath(xbmfilter.__file__)), "16"]
