/* SPDX-License-Identifier: MIT */
/*
 * Loads one file with gdk_pixbuf_new_from_file, through whichever loader
 * GDK_PIXBUF_MODULE_FILE's cache gives, and writes its pixels as a PBM
 * (a pixel darker than mid gray black) when an output is named: the
 * process the speed comparison of docs/performance.md times.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>

static int byValue(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: pixbuf_load IN.xbm [OUT.pbm]\n");
        return 2;
    }
    GError* error = NULL;
    /* XBM_REPEAT=N: N loads more, and the median time of one on standard error. */
    const char* repeat = getenv("XBM_REPEAT");
    const int n = repeat != NULL ? atoi(repeat) : 0;
    double* times = n > 0 ? malloc(sizeof *times * (size_t)n) : NULL;
    for (int i = 0; i < n && times != NULL; ++i) {
        const gint64 start = g_get_monotonic_time();
        GdkPixbuf* again = gdk_pixbuf_new_from_file(argv[1], NULL);
        times[i] = (double)(g_get_monotonic_time() - start) / 1000.0;
        if (again == NULL) return 1;
        g_object_unref(again);
    }
    if (times != NULL) {
        qsort(times, (size_t)n, sizeof *times, byValue);
        fprintf(stderr, "median of %d loads: %.2f ms\n", n, times[n / 2]);
        free(times);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
    if (pixbuf == NULL) {
        fprintf(stderr, "%s: %s\n", argv[1], error->message);
        return 1;
    }
    if (argc > 2) {
        FILE* out = fopen(argv[2], "wb");
        if (out == NULL) return 1;
        const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        fprintf(out, "P4\n%d %d\n", width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; x += 8) {
                unsigned byte = 0;
                for (int bit = 0; bit < 8 && x + bit < width; ++bit)
                    if (pixels[y * stride + (x + bit) * channels] < 128) byte |= 0x80u >> bit;
                fputc((int)byte, out);
            }
        if (fclose(out) != 0) return 1;
    }
    g_object_unref(pixbuf);
    return 0;
}
