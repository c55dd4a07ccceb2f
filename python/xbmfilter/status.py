# SPDX-License-Identifier: MIT
"""The module's statuses, and the exception that carries one."""

SUCCESS = 1

# value: (name, what it means in plain words)
_STATUSES = {
    1: ("Success", "the operation completed"),
    -1: ("NoMemory", "no memory for the row buffer or the identifier copy"),
    -3: ("NoWriteBuffer", "a write buffer could not be allocated"),
    -4: ("SeekFailed", "the file could not be positioned"),
    -5: ("WriteFailed", "the file could not be written completely"),
    -7: ("ReadFailed", "the file could not be read"),
    -8: ("NoFileName", "no file name was given"),
    -9: (
        "BadFormat",
        "the file is not an XBM image (DXF text, no char or short array, or a zero width or height)",
    ),
    -10: ("OpenFailed", "the file could not be opened"),
    -13: ("NullRequest", "no request was given"),
    -27: ("UnsupportedBitsPerPixel", "only one bit per pixel can be saved"),
    -34: ("BadBuffer", "the bitmap's width does not match the file's width"),
    -37: (
        "BadText",
        "the text ends early, holds a byte that is not plain text, or has an overlong line",
    ),
}

# The result of a callback of this package that stopped an operation on a
# problem of its own (any value but 1 stops the module and comes back).
STOPPED_BY_HOST = 0


def status_name(status):
    """The status's name ("BadText"), or None for a value without one."""
    entry = _STATUSES.get(status)
    return entry[0] if entry else None


def status_text(status):
    """What the status means, for messages to people."""
    entry = _STATUSES.get(status)
    return entry[1] if entry else "the host's callback stopped the operation"


class FilterError(OSError):
    """A failure the filter module reported.

    ``status`` is the module's signed status, ``name`` its name ("BadText",
    or "status N" for a value without a name), ``text`` what it means, and
    ``filename`` the file the operation was about.
    """

    def __init__(self, status, filename=None):
        self.status = status
        self.name = status_name(status) or f"status {status}"
        self.text = status_text(status)
        message = f"{self.name}: {self.text}"
        super().__init__(message)
        self.filename = filename

    def __str__(self):
        prefix = f"{self.filename}: " if self.filename else ""
        return f"{prefix}{self.name}: {self.text}"


class ModuleNotFound(ImportError):
    """The filter module or the kernel library could not be found or loaded."""
