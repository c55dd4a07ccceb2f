# SPDX-License-Identifier: MIT
"""Handing the save a file name whose last element is the image's name.

The module names the C identifiers after the text behind the last backslash
of the file name it is given. On Windows that is the file's own name. On
POSIX systems a path's folders are separated by slashes, which would go into
the identifiers, so the save is given the bare name and runs with the
working folder set to the file's folder.

The working folder is per process, so on Linux that save runs on a thread of
its own that has first asked for a working folder of its own
(unshare(CLONE_FS)); the caller's working folder never moves. Where that is
not possible, saves take turns with the process's working folder and put it
back afterwards.
"""

import ctypes
import os
import sys
import threading

_CLONE_FS = 0x00000200

_shared_folder = threading.Lock()


def _find_unshare():
    if not sys.platform.startswith("linux"):
        return None
    try:
        unshare = ctypes.CDLL(None, use_errno=True).unshare  # the C library the process runs on
    except (OSError, AttributeError):
        return None
    unshare.restype = ctypes.c_int
    unshare.argtypes = [ctypes.c_int]
    return unshare


_unshare = _find_unshare()


def _unshare_folder():
    """Give the calling thread a working folder of its own; False if refused."""
    return _unshare is not None and _unshare(_CLONE_FS) == 0


def _in_folder(folder, name, save):
    back = os.open(".", os.O_RDONLY)
    try:
        os.chdir(folder)
        try:
            return save(name)
        finally:
            os.fchdir(back)
    finally:
        os.close(back)


def call_with_save_name(path, save):
    """Call save(name) with the name to give the module for `path`, an
    absolute path, and return its result. Exceptions pass through."""
    folder, name = os.path.split(path)
    if os.name == "nt":
        return save(path.replace("/", "\\"))

    outcome = {}

    def run():
        try:
            if _unshare_folder():
                os.chdir(folder)
                outcome["result"] = save(name)
            else:
                with _shared_folder:
                    outcome["result"] = _in_folder(folder, name, save)
        except BaseException as error:  # handed to the caller's thread
            outcome["error"] = error

    worker = threading.Thread(target=run, name="xbmfilter-save")
    worker.start()
    worker.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"]
