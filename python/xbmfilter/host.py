# SPDX-License-Identifier: MIT
"""The three operations through the host library (libxbmhost): probe, load
and save. The library opens and places the files, fills the module's
records and checks every save; this package keeps its own objects."""

import ctypes
import os
from ctypes import byref
from typing import NamedTuple

from .library import Info as _Info
from .library import LoadBegin, LoadRow, Outcome, SaveRow, libraries
from .status import EXISTS, HOST_FAILED, SUCCESS, FilterError

# xbmhostSave's flags.
_FORCE = 2
_NO_CLOBBER = 4
_PEERS = 8

# The largest width and height a record holds (signed 32-bit).
_MAX_SIDE = 2**31 - 1


class Info(NamedTuple):
    """What the probe reports about an XBM file."""

    width: int
    height: int
    bits_per_pixel: int
    image_size: int  # bytes of the decoded image, rows aligned to 32 bits
    format_number: int


class Bitmap(NamedTuple):
    """A decoded image: ``raster`` holds ``height`` rows of ``stride`` bytes,
    top row first, the leftmost pixel in the most significant bit of each
    row's first byte; a set bit is black. Bits behind the last pixel are 0."""

    width: int
    height: int
    raster: bytes

    @property
    def stride(self):
        return row_bytes(self.width)

    @property
    def rows(self):
        """The rows, top first, each ``stride`` bytes."""
        s = self.stride
        return [self.raster[i : i + s] for i in range(0, s * self.height, s)]

    def pixel(self, x, y):
        """1 for a black pixel, 0 for a white one."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError(f"pixel ({x}, {y}) is outside the {self.width} x {self.height} image")
        return (self.raster[y * self.stride + x // 8] >> (7 - x % 8)) & 1


def row_bytes(width):
    """Bytes of one packed row of `width` pixels."""
    return (width + 7) // 8


def _name(path):
    """A file name as the host library takes it: the bytes the system uses."""
    return os.fsencode(path)


def _failure(status, outcome, path):
    """The exception for a failed call: FilterError (an OSError) with the
    module's status or the host library's own, its text and explanation;
    ValueError for a size the file cannot hold."""
    text = outcome.text.decode("utf-8", "replace")
    hint = outcome.hint.decode("utf-8", "replace")
    if status == HOST_FAILED and text.startswith("the header claims"):
        return ValueError(f"{os.fsdecode(path)}: {text}")
    return FilterError(status, os.fsdecode(path), text=text, hint=hint)


# ------------------------------------------------------------- probe ----


def probe(path):
    """Probe `path` through the module; an Info, or FilterError."""
    libs = libraries()
    info = _Info()
    outcome = Outcome()
    status = libs.host.xbmhostProbe(libs.module, _name(path), byref(info), byref(outcome))
    if status != SUCCESS:
        raise _failure(status, outcome, path)
    return Info(info.width, info.height, info.bitsPerPixel, info.imageSize, info.formatNumber)


# -------------------------------------------------------------- load ----


class _Rows:
    """What a load's callbacks share; an exception stops the operation and
    is raised to the caller (none passes into the library)."""

    def __init__(self):
        self.width = 0
        self.height = 0
        self.stride = 0
        self.mask = 0xFF
        self.raster = bytearray()
        self.error = None


def load(path):
    """Load `path` through the module into a Bitmap, or raise FilterError
    (ValueError for a size the file cannot hold, refused before anything
    is allocated)."""
    rows = _Rows()

    def begin(user, info):
        try:
            rows.width, rows.height = info[0].width, info[0].height
            rows.stride = row_bytes(rows.width)
            pad = rows.width % 8
            rows.mask = (0xFF << (8 - pad)) & 0xFF if pad else 0xFF
            rows.raster = bytearray()
            return SUCCESS
        except BaseException as error:
            rows.error = error
            return 0

    def take(user, row, row_index):
        try:
            rows.raster += ctypes.string_at(row, rows.stride)
            rows.raster[-1] &= rows.mask  # bits behind the last pixel are the file's, not the image's
            return SUCCESS
        except BaseException as error:
            rows.error = error
            return 0

    libs = libraries()
    outcome = Outcome()
    status = libs.host.xbmhostLoad(libs.module, _name(path), LoadBegin(begin), LoadRow(take), None, byref(outcome))
    if rows.error is not None:
        raise rows.error
    if status != SUCCESS:
        raise _failure(status, outcome, path)
    return Bitmap(rows.width, rows.height, bytes(rows.raster))


def check_claim(path, width, height):
    """Raise ValueError unless a file of `path`'s size can hold a `width` x
    `height` image (load checks this itself)."""
    if width <= 0 or height <= 0:
        raise ValueError(f"{path}: the image is {width} x {height} pixels; only positive sizes can be decoded")
    least = height * row_bytes(width) - 1
    size = os.path.getsize(path)
    if least > size:
        raise ValueError(
            f"{path}: the header claims {width} x {height} pixels, whose values need at least {least} bytes; "
            f"the file has {size}"
        )


# -------------------------------------------------------------- save ----


def _as_raster(width, height, rows):
    """The rows as one bytes raster of height x stride bytes."""
    for side, what in ((width, "width"), (height, "height")):
        if not isinstance(side, int) or isinstance(side, bool):
            raise TypeError(f"the {what} must be an int, not {type(side).__name__}")
        if not 0 < side <= _MAX_SIDE:
            raise ValueError(f"the {what} must be from 1 to {_MAX_SIDE}, not {side}")
    stride = row_bytes(width)
    if isinstance(rows, (bytes, bytearray, memoryview)):
        raster = bytes(rows)
    else:
        rows = list(rows)
        if len(rows) != height:
            raise ValueError(f"{len(rows)} rows given for a height of {height}")
        for index, row in enumerate(rows):
            if len(row) != stride:
                raise ValueError(f"row {index} holds {len(row)} bytes; a row of {width} pixels holds {stride}")
        raster = b"".join(bytes(row) for row in rows)
    if len(raster) != stride * height:
        raise ValueError(f"the raster holds {len(raster)} bytes; {width} x {height} pixels take {stride * height}")
    return raster


def identifier_for(name):
    """The C identifier a save to `name` gives: its last element without
    the extension, each other character than A-Z, a-z, 0-9 and _ made _, a
    leading digit given a _ in front; "image" when no letter or digit is
    left. The same in every host of the library."""
    libs = libraries()
    buffer = ctypes.create_string_buffer(256)
    libs.host.xbmhostIdentifierFor(_name(name), buffer, len(buffer))
    return buffer.value.decode("ascii")


def save(path, width, height, rows, *, force=False, overwrite=True, identifier=None, peers=False):
    """Save a `width` x `height` image to `path` through the module.

    `rows` is a bytes-like raster of height x stride bytes, or a sequence of
    `height` rows of stride bytes, laid out as a Bitmap's. The C identifier
    is `identifier`, or the one the file's name gives (identifier_for).
    The host library places the file by its rules for every kind of OUT: a
    regular file is replaced when the new one is complete and checked
    (permissions kept), one the user may not write only with `force`; a
    link is followed where the system follows it; a device or FIFO is
    written into; a folder or an unwritable place raises FilterError. With
    `overwrite=False` a name standing at `path` when the file is placed
    raises FileExistsError. With `peers=True` the file has the layout every
    XBM reader takes: the same pixels and identifier without the blanks the
    module writes before line ends and commas."""
    raster = _as_raster(width, height, rows)
    stride = row_bytes(width)
    source = (ctypes.c_char * len(raster)).from_buffer_copy(raster)
    failures = []

    def give(user, row, row_index):
        try:
            ctypes.memmove(row, ctypes.addressof(source) + row_index * stride, stride)
            return SUCCESS
        except BaseException as error:
            failures.append(error)
            return 0

    flags = (_FORCE if force else 0) | (0 if overwrite else _NO_CLOBBER) | (_PEERS if peers else 0)
    libs = libraries()
    outcome = Outcome()
    name = None
    if identifier is not None:
        name = identifier.encode("utf-8")
        if libs.host.xbmhostCheckIdentifier(name, byref(outcome)) != 1:
            raise ValueError(f"{identifier!r}: not a C identifier the XBM can carry: {outcome.text.decode()}")
    status = libs.host.xbmhostSave(
        libs.module, _name(path), None, name, width, height, flags, SaveRow(give), None, byref(outcome)
    )
    if failures:
        raise failures[0]
    if status == EXISTS:
        raise FileExistsError(os.fsdecode(path))
    if status != SUCCESS:
        raise _failure(status, outcome, path)


def save_bytes(name, width, height, rows, *, peers=False):
    """The XBM text the module writes for the image under the file name
    `name` (which gives the identifier), as bytes; `peers` as for save."""
    import tempfile

    raster = _as_raster(width, height, rows)
    if not name or os.path.basename(name) != name:
        raise ValueError(f"{name!r}: a bare file name is needed")
    with tempfile.TemporaryDirectory(prefix="xbmfilter-") as folder:
        saved = os.path.join(folder, name)
        save(saved, width, height, raster, peers=peers)
        with open(saved, "rb") as file:
            return file.read()
