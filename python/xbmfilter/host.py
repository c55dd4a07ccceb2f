# SPDX-License-Identifier: MIT
"""The three operations as a host drives the module: probe, load and save."""

import ctypes
import itertools
import os
import shutil
import tempfile
from ctypes import byref, c_uint8, pointer
from typing import NamedTuple

from . import records
from .library import libraries
from .savename import call_with_save_name
from .status import STOPPED_BY_HOST, SUCCESS, FilterError

OPEN_FAILED = -10

# kernelOpen's flags and permissions, in the C runtime's low-level convention.
_OPEN_READ_ONLY = 0x0
_PERMISSION_READ = 0x100

# No inversion on save: a set bit of the rows and of the file is black.
_SAVE_INFO_NO_INVERT = 255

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


def _absolute(path):
    return os.path.abspath(os.fsdecode(path))


def _wide_name(path):
    """The NUL-terminated UTF-16 form of `path`, as the kernel takes names."""
    try:
        encoded = path.encode("utf-16-le")
    except UnicodeEncodeError:
        raise ValueError(f"{path!r}: the file name is not valid Unicode text") from None
    return ctypes.create_string_buffer(encoded + b"\0\0", len(encoded) + 2)


# Callbacks receive their operation's context through the request's user
# data: a token into this table.
_contexts = {}
_tokens = itertools.count(1)


class _Registered:
    def __init__(self, context):
        self.context = context
        self.token = next(_tokens)

    def __enter__(self):
        _contexts[self.token] = self.context
        return self.token

    def __exit__(self, *exc):
        _contexts.pop(self.token, None)
        return False


# ------------------------------------------------------------- probe ----


def probe(path):
    """Probe `path` through the module; an Info, or FilterError."""
    path = _absolute(path)
    name = _wide_name(path)
    libs = libraries()
    handle = libs.kernel.kernelOpen(ctypes.addressof(name), _OPEN_READ_ONLY, _PERMISSION_READ)
    if handle == -1:
        raise FilterError(OPEN_FAILED, path)
    info = records.FileInfo()
    request = records.InfoRequest()
    request.handle = handle
    request.fileInfo = pointer(info)
    try:
        status = libs.module.fltInfo(byref(request))
    finally:
        libs.kernel.kernelClose(handle)
    if status != SUCCESS:
        raise FilterError(status, path)
    return Info(info.width, info.height, info.bitsPerPixel, info.imageSize, info.formatNumber)


def check_claim(path, width, height):
    """Raise ValueError unless a file of `path`'s size can hold a `width` x
    `height` image: every value of the array takes at least one byte of
    text and carries at most 16 pixels of a row. Call it before allocating
    anything the header's size drives."""
    if width <= 0 or height <= 0:
        raise ValueError(f"{path}: the image is {width} x {height} pixels; only positive sizes can be decoded")
    values = height * ((row_bytes(width) + 1) // 2)
    size = os.path.getsize(path)
    if values > size:
        raise ValueError(
            f"{path}: the header claims {width} x {height} pixels, more than a file of {size} bytes can hold"
        )


# -------------------------------------------------------------- load ----


class _LoadContext:
    def __init__(self, width):
        self.width = width
        self.stride = row_bytes(width)
        pad = width % 8
        self.mask = (0xFF << (8 - pad)) & 0xFF if pad else 0xFF
        self.raster = bytearray()
        self.next = 0
        self.error = None


def _row_step(what, step):
    """A row callback's work around step(context, row): the context comes
    from the user data, rows must come in order, and no exception passes
    into the module (it is kept for the caller, and the operation stops)."""

    def run(user_data, row, row_index, row_count):
        context = _contexts.get(user_data)
        if context is None:
            return STOPPED_BY_HOST
        try:
            if row_index != context.next or row_count != 1:
                raise RuntimeError(f"the module {what} row {row_index} where row {context.next} was due")
            step(context, row)
            context.next += 1
            return SUCCESS
        except BaseException as error:
            context.error = error
            return STOPPED_BY_HOST

    return run


def _take_row(context, row):
    context.raster += ctypes.string_at(row, context.stride)
    context.raster[-1] &= context.mask  # bits behind the last pixel are the file's, not the image's


_load_step = _row_step("delivered", _take_row)


def _on_load_row(host_context, bitmap, row, flags, row_index, row_count, user_data):
    return _load_step(user_data, row, row_index, row_count)


_load_row_callback = records.LoadRowCallback(_on_load_row)


def load(path):
    """Load `path` through the module into a Bitmap, or raise FilterError
    (ValueError for a size the file cannot hold)."""
    path = _absolute(path)
    info = probe(path)
    check_claim(path, info.width, info.height)
    name = _wide_name(path)
    context = _LoadContext(info.width)

    bitmap = records.BitmapDescriptor()
    bitmap.width = info.width
    bitmap.height = info.height
    bitmap.orientation = 1
    request = records.LoadRequest()
    request.fileName = ctypes.addressof(name)
    request.bitmap = pointer(bitmap)
    request.rowCallback = _load_row_callback
    with _Registered(context) as token:
        request.userData = token
        status = libraries().module.fltLoad(byref(request))
    if context.error is not None:
        raise context.error
    if status != SUCCESS:
        raise FilterError(status, path)
    if context.next != info.height:
        raise RuntimeError(f"{path}: the module delivered {context.next} of {info.height} rows")
    return Bitmap(info.width, info.height, bytes(context.raster))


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


class _SaveContext:
    def __init__(self, width, height, raster):
        self.stride = row_bytes(width)
        self.raster = (ctypes.c_char * len(raster)).from_buffer_copy(raster)
        self.output = records.BitmapDescriptor()
        self.output.width = width
        self.output.height = height
        self.output.orientation = 1
        self.row = (c_uint8 * self.stride)()
        self.save_info = (c_uint8 * records.SAVE_INFO_SIZE)()
        self.save_info[records.SAVE_INFO_INVERT_BYTE] = _SAVE_INFO_NO_INVERT
        self.next = 0
        self.error = None


def _on_save_begin(source, output, one, state, row_buffer, one2, user_data, user_data2, save_info):
    context = _contexts.get(user_data)
    if context is None:
        return STOPPED_BY_HOST
    try:
        output[0] = pointer(context.output)
        row_buffer[0] = ctypes.addressof(context.row)
        save_info[0] = ctypes.addressof(context.save_info)
        return SUCCESS
    except BaseException as error:
        context.error = error
        return STOPPED_BY_HOST


def _give_row(context, row_buffer):
    offset = context.next * context.stride
    ctypes.memmove(row_buffer, ctypes.addressof(context.raster) + offset, context.stride)


_save_step = _row_step("asked for", _give_row)


def _on_save_row(source, output, row_buffer, row_index, row_count, state, user_data, user_data2, save_info):
    return _save_step(user_data, row_buffer, row_index, row_count)


def _on_save_end(source, output, state, row_buffer, save_info):
    # What the begin callback handed out lives in the context: nothing to release.
    pass


_save_begin_callback = records.SaveBeginCallback(_on_save_begin)
_save_row_callback = records.SaveRowCallback(_on_save_row)
_save_end_callback = records.SaveEndCallback(_on_save_end)


def _save_as(path, width, height, raster):
    """fltSave into `path` (absolute), whose file name gives the identifiers."""
    context = _SaveContext(width, height, raster)
    bitmap = records.BitmapDescriptor.from_buffer_copy(context.output)
    request = records.SaveRequest()
    request.bitmap = pointer(bitmap)
    request.bitsPerPixel = 1
    request.beginCallback = _save_begin_callback
    request.endCallback = _save_end_callback
    request.rowCallback = _save_row_callback
    module = libraries().module

    def run(name):
        wide = _wide_name(name)
        request.fileName = ctypes.addressof(wide)
        return module.fltSave(byref(request))

    with _Registered(context) as token:
        request.userData = token
        status = call_with_save_name(path, run)
    if context.error is not None:
        raise context.error
    if status != SUCCESS:
        raise FilterError(status, path)
    if context.next != height:
        raise RuntimeError(f"{path}: the module saved {context.next} of {height} rows")
    # The module names the identifiers after the file and reads header lines
    # of plain ASCII of at most 255 bytes: a name that breaks either gives a
    # file nobody can read, which is not kept.
    try:
        back = probe(path)
    except FilterError as error:
        back = error
    if not isinstance(back, Info) or (back.width, back.height) != (width, height):
        raise ValueError(
            f"{os.path.basename(path)!r}: the module cannot read back the XBM it saved ({back}): "
            "the identifier it makes from the file name is too long (over 221 bytes) or not plain ASCII"
        )


def save(path, width, height, rows):
    """Save a `width` x `height` image to `path` through the module.

    `rows` is a bytes-like raster of height x stride bytes, or a sequence of
    `height` rows of stride bytes, laid out as a Bitmap's. The identifiers
    in the file are made from the file's name. The file is written beside
    the target and moved into place only when complete, so a failure leaves
    an existing file as it was."""
    raster = _as_raster(width, height, rows)
    target = _absolute(path)
    name = os.path.basename(target)
    if not name:
        raise ValueError(f"{path!r}: not a file name")
    folder = tempfile.mkdtemp(prefix=".xbmfilter-", dir=os.path.dirname(target))
    try:
        saved = os.path.join(folder, name)
        _save_as(saved, width, height, raster)
        os.replace(saved, target)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def save_bytes(name, width, height, rows):
    """The XBM text the module writes for the image under the file name
    `name` (which gives the identifiers), as bytes."""
    raster = _as_raster(width, height, rows)
    if not name or os.path.basename(name) != name:
        raise ValueError(f"{name!r}: a bare file name is needed")
    folder = tempfile.mkdtemp(prefix="xbmfilter-")
    try:
        saved = os.path.join(folder, name)
        _save_as(saved, width, height, raster)
        with open(saved, "rb") as file:
            return file.read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)

