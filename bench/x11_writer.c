// SPDX-License-Identifier: MIT
/*
 * libX11's XBM writer as a benchmark peer:
 *
 *   xbm_x11_writer IN.pbm OUT.xbm
 *
 * XWriteBitmapFile writes a pixmap of an X server, so the image goes there
 * first: the binary PBM is read, its bytes bit-reversed into XBM's order
 * (leftmost pixel in the least significant bit), made into a bitmap with
 * XCreateBitmapFromData and written back out. The server is the one that
 * DISPLAY names; the bench starts a private Xvfb for it.
 */
#include <stdio.h>
#include <stdlib.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

static int field(FILE* in, unsigned* value)
{
    int c = getc(in);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
        if (c == '#')
            while (c != '\n' && c != EOF) c = getc(in);
        c = getc(in);
    }
    if (c < '0' || c > '9') return 0;
    *value = 0;
    while (c >= '0' && c <= '9') {
        *value = *value * 10 + (unsigned)(c - '0');
        c = getc(in);
    }
    return 1; /* the white-space byte behind the number is consumed */
}

int main(int argc, char** argv)
{
    unsigned width, height, i;
    unsigned char reversed[256];
    unsigned char* data;
    size_t size;
    FILE* in;
    Display* display;
    Pixmap bitmap;
    int status;

    if (argc != 3) {
        fprintf(stderr, "usage: xbm_x11_writer IN.pbm OUT.xbm\n");
        return 2;
    }
    in = fopen(argv[1], "rb");
    if (in == NULL || getc(in) != 'P' || getc(in) != '4' || !field(in, &width) || !field(in, &height)) {
        fprintf(stderr, "xbm_x11_writer: %s is not a binary PBM\n", argv[1]);
        return 1;
    }
    size = (size_t)((width + 7) / 8) * height;
    data = malloc(size ? size : 1);
    if (data == NULL || fread(data, 1, size, in) != size) {
        fprintf(stderr, "xbm_x11_writer: cannot read %s\n", argv[1]);
        return 1;
    }
    fclose(in);
    for (i = 0; i < 256; ++i) {
        unsigned r = 0, bit;
        for (bit = 0; bit < 8; ++bit)
            if (i & (1u << bit)) r |= 1u << (7 - bit);
        reversed[i] = (unsigned char)r;
    }
    for (i = 0; i < size; ++i) data[i] = reversed[data[i]];

    display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "xbm_x11_writer: cannot open the X display\n");
        return 1;
    }
    bitmap = XCreateBitmapFromData(display, DefaultRootWindow(display), (const char*)data, width, height);
    status = XWriteBitmapFile(display, argv[2], bitmap, width, height, -1, -1);
    XFreePixmap(display, bitmap);
    XCloseDisplay(display);
    free(data);
    if (status != BitmapSuccess) {
        fprintf(stderr, "xbm_x11_writer: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
