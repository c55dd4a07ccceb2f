# SPDX-License-Identifier: MIT
"""The Pillow plugin: Image.open and Image.save of XBM through the module."""

import io
import os
import shutil
import subprocess

import pytest
from PIL import Image, PpmImagePlugin, XbmImagePlugin

import xbmfilter
import xbmfilter.pillow as plugin
from conftest import STANDARD

X10 = (
    b"#define x10_width 16\n#define x10_height 2\nstatic short x10_bits[] = {\n"
    b"   0x1234, 0x00ff};\n"
)
COMMENT_FIRST = b"/* drawn by hand */\n" + STANDARD
NETPBM = ("pbmtext", "pbmmake", "pbmtoxbm", "xbmtopbm")


def pillow_own_opens(path):
    try:
        XbmImagePlugin.XbmImageFile(path).load()
        return True
    except (SyntaxError, OSError):
        return False


def black_pixels(image):
    width, height = image.size
    return {(x, y) for y in range(height) for x in range(width) if image.getpixel((x, y)) == 0}


def netpbm(*command, stdin=None):
    assert shutil.which(command[0]), f"{command[0]} (Debian's netpbm) is needed"
    return subprocess.run(command, input=stdin, capture_output=True, check=True).stdout


def pattern(width, height):
    image = Image.new("1", (width, height), 1)
    for y in range(height):
        for x in range(width):
            if (x * 7 + y * 3) % 5 == 0 or x == y:
                image.putpixel((x, y), 0)
    return image


def test_importing_the_plugin_replaces_pillows_own():
    assert Image.OPEN["XBM"][0] is plugin.XbmImageFile
    assert Image.SAVE["XBM"] is plugin._save
    assert Image.ID.count("XBM") == 1
    plugin.unregister()
    try:
        assert Image.OPEN["XBM"][0] is XbmImagePlugin.XbmImageFile
        assert Image.SAVE["XBM"] is XbmImagePlugin._save
    finally:
        plugin.register()
    assert Image.OPEN["XBM"][0] is plugin.XbmImageFile


@pytest.mark.parametrize("width, height", [(1, 1), (13, 5), (16, 16), (40, 3)])
def test_round_trip_through_files_and_streams(tmp_path, width, height):
    original = pattern(width, height)
    path = str(tmp_path / "round.xbm")
    original.save(path)
    with open(path, "rb") as file:
        assert file.readline() == f"#define round_width {width} \n".encode()
    with Image.open(path) as loaded:
        assert isinstance(loaded, plugin.XbmImageFile)
        assert (loaded.format, loaded.mode, loaded.size) == ("XBM", "1", (width, height))
        assert loaded.tobytes() == original.tobytes()

    stream = io.BytesIO()
    original.save(stream, format="XBM")
    assert stream.getvalue().startswith(b"#define image_width")
    stream.seek(0)
    with Image.open(stream) as loaded:
        assert loaded.tobytes() == original.tobytes()


def test_files_the_module_writes_open_here_but_not_with_pillows_own(tmp_path):
    path = str(tmp_path / "written.xbm")
    pattern(9, 4).save(path)
    assert not pillow_own_opens(path)
    with Image.open(path) as image:
        assert image.tobytes() == pattern(9, 4).tobytes()


@pytest.mark.parametrize(
    "text, black",
    [
        # 0x1234 reversed over 16 bits is 2C 48; 0x00ff gives FF 00
        (X10, {(2, 0), (4, 0), (5, 0), (9, 0), (12, 0)} | {(x, 1) for x in range(8)}),
        # 0x0f 0x35 / 0x01 0x80: rows F0 AC and 80 01
        (COMMENT_FIRST, {(0, 0), (1, 0), (2, 0), (3, 0), (8, 0), (10, 0), (12, 0), (13, 0), (0, 1), (15, 1)}),
    ],
    ids=["x10-short", "comment-first"],
)
def test_files_pillows_own_refuses_open_with_the_right_pixels(write, text, black):
    path = write("img.xbm", text)
    assert not pillow_own_opens(path)
    with Image.open(path) as image:
        assert (image.mode, image.size) == ("1", (16, 2))
        assert black_pixels(image) == black


def test_polarity_matches_netpbm_when_reading(tmp_path):
    pbm = netpbm("pbmtext", "-builtin", "fixed", "Hi!")
    xbm = netpbm("pbmtoxbm", stdin=pbm)
    (tmp_path / "hi.xbm").write_bytes(xbm)
    reference = PpmImagePlugin.PpmImageFile(io.BytesIO(pbm))
    with Image.open(str(tmp_path / "hi.xbm")) as image:
        assert image.size == reference.size
        assert black_pixels(image) == black_pixels(reference)
        assert 0 < len(black_pixels(image)) < image.size[0] * image.size[1] // 2

    all_black = netpbm("pbmtoxbm", stdin=netpbm("pbmmake", "-black", "11", "3"))
    with Image.open(io.BytesIO(all_black)) as image:
        assert image.getextrema() == (0, 0)


def test_polarity_matches_netpbm_when_writing(tmp_path):
    original = pattern(21, 6)
    path = str(tmp_path / "out.xbm")
    original.save(path)
    with open(path, "rb") as file:
        pbm = netpbm("xbmtopbm", stdin=file.read())
    assert black_pixels(PpmImagePlugin.PpmImageFile(io.BytesIO(pbm))) == black_pixels(original)


def test_a_status_is_raised_when_the_pixels_are_loaded(write):
    path = write("short.xbm", STANDARD.replace(b"0x01, 0x80 };", b"};"))
    with Image.open(path) as image:
        assert image.size == (16, 2)
        with pytest.raises(xbmfilter.FilterError) as caught:
            image.load()
    assert (caught.value.status, caught.value.name) == (-37, "BadText")


@pytest.mark.parametrize(
    "data",
    [b"", b"#define x 1\n", b"/* not an image */\n", b"999\nDXF\n"],
    ids=["empty", "no-array", "comment-only", "dxf"],
)
def test_what_the_module_refuses_is_not_identified(write, data):
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(write("bad.xbm", data))


def test_a_refusal_explains_itself_in_the_error(write):
    # refused by the probe: not identified, with the explanation
    path = write("bad.xbm", STANDARD.replace(b"unsigned char", b"long"))
    with pytest.raises(Image.UnidentifiedImageError) as caught:
        Image.open(path)
    assert isinstance(caught.value, xbmfilter.FilterError)
    assert "declared neither char nor short" in caught.value.hint
    assert caught.value.hint in str(caught.value)
    # refused while the rows are read
    path = write("value.xbm", STANDARD.replace(b"0x35", b"0xZZ"))
    with Image.open(path) as image:
        with pytest.raises(xbmfilter.FilterError) as caught:
            image.load()
    assert "0xZZ" in caught.value.hint and caught.value.hint in str(caught.value)


@pytest.mark.parametrize(
    "data",
    [
        b"image create bitmap logo -data {\n" + STANDARD + b"}\n",
        b"int version = 3;\n" + STANDARD,
        b"static const int unused = 0;\n" + STANDARD,
    ],
    ids=["tcl-script", "c-header", "c-static-first"],
)
def test_xbm_text_inside_other_text_opens(write, data):
    path = write("embedded.xbm", data)
    assert xbmfilter.probe(path)[:2] == (16, 2)
    with Image.open(path) as image:
        assert image.size == (16, 2)
        assert black_pixels(image) == black_pixels(Image.open(write("plain.xbm", STANDARD)))


def test_other_formats_still_open(tmp_path):
    xpm = b'/* XPM */\nstatic char *x[] = {\n"2 1 2 1",\n"a c #000000",\n"b c #ffffff",\n"ab"\n};\n'
    (tmp_path / "x.xpm").write_bytes(xpm)
    with Image.open(str(tmp_path / "x.xpm")) as image:
        assert image.format == "XPM" and image.size == (2, 1)
    png = io.BytesIO()
    pattern(3, 3).save(png, format="PNG")
    png.seek(0)
    with Image.open(png) as image:
        assert image.format == "PNG"


def test_the_layout_for_every_reader_opens_in_pillows_own_plugin(tmp_path):
    image = pattern(37, 5)
    image.save(str(tmp_path / "module.xbm"))
    image.save(str(tmp_path / "peers.xbm"), layout="peers")
    module = (tmp_path / "module.xbm").read_bytes()
    peers = (tmp_path / "peers.xbm").read_bytes()
    # The module's bytes but the blanks before line ends and commas.
    assert peers == module.replace(b" ,", b",").replace(b" \n", b"\n").replace(b"module_", b"peers_")
    assert peers.startswith(b"#define peers_width 37\n#define peers_height 5\nstatic unsigned char peers_bits[] = {\n")
    with XbmImagePlugin.XbmImageFile(str(tmp_path / "peers.xbm")) as own:
        assert own.size == (37, 5)
        # Pillow's own reader gives a set bit as 1 (white in mode "1").
        width, height = own.size
        assert {(x, y) for y in range(height) for x in range(width) if own.getpixel((x, y))} == black_pixels(image)
    assert xbmfilter.load(str(tmp_path / "peers.xbm")) == xbmfilter.load(str(tmp_path / "module.xbm"))
    assert xbmfilter.save_bytes("peers.xbm", 37, 5, xbmfilter.load(str(tmp_path / "module.xbm")).raster, peers=True) == peers


def test_only_one_bit_images_are_saved(tmp_path):
    with pytest.raises(OSError, match="mode L"):
        Image.new("L", (4, 4)).save(str(tmp_path / "grey.xbm"))
    assert not os.path.exists(tmp_path / "grey.xbm")


def test_a_failed_save_raises_the_status(tmp_path, controls):
    controls.fail_call(xbmfilter.library.KernelControls.WRITE, 1, every_call=True)
    with pytest.raises(xbmfilter.FilterError) as caught:
        pattern(8, 8).save(str(tmp_path / "fail.xbm"))
    assert caught.value.name == "WriteFailed"
    assert not os.path.exists(tmp_path / "fail.xbm")


def test_a_file_changed_after_opening_is_not_loaded_at_the_old_size(tmp_path):
    path = str(tmp_path / "moving.xbm")
    pattern(8, 2).save(path)
    with Image.open(path) as image:
        pattern(16, 2).save(path)
        with pytest.raises(OSError, match="changed"):
            image.load()
