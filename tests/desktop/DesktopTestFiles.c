/* SPDX-License-Identifier: MIT */
#define _POSIX_C_SOURCE 200809L
#include "DesktopTestFiles.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dirent.h>
#include <unistd.h>

/* A PBM header number: digits after blanks and comments. */
static int readNumber(FILE* in, int32_t* value)
{
    int c = fgetc(in);
    /* Blanks and comments may alternate, so both are skipped until neither is left. A comment ends
       at its newline, which the next round skips as a blank; at EOF the digit test below fails. */
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = fgetc(in);
        if (c != '#') break;
        while (c != '\n' && c != EOF) c = fgetc(in);
    }
    if (c < '0' || c > '9') return 0;
    int64_t n = 0;
    /* The bound keeps the value within int32_t: the last step starts below 100000000 and so ends
       at 999999999 at most. */
    while (c >= '0' && c <= '9' && n < 100000000) {
        n = n * 10 + (c - '0');
        /* The character after the last digit is consumed too. After the height that is the single
           blank before the pixels, so the next fread starts at the first row. */
        c = fgetc(in);
    }
    *value = (int32_t)n;
    return 1;
}

int testReferenceBitmap(const char* path, TestBitmap* bitmap)
{
    /* Zeroed first, so that a failure at any later point can go through testFreeBitmap. */
    memset(bitmap, 0, sizeof *bitmap);
    /* A quote in the path grows to four characters, the worst case; the fixed text around the path
       takes 23 and the terminator 1, within the 32. */
    char* command = malloc(strlen(path) * 4 + 32);
    if (command == NULL) return 0;
    /* The path quoted for the shell. */
    char* at = command + sprintf(command, "xbmtopbm '");
    for (const char* p = path; *p != '\0'; ++p) {
        /* Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
           added and the quoting opened again: it's becomes it'\''s. */
        if (*p == '\'') at += sprintf(at, "'\\''");
        else *at++ = *p;
    }
    strcpy(at, "' 2>/dev/null");
    FILE* in = popen(command, "r");
    free(command);
    if (in == NULL) return 0;
    /* The order of the tests is the order of the header: the magic "P4", the width, the height. */
    int ok = fgetc(in) == 'P' && fgetc(in) == '4' && readNumber(in, &bitmap->width) &&
             readNumber(in, &bitmap->height) && bitmap->width > 0 && bitmap->height > 0;
    if (ok) {
        /* Rows are padded to whole bytes: 9 x 3 takes 2 * 3 = 6 bytes. */
        const size_t size = (size_t)((bitmap->width + 7) / 8) * (size_t)bitmap->height;
        bitmap->rows = malloc(size);
        ok = bitmap->rows != NULL && fread(bitmap->rows, 1, size, in) == size;
    }
    /* Runs whether or not the read worked, to reap the child; a non-zero exit discards even a
       complete image. */
    if (pclose(in) != 0) ok = 0;
    if (!ok) testFreeBitmap(bitmap);
    return ok;
}

int testBlack(const TestBitmap* bitmap, int32_t x, int32_t y)
{
    /* The leftmost pixel is the highest bit: x = 10 is in byte 1 of its row, shifted right by 5. */
    const uint8_t byte = bitmap->rows[(size_t)y * (size_t)((bitmap->width + 7) / 8) + (size_t)(x / 8)];
    return (byte >> (7 - x % 8)) & 1;
}

void testFreeBitmap(TestBitmap* bitmap)
{
    free(bitmap->rows);
    /* Clears the pointer, so a second call frees NULL, which does nothing. */
    memset(bitmap, 0, sizeof *bitmap);
}

/* Once a file has been added, items[count] is NULL; before that, items itself is NULL. */
typedef struct FileList {
    char** items;
    size_t count;
    size_t capacity;
} FileList;

static void addFile(FileList* list, const char* folder, const char* name)
{
    /* Room for the new path and the terminator. The capacity goes 0, 16, 48, 112. */
    if (list->count + 2 > list->capacity) {
        list->capacity = list->capacity * 2 + 16;
        list->items = realloc(list->items, list->capacity * sizeof *list->items);
        if (list->items == NULL) abort();
    }
    char* path = malloc(strlen(folder) + strlen(name) + 2);
    if (path == NULL) abort();
    sprintf(path, "%s/%s", folder, name);
    list->items[list->count++] = path;
    list->items[list->count] = NULL;
}

static int endsWith(const char* text, const char* suffix)
{
    const size_t n = strlen(text), m = strlen(suffix);
    /* The length test comes first, or the pointer could start before the text. */
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

/* Each regular file of `folder` (with ".xbm" at the end when `xbmOnly`), linked into `scratch` when `link`. */
static int addFolder(FileList* list, const char* folder, int xbmOnly, const char* scratch)
{
    DIR* dir = opendir(folder);
    /* 0 means only that the folder couldn't be opened; an empty one gives 1. */
    if (dir == NULL) return 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        /* The dot test drops "." and ".." along with hidden files. */
        if (entry->d_name[0] == '.' || (xbmOnly && !endsWith(entry->d_name, ".xbm"))) continue;
        if (scratch == NULL) {
            addFile(list, folder, entry->d_name);
            continue;
        }
        char target[4096], name[4096];
        snprintf(target, sizeof target, "%s/%s", folder, entry->d_name);
        /* A bitmap named "star" is linked as "x11-star.xbm". */
        snprintf(name, sizeof name, "x11-%s.xbm", entry->d_name);
        char* link = malloc(strlen(scratch) + strlen(name) + 2);
        if (link == NULL) abort();
        sprintf(link, "%s/%s", scratch, name);
        /* symlink fails when the name exists, so a link left by an earlier run goes first; usually
           there is none, and the result is ignored. */
        unlink(link);
        if (symlink(target, link) != 0) abort();
        free(link);
        addFile(list, scratch, name);
    }
    closedir(dir);
    return 1;
}

/* A W x H X10 file of `unsigned short` values from a fixed pattern that sets bits 8 to 15 too. */
static void writeShorts(FileList* list, const char* scratch, const char* name, int width, int height, int perLine)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%s.xbm", scratch, name);
    FILE* out = fopen(path, "w");
    if (out == NULL) abort();
    fprintf(out, "#define %s_width %d\n#define %s_height %d\nstatic unsigned short %s_bits[] = {", name, width, name,
            height, name);
    /* Each row starts a new word: 20 x 3 takes 2 * 3 = 6 values. */
    const int words = (width + 15) / 16 * height;
    unsigned value = 0x5a3cu;
    for (int i = 0; i < words; ++i) {
        /* The start value is fixed, so each run writes the same pixels. */
        value = (value * 1103515245u + 12345u) & 0xffffu;
        fprintf(out, "%s%s0x%04x", i == 0 ? "\n   " : ",", i % perLine == 0 && i != 0 ? "\n   " : " ", value);
    }
    fprintf(out, "};\n");
    fclose(out);
    char file[4096];
    snprintf(file, sizeof file, "%s.xbm", name);
    addFile(list, scratch, file);
}

char** testXbmFiles(const char* sourceDir, const char* scratch)
{
    FileList list = {NULL, 0, 0};
    char folder[4096];
    snprintf(folder, sizeof folder, "%s/samples", sourceDir);
    /* The result is ignored here and for the next folder: if either is absent, its files are just
       not in the list. */
    addFolder(&list, folder, 1, NULL);
    snprintf(folder, sizeof folder, "%s/tests/data/good", sourceDir);
    addFolder(&list, folder, 1, NULL);
    if (!addFolder(&list, "/usr/include/X11/bitmaps", 0, scratch)) {
        /* Frees what the first two folders gave; the list may still be NULL here, which
           testFreeFiles accepts. */
        testFreeFiles(list.items);
        return NULL;
    }
    /* None of the three widths fills its last word: 20, 56 and 9 leave 12, 8 and 7 bits over,
       which the pattern may set and a reader must ignore. */
    writeShorts(&list, scratch, "shorts_20x3", 20, 3, 4);
    writeShorts(&list, scratch, "shorts_56x24", 56, 24, 8);
    writeShorts(&list, scratch, "shorts_9x9", 9, 9, 3);
    return list.items;
}

void testFreeFiles(char** files)
{
    if (files == NULL) return;
    /* Relies on the NULL that addFile keeps after the last path; the strings belong to the list
       and go with it. */
    for (char** at = files; *at != NULL; ++at) free(*at);
    free(files);
}
