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

# The host library's own statuses (xbmhost.h).
HOST_FAILED = -1000
STOPPED = -1001
EXISTS = -1002
_STATUSES.update(
    {
        HOST_FAILED: ("HostFailed", "the host library could not do it"),
        STOPPED: ("Stopped", "the host stopped the operation"),
        EXISTS: ("Exists", "a file of that name exists"),
    }
)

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
    """A failure the filter module or the host library reported.

    ``status`` is the signed status, ``name`` its name ("BadText", or
    "status N" for a value without a name), ``text`` what failed (the
    status's meaning, or the host library's line: "cannot write it:
    Permission denied"), ``hint`` the host library's explanation of a
    refusal ("value 2 (line 3) is 0xZZ ...", "" when it has none), and
    ``filename`` the file the operation was about.
    """

    def __init__(self, status, filename=None, text=None, hint=""):
        self.status = status
        self.name = status_name(status) or f"status {status}"
        # The host library's own failures say what failed; a module status
        # means what its name says.
        self.text = text if text and status in (HOST_FAILED, STOPPED, EXISTS) else status_text(status)
        self.hint = hint or ""
        super().__init__(f"{self.name}: {self.text}")
        self.filename = filename

    def __str__(self):
        prefix = f"{self.filename}: " if self.filename else ""
        if self.status in (HOST_FAILED, STOPPED, EXISTS):
            line = f"{prefix}{self.text}"
        else:
            line = f"{prefix}{self.name}: {self.text}"
        return f"{line}\n{prefix}{self.hint}" if self.hint else line


class ModuleNotFound(ImportError):
    """The filter module or the kernel library could not be found or loaded."""
