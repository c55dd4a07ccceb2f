// SPDX-License-Identifier: MIT
/*
 * xbmhost: a minimal host of the XBM filter module, in C11 (it builds as
 * C++ too). It loads the module by path and then
 *
 *   xbmhost MODULE info FILE            prints what fltInfo finds in FILE
 *   xbmhost MODULE load FILE OUT.pbm    loads FILE into a binary PBM (P4)
 *   xbmhost MODULE save IN.pbm OUT.xbm  saves a binary PBM as XBM
 *
 * The imaging kernel is the library it links (imgkernel); a
 * real host supplies its own. The save names the XBM identifier after the
 * text behind the last backslash of OUT.xbm: on Linux give a bare name.
 * Exit status: 0 done, 1 the module refused, 2 the host itself failed.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <imgkernel/kernel.h>
#include <xbmfilter/xbmfilter.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

typedef struct Module {
    FltInfoFunction info;
    FltLoadFunction load;
    FltSaveFunction save;
} Module;

/* A file name as the kernel and LoadLibraryW take it: UTF-16, from the
 * command line's text (UTF-8 on Linux, the ANSI code page on Windows).
 * NULL when it cannot be converted. Free it with free(). */
static char16_t* wideName(const char* text)
{
    size_t n = 0, length = strlen(text);
    char16_t* name = (char16_t*)malloc((length + 1) * sizeof *name); /* UTF-16 is never longer */
    if (name == NULL) return NULL;
#if defined(_WIN32)
    n = (size_t)MultiByteToWideChar(CP_ACP, 0, text, (int)length, (wchar_t*)name, (int)length);
    if (n == 0 && length != 0) return free(name), (char16_t*)NULL;
#else
    for (const unsigned char* s = (const unsigned char*)text; *s != 0;) {
        unsigned long c = *s++;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if ((c >= 0x80 && c < 0xC0) || c >= 0xF8) return free(name), (char16_t*)NULL;
        c &= 0x7Ful >> extra;
        for (; extra > 0; --extra, ++s) {
            if ((*s & 0xC0) != 0x80) return free(name), (char16_t*)NULL;
            c = c << 6 | (*s & 0x3Ful);
        }
        if (c > 0x10FFFF) return free(name), (char16_t*)NULL;
        if (c >= 0x10000) {
            name[n++] = (char16_t)(0xD800 + ((c - 0x10000) >> 10));
            name[n++] = (char16_t)(0xDC00 + (c & 0x3FF));
        } else {
            name[n++] = (char16_t)c;
        }
    }
#endif
    name[n] = 0;
    return name;
}

static int openModule(const char* path, Module* module)
{
    void* symbols[3];
    const char* names[3] = {XBMFILTER_INFO_NAME, XBMFILTER_LOAD_NAME, XBMFILTER_SAVE_NAME};
#if defined(_WIN32)
    char16_t* wide = wideName(path);
    HMODULE library = wide != NULL ? LoadLibraryW((const wchar_t*)wide) : NULL;
    free(wide);
    if (library == NULL) return fprintf(stderr, "cannot load %s\n", path), 0;
    for (int i = 0; i < 3; ++i) {
        FARPROC entry = GetProcAddress(library, names[i]);
        memcpy(&symbols[i], &entry, sizeof symbols[i]);
    }
#else
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) return fprintf(stderr, "%s\n", dlerror()), 0;
    for (int i = 0; i < 3; ++i) symbols[i] = dlsym(library, names[i]);
#endif
    if (symbols[0] == NULL || symbols[1] == NULL || symbols[2] == NULL)
        return fprintf(stderr, "%s: not a filter module\n", path), 0;
    /* Object pointer to function pointer: copied, as ISO C allows no cast. */
    memcpy(&module->info, &symbols[0], sizeof module->info);
    memcpy(&module->load, &symbols[1], sizeof module->load);
    memcpy(&module->save, &symbols[2], sizeof module->save);
    return 1; /* the module stays loaded until the process ends */
}

static int refused(const char* file, int32_t status)
{
    const char* name = filterStatusName(status);
    printf("%s: %s (%s)\n", file, name != NULL ? name : "stopped by the host", filterStatusText(status));
    return 1;
}

/* fltInfo on a handle the host opened (and closes) itself. */
static int32_t probe(const Module* module, const char16_t* name, FileInfo* info)
{
    InfoRequest request;
    int64_t handle = kernelOpen(name, KernelOpenReadOnly, KernelPermissionRead);
    if (handle == -1) return OpenFailed;
    memset(&request, 0, sizeof request);
    memset(info, 0, sizeof *info);
    infoRequestSetHandle(&request, handle);
    infoRequestSetFileInfo(&request, info);
    int32_t status = module->info(&request);
    kernelClose(handle);
    return status;
}

/* ---- load: each row goes straight to the PBM file ---- */
static int32_t onLoadRow(uint64_t hostContext, BitmapDescriptor* bitmap, uint8_t* row, uint32_t flags,
                         int32_t rowIndex, uint32_t rowCount, uint64_t userData)
{
    FILE* out = (FILE*)(uintptr_t)hostContext;
    size_t bytes = ((size_t)bitmapGetWidth(bitmap) + 7) / 8;
    (void)flags, (void)rowIndex, (void)rowCount, (void)userData;
    return fwrite(row, 1, bytes, out) == bytes ? 1 : 2; /* 2: the host's own failure */
}

static int load(const Module* module, const char* file, const char16_t* name, const char* pbm)
{
    FileInfo info;
    BitmapDescriptor bitmap;
    LoadRequest request;
    int32_t status = probe(module, name, &info);
    if (status != Success) return refused(file, status);
    if (fileInfoGetWidth(&info) <= 0 || fileInfoGetHeight(&info) <= 0)
        return fprintf(stderr, "%s: no pixels to load\n", file), 2;
    FILE* out = fopen(pbm, "wb");
    if (out == NULL) return perror(pbm), 2;
    memset(&bitmap, 0, sizeof bitmap); /* the bitmap is sized from the probe */
    bitmapSetWidth(&bitmap, fileInfoGetWidth(&info));
    bitmapSetHeight(&bitmap, fileInfoGetHeight(&info));
    memset(&request, 0, sizeof request);
    loadRequestSetFileName(&request, name);
    loadRequestSetBitmap(&request, &bitmap);
    loadRequestSetRowCallback(&request, onLoadRow);
    loadRequestSetHostContext(&request, (uint64_t)(uintptr_t)out);
    fprintf(out, "P4\n%d %d\n", (int)fileInfoGetWidth(&info), (int)fileInfoGetHeight(&info));
    status = module->load(&request);
    if (fclose(out) != 0 && status == Success) return perror(pbm), 2;
    return status == Success ? 0 : refused(file, status);
}

/* ---- save: the host keeps the pixels and hands them out row by row ---- */
typedef struct Image {
    BitmapDescriptor bitmap;
    size_t rowBytes;
    uint8_t* pixels;                                /* rowBytes x height */
    uint8_t* row;                                   /* the save's row buffer */
    uint8_t saveInfo[XBMFILTER_SAVE_INFO_MIN_SIZE]; /* byte 10: 255, no inversion */
} Image;

static int32_t onSaveBegin(BitmapDescriptor* source, BitmapDescriptor** output, uint32_t one, int32_t* state,
                           uint8_t** rowBuffer, uint32_t one2, uint64_t userData, uint64_t userData2,
                           void** saveInfo)
{
    Image* image = (Image*)(uintptr_t)userData;
    (void)source, (void)one, (void)state, (void)one2, (void)userData2;
    *output = &image->bitmap; /* already one bit per pixel: no rendering to make */
    *rowBuffer = image->row;
    *saveInfo = image->saveInfo;
    return 1;
}

static int32_t onSaveRow(BitmapDescriptor* source, BitmapDescriptor* output, uint8_t* rowBuffer, int32_t rowIndex,
                         uint32_t rowCount, int32_t state, uint64_t userData, uint64_t userData2, void* saveInfo)
{
    const Image* image = (const Image*)(uintptr_t)userData;
    (void)source, (void)output, (void)rowCount, (void)state, (void)userData2, (void)saveInfo;
    memcpy(rowBuffer, image->pixels + (size_t)rowIndex * image->rowBytes, image->rowBytes);
    return 1;
}

static void onSaveEnd(BitmapDescriptor* source, BitmapDescriptor** output, int32_t* state, uint8_t** rowBuffer,
                      void** saveInfo)
{
    (void)source, (void)output, (void)state, (void)rowBuffer, (void)saveInfo; /* main frees the image */
}

/* A binary PBM's header: "P4", width, height (comments allowed), one blank. */
static int readPbmHeader(FILE* in, long* width, long* height)
{
    long* values[2] = {width, height};
    if (fgetc(in) != 'P' || fgetc(in) != '4') return 0;
    for (int i = 0; i < 2; ++i) {
        int c = fgetc(in);
        for (; c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#'; c = fgetc(in))
            if (c == '#') while (c != '\n' && c != EOF) c = fgetc(in);
        for (*values[i] = 0; c >= '0' && c <= '9' && *values[i] <= 0x7FFFFFF; c = fgetc(in))
            *values[i] = *values[i] * 10 + (c - '0');
        if (*values[i] <= 0 || *values[i] > 0x7FFFFFF || !(c == ' ' || c == '\t' || c == '\r' || c == '\n'))
            return 0;
    }
    return 1;
}

static int save(const Module* module, const char* pbm, const char* file, const char16_t* name)
{
    Image image;
    SaveRequest request;
    long width = 0, height = 0, start = 0, end = 0;
    FILE* in = fopen(pbm, "rb");
    if (in == NULL) return perror(pbm), 2;
    memset(&image, 0, sizeof image);
    if (!readPbmHeader(in, &width, &height) || (start = ftell(in)) < 0 || fseek(in, 0, SEEK_END) != 0 ||
        (end = ftell(in)) < 0 || fseek(in, start, SEEK_SET) != 0) {
        fclose(in);
        return fprintf(stderr, "%s: not a binary PBM\n", pbm), 2;
    }
    image.rowBytes = ((size_t)width + 7) / 8;
    /* The header's claim is checked against the bytes there before allocating. */
    if ((unsigned long)(end - start) / image.rowBytes < (unsigned long)height) {
        fclose(in);
        return fprintf(stderr, "%s: shorter than its header says\n", pbm), 2;
    }
    image.pixels = (uint8_t*)malloc(image.rowBytes * (size_t)height);
    image.row = (uint8_t*)malloc(image.rowBytes);
    int ok = image.pixels != NULL && image.row != NULL &&
             fread(image.pixels, image.rowBytes, (size_t)height, in) == (size_t)height;
    fclose(in);
    int result = 2;
    if (ok) {
        bitmapSetWidth(&image.bitmap, (int32_t)width);
        bitmapSetHeight(&image.bitmap, (int32_t)height);
        bitmapSetOrientation(&image.bitmap, 1); /* row 0 is the top row */
        /* A zero here would complement every value: a black image saved white. */
        image.saveInfo[XBMFILTER_SAVE_INFO_INVERT_BYTE] = 255;
        memset(&request, 0, sizeof request);
        saveRequestSetFileName(&request, name);
        saveRequestSetBitmap(&request, &image.bitmap);
        saveRequestSetBitsPerPixel(&request, 1);
        saveRequestSetUserData(&request, (uint64_t)(uintptr_t)&image);
        saveRequestSetBeginCallback(&request, onSaveBegin);
        saveRequestSetRowCallback(&request, onSaveRow);
        saveRequestSetEndCallback(&request, onSaveEnd);
        int32_t status = module->save(&request);
        result = status == Success ? 0 : refused(file, status);
    } else {
        fprintf(stderr, "%s: cannot read its pixels\n", pbm);
    }
    free(image.pixels);
    free(image.row);
    return result;
}

int main(int argc, char** argv)
{
    Module module;
    int result = 2;
    int loading = argc == 5 && strcmp(argv[2], "load") == 0, saving = argc == 5 && strcmp(argv[2], "save") == 0;
    if (!loading && !saving && !(argc == 4 && strcmp(argv[2], "info") == 0)) {
        fprintf(stderr, "usage: xbmhost MODULE info FILE | load FILE OUT.pbm | save IN.pbm OUT.xbm\n");
        return 2;
    }
    if (!openModule(argv[1], &module)) return 2;
    const char* xbm = saving ? argv[4] : argv[3];
    char16_t* name = wideName(xbm);
    if (name == NULL) return fprintf(stderr, "%s: the name cannot be converted\n", xbm), 2;
    if (loading) {
        result = load(&module, xbm, name, argv[4]);
    } else if (saving) {
        result = save(&module, argv[3], xbm, name);
    } else {
        FileInfo info;
        int32_t status = probe(&module, name, &info);
        if (status != Success) {
            result = refused(xbm, status);
        } else {
            printf("%s: format %u, %d x %d, %u bit per pixel, %llu bytes\n", xbm,
                   (unsigned)fileInfoGetFormatNumber(&info), (int)fileInfoGetWidth(&info),
                   (int)fileInfoGetHeight(&info), (unsigned)fileInfoGetBitsPerPixel(&info),
                   (unsigned long long)fileInfoGetImageSize(&info));
            result = 0;
        }
    }
    free(name);
    return result;
}
