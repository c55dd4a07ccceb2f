# SPDX-License-Identifier: MIT
"""Finding and loading the host library, the filter module and the kernel.

The kernel is loaded first and globally, so the module's kernel imports and
the host library bind to it; then the host library (libxbmhost), which
loads the module from its own folder under the module's one file name (the
public header's XBMFILTER_MODULE_FILE). Where the kernel and the host
library are looked for, in this order:

1. the package's own folder, when it holds both (a wheel that carries its
   libraries);
2. the folder named by ``XBMFILTER_BUILD_DIR`` (a build folder), when set;
   nothing else is tried then;
3. beside an installed tree: the package's own folder, then each folder
   above it, and their ``lib``, ``lib64`` and ``lib/<multiarch>`` folders.
"""

import ctypes
import os
import sys
import sysconfig
import threading
from ctypes import POINTER, c_char_p, c_int32, c_size_t, c_uint32, c_uint64, c_void_p

from .status import ModuleNotFound

ENVIRONMENT_VARIABLE = "XBMFILTER_BUILD_DIR"

if sys.platform == "win32":
    KERNEL_FILE = "imgkernel.dll"
    HOST_FILE = "xbmhost.dll"
elif sys.platform == "darwin":
    KERNEL_FILE = "libimgkernel.dylib"
    HOST_FILE = "libxbmhost.dylib"
else:
    KERNEL_FILE = "libimgkernel.so"
    HOST_FILE = "libxbmhost.so"

_FILES = (KERNEL_FILE, HOST_FILE)

# How many folders above the package are searched: enough to reach the
# prefix from <prefix>/local/lib/python3.11/dist-packages/xbmfilter.
_LEVELS_UP = 5


class Outcome(ctypes.Structure):
    """xbmhost's XbmhostOutcome: the status, a line of text, an explanation."""

    _fields_ = [("status", c_int32), ("text", ctypes.c_char * 768), ("hint", ctypes.c_char * 768)]


class Info(ctypes.Structure):
    """xbmhost's XbmhostInfo."""

    _fields_ = [
        ("formatNumber", c_uint32),
        ("width", c_int32),
        ("height", c_int32),
        ("bitsPerPixel", c_uint32),
        ("imageSize", c_uint64),
    ]


LoadBegin = ctypes.CFUNCTYPE(c_int32, c_void_p, POINTER(Info))
LoadRow = ctypes.CFUNCTYPE(c_int32, c_void_p, c_void_p, c_int32)
SaveRow = ctypes.CFUNCTYPE(c_int32, c_void_p, c_void_p, c_int32)


class Libraries:
    """The loaded kernel, host library and module, with their functions typed."""

    def __init__(self, folder, kernel, host, module):
        self.folder = folder
        self.kernel = kernel
        self.host = host
        self.module = module  # the host library's XbmhostModule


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


def _holds_all(folder):
    return all(os.path.isfile(os.path.join(folder, name)) for name in _FILES)


def _find_folder():
    bundled = os.path.dirname(os.path.abspath(__file__))
    if _holds_all(bundled):
        return bundled
    build = os.environ.get(ENVIRONMENT_VARIABLE)
    if build:
        build = os.path.abspath(build)
        missing = [name for name in _FILES if not os.path.isfile(os.path.join(build, name))]
        if missing:
            raise ModuleNotFound(
                f"{ENVIRONMENT_VARIABLE} names {build}, which holds no {' and no '.join(missing)}: "
                "build the project there first"
            )
        return build
    searched = _candidate_folders()
    for folder in searched:
        if _holds_all(folder):
            return folder
    raise ModuleNotFound(
        f"cannot find {KERNEL_FILE} and {HOST_FILE} beside the installed package "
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
        host = ctypes.CDLL(os.path.join(folder, HOST_FILE))
    except OSError as error:
        raise ModuleNotFound(f"cannot load the filter module's host library from {folder}: {error}") from error
    try:
        _bind(host, "xbmhostOpenModule", c_void_p, [c_char_p, POINTER(Outcome)])
        _bind(host, "xbmhostProbe", c_int32, [c_void_p, c_char_p, POINTER(Info), POINTER(Outcome)])
        _bind(host, "xbmhostLoad", c_int32, [c_void_p, c_char_p, LoadBegin, LoadRow, c_void_p, POINTER(Outcome)])
        _bind(
            host,
            "xbmhostSave",
            c_int32,
            [c_void_p, c_char_p, c_char_p, c_char_p, c_int32, c_int32, c_uint32, SaveRow, c_void_p, POINTER(Outcome)],
        )
        _bind(host, "xbmhostIdentifierFor", c_size_t, [c_char_p, c_char_p, c_size_t])
        _bind(host, "xbmhostCheckIdentifier", c_int32, [c_char_p, POINTER(Outcome)])
        _bind(host, "xbmhostStatusText", c_char_p, [c_int32])
    except AttributeError as error:
        raise ModuleNotFound(f"{folder}: not the host library of the filter module ({error})") from error
    outcome = Outcome()
    # No path: the host library loads the module from its own folder.
    module = host.xbmhostOpenModule(None, ctypes.byref(outcome))
    if not module:
        raise ModuleNotFound(outcome.text.decode("utf-8", "replace"))
    return Libraries(folder, kernel, host, module)


_lock = threading.Lock()
_loaded = None


def libraries():
    """The kernel and module, loaded on first use."""
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = _load(_find_folder())
        return _loaded


class KernelControls:
    """The kernel's test controls: fault injection and the counts of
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


def kernel_controls():
    """The test controls of the loaded kernel, or None when it has none."""
    kernel = libraries().kernel
    try:
        return KernelControls(kernel)
    except AttributeError:
        return None


# The name of earlier releases, kept for their callers.
stand_in_controls = kernel_controls
