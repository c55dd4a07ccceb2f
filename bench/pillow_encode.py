# SPDX-License-Identifier: MIT
"""Pillow's XBM writer as a benchmark peer: pillow_encode.py IN.pbm OUT.xbm

Pillow opens the binary PBM as a mode "1" image and saves it as XBM. Like
its reader, its writer takes a set bit for a white pixel, so its XBM holds
the complement of the others' (the benchmark compares it that way).
"""
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None  # the benchmark images are large on purpose
with Image.open(sys.argv[1]) as image:
    image.save(sys.argv[2], format="XBM")
