// SPDX-License-Identifier: MIT
/*
 * The record accessors of kernel/records.h as a C11 host uses them: every
 * getter and setter, on a record standing at an odd address. Each setter
 * must put exactly the value's bytes at the field's fixed offset (the
 * numbers below are the host's layout, typed here rather than taken from
 * offsetof) and leave every other byte alone; each getter must give back
 * the value from those bytes.
 *
 * Built as strict C11 (-std=c11 -Wall -Wextra -Werror -pedantic).
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "imgkernel/records.h"

static int failures;
static int checks;

static void check(int ok, const char* what)
{
    ++checks;
    if (!ok) {
        ++failures;
        printf("FAIL: %s\n", what);
    }
}

/* Stand-ins of the host's callbacks: only their addresses are stored. */
static int32_t loadRow(uint64_t hostContext, BitmapDescriptor* bitmap, uint8_t* row, uint32_t flags,
                       int32_t rowIndex, uint32_t rowCount, uint64_t userData)
{
    (void)hostContext, (void)bitmap, (void)row, (void)flags, (void)rowIndex, (void)rowCount, (void)userData;
    return 1;
}
static int32_t saveBegin(BitmapDescriptor* source, BitmapDescriptor** output, uint32_t one, int32_t* state,
                         uint8_t** rowBuffer, uint32_t one2, uint64_t userData, uint64_t userData2, void** saveInfo)
{
    (void)source, (void)output, (void)one, (void)state, (void)rowBuffer, (void)one2, (void)userData,
        (void)userData2, (void)saveInfo;
    return 1;
}
static int32_t saveRow(BitmapDescriptor* source, BitmapDescriptor* output, uint8_t* rowBuffer, int32_t rowIndex,
                       uint32_t rowCount, int32_t state, uint64_t userData, uint64_t userData2, void* saveInfo)
{
    (void)source, (void)output, (void)rowBuffer, (void)rowIndex, (void)rowCount, (void)state, (void)userData,
        (void)userData2, (void)saveInfo;
    return 1;
}
static void saveEnd(BitmapDescriptor* source, BitmapDescriptor** output, int32_t* state, uint8_t** rowBuffer,
                    void** saveInfo)
{
    (void)source, (void)output, (void)state, (void)rowBuffer, (void)saveInfo;
}

/* The largest record, plus one byte in front so that records stand at an
 * odd address: packed records have no alignment of their own. */
static unsigned char storage[1 + sizeof(FileInfo) + 8];
static unsigned char expected[sizeof(FileInfo) + 8];

/* Sets the field on a record filled with 0xA5 and compares every byte with
 * what the host's layout asks for; then reads the value back, and reads it
 * from bytes planted at the offset. */
#define CHECK_FIELD(Record, prefix, Field, Type, offset, value)                                             \
    do {                                                                                                   \
        Record* record = (Record*)(void*)(storage + 1);                                                    \
        Type want = (value);                                                                               \
        Type have;                                                                                         \
        memset(storage, 0xA5, sizeof storage);                                                             \
        memset(expected, 0xA5, sizeof expected);                                                           \
        memcpy(expected + (offset), &want, sizeof want);                                                   \
        prefix##Set##Field(record, want);                                                                  \
        check(memcmp(storage + 1, expected, sizeof(Record)) == 0,                                          \
              #prefix "Set" #Field " writes its value at offset " #offset " and nothing else");            \
        check(storage[0] == 0xA5 && storage[1 + sizeof(Record)] == 0xA5,                                   \
              #prefix "Set" #Field " stays inside the record");                                            \
        have = prefix##Get##Field(record);                                                                 \
        check(memcmp(&have, &want, sizeof want) == 0, #prefix "Get" #Field " gives back what was set");    \
        memset(storage, 0x5A, sizeof storage);                                                             \
        memcpy(storage + 1 + (offset), &want, sizeof want);                                                \
        have = prefix##Get##Field(record);                                                                 \
        check(memcmp(&have, &want, sizeof want) == 0, #prefix "Get" #Field " reads offset " #offset);      \
    } while (0)

int main(void)
{
    static const char16_t name[] = u"img.xbm";
    BitmapDescriptor bitmap;
    FileInfo info;

    check(sizeof(BitmapDescriptor) >= 72 && sizeof(InfoRequest) >= 28 && sizeof(FileInfo) >= 1108 &&
              sizeof(LoadRequest) >= 80 && sizeof(SaveRequest) >= 984,
          "records have at least their minimum sizes");

    CHECK_FIELD(BitmapDescriptor, bitmap, Width, int32_t, 20, 0x01020304);
    CHECK_FIELD(BitmapDescriptor, bitmap, Height, int32_t, 24, -2);
    CHECK_FIELD(BitmapDescriptor, bitmap, Field52, int32_t, 52, 0x11223344);
    CHECK_FIELD(BitmapDescriptor, bitmap, Orientation, int32_t, 64, 5);
    CHECK_FIELD(BitmapDescriptor, bitmap, Field68, int32_t, 68, 0x55667788);

    CHECK_FIELD(InfoRequest, infoRequest, Handle, int64_t, 12, INT64_C(0x0102030405060708));
    CHECK_FIELD(InfoRequest, infoRequest, FileInfo, FileInfo*, 20, &info);

    CHECK_FIELD(FileInfo, fileInfo, FormatNumber, uint32_t, 4, 110u);
    CHECK_FIELD(FileInfo, fileInfo, Width, int32_t, 1032, -1);
    CHECK_FIELD(FileInfo, fileInfo, Height, int32_t, 1036, 0x7FFFFFFF);
    CHECK_FIELD(FileInfo, fileInfo, BitsPerPixel, uint32_t, 1040, 1u);
    CHECK_FIELD(FileInfo, fileInfo, ImageSize, uint64_t, 1052, UINT64_C(17179869180));
    CHECK_FIELD(FileInfo, fileInfo, Field1100, uint32_t, 1100, 1u);
    CHECK_FIELD(FileInfo, fileInfo, Field1104, uint32_t, 1104, 0xFFFFFFFFu);

    CHECK_FIELD(LoadRequest, loadRequest, FileName, const char16_t*, 0, name);
    CHECK_FIELD(LoadRequest, loadRequest, Bitmap, BitmapDescriptor*, 8, &bitmap);
    CHECK_FIELD(LoadRequest, loadRequest, RowCallback, LoadRowCallback, 20, loadRow);
    CHECK_FIELD(LoadRequest, loadRequest, UserData, uint64_t, 28, UINT64_C(0x8877665544332211));
    CHECK_FIELD(LoadRequest, loadRequest, HostContext, uint64_t, 72, UINT64_C(0xF0E0D0C0B0A09080));

    CHECK_FIELD(SaveRequest, saveRequest, FileName, const char16_t*, 0, name);
    CHECK_FIELD(SaveRequest, saveRequest, Bitmap, BitmapDescriptor*, 8, &bitmap);
    CHECK_FIELD(SaveRequest, saveRequest, BitsPerPixel, uint32_t, 16, 1u);
    CHECK_FIELD(SaveRequest, saveRequest, HostState, int32_t, 24, -123456);
    CHECK_FIELD(SaveRequest, saveRequest, UserData, uint64_t, 28, UINT64_C(0x0123456789ABCDEF));
    CHECK_FIELD(SaveRequest, saveRequest, UserData2, uint64_t, 36, UINT64_C(0xFEDCBA9876543210));
    CHECK_FIELD(SaveRequest, saveRequest, BeginCallback, SaveBeginCallback, 960, saveBegin);
    CHECK_FIELD(SaveRequest, saveRequest, EndCallback, SaveEndCallback, 968, saveEnd);
    CHECK_FIELD(SaveRequest, saveRequest, RowCallback, SaveRowCallback, 976, saveRow);

    if (failures == 0) printf("records: all %d checks hold\n", checks);
    return failures == 0 ? 0 : 1;
}
