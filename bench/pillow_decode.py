# SPDX-License-Identifier: MIT
"""Pillow's XBM reader as a benchmark peer: pillow_decode.py IN.xbm OUT.pbm

Pillow opens an XBM file as a mode "1" image and saves it as binary PBM.
Its XBM reader takes a set bit for a white pixel, so its PBM is the
complement of the others' (the benchmark compares it that way).
"""
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None  # the benchmark images are large on purpose
with Image.open(sys.argv[1]) as image:
    image.save(sys.argv[2], format="PPM")
