// SPDX-License-Identifier: MIT
/*
 * xbmfilter: the XBM (X BitMap) filter module as a host sees it.
 *
 * Usable from C11 and C++. Include it as <xbmfilter/xbmfilter.h>; it brings
 * in <imgkernel/records.h> (the host records, statuses and callback types, with their
 * accessors) from the imgkernel headers. pkg-config: `xbmfilter`; CMake:
 * find_package(xbmfilter 1), target xbmfilter::headers.
 *
 * THE MODULE
 *   A shared library that the host loads by path at run time (dlopen,
 *   LoadLibraryW): XBMFILTER_MODULE_FILE, "libxbmfilter.so" on Linux,
 *   "xbmfilter.dll" on Windows x64. It exports exactly three functions, C
 *   linkage, the platform's C calling convention, undecorated: fltInfo
 *   (probe), fltLoad (load) and fltSave (save); look them up by the names
 *   below and call them through the pointer types below.
 *
 *   Everything it needs from outside comes from the host's imaging kernel:
 *   the ten functions of <imgkernel/kernel.h>. On Windows the module imports them
 *   from imgkernel.dll by ordinal. On Linux they are undefined symbols,
 *   bound at load time, and the module needs a library named
 *   libimgkernel.so: a kernel the process already holds under that SONAME,
 *   or else the file of that name beside the module ($ORIGIN) or on the
 *   loader's search path. The kernel's SONAME is libimgkernel.so.1;
 *   the link libimgkernel.so installed beside it and the module serves, and
 *   a module copied elsewhere needs such a link (or LD_LIBRARY_PATH) too.
 *   Every file name is UTF-16 (char16_t, never wchar_t) as kernelOpen
 *   takes it.
 *
 * ROWS AND PIXELS
 *   A row, in both directions, is (width + 7) / 8 bytes; the leftmost pixel
 *   is the most significant bit of the first byte; a set bit is black. The
 *   load gives the bitmap the palette { 0x00FFFFFF (white), 0x00000000
 *   (black) } through kernelSetPalette, so pixel value 1 is black, as in a
 *   binary PBM (P4). In the file XBM stores the leftmost pixel in the least
 *   significant bit of each value; the module reverses the bits both ways.
 *   Orientation 1 means row 0 is the image's top row, the file's first.
 *
 * THREADS AND STATE
 *   The module keeps no state between calls, creates no thread, takes no
 *   lock and shares no data between calls: calls on different requests may
 *   run at the same time on different threads. Within one call the
 *   callbacks run on the calling thread, one after the other, never after
 *   the call returned. A probe moves the position of the host's handle: do
 *   not use that handle elsewhere during the call. Two loads into one
 *   bitmap, or two saves to one file, at once are the host's affair.
 *
 * WHAT THE MODULE NEVER DOES
 *   Keep state between calls, start threads, throw (no exception leaves or
 *   is thrown inside the module), close a handle the host passed in, free
 *   or keep memory of the host's, read or write record bytes other than the
 *   ones records.h names, write a log, read an environment variable, a
 *   configuration or a registry value, or call the kernel's test controls.
 *   Every buffer it allocates (through kernelAlloc) is released and every
 *   file it opens is closed before the call returns, on every path.
 *
 * STATUSES (records.h: FilterStatus, filterStatusName, filterStatusText)
 *   1 Success. Every failure is negative and reaches the host unchanged:
 *    -1 NoMemory       kernelAlloc gave NULL: fltInfo, fltLoad: for the
 *                      copy of the identifier the header parser takes;
 *                      fltLoad: for the row buffer
 *    -3 NoWriteBuffer  fltSave: no buffer for the text writer
 *    -4 SeekFailed     a kernel seek failed (reading lines or rows, the
 *                      move to the pixel data, writing the header)
 *    -5 WriteFailed    fltSave: a write put fewer bytes than given
 *    -7 ReadFailed     kernelRead reported an error
 *    -8 NoFileName     fltLoad, fltSave: the request's fileName is NULL
 *    -9 BadFormat      DXF text (fltInfo); an array neither of char nor of
 *                      short; a width or height that is zero, undefined, or
 *                      defined only behind the array
 *   -10 OpenFailed     fltLoad, fltSave: kernelOpen gave -1
 *   -13 NullRequest    the request pointer is NULL
 *   -27 UnsupportedBitsPerPixel  fltSave: bitsPerPixel is not 1
 *   -34 BadBuffer      fltLoad: (bitmap width + 7) / 8 differs from
 *                      (file width + 7) / 8, or the row buffer is not
 *                      writable; before any callback
 *   -37 BadText        the text ends early (also a file that is no XBM at
 *                      all), holds a byte outside 0x20-0x7E other than tab,
 *                      LF and CR, or has 255 bytes without a line end or a
 *                      comma
 *   Any other value, positive or negative, is one that a callback of the
 *   host returned to stop the call, passed through unchanged (a callback
 *   that returns -3 makes the save return -3 as well).
 */
#ifndef XBMFILTER_XBMFILTER_H
#define XBMFILTER_XBMFILTER_H

#include <stdint.h>

#include "imgkernel/records.h"

/* The module's version. A new major version changes an entry point's
 * contract; the file name of the module never changes. */
#define XBMFILTER_VERSION_MAJOR 1
#define XBMFILTER_VERSION_MINOR 0
#define XBMFILTER_VERSION_PATCH 0
#define XBMFILTER_VERSION_STRING "1.0.0"
/* One number for comparisons: major * 10000 + minor * 100 + patch. */
#define XBMFILTER_VERSION \
    (XBMFILTER_VERSION_MAJOR * 10000 + XBMFILTER_VERSION_MINOR * 100 + XBMFILTER_VERSION_PATCH)

/* The module's file name on this platform. */
#if defined(_WIN32)
#define XBMFILTER_MODULE_FILE "xbmfilter.dll"
#else
#define XBMFILTER_MODULE_FILE "libxbmfilter.so"
#endif

/* The exported names, for dlsym and GetProcAddress. */
#define XBMFILTER_INFO_NAME "fltInfo"
#define XBMFILTER_LOAD_NAME "fltLoad"
#define XBMFILTER_SAVE_NAME "fltSave"

/* The format number a successful probe stores in FileInfo.formatNumber. */
#define XBMFILTER_FORMAT_NUMBER 110u

/*
 * The save-info record (the begin callback's saveInfo): the save reads only
 * its byte XBMFILTER_SAVE_INFO_INVERT_BYTE, once, after writing the header.
 * Taken as unsigned, a value below XBMFILTER_SAVE_INFO_KEEP_FROM (0 to 126)
 * complements every byte written; 127 to 255 write the rows as they are.
 * A zero-filled record thus saves an inverted image. The record needs at
 * least XBMFILTER_SAVE_INFO_MIN_SIZE bytes; all others are the host's.
 */
#define XBMFILTER_SAVE_INFO_INVERT_BYTE 10
#define XBMFILTER_SAVE_INFO_KEEP_FROM 127
#define XBMFILTER_SAVE_INFO_MIN_SIZE 11

/*
 * The length in bytes of one row of a bitmap `width` pixels wide, in both
 * directions: (width + 7) / 8, computed without overflow for every int32_t.
 */
#ifdef __cplusplus
constexpr int64_t xbmfilterRowLength(int32_t width) { return (static_cast<int64_t>(width) + 7) / 8; }
#else
static inline int64_t xbmfilterRowLength(int32_t width) { return ((int64_t)width + 7) / 8; }
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * fltInfo: is the file behind the host's open handle an XBM image?
 *
 * Reads InfoRequest.handle and InfoRequest.fileInfo, nothing else. Reads
 * the file from offset 0 through the handle, whatever its position: first
 * up to 1024 bytes to refuse DXF text (first token "999", or "0" then
 * "SECTION", any case), then the header lines up to the "{" of the pixel
 * array. Never closes the handle. Afterwards the handle stands at 0 after a
 * DXF refusal, and otherwise behind the first 1024 bytes (or at the end of
 * a shorter file).
 *
 * On Success the FileInfo record gets format 110, the file's width and
 * height, 1 bit per pixel, the image size (rows aligned to 32 bits) and 1
 * and 0 at offsets 1100 and 1104; on any other result it is untouched.
 *
 * Results: Success; NullRequest; BadFormat (DXF, no char or short array,
 * zero width or height); SeekFailed, ReadFailed, BadText, NoMemory (the
 * identifier's copy) from the header. Without memory for the DXF test's
 * buffer the test is left out and the header is parsed.
 * A probe neither allocates memory that outlives it nor calls a callback.
 */
FilterStatus fltInfo(InfoRequest* request);

/*
 * fltLoad: reads the named file into the host's bitmap, row by row.
 *
 * Reads the LoadRequest's fileName, bitmap, rowCallback, userData and
 * hostContext; writes none of its bytes. In this order:
 *  1. opens fileName with kernelOpen (read-only: flags 0, permission
 *     0x100) and parses the header; a failure here leaves the bitmap
 *     untouched;
 *  2. sets up the bitmap: orientation <- 1, field at 68 <- 2, field at 52
 *     <- 2, then kernelSetPalette(bitmap, {white, black}, 2). These stay
 *     whatever happens later;
 *  3. allocates one row buffer of (bitmap width + 7) / 8 bytes;
 *  4. for r = 0, 1, ... while r < the bitmap's height (read before every
 *     row): decodes row r and calls rowCallback once with it (records.h,
 *     LoadRowCallback). Rows delivered before a failure stay delivered.
 * The bitmap's width and height decide the row length and the number of
 * rows; the file's width is only checked against the row length
 * (BadBuffer), and its height is not used: size the bitmap from fltInfo.
 * A bitmap height of 0 or less gives Success without a callback.
 *
 * Results: Success; NullRequest; NoFileName; OpenFailed; SeekFailed,
 * ReadFailed, BadText, BadFormat, NoMemory (the header: the identifier's
 * copy); NoMemory (the row buffer);
 * SeekFailed (the move to the pixels); BadBuffer, ReadFailed, BadText (a
 * row: e.g. BadText when the bitmap has more rows than the file); any value
 * other than 1 that rowCallback returned.
 */
FilterStatus fltLoad(LoadRequest* request);

/*
 * fltSave: writes the host's one-bit image as XBM text (8-bit values, one
 * image row per text line), asking the host for the rows through three
 * callbacks (records.h: SaveBeginCallback, SaveRowCallback,
 * SaveEndCallback).
 *
 * Reads the SaveRequest's fileName, bitmap, bitsPerPixel, hostState,
 * userData, userData2 and the three callbacks; writes only hostState.
 *  1. NULL request: NullRequest; NULL fileName: NoFileName; bitsPerPixel
 *     other than 1: UnsupportedBitsPerPixel. No callback has run then.
 *  2. beginCallback, once. Its state goes back to hostState whatever it
 *     returns; a result other than 1 ends the save (end callback, then
 *     that result).
 *  3. opens fileName with kernelOpen (read-write, create: flags 0x102,
 *     permission 0x80) and writes the header for the output bitmap's
 *     width and height. The identifier is the file name's text after its
 *     last backslash (only a backslash separates: on Linux give the bare
 *     name, and open it from its folder, or the identifier keeps the
 *     slashes), blanks and full stops made underscores: "my pic.xbm"
 *     gives my_pic_xbm_width, my_pic_xbm_height, my_pic_xbm_bits. A name
 *     with a character above U+00FF gives the empty identifier.
 *  4. byte 10 of saveInfo decides the inversion (XBMFILTER_SAVE_INFO_*).
 *  5. N rows, N being the output bitmap's row count (its width when its
 *     orientation is 5 to 8, else its height), each (output width + 7) / 8
 *     bytes: rowCallback, then the row's text, one row at a time. The
 *     request's bitmap's orientation decides the order: 1 gives rows 0 to
 *     N - 1, any other value N - 1 down to 0. The last row written closes
 *     the array. N of 0 or less writes the header alone.
 *  6. closes the file, then calls endCallback once (on every path after
 *     step 2), and returns.
 * The file holds exactly the text written from offset 0 (a longer file
 * standing there is cut by the kernel). After a failure it keeps what was
 * written until then, without the array's closing; it is not removed.
 *
 * Results: Success; NullRequest; NoFileName; UnsupportedBitsPerPixel;
 * OpenFailed; NoWriteBuffer, SeekFailed, WriteFailed (the header);
 * NoWriteBuffer, WriteFailed (a row); any value other than 1 that the
 * begin or the row callback returned.
 */
FilterStatus fltSave(SaveRequest* request);

/* The entry points' types, for the results of dlsym and GetProcAddress. */
typedef FilterStatus (*FltInfoFunction)(InfoRequest* request);
typedef FilterStatus (*FltLoadFunction)(LoadRequest* request);
typedef FilterStatus (*FltSaveFunction)(SaveRequest* request);

#ifdef __cplusplus
}
#endif

#endif /* XBMFILTER_XBMFILTER_H */
