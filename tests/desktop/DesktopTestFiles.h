/* SPDX-License-Identifier: MIT */
/*
 * The files both desktop tests read, and the pixels netpbm's xbmtopbm gives
 * for each: the reference every toolkit's image is compared with.
 */
#ifndef XBM_DESKTOP_TEST_FILES_H
#define XBM_DESKTOP_TEST_FILES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A one-bit image: `width` x `height`, rows of (width + 7) / 8 bytes, a set bit black. */
typedef struct TestBitmap {
    int32_t width;
    int32_t height;
    uint8_t* rows;
} TestBitmap;

/*
 * The XBM files to read, NULL-terminated (free with testFreeFiles): the
 * samples, the golden corpus, Debian's X11 bitmaps (xbitmaps, x11-apps;
 * linked into `scratch` under names ending in ".xbm", which the toolkits
 * go by) and files made in `scratch`: X10 `unsigned short` arrays whose
 * values fill all 16 bits. NULL when the X11 bitmaps are not installed.
 */
char** testXbmFiles(const char* sourceDir, const char* scratch);
void testFreeFiles(char** files);

/* The pixels `xbmtopbm` reads from `path`; 1 on success. */
int testReferenceBitmap(const char* path, TestBitmap* bitmap);
/* 1 when the pixel at x, y is black. */
int testBlack(const TestBitmap* bitmap, int32_t x, int32_t y);
void testFreeBitmap(TestBitmap* bitmap);

#ifdef __cplusplus
}
#endif

#endif
