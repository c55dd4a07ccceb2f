// SPDX-License-Identifier: MIT
/*
 * libX11's XBM reader as a benchmark peer:
 *
 *   xbm_x11_reader IN.xbm OUT.pbm
 *
 * XReadBitmapFileData reads the whole image into memory, the leftmost pixel
 * of each byte in its least significant bit; the bytes are bit-reversed and
 * written as binary PBM.
 */
#include <stdio.h>
#include <stdlib.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main(int argc, char** argv)
{
    unsigned int width, height;
    unsigned char* data = NULL;
    int xHot, yHot;
    unsigned char reversed[256];
    FILE* out;
    size_t rowLength, size, i;

    if (argc != 3) {
        fprintf(stderr, "usage: xbm_x11_reader IN.xbm OUT.pbm\n");
        return 2;
    }
    if (XReadBitmapFileData(argv[1], &width, &height, &data, &xHot, &yHot) != BitmapSuccess) {
        fprintf(stderr, "xbm_x11_reader: cannot read %s\n", argv[1]);
        return 1;
    }
    for (i = 0; i < 256; ++i) {
        unsigned r = 0, bit;
        for (bit = 0; bit < 8; ++bit)
            if (i & (1u << bit)) r |= 1u << (7 - bit);
        reversed[i] = (unsigned char)r;
    }
    rowLength = (width + 7) / 8;
    size = rowLength * height;
    for (i = 0; i < size; ++i) data[i] = reversed[data[i]];

    out = fopen(argv[2], "wb");
    if (out == NULL) return 1;
    fprintf(out, "P4\n%u %u\n", width, height);
    if (fwrite(data, 1, size, out) != size || fclose(out) != 0) {
        fprintf(stderr, "xbm_x11_reader: cannot write %s\n", argv[2]);
        return 1;
    }
    XFree(data);
    return 0;
}
