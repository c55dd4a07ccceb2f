# SPDX-License-Identifier: MIT
"""A Pillow image plugin for XBM that opens and saves through the module.

Importing this module registers it for the "XBM" format in place of
Pillow's own plugin: ``Image.open("face.xbm")`` gives a mode "1" image
whose set bits of the file are black pixels, and ``im.save("copy.xbm")``
writes the file with the module, naming its identifiers after the file.
``unregister()`` puts Pillow's own plugin back.

Files that Pillow's own plugin refuses open here too: a comment before the
first ``#define``, X10 files of 16-bit ``short`` values, XBM text inside
other text (a Tcl script, a C header), and the files the module writes: the
plugin takes any plain text to the module's probe. A file with a
``#define`` that the module refuses raises ``NotXbm`` (an
``UnidentifiedImageError`` and a ``FilterError``) whose text carries the
host library's explanation. Hot spots are neither reported nor written.
"""

import os
import shutil
import tempfile

from PIL import Image, ImageFile

# Pillow's own plugin registers itself when first imported: import it now,
# so that no later import puts it back over this one.
from PIL import XbmImagePlugin as _pillow_own  # noqa: F401

from . import host

FORMAT = "XBM"
_MIME = "image/xbm"
_EXTENSION = ".xbm"
_DEFAULT_SAVE_NAME = "image.xbm"

# The bytes the module's line reader accepts: printable ASCII, tab, LF, CR.
_TEXT_BYTES = frozenset(range(0x20, 0x7F)) | {0x09, 0x0A, 0x0D}


def _accept(prefix):
    """A quick look at the first bytes, no stricter than the module's probe
    (whose line reader refuses any other byte before the header ends):
    plain text. The probe decides."""
    return bool(prefix) and all(byte in _TEXT_BYTES for byte in prefix)


class NotXbm(Image.UnidentifiedImageError, host.FilterError):
    """Text with a ``#define`` that the module refuses: the status, and the
    host library's explanation in the message and in ``hint``."""

    def __init__(self, error):
        host.FilterError.__init__(self, error.status, error.filename, text=error.text, hint=error.hint)

    def __str__(self):
        return "cannot identify image file: " + host.FilterError.__str__(self)


class _Spool:
    """A file object's bytes in a file of their own, for the module, which
    reads by name; removed on leaving."""

    def __init__(self, data):
        self.data = data
        self.folder = None

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="xbmfilter-")
        path = os.path.join(self.folder, "image.xbm")
        with open(path, "wb") as file:
            file.write(self.data)
        return path

    def __exit__(self, *exc):
        shutil.rmtree(self.folder, ignore_errors=True)
        return False


class XbmImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "X11 Bitmap"

    def _open(self):
        self._xbm_path = None
        self._xbm_data = None
        if self.filename:
            self._xbm_path = os.path.abspath(os.fsdecode(self.filename))
        else:
            self.fp.seek(0)
            self._xbm_data = self.fp.read()
        try:
            info = self._with_path(host.probe)
        except host.FilterError as error:
            # Meant as XBM: the refusal and its explanation reach the caller.
            # Other text is left to the plugins after this one.
            if b"#define" in self._head():
                raise NotXbm(error) from None
            raise SyntaxError(f"not an XBM file: {error}") from error
        if info.width <= 0 or info.height <= 0:
            raise SyntaxError(f"an XBM image of {info.width} x {info.height} pixels cannot be decoded")
        self.mode = "1"
        self._size = (info.width, info.height)
        # One tile over the whole image: load() decodes it through the module.
        self.tile = [("xbmfilter", (0, 0) + self.size, 0, None)]

    def _head(self):
        """The first kilobyte of the file."""
        if self._xbm_data is not None:
            return self._xbm_data[:1024]
        with open(self._xbm_path, "rb") as file:
            return file.read(1024)

    def _with_path(self, operation):
        if self._xbm_path is not None:
            return operation(self._xbm_path)
        with _Spool(self._xbm_data) as path:
            return operation(path)

    def load(self):
        if self.tile is None:
            raise OSError("cannot load this image")
        if self.tile:
            try:
                bitmap = self._with_path(host.load)
            except ValueError as error:
                raise OSError(str(error)) from error
            if (bitmap.width, bitmap.height) != self.size:
                raise OSError(
                    f"the file changed to {bitmap.width} x {bitmap.height} pixels after it was opened "
                    f"as {self.size[0]} x {self.size[1]}"
                )
            self.load_prepare()
            # "1;I": a set bit is black (0), as the file has it.
            self.frombytes(bitmap.raster, "raw", ("1;I", 0, 1))
            self.tile = []
            self._xbm_data = None
            if self.fp is not None and self._exclusive_fp and self._close_exclusive_fp_after_loading:
                self.fp.close()
            self.fp = None
        return Image.Image.load(self)


def _save(im, fp, filename):
    if im.mode != "1":
        raise OSError(f"cannot write mode {im.mode} as XBM")
    name = os.path.basename(os.fsdecode(filename)) if filename else ""
    width, height = im.size
    raster = im.tobytes("raw", "1;I")
    try:
        # im.save(..., layout="peers"): the layout every XBM reader takes.
        peers = im.encoderinfo.get("layout", "module") == "peers"
        data = host.save_bytes(name or _DEFAULT_SAVE_NAME, width, height, raster, peers=peers)
    except ValueError as error:
        raise OSError(str(error)) from error
    fp.write(data)


_previous = None


def register():
    """Make this plugin Pillow's XBM plugin (done on import)."""
    global _previous
    if _previous is None:
        _previous = (Image.OPEN.get(FORMAT), Image.SAVE.get(FORMAT))
    if FORMAT not in Image.ID:
        Image.ID.append(FORMAT)
    Image.OPEN[FORMAT] = (XbmImageFile, _accept)
    Image.SAVE[FORMAT] = _save
    Image.register_extension(FORMAT, _EXTENSION)
    Image.register_mime(FORMAT, _MIME)


def unregister():
    """Put back the XBM plugin that was registered before this one."""
    global _previous
    if _previous is None:
        return
    opener, saver = _previous
    _previous = None
    if opener is None:
        Image.OPEN.pop(FORMAT, None)
    else:
        Image.OPEN[FORMAT] = opener
    if saver is None:
        Image.SAVE.pop(FORMAT, None)
    else:
        Image.SAVE[FORMAT] = saver


register()
