# SPDX-License-Identifier: MIT
"""Finding and loading the filter module and the imaging kernel.

The kernel is loaded first and globally, so the module's kernel imports bind
to it; then the module. Where they are looked for, in this order:

1. the folder named by ``XBMFILTER_BUILD_DIR`` (a build folder), when set;
   nothing else is tried then;
2. beside an installed tree: the package's own folder, then each folder
   above it, and their ``lib``, ``lib64`` and ``lib/<multiarch>`` folders.
"""

import ctypes
import os
import sys
import sysconfig
import threading
from ctypes import POINTER, c_char_p, c_int32, c_int64, c_size_t, c_uint32, c_uint64, c_void_p

from . import records
from .status import ModuleNotFound

ENVIRONMENT_VARIABLE = "XBMFILTER_BUILD_DIR"

if sys.platform == "win32":
    MODULE_FILE = "xbmfilter.dll"
    KERNEL_FILE = "imgkernel.dll"
elif sys.platform == "darwin":
    MODULE_FILE = "libxbmfilter.dylib"
    KERNEL_FILE = "libimgkernel.dylib"
else:
    MODULE_FILE = "libxbmfilter.so"
    KERNEL_FILE = "libimgkernel.so"

# How many folders above the package are searched: enough to reach the
# prefix from <prefix>/local/lib/python3.11/dist-packages/xbmfilter.
_LEVELS_UP = 5


class Libraries:
    """The loaded kernel and module, with their functions typed."""

    def __init__(self, folder, kernel, module):
        self.folder = folder
        self.kernel = kernel
        self.module = module


def _candidate_folders():
    here = os.path.dirname(os.path.abspath(__file__))
    multiarch = sysconfig.get_config_var("MULTIARCH")
    folders = []
    current = here
    for _ in range(_LEVELS_UP + 1):
        folders.append(current)
        for sub in ("lib", "lib64"):
            folders.append(os.path.join(current, sub))
            if multiarch:
                folders.append(os.path.join(current, sub, multiarch))
        parent = os.path.dirname(current)
        if parent == current:
            break
        current = parent
    return folders


def _find_folder():
    build = os.environ.get(ENVIRONMENT_VARIABLE)
    if build:
        build = os.path.abspath(build)
        missing = [name for name in (MODULE_FILE, KERNEL_FILE) if not os.path.isfile(os.path.join(build, name))]
        if missing:
            raise ModuleNotFound(
                f"{ENVIRONMENT_VARIABLE} names {build}, which holds no {' and no '.join(missing)}: "
                "build the project there first"
            )
        return build
    searched = _candidate_folders()
    for folder in searched:
        if os.path.isfile(os.path.join(folder, MODULE_FILE)) and os.path.isfile(os.path.join(folder, KERNEL_FILE)):
            return folder
    raise ModuleNotFound(
        f"cannot find {MODULE_FILE} and {KERNEL_FILE} beside the installed package "
        f"(searched {len(searched)} folders from {searched[0]} upward); "
        f"set {ENVIRONMENT_VARIABLE} to the build folder that holds them"
    )


def _bind(library, name, restype, argtypes):
    function = getattr(library, name)
    function.restype = restype
    function.argtypes = argtypes
    return function


def _load(folder):
    mode = getattr(ctypes, "RTLD_GLOBAL", 0)
    try:
        kernel = ctypes.CDLL(os.path.join(folder, KERNEL_FILE), mode=mode)
        module = ctypes.CDLL(os.path.join(folder, MODULE_FILE))
    except OSError as error:
        raise ModuleNotFound(f"cannot load the filter module from {folder}: {error}") from error
    try:
        _bind(module, "fltInfo", c_int32, [POINTER(records.InfoRequest)])
        _bind(module, "fltLoad", c_int32, [POINTER(records.LoadRequest)])
        _bind(module, "fltSave", c_int32, [POINTER(records.SaveRequest)])
        _bind(kernel, "kernelOpen", c_int64, [c_void_p, c_int32, c_int32])
        _bind(kernel, "kernelClose", None, [c_int64])
        _bind(kernel, "kernelSeek", c_int64, [c_int64, c_int64, c_int32])
    except AttributeError as error:
        raise ModuleNotFound(f"{folder}: not a filter module and its kernel ({error})") from error
    return Libraries(folder, kernel, module)


_lock = threading.Lock()
_loaded = None


def libraries():
    """The kernel and module, loaded on first use."""
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = _load(_find_folder())
        return _loaded


class StandInControls:
    """The stand-in kernel's test controls: fault injection and the counts of
    live blocks and open handles. A host's own kernel has none of them."""

    # The kernel functions, as the controls number them.
    ALLOC, FREE, MEM_COPY, MEM_SET, CLOSE, OPEN, READ, SEEK, WRITE, SET_PALETTE = range(10)

    def __init__(self, kernel):
        self._fail_call = _bind(kernel, "kernelTestFailCall", None, [c_int32, c_uint64, c_int32])
        self._reset = _bind(kernel, "kernelTestReset", None, [])
        self._call_count = _bind(kernel, "kernelTestCallCount", c_uint64, [c_int32])
        self._faults = _bind(kernel, "kernelTestFaultsInjected", c_uint64, [])
        self._live_blocks = _bind(kernel, "kernelTestLiveBlocks", c_uint64, [])
        self._describe = _bind(kernel, "kernelTestDescribeLiveBlocks", c_size_t, [c_char_p, c_size_t])
        self._open_handles = _bind(kernel, "kernelTestOpenHandles", c_uint32, [])

    def fail_call(self, function, nth, every_call=False):
        """Make the nth call of `function` from now fail (0 disarms)."""
        self._fail_call(function, nth, 1 if every_call else 0)

    def reset(self):
        """Disarm every fault and zero the counts; live blocks stay."""
        self._reset()

    def call_count(self, function):
        return self._call_count(function)

    def faults_injected(self):
        return self._faults()

    def live_blocks(self):
        return self._live_blocks()

    def describe_live_blocks(self):
        needed = self._describe(None, 0)
        buffer = ctypes.create_string_buffer(needed + 1)
        self._describe(buffer, needed + 1)
        return buffer.value.decode("ascii", "replace")

    def open_handles(self):
        return self._open_handles()


def stand_in_controls():
    """The test controls of the loaded kernel, or None when it has none."""
    kernel = libraries().kernel
    try:
        return StandInControls(kernel)
    except AttributeError:
        return None
