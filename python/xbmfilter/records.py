# SPDX-License-Identifier: MIT
"""The host records and callback types, laid out byte for byte as the module
reads them.

Every record is packed: several 64-bit fields stand at offsets that are not
multiples of 8, so the structures use ``_pack_ = 1`` and fill the gaps with
reserved bytes. ``check_layout`` proves the offsets when the package loads.
"""

import ctypes
from ctypes import (
    CFUNCTYPE,
    POINTER,
    Structure,
    c_int32,
    c_int64,
    c_uint8,
    c_uint32,
    c_uint64,
    c_void_p,
)


class BitmapDescriptor(Structure):
    """The host's bitmap. Orientation 1: row 0 is the top row."""

    _pack_ = 1
    _fields_ = [
        ("reserved0", c_uint8 * 20),
        ("width", c_int32),  # 20
        ("height", c_int32),  # 24
        ("reserved28", c_uint8 * 24),
        ("field52", c_int32),  # 52: set to 2 by a load
        ("reserved56", c_uint8 * 8),
        ("orientation", c_int32),  # 64
        ("field68", c_int32),  # 68: set to 2 by a load
    ]


class FileInfo(Structure):
    """What fltInfo reports about a file."""

    _pack_ = 1
    _fields_ = [
        ("reserved0", c_uint8 * 4),
        ("formatNumber", c_uint32),  # 4: 110 for XBM
        ("reserved8", c_uint8 * 1024),
        ("width", c_int32),  # 1032
        ("height", c_int32),  # 1036
        ("bitsPerPixel", c_uint32),  # 1040
        ("reserved1044", c_uint8 * 8),
        ("imageSize", c_uint64),  # 1052: rows aligned to 32 bits
        ("reserved1060", c_uint8 * 40),
        ("field1100", c_uint32),  # 1100
        ("field1104", c_uint32),  # 1104
    ]


class InfoRequest(Structure):
    """fltInfo's request: a kernel handle the host opened, and the result."""

    _pack_ = 1
    _fields_ = [
        ("reserved0", c_uint8 * 12),
        ("handle", c_int64),  # 12
        ("fileInfo", POINTER(FileInfo)),  # 20
    ]


LoadRowCallback = CFUNCTYPE(
    c_int32,
    c_uint64,  # host context
    POINTER(BitmapDescriptor),  # bitmap
    c_void_p,  # row
    c_uint32,  # flags
    c_int32,  # row index
    c_uint32,  # row count
    c_uint64,  # user data
)

SaveBeginCallback = CFUNCTYPE(
    c_int32,
    POINTER(BitmapDescriptor),  # source bitmap
    POINTER(POINTER(BitmapDescriptor)),  # receives the output bitmap
    c_uint32,  # 1
    POINTER(c_int32),  # state
    POINTER(c_void_p),  # receives the row buffer
    c_uint32,  # 1
    c_uint64,  # user data
    c_uint64,  # user data 2
    POINTER(c_void_p),  # receives the save info
)

SaveRowCallback = CFUNCTYPE(
    c_int32,
    POINTER(BitmapDescriptor),  # source bitmap
    POINTER(BitmapDescriptor),  # output bitmap
    c_void_p,  # row buffer
    c_int32,  # row index
    c_uint32,  # row count
    c_int32,  # state
    c_uint64,  # user data
    c_uint64,  # user data 2
    c_void_p,  # save info
)

SaveEndCallback = CFUNCTYPE(
    None,
    POINTER(BitmapDescriptor),
    POINTER(POINTER(BitmapDescriptor)),
    POINTER(c_int32),
    POINTER(c_void_p),
    POINTER(c_void_p),
)

# Row flags handed to a LoadRowCallback.
ROW_FIRST = 4
ROW_LAST = 8


class LoadRequest(Structure):
    """fltLoad's request."""

    _pack_ = 1
    _fields_ = [
        ("fileName", c_void_p),  # 0: NUL-terminated UTF-16
        ("bitmap", POINTER(BitmapDescriptor)),  # 8
        ("reserved16", c_uint8 * 4),
        ("rowCallback", LoadRowCallback),  # 20
        ("userData", c_uint64),  # 28
        ("reserved36", c_uint8 * 36),
        ("hostContext", c_uint64),  # 72
    ]


class SaveRequest(Structure):
    """fltSave's request."""

    _pack_ = 1
    _fields_ = [
        ("fileName", c_void_p),  # 0: NUL-terminated UTF-16
        ("bitmap", POINTER(BitmapDescriptor)),  # 8
        ("bitsPerPixel", c_uint32),  # 16
        ("reserved20", c_uint8 * 4),
        ("hostState", c_int32),  # 24
        ("userData", c_uint64),  # 28
        ("userData2", c_uint64),  # 36
        ("reserved44", c_uint8 * 916),
        ("beginCallback", SaveBeginCallback),  # 960
        ("endCallback", SaveEndCallback),  # 968
        ("rowCallback", SaveRowCallback),  # 976
    ]


# The byte of the save info record that decides whether the module
# complements every value it writes: below 127 it does.
SAVE_INFO_INVERT_BYTE = 10
SAVE_INFO_SIZE = 16

_LAYOUT = {
    BitmapDescriptor: (72, {"width": 20, "height": 24, "field52": 52, "orientation": 64, "field68": 68}),
    FileInfo: (
        1108,
        {
            "formatNumber": 4,
            "width": 1032,
            "height": 1036,
            "bitsPerPixel": 1040,
            "imageSize": 1052,
            "field1100": 1100,
            "field1104": 1104,
        },
    ),
    InfoRequest: (28, {"handle": 12, "fileInfo": 20}),
    LoadRequest: (80, {"fileName": 0, "bitmap": 8, "rowCallback": 20, "userData": 28, "hostContext": 72}),
    SaveRequest: (
        984,
        {
            "fileName": 0,
            "bitmap": 8,
            "bitsPerPixel": 16,
            "hostState": 24,
            "userData": 28,
            "userData2": 36,
            "beginCallback": 960,
            "endCallback": 968,
            "rowCallback": 976,
        },
    ),
}


def check_layout():
    """Raise ImportError unless every field stands where the module reads it."""
    if ctypes.sizeof(c_void_p) != 8:
        raise ImportError("xbmfilter needs a 64-bit Python: the records hold 64-bit pointers")
    for record, (size, offsets) in _LAYOUT.items():
        if ctypes.sizeof(record) < size:
            raise ImportError(f"{record.__name__} is {ctypes.sizeof(record)} bytes, needs {size}")
        for field, offset in offsets.items():
            actual = getattr(record, field).offset
            if actual != offset:
                raise ImportError(f"{record.__name__}.{field} stands at {actual}, not {offset}")
