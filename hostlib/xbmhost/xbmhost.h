/* SPDX-License-Identifier: MIT */
/*
 * xbmhost: the host's side of the XBM filter module in one library, for
 * every host (xbmtool, the Python package, your own). It loads the module,
 * fills its records, opens and places files, and checks every save:
 *
 *   probe  xbmhostProbe: is PATH an XBM file the module reads, and how large.
 *   load   xbmhostLoad: its rows, top first, after the size checks.
 *   save   xbmhostSave: rows saved as XBM at OUT, with the identifier OUT
 *          gives (or one given and checked), placed and checked.
 *   output xbmhostOpenOutput / xbmhostCommitOutput: any other file written
 *          at OUT by the same rules (xbmtool's PBM and PNG).
 *
 * OUT is treated one way in every host (docs/outputs.md): a regular file is
 * replaced when the new one is complete, keeping its permission bits (and
 * owner and group where allowed); a file the user may not write is refused
 * unless forced; symbolic links are followed where the system follows them
 * (the system's open does it) and never replaced; a device, FIFO or
 * standard output is written into (a save is checked in a private
 * temporary file first); a folder or the input itself is refused; "no
 * clobber" fails on an existing name at the moment of placing. Temporary
 * files are the user's alone (0600) and, on Linux, have no name until they
 * are placed. No call changes a working folder.
 *
 * Names are UTF-8 (on Linux any bytes the system takes). Every call is
 * thread-safe; calls on different files may run at the same time.
 * The header is C11 and C++.
 */
#ifndef XBMHOST_XBMHOST_H
#define XBMHOST_XBMHOST_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(_WIN32)
#if defined(XBMHOST_BUILDING)
#define XBMHOST_API __declspec(dllexport)
#elif defined(XBMHOST_STATIC)
#define XBMHOST_API
#else
#define XBMHOST_API __declspec(dllimport)
#endif
#else
#define XBMHOST_API __attribute__((visibility("default")))
#endif

#define XBMHOST_VERSION_STRING "1.0.0"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ outcomes -- */

#define XBMHOST_TEXT_BYTES 768

/* Statuses beyond the module's (records.h FilterStatus; Success is 1). */
enum {
    XbmhostFailed = -1000,  /* the host layer's own failure: a file, a name, memory */
    XbmhostStopped = -1001, /* the host's callback stopped the operation */
    XbmhostExists = -1002   /* no-clobber: a name stands at OUT */
};

/*
 * What a call did: `status` as returned; on failure `text` says what failed
 * and why in one line (the host puts the file's name in front), and for a
 * file the module refused `hint` may hold a second line that explains what
 * in the file stands out (empty otherwise). Both are UTF-8 and end with 0.
 */
typedef struct XbmhostOutcome {
    int32_t status;
    char text[XBMHOST_TEXT_BYTES];
    char hint[XBMHOST_TEXT_BYTES];
} XbmhostOutcome;

/* "BadText: the text ends early, ..." for a status; never NULL. */
XBMHOST_API const char* xbmhostStatusText(int32_t status);

/* -------------------------------------------------------------- module -- */

typedef struct XbmhostModule XbmhostModule;

/*
 * Loads the filter module from `path`, or when it is NULL or empty from the
 * folder of the file that holds this library. The module stays loaded for
 * the life of the process, and so does the record returned (the same one
 * for every call that finds the same library). NULL on failure, with the
 * reason in `outcome`.
 */
XBMHOST_API XbmhostModule* xbmhostOpenModule(const char* path, XbmhostOutcome* outcome);
/* The path the module was loaded from. */
XBMHOST_API const char* xbmhostModulePath(const XbmhostModule* module);

/* --------------------------------------------------------------- probe -- */

typedef struct XbmhostInfo {
    uint32_t formatNumber; /* 110 for XBM */
    int32_t width;
    int32_t height;
    uint32_t bitsPerPixel;
    uint64_t imageSize; /* bytes of the image with rows aligned to 32 bits */
} XbmhostInfo;

/*
 * Probes `path` with fltInfo. Returns Success (1) with `info` filled, a
 * module status (the file is not one it reads) or XbmhostFailed (it could
 * not be opened: not a regular file, missing, ...).
 */
XBMHOST_API int32_t xbmhostProbe(const XbmhostModule* module, const char* path, XbmhostInfo* info,
                                 XbmhostOutcome* outcome);

/* ---------------------------------------------------------------- load -- */

/*
 * Called once after the probe and the size checks, before any row: the
 * host prepares for `info`'s width and height. Return 1 to go on.
 */
typedef int32_t (*XbmhostLoadBegin)(void* user, const XbmhostInfo* info);
/*
 * Called per row, rows 0, 1, ... from the top: (width + 7) / 8 bytes, the
 * leftmost pixel in the most significant bit, a set bit black (a binary PBM
 * row). The bits after the last pixel may hold anything. Return 1 to go on.
 */
typedef int32_t (*XbmhostLoadRow)(void* user, const uint8_t* row, int32_t rowIndex);

/*
 * Probes `path`, checks that its size can hold the rows its header claims
 * (before anything is allocated) and delivers its rows. Returns Success,
 * a module status, XbmhostFailed, or XbmhostStopped when a callback did not
 * return 1.
 */
XBMHOST_API int32_t xbmhostLoad(const XbmhostModule* module, const char* path, XbmhostLoadBegin begin,
                                XbmhostLoadRow row, void* user, XbmhostOutcome* outcome);

/* ---------------------------------------------------------------- save -- */

/* Flags of xbmhostSave and xbmhostOpenOutput. */
enum {
    XbmhostInvert = 1,    /* save: black and white swapped */
    XbmhostForce = 2,     /* replace a regular file the user may not write */
    XbmhostNoClobber = 4, /* fail when a file of that name stands at OUT when placing */
    XbmhostPeers = 8      /* save: the layout every XBM reader takes, without the blanks the module
                             puts before line ends and commas (same pixels and identifier) */
};

/* Fills the row `rowIndex` (0 at the top), laid out as XbmhostLoadRow's. Return 1 to go on. */
typedef int32_t (*XbmhostSaveRow)(void* user, uint8_t* row, int32_t rowIndex);

/*
 * Saves a `width` x `height` one-bit image as XBM at `out` ("-": standard
 * output), rows from `row`. The C identifier is `identifier` when it is
 * given (checked with xbmhostCheckIdentifier), else the one `out` gives
 * (xbmhostIdentifierFor; for "-" the one `input` gives). `input` (or NULL)
 * is the file the image came from: refused as OUT. After fltSave the save
 * is kept only when the kernel reports no late write failure, the file
 * holds the length the writer makes and carries the identifier; only then
 * is it placed at OUT (with XbmhostPeers, a copy without those blanks,
 * itself checked). On failure an existing OUT is untouched.
 */
XBMHOST_API int32_t xbmhostSave(const XbmhostModule* module, const char* out, const char* input,
                                const char* identifier, int32_t width, int32_t height, uint32_t flags,
                                XbmhostSaveRow row, void* user, XbmhostOutcome* outcome);

/* -------------------------------------------------------------- output -- */

typedef struct XbmhostOutput XbmhostOutput;

/*
 * An output file at `out` ("-": standard output) by the rules above, for a
 * host that writes the bytes itself: write them into xbmhostOutputStream,
 * then xbmhostCommitOutput puts them in place, or xbmhostDiscardOutput
 * drops them. NULL on a refusal (a folder, the input, not writable, ...).
 */
XBMHOST_API XbmhostOutput* xbmhostOpenOutput(const char* out, const char* input, uint32_t flags,
                                             XbmhostOutcome* outcome);
/* The stream to write ("wb"), of this library's C runtime. Never close it. */
XBMHOST_API FILE* xbmhostOutputStream(XbmhostOutput* output);
/* Flushes and places the file; frees `output` in every case. */
XBMHOST_API int32_t xbmhostCommitOutput(XbmhostOutput* output, XbmhostOutcome* outcome);
/* Removes what was written; frees `output`. NULL does nothing. */
XBMHOST_API void xbmhostDiscardOutput(XbmhostOutput* output);

/*
 * Removes every temporary file the library has standing under a name, now;
 * for a host that ends the process on a signal (Linux gives most of them no
 * name at all). Safe to call from any thread.
 */
XBMHOST_API void xbmhostRemoveTemporaries(void);

/* ------------------------------------------------------------ hot spot -- */

/*
 * The hot spot an XBM header defines (a cursor's): `NAME_x_hot` and
 * `NAME_y_hot` for the NAME of its first `NAME_width` definition, each
 * "#define" line before the values' brace, the values decimal or 0x hex
 * from 0 to INT32_MAX. Returns 1 with `x` and `y` set when both are
 * defined, else 0. Meant for a file the module has read: `text` is its
 * first bytes (the header), `path` a file whose first 64 KiB are read.
 * The module's save writes no hot spot.
 */
XBMHOST_API int32_t xbmhostHotSpotInText(const char* text, size_t length, int32_t* x, int32_t* y);
XBMHOST_API int32_t xbmhostHotSpot(const char* path, int32_t* x, int32_t* y);

/* --------------------------------------------------------- identifiers -- */

/*
 * The C identifier for an output name: its last element without the
 * extension; each character outside [A-Za-z0-9_] (a whole UTF-8 sequence,
 * or a byte that begins none, counts as one) becomes '_', a leading digit
 * gets a '_' in front; a name without a letter or digit gives "image"; a
 * long one is cut to the longest identifier the module reads back. Never
 * empty. Writes at most `size` bytes with the closing 0; returns the
 * identifier's length.
 */
XBMHOST_API size_t xbmhostIdentifierFor(const char* name, char* buffer, size_t size);
/* 1 when `name` is an identifier a save may use, else 0 with the reason in `outcome`. */
XBMHOST_API int32_t xbmhostCheckIdentifier(const char* name, XbmhostOutcome* outcome);

#ifdef __cplusplus
}
#endif

#endif /* XBMHOST_XBMHOST_H */
