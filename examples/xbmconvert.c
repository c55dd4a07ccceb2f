/* SPDX-License-Identifier: MIT */
/*
 * xbmconvert: a host of the XBM filter module on the host library
 * (<xbmhost/xbmhost.h>), in C11 (it builds as C++ too):
 *
 *   xbmconvert info FILE...                 what the probe finds in each FILE
 *   xbmconvert decode IN.xbm OUT.pbm        an XBM image as binary PBM (P4)
 *   xbmconvert encode [-f] [-n] IN.pbm OUT.xbm
 *                                           a binary PBM saved as XBM
 *
 * The library loads the module found beside it, opens and places every
 * file (-f: replace an OUT the user may not write; -n: never replace
 * anything at OUT) and checks each save. Exit status: 0 done, 1 failed.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <xbmhost/xbmhost.h>

/* A failure: "NAME: text", then the explanation on a line of its own. */
static int failed(const char* name, const XbmhostOutcome* outcome)
{
    fprintf(stderr, "xbmconvert: %s: %s\n", name, outcome->text);
    if (outcome->hint[0] != '\0') fprintf(stderr, "xbmconvert: %s: %s\n", name, outcome->hint);
    return 1;
}

/* ------------------------------------------------------------ decode -- */

static int32_t beginPbm(void* user, const XbmhostInfo* info)
{
    return fprintf((FILE*)user, "P4\n%ld %ld\n", (long)info->width, (long)info->height) > 0 ? 1 : 0;
}

typedef struct Rows {
    FILE* file;
    size_t rowBytes;
} Rows;

static int32_t writeRow(void* user, const uint8_t* row, int32_t rowIndex)
{
    Rows* rows = (Rows*)user;
    (void)rowIndex;
    return fwrite(row, 1, rows->rowBytes, rows->file) == rows->rowBytes ? 1 : 0;
}

/* The row length is known once the probe has run. */
static int32_t beginDecode(void* user, const XbmhostInfo* info)
{
    Rows* rows = (Rows*)user;
    rows->rowBytes = ((size_t)info->width + 7) / 8;
    return beginPbm(rows->file, info);
}

static int decode(const XbmhostModule* module, const char* in, const char* out)
{
    XbmhostOutcome outcome;
    XbmhostOutput* output = xbmhostOpenOutput(out, in, 0, &outcome);
    if (output == NULL) return failed(out, &outcome);
    Rows rows = {xbmhostOutputStream(output), 0};
    if (xbmhostLoad(module, in, beginDecode, writeRow, &rows, &outcome) != 1) {
        xbmhostDiscardOutput(output);
        return failed(in, &outcome);
    }
    if (xbmhostCommitOutput(output, &outcome) != 1) return failed(out, &outcome);
    return 0;
}

/* ------------------------------------------------------------ encode -- */

typedef struct Image {
    long width, height;
    size_t rowBytes;
    uint8_t* raster;
} Image;

/* A binary PBM without comments, whole. */
static int readPbm(const char* path, Image* image)
{
    FILE* file = fopen(path, "rb");
    if (file == NULL) return 0;
    int ok = fscanf(file, "P4 %ld %ld", &image->width, &image->height) == 2 && fgetc(file) != EOF &&
             image->width > 0 && image->height > 0 && image->width < 1000000 && image->height < 1000000;
    if (ok) {
        image->rowBytes = ((size_t)image->width + 7) / 8;
        size_t size = image->rowBytes * (size_t)image->height;
        image->raster = (uint8_t*)malloc(size);
        ok = image->raster != NULL && fread(image->raster, 1, size, file) == size;
    }
    fclose(file);
    return ok;
}

static int32_t readRow(void* user, uint8_t* row, int32_t rowIndex)
{
    const Image* image = (const Image*)user;
    memcpy(row, image->raster + (size_t)rowIndex * image->rowBytes, image->rowBytes);
    return 1;
}

static int encode(const XbmhostModule* module, const char* in, const char* out, uint32_t flags)
{
    Image image = {0, 0, 0, NULL};
    if (!readPbm(in, &image)) {
        free(image.raster);
        fprintf(stderr, "xbmconvert: %s: not a binary PBM that can be read whole\n", in);
        return 1;
    }
    XbmhostOutcome outcome;
    int32_t status = xbmhostSave(module, out, in, NULL, (int32_t)image.width, (int32_t)image.height, flags,
                                 readRow, &image, &outcome);
    free(image.raster);
    return status == 1 ? 0 : failed(out, &outcome);
}

/* -------------------------------------------------------------- main -- */

int main(int argc, char** argv)
{
    XbmhostOutcome outcome;
    if (argc < 3) {
        fprintf(stderr, "usage: xbmconvert info FILE... | decode IN OUT | encode [-f] [-n] IN OUT\n");
        return 1;
    }
    XbmhostModule* module = xbmhostOpenModule(NULL, &outcome);
    if (module == NULL) return failed("module", &outcome);
    if (strcmp(argv[1], "info") == 0) {
        int result = 0;
        for (int i = 2; i < argc; ++i) {
            XbmhostInfo info;
            if (xbmhostProbe(module, argv[i], &info, &outcome) != 1) {
                result = failed(argv[i], &outcome);
                continue;
            }
            printf("%s: %ld x %ld\n", argv[i], (long)info.width, (long)info.height);
        }
        return result;
    }
    if (strcmp(argv[1], "decode") == 0 && argc == 4) return decode(module, argv[2], argv[3]);
    if (strcmp(argv[1], "encode") == 0) {
        uint32_t flags = 0;
        int i = 2;
        for (; i < argc - 2; ++i) {
            if (strcmp(argv[i], "-f") == 0) flags |= XbmhostForce;
            else if (strcmp(argv[i], "-n") == 0) flags |= XbmhostNoClobber;
            else break;
        }
        if (i == argc - 2) return encode(module, argv[i], argv[i + 1], flags);
    }
    fprintf(stderr, "usage: xbmconvert info FILE... | decode IN OUT | encode [-f] [-n] IN OUT\n");
    return 1;
}
