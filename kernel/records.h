/*
 * Host records, statuses and callback types shared by the imaging kernel,
 * its filter modules and the hosts that drive them.
 *
 * Every record is packed: several 64-bit fields stand at offsets that are not
 * multiples of 8. Read and write such fields with recordGet / recordSet (a
 * byte copy), never through a pointer to the field. Bytes that no filter
 * reads or writes are reserved space owned by the host.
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
    case -1: return "the row buffer could not be allocated";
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

/* The host's bitmap. The row count is the height, or the width when the
 * orientation is 5, 6, 7 or 8. Orientation 1: row 0 is the top row. */
typedef struct BitmapDescriptor {
    uint8_t reserved0[20];
    int32_t width;           /* 20 */
    int32_t height;          /* 24 */
    uint8_t reserved28[24];
    int32_t field52;         /* 52: set to 2 by a load */
    uint8_t reserved56[8];
    int32_t orientation;     /* 64 */
    int32_t field68;         /* 68: set to 2 by a load */
} BitmapDescriptor;

/* fltInfo's request: a handle the host opened, and where to put the result. */
typedef struct InfoRequest {
    uint8_t reserved0[12];
    int64_t handle;                 /* 12 */
    struct FileInfo* fileInfo;      /* 20 */
} InfoRequest;

/* What fltInfo reports about a file. */
typedef struct FileInfo {
    uint8_t reserved0[4];
    uint32_t formatNumber;          /* 4: 110 for XBM */
    uint8_t reserved8[1024];
    int32_t width;                  /* 1032 */
    int32_t height;                 /* 1036 */
    uint32_t bitsPerPixel;          /* 1040 */
    uint8_t reserved1044[8];
    uint64_t imageSize;             /* 1052: rows aligned to 32 bits */
    uint8_t reserved1060[40];
    uint32_t field1100;             /* 1100: 1 */
    uint32_t field1104;             /* 1104: 0 */
} FileInfo;

typedef int32_t (*LoadRowCallback)(uint64_t hostContext, BitmapDescriptor* bitmap, uint8_t* row,
                                   uint32_t flags, int32_t rowIndex, uint32_t rowCount,
                                   uint64_t userData);

typedef int32_t (*SaveBeginCallback)(BitmapDescriptor* source, BitmapDescriptor** output,
                                     uint32_t one, int32_t* state, uint8_t** rowBuffer,
                                     uint32_t one2, uint64_t userData, uint64_t userData2,
                                     void** saveInfo);

typedef int32_t (*SaveRowCallback)(BitmapDescriptor* source, BitmapDescriptor* output,
                                   uint8_t* rowBuffer, int32_t rowIndex, uint32_t rowCount,
                                   int32_t state, uint64_t userData, uint64_t userData2,
                                   void* saveInfo);

typedef void (*SaveEndCallback)(BitmapDescriptor* source, BitmapDescriptor** output,
                                int32_t* state, uint8_t** rowBuffer, void** saveInfo);

/* Row flags passed to a LoadRowCallback. */
enum {
    LoadRowAlways1 = 1,
    LoadRowAlways2 = 2,
    LoadRowFirst = 4,
    LoadRowLast = 8
};

/* fltLoad's request. */
typedef struct LoadRequest {
    const char16_t* fileName;       /* 0 */
    BitmapDescriptor* bitmap;       /* 8 */
    uint8_t reserved16[4];
    LoadRowCallback rowCallback;    /* 20 */
    uint64_t userData;              /* 28 */
    uint8_t reserved36[36];
    uint64_t hostContext;           /* 72 */
} LoadRequest;

/* fltSave's request. */
typedef struct SaveRequest {
    const char16_t* fileName;       /* 0 */
    BitmapDescriptor* bitmap;       /* 8 */
    uint32_t bitsPerPixel;          /* 16 */
    uint8_t reserved20[4];
    int32_t hostState;              /* 24 */
    uint64_t userData;              /* 28 */
    uint64_t userData2;             /* 36 */
    uint8_t reserved44[916];
    SaveBeginCallback beginCallback; /* 960 */
    SaveEndCallback endCallback;     /* 968 */
    SaveRowCallback rowCallback;     /* 976 */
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
 * Byte-copy access to a record field, safe whatever the field's alignment:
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
