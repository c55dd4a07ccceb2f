# SPDX-License-Identifier: MIT
"""XBM images through the xbmfilter module, from Python.

    import xbmfilter
    image = xbmfilter.load("face.xbm")        # Bitmap(width, height, raster)
    xbmfilter.save("copy.xbm", image.width, image.height, image.raster)

``probe`` reports a file's size without decoding it. Failures raise
FilterError, which carries the status's name and text and the host
library's explanation (``hint``). The host library (libxbmhost), the
module and the kernel are found beside the installed package, or in the
build folder named by the XBMFILTER_BUILD_DIR environment variable.
"""

from .host import Bitmap, Info, check_claim, identifier_for, load, probe, row_bytes, save, save_bytes
from .library import ENVIRONMENT_VARIABLE, kernel_controls, libraries, stand_in_controls
from .status import FilterError, ModuleNotFound, status_name, status_text

__all__ = [
    "Bitmap",
    "ENVIRONMENT_VARIABLE",
    "FilterError",
    "Info",
    "ModuleNotFound",
    "check_claim",
    "identifier_for",
    "libraries",
    "load",
    "probe",
    "row_bytes",
    "save",
    "save_bytes",
    "kernel_controls",
    "stand_in_controls",
    "status_name",
    "status_text",
]

__version__ = "1.0.0"
