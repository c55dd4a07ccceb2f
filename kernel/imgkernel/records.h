// SPDX-License-Identifier: MIT
/*
 * Host records, statuses and callback types shared by the imaging kernel,
 * its filter modules and the hosts that drive them.
 *
 * Every record is packed: several 64-bit fields stand at offsets that are not
 * multiples of 8. Read and write fields through the accessors at the end of
 * this file (infoRequestSetHandle, fileInfoGetWidth, ...: a byte copy, from
 * C11 and C++), or in C++ through recordGet / recordSet; never through a
 * pointer to the field. Bytes that no filter reads or writes are reserved
 * space owned by the host.
 *
 * What a filter module does with each field, and when it calls each
 * callback, is told in xbmfilter/xbmfilter.h (the XBM module's interface).
 *
 * Usable from C11 and C++17.
 */
#ifndef IMGKERNEL_RECORDS_H
#define IMGKERNEL_RECORDS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
#define IMGK_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#include <uchar.h>
#define IMGK_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The version of these records and of the kernel library that serves them.
 * A new major version changes a record's layout or a kernel function's
 * contract (the shared library's SONAME follows it: libimgkernel.so.1). */
#define IMGKERNEL_VERSION_MAJOR 1
#define IMGKERNEL_VERSION_MINOR 0
#define IMGKERNEL_VERSION_PATCH 0
#define IMGKERNEL_VERSION_STRING "1.0.0"
/* One number for comparisons: major * 10000 + minor * 100 + patch. */
#define IMGKERNEL_VERSION \
    (IMGKERNEL_VERSION_MAJOR * 10000 + IMGKERNEL_VERSION_MINOR * 100 + IMGKERNEL_VERSION_PATCH)

/* ------------------------------------------------------------------------ */
/* Statuses                                                                 */
/* ------------------------------------------------------------------------ */

/*
 * A filter's result. 1 is success, every failure is negative. Callback
 * results other than 1 are passed through unchanged, so a FilterStatus may
 * hold any 32-bit value, not only the names below.
 */
#ifdef __cplusplus
enum FilterStatus : int32_t {
#else
typedef int32_t FilterStatus;
enum {
#endif
    Success = 1,
    NoMemory = -1,
    NoWriteBuffer = -3,
    SeekFailed = -4,
    WriteFailed = -5,
    ReadFailed = -7,
    NoFileName = -8,
    BadFormat = -9,
    OpenFailed = -10,
    NullRequest = -13,
    UnsupportedBitsPerPixel = -27,
    BadBuffer = -34,
    BadText = -37
};

#ifdef __cplusplus
static_assert(sizeof(FilterStatus) == 4, "FilterStatus is a signed 32-bit value");
#endif

/* The status's name ("BadText"), or NULL for a value that has none. */
static inline const char* filterStatusName(int32_t status)
{
    switch (status) {
    case 1: return "Success";
    case -1: return "NoMemory";
    case -3: return "NoWriteBuffer";
    case -4: return "SeekFailed";
    case -5: return "WriteFailed";
    case -7: return "ReadFailed";
    case -8: return "NoFileName";
    case -9: return "BadFormat";
    case -10: return "OpenFailed";
    case -13: return "NullRequest";
    case -27: return "UnsupportedBitsPerPixel";
    case -34: return "BadBuffer";
    case -37: return "BadText";
    default: return NULL;
    }
}

/* What the status means, in plain words, for messages to people. */
static inline const char* filterStatusText(int32_t status)
{
    switch (status) {
    case 1: return "the operation completed";
    case -1: return "no memory for the row buffer or the identifier copy";
    case -3: return "a write buffer could not be allocated";
    case -4: return "the file could not be positioned";
    case -5: return "the file could not be written completely";
    case -7: return "the file could not be read";
    case -8: return "no file name was given";
    case -9: return "the file is not an XBM image (DXF text, no char or short array, or a zero width or height)";
    case -10: return "the file could not be opened";
    case -13: return "no request was given";
    case -27: return "only one bit per pixel can be saved";
    case -34: return "the bitmap's width does not match the file's width";
    case -37: return "the text ends early, holds a byte that is not plain text, or has an overlong line";
    default: return "the host's callback stopped the operation";
    }
}

/* ------------------------------------------------------------------------ */
/* Records                                                                  */
/* ------------------------------------------------------------------------ */

#pragma pack(push, 1)

/*
 * The host's bitmap. The host owns it; a filter reads and writes only the
 * five fields below. Its row count is its height, or its width when its
 * orientation is 5, 6, 7 or 8. A row holds (width + 7) / 8 bytes, the
 * leftmost pixel in the most significant bit of the first byte.
 */
typedef struct BitmapDescriptor {
    uint8_t reserved0[20];
    /* 20: pixels per row. A load reads it once, after setting the palette,
     * for the row length (and at every row when the orientation is 5 to 8);
     * a save reads it from the bitmap its begin callback returned. */
    int32_t width;
    /* 24: rows. A load reads it before every row as the end of its row loop
     * (0 or less: no row), so the host may shorten a load by lowering it; a
     * save reads it once, from the begin callback's bitmap. */
    int32_t height;
    uint8_t reserved28[24];
    /* 52: the host's; a load stores 2 here, after the field at 68. */
    int32_t field52;
    uint8_t reserved56[8];
    /* 64: orientation. 1: row 0 is the top row of the image. A load stores
     * 1 first of all; a save writes the rows top first when the request's
     * bitmap has 1 here, and bottom first for any other value. */
    int32_t orientation;
    /* 68: the host's; a load stores 2 here, after the orientation. */
    int32_t field68;
} BitmapDescriptor;

/* fltInfo's request: a file the host opened, and where to put the result.
 * The probe reads the two fields below, no other byte, and writes none. */
typedef struct InfoRequest {
    uint8_t reserved0[12];
    /* 12: a kernel handle (kernelOpen) of the file to probe. The probe
     * reads from offset 0 whatever the handle's position, moves it, and
     * never closes it. */
    int64_t handle;
    /* 20: the record that receives the result; must be valid. */
    struct FileInfo* fileInfo;
} InfoRequest;

/* What fltInfo reports about a file. Written only when the probe returns
 * Success, and then exactly the seven fields below; every other byte keeps
 * what the host put there. */
typedef struct FileInfo {
    uint8_t reserved0[4];
    uint32_t formatNumber;          /* 4: 110 for XBM */
    uint8_t reserved8[1024];
    int32_t width;                  /* 1032: the file's width; negative values pass unchanged */
    int32_t height;                 /* 1036: the file's height; likewise */
    uint32_t bitsPerPixel;          /* 1040: 1 */
    uint8_t reserved1044[8];
    /* 1052: the decoded image's size in bytes with rows aligned to 32 bits:
     * ((width + 31) >> 3 & ~3) * height, in unsigned 32-bit arithmetic with
     * a 64-bit product (16 x 2 gives 8, 33 x 3 gives 24). */
    uint64_t imageSize;
    uint8_t reserved1060[40];
    uint32_t field1100;             /* 1100: the host's; the probe stores 1 */
    uint32_t field1104;             /* 1104: the host's; the probe stores 0 */
} FileInfo;

/*
 * A load's row callback: called by fltLoad once per decoded row, rows 0, 1,
 * 2, ... in order, on the calling thread, before the next row is decoded.
 *   hostContext  the request's hostContext, unchanged
 *   bitmap       the request's bitmap
 *   row          the module's row buffer: (width + 7) / 8 bytes of the
 *                bitmap's width, leftmost pixel in the most significant
 *                bit, a set bit black (palette index 1). The same buffer
 *                for every row; valid only during the call.
 *   flags        LoadRowAlways1 | LoadRowAlways2, plus LoadRowFirst on row
 *                0 and LoadRowLast on the row count - 1 (a one-row image:
 *                15; two rows: 7 then 11)
 *   rowIndex     0 for the file's first (top) row, counting up by 1
 *   rowCount     1: one row per call
 *   userData     the request's userData, unchanged
 * Returns 1 to go on; any other value ends the load, which returns it.
 */
typedef int32_t (*LoadRowCallback)(uint64_t hostContext, BitmapDescriptor* bitmap, uint8_t* row,
                                   uint32_t flags, int32_t rowIndex, uint32_t rowCount,
                                   uint64_t userData);

/*
 * A save's begin callback: called once by fltSave, before the file is
 * opened, to prepare a one-bit rendering of the source bitmap.
 *   source     the request's bitmap
 *   output     receives the bitmap whose rows are written: the save reads
 *              its width, height and orientation (row count)
 *   one        1
 *   state      a copy of the request's hostState; the callback may change
 *              it. The request's hostState receives the value it leaves,
 *              whatever the callback returns.
 *   rowBuffer  receives the host's buffer of one row, (width + 7) / 8
 *              bytes of output's width, into which the row callback puts
 *              each row
 *   one2       1
 *   userData, userData2  the request's, unchanged
 *   saveInfo   receives a host record of at least 11 bytes, of which the
 *              save reads only byte 10: below 127 (taken as unsigned) every
 *              written byte is complemented. A zero-filled record therefore
 *              inverts the image: store 255 there to keep the values.
 * Returns 1 to go on: output, rowBuffer and saveInfo must then stay valid
 * until the end callback. Any other value ends the save, which returns it
 * (after calling the end callback).
 */
typedef int32_t (*SaveBeginCallback)(BitmapDescriptor* source, BitmapDescriptor** output,
                                     uint32_t one, int32_t* state, uint8_t** rowBuffer,
                                     uint32_t one2, uint64_t userData, uint64_t userData2,
                                     void** saveInfo);

/*
 * A save's row callback: called once per row, on the calling thread, each
 * row written to the file before the next is asked for. Order: rows 0 to
 * N - 1 when the source bitmap's orientation is 1, rows N - 1 down to 0
 * otherwise (N: the output bitmap's row count).
 *   source, output  the request's bitmap and the begin callback's bitmap
 *   rowBuffer  the begin callback's buffer: put row rowIndex there,
 *              leftmost pixel in the most significant bit, a set bit black
 *   rowIndex   the row wanted
 *   rowCount   1: one row per call
 *   state      the state's value as the begin callback left it (the same
 *              for every row)
 *   userData, userData2  the request's
 *   saveInfo   the begin callback's record
 * Returns 1 to go on; any other value ends the save, which returns it.
 */
typedef int32_t (*SaveRowCallback)(BitmapDescriptor* source, BitmapDescriptor* output,
                                   uint8_t* rowBuffer, int32_t rowIndex, uint32_t rowCount,
                                   int32_t state, uint64_t userData, uint64_t userData2,
                                   void* saveInfo);

/*
 * A save's end callback: called exactly once on every path after the begin
 * callback (its failure included), as the save's last action, after the
 * file is closed; release here what the begin callback prepared. Receives
 * the addresses of the save's variables (output, state, rowBuffer,
 * saveInfo) with what the begin callback left in them. Its changes to the
 * state do not reach the request.
 */
typedef void (*SaveEndCallback)(BitmapDescriptor* source, BitmapDescriptor** output,
                                int32_t* state, uint8_t** rowBuffer, void** saveInfo);

/* Row flags passed to a LoadRowCallback. */
enum {
    LoadRowAlways1 = 1, /* set on every row; its meaning is the host's */
    LoadRowAlways2 = 2, /* set on every row; its meaning is the host's */
    LoadRowFirst = 4,   /* row 0 */
    LoadRowLast = 8     /* the row whose index is the bitmap's row count - 1 */
};

/* fltLoad's request. The load reads the five fields below, no other byte,
 * and writes none of them. */
typedef struct LoadRequest {
    /* 0: the file to open: NUL-terminated UTF-16, as kernelOpen takes it.
     * NULL gives NoFileName. */
    const char16_t* fileName;
    /* 8: the host's bitmap, sized by the host (the probe's width and
     * height); must be valid. The rows' number and length come from it. */
    BitmapDescriptor* bitmap;
    uint8_t reserved16[4];
    LoadRowCallback rowCallback;    /* 20: must be valid */
    uint64_t userData;              /* 28: opaque; the callback's 7th argument */
    uint8_t reserved36[36];
    uint64_t hostContext;           /* 72: opaque; the callback's 1st argument */
} LoadRequest;

/* fltSave's request. The save reads the fields below, no other byte, and
 * writes only hostState. */
typedef struct SaveRequest {
    /* 0: the file to write: NUL-terminated UTF-16, as kernelOpen takes it
     * (opened read-write, created when missing). Also the source of the C
     * identifier: the text after its last backslash, blanks and full stops
     * made underscores. NULL gives NoFileName. */
    const char16_t* fileName;
    /* 8: the source bitmap; the save reads only its orientation and hands
     * the pointer to every callback. Must be valid. */
    BitmapDescriptor* bitmap;
    uint32_t bitsPerPixel;          /* 16: must be 1 (else UnsupportedBitsPerPixel) */
    uint8_t reserved20[4];
    /* 24: opaque; copied into the state before the begin callback, and
     * overwritten with the state the begin callback leaves. */
    int32_t hostState;
    uint64_t userData;              /* 28: opaque; the begin and row callbacks' 7th argument */
    uint64_t userData2;             /* 36: opaque; their 8th argument */
    uint8_t reserved44[916];
    SaveBeginCallback beginCallback; /* 960: must be valid */
    SaveEndCallback endCallback;     /* 968: must be valid */
    SaveRowCallback rowCallback;     /* 976: must be valid */
} SaveRequest;

#pragma pack(pop)

IMGK_STATIC_ASSERT(sizeof(void*) == 8, "the records are laid out for 64-bit pointers");

IMGK_STATIC_ASSERT(offsetof(BitmapDescriptor, width) == 20, "BitmapDescriptor.width");
IMGK_STATIC_ASSERT(offsetof(BitmapDescriptor, height) == 24, "BitmapDescriptor.height");
IMGK_STATIC_ASSERT(offsetof(BitmapDescriptor, field52) == 52, "BitmapDescriptor.field52");
IMGK_STATIC_ASSERT(offsetof(BitmapDescriptor, orientation) == 64, "BitmapDescriptor.orientation");
IMGK_STATIC_ASSERT(offsetof(BitmapDescriptor, field68) == 68, "BitmapDescriptor.field68");
IMGK_STATIC_ASSERT(sizeof(BitmapDescriptor) >= 72, "BitmapDescriptor size");

IMGK_STATIC_ASSERT(offsetof(InfoRequest, handle) == 12, "InfoRequest.handle");
IMGK_STATIC_ASSERT(offsetof(InfoRequest, fileInfo) == 20, "InfoRequest.fileInfo");
IMGK_STATIC_ASSERT(sizeof(InfoRequest) >= 28, "InfoRequest size");

IMGK_STATIC_ASSERT(offsetof(FileInfo, formatNumber) == 4, "FileInfo.formatNumber");
IMGK_STATIC_ASSERT(offsetof(FileInfo, width) == 1032, "FileInfo.width");
IMGK_STATIC_ASSERT(offsetof(FileInfo, height) == 1036, "FileInfo.height");
IMGK_STATIC_ASSERT(offsetof(FileInfo, bitsPerPixel) == 1040, "FileInfo.bitsPerPixel");
IMGK_STATIC_ASSERT(offsetof(FileInfo, imageSize) == 1052, "FileInfo.imageSize");
IMGK_STATIC_ASSERT(offsetof(FileInfo, field1100) == 1100, "FileInfo.field1100");
IMGK_STATIC_ASSERT(offsetof(FileInfo, field1104) == 1104, "FileInfo.field1104");
IMGK_STATIC_ASSERT(sizeof(FileInfo) >= 1108, "FileInfo size");

IMGK_STATIC_ASSERT(offsetof(LoadRequest, fileName) == 0, "LoadRequest.fileName");
IMGK_STATIC_ASSERT(offsetof(LoadRequest, bitmap) == 8, "LoadRequest.bitmap");
IMGK_STATIC_ASSERT(offsetof(LoadRequest, rowCallback) == 20, "LoadRequest.rowCallback");
IMGK_STATIC_ASSERT(offsetof(LoadRequest, userData) == 28, "LoadRequest.userData");
IMGK_STATIC_ASSERT(offsetof(LoadRequest, hostContext) == 72, "LoadRequest.hostContext");
IMGK_STATIC_ASSERT(sizeof(LoadRequest) >= 80, "LoadRequest size");

IMGK_STATIC_ASSERT(offsetof(SaveRequest, fileName) == 0, "SaveRequest.fileName");
IMGK_STATIC_ASSERT(offsetof(SaveRequest, bitmap) == 8, "SaveRequest.bitmap");
IMGK_STATIC_ASSERT(offsetof(SaveRequest, bitsPerPixel) == 16, "SaveRequest.bitsPerPixel");
IMGK_STATIC_ASSERT(offsetof(SaveRequest, hostState) == 24, "SaveRequest.hostState");
IMGK_STATIC_ASSERT(offsetof(SaveRequest, userData) == 28, "SaveRequest.userData");
IMGK_STATIC_ASSERT(offsetof(SaveRequest, userData2) == 36, "SaveRequest.userData2");
IMGK_STATIC_ASSERT(offsetof(SaveRequest, beginCallback) == 960, "SaveRequest.beginCallback");
IMGK_STATIC_ASSERT(offsetof(SaveRequest, endCallback) == 968, "SaveRequest.endCallback");
IMGK_STATIC_ASSERT(offsetof(SaveRequest, rowCallback) == 976, "SaveRequest.rowCallback");
IMGK_STATIC_ASSERT(sizeof(SaveRequest) >= 984, "SaveRequest size");

/*
 * Field access from C11 and C++, safe whatever the field's alignment. For
 * every named field of a record there is a pair of static inline functions
 * that copy the field's bytes (memcpy) at its offset:
 *
 *     TYPE recordGetField(const Record* record);
 *     void recordSetField(Record* record, TYPE value);
 *
 * with the record's name in lower camel case as the prefix:
 *
 *     infoRequestSetHandle(&request, handle);
 *     infoRequestSetFileInfo(&request, &info);
 *     uint64_t size = fileInfoGetImageSize(&info);
 *     bitmapSetOrientation(&bitmap, 1);
 *
 * Reserved bytes have no accessors; they stay as the host left them.
 */
#ifdef __cplusplus
#define IMGK_RECORD_BYTES(record) (static_cast<unsigned char*>(static_cast<void*>(record)))
#define IMGK_RECORD_CBYTES(record) (static_cast<const unsigned char*>(static_cast<const void*>(record)))
#else
#define IMGK_RECORD_BYTES(record) ((unsigned char*)(void*)(record))
#define IMGK_RECORD_CBYTES(record) ((const unsigned char*)(const void*)(record))
#endif

#define IMGK_RECORD_FIELD(Record, prefix, Field, field, Type)                           \
    static inline Type prefix##Get##Field(const Record* record)                         \
    {                                                                                   \
        Type value;                                                                     \
        memcpy(&value, IMGK_RECORD_CBYTES(record) + offsetof(Record, field), sizeof value); \
        return value;                                                                   \
    }                                                                                   \
    static inline void prefix##Set##Field(Record* record, Type value)                   \
    {                                                                                   \
        memcpy(IMGK_RECORD_BYTES(record) + offsetof(Record, field), &value, sizeof value); \
    }

IMGK_RECORD_FIELD(BitmapDescriptor, bitmap, Width, width, int32_t)
IMGK_RECORD_FIELD(BitmapDescriptor, bitmap, Height, height, int32_t)
IMGK_RECORD_FIELD(BitmapDescriptor, bitmap, Field52, field52, int32_t)
IMGK_RECORD_FIELD(BitmapDescriptor, bitmap, Orientation, orientation, int32_t)
IMGK_RECORD_FIELD(BitmapDescriptor, bitmap, Field68, field68, int32_t)

IMGK_RECORD_FIELD(InfoRequest, infoRequest, Handle, handle, int64_t)
IMGK_RECORD_FIELD(InfoRequest, infoRequest, FileInfo, fileInfo, struct FileInfo*)

IMGK_RECORD_FIELD(FileInfo, fileInfo, FormatNumber, formatNumber, uint32_t)
IMGK_RECORD_FIELD(FileInfo, fileInfo, Width, width, int32_t)
IMGK_RECORD_FIELD(FileInfo, fileInfo, Height, height, int32_t)
IMGK_RECORD_FIELD(FileInfo, fileInfo, BitsPerPixel, bitsPerPixel, uint32_t)
IMGK_RECORD_FIELD(FileInfo, fileInfo, ImageSize, imageSize, uint64_t)
IMGK_RECORD_FIELD(FileInfo, fileInfo, Field1100, field1100, uint32_t)
IMGK_RECORD_FIELD(FileInfo, fileInfo, Field1104, field1104, uint32_t)

IMGK_RECORD_FIELD(LoadRequest, loadRequest, FileName, fileName, const char16_t*)
IMGK_RECORD_FIELD(LoadRequest, loadRequest, Bitmap, bitmap, BitmapDescriptor*)
IMGK_RECORD_FIELD(LoadRequest, loadRequest, RowCallback, rowCallback, LoadRowCallback)
IMGK_RECORD_FIELD(LoadRequest, loadRequest, UserData, userData, uint64_t)
IMGK_RECORD_FIELD(LoadRequest, loadRequest, HostContext, hostContext, uint64_t)

IMGK_RECORD_FIELD(SaveRequest, saveRequest, FileName, fileName, const char16_t*)
IMGK_RECORD_FIELD(SaveRequest, saveRequest, Bitmap, bitmap, BitmapDescriptor*)
IMGK_RECORD_FIELD(SaveRequest, saveRequest, BitsPerPixel, bitsPerPixel, uint32_t)
IMGK_RECORD_FIELD(SaveRequest, saveRequest, HostState, hostState, int32_t)
IMGK_RECORD_FIELD(SaveRequest, saveRequest, UserData, userData, uint64_t)
IMGK_RECORD_FIELD(SaveRequest, saveRequest, UserData2, userData2, uint64_t)
IMGK_RECORD_FIELD(SaveRequest, saveRequest, BeginCallback, beginCallback, SaveBeginCallback)
IMGK_RECORD_FIELD(SaveRequest, saveRequest, EndCallback, endCallback, SaveEndCallback)
IMGK_RECORD_FIELD(SaveRequest, saveRequest, RowCallback, rowCallback, SaveRowCallback)

#undef IMGK_RECORD_FIELD

/*
 * The same byte copy in C++ for any field, named by record and field:
 *   int64_t h = recordGet(request, InfoRequest, handle);
 *   recordSet(fileInfo, FileInfo, imageSize, size);
 */
#ifdef __cplusplus
namespace imgk_detail {
template <typename T>
inline T loadAt(const void* base, size_t offset)
{
    T value;
    memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
    return value;
}
template <typename T>
inline void storeAt(void* base, size_t offset, T value)
{
    memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof value);
}
} // namespace imgk_detail
#define recordGet(ptr, Type, field) \
    (::imgk_detail::loadAt<decltype(Type::field)>((ptr), offsetof(Type, field)))
#define recordSet(ptr, Type, field, value) \
    (::imgk_detail::storeAt<decltype(Type::field)>((ptr), offsetof(Type, field), (value)))
#endif

#endif /* IMGKERNEL_RECORDS_H */
