/* SPDX-License-Identifier: MIT */
/*
 * The gdk-pixbuf loader through gdk-pixbuf itself, with a private
 * loaders.cache (GDK_PIXBUF_MODULE_FILE) that holds the system's loaders,
 * the built-in XBM loader among them, and ours.
 */
#define _POSIX_C_SOURCE 200809L
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "DesktopTestFiles.h"
#include "xbmhost/xbmhost.h"
#include "xbmfilter/xbmfilter.h"

/* Runs the XBM support of gdk-pixbuf and compares its pixels with two references: the bitmap
   testReferenceBitmap gives for a file, and the rows the filter module delivers when called
   directly. main makes the scratch folder, then has the file list built with it, then opens the
   module; the tests use these three shared variables and do not reassign them. Reading tests go
   through checkFile, which loads a file by path and again in pieces and hands both results to
   assertPixels. Saving tests write into the scratch folder or a buffer and examine the text or the
   black pixels that come back. */
static char* scratch;
static char** files;
static XbmhostModule* module;

/* The pixbuf holds exactly the reference's pixels: 0 in every sample of a black one, 255 of a white one. */
static void assertPixels(GdkPixbuf* pixbuf, const TestBitmap* reference, const char* path)
{
    /* A null pixbuf stops the test here, before its size is asked for. The sizes are compared
       next, so the loop below never indexes past either bitmap. */
    g_assert_nonnull(pixbuf);
    if (gdk_pixbuf_get_width(pixbuf) != reference->width || gdk_pixbuf_get_height(pixbuf) != reference->height)
        g_error("%s: %d x %d where xbmtopbm gives %d x %d", path, gdk_pixbuf_get_width(pixbuf),
                gdk_pixbuf_get_height(pixbuf), reference->width, reference->height);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    /* Rows may be padded and a pixel may have three or four samples, so each address is built from
       the stride and the channel count. With a stride of 112 and 3 channels, pixel 2,1 starts at
       byte 112 + 6 = 118. */
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    for (int32_t y = 0; y < reference->height; ++y)
        for (int32_t x = 0; x < reference->width; ++x) {
            const guchar want = testBlack(reference, x, y) ? 0 : 255;
            const guchar* at = pixels + (size_t)y * (size_t)stride + (size_t)x * (size_t)channels;
            /* All three colour samples must match, so a gray or tinted pixel fails as well as an
               inverted one. A fourth sample, if there is one, is not examined. */
            if (at[0] != want || at[1] != want || at[2] != want)
                g_error("%s: pixel %d,%d is %d,%d,%d where xbmtopbm gives %s", path, x, y, at[0], at[1], at[2],
                        want == 0 ? "black" : "white");
        }
}

/* The whole file handed to a GdkPixbufLoader in pieces of `piece` bytes. */
static GdkPixbuf* loadIncrementally(const char* path, size_t piece, GError** error)
{
    gchar* bytes = NULL;
    gsize size = 0;
    /* A file that cannot be read returns NULL with the error set, like a load that fails, so
       callers handle both in the same way. */
    if (!g_file_get_contents(path, &bytes, &size, error)) return NULL;
    /* Naming the format picks the loader without a look at the bytes, so files that type guessing
       would turn away can still be loaded by this route. */
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("xbm", error);
    g_assert_nonnull(loader);
    gboolean ok = TRUE;
    /* The last piece is cut to what remains: 130 bytes in pieces of 64 go as 64, 64 and 2. The
       loop stops at the first refused write, which leaves its reason in error. */
    for (gsize at = 0; ok && at < size; at += piece)
        ok = gdk_pixbuf_loader_write(loader, (const guchar*)bytes + at, MIN(piece, size - at), error);
    /* The loader must be closed before it is released, even after a failed write. In that case
       close gets NULL for its error, because a GError that is already set must not be overwritten
       and the first reason is the one the tests compare. The call stands before "&& ok" so that it
       runs either way. */
    ok = gdk_pixbuf_loader_close(loader, ok ? error : NULL) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : NULL;
    /* The loader owns the pixbuf it hands out. The extra reference keeps it alive after the loader
       is released, and the caller must drop it. */
    if (pixbuf != NULL) g_object_ref(pixbuf);
    g_object_unref(loader);
    g_free(bytes);
    return pixbuf;
}

/*
 * Whether gdk-pixbuf looks at the file's name: it guesses the type from the
 * first bytes alone and goes by the name only when they look like plain
 * text (or nothing certain). A comment first makes C source, a byte past
 * ASCII other types: no loader's.
 */
static int routedByName(const char* path)
{
    gchar* bytes = NULL;
    gsize size = 0;
    g_assert_true(g_file_get_contents(path, &bytes, &size, NULL));
    gboolean uncertain = FALSE;
    /* At most 4096 bytes are offered for the guess, and no file name, so the answer depends on the
       content alone. */
    gchar* type = g_content_type_guess(NULL, (const guchar*)bytes, MIN(size, 4096), &uncertain);
    const int byName = uncertain || strcmp(type, "text/plain") == 0 || strcmp(type, "image/x-xbitmap") == 0;
    g_free(type);
    g_free(bytes);
    return byName;
}

/* Checks one file by path and in pieces against the same reference bitmap. It stops the program on
   any difference, and loadMany runs it in several threads at once, so it keeps its state in
   locals. */
static void checkFile(const char* path)
{
    TestBitmap reference;
    if (!testReferenceBitmap(path, &reference)) g_error("xbmtopbm does not read %s", path);
    GError* error = NULL;
    GdkPixbuf* whole = gdk_pixbuf_new_from_file(path, &error);
    /* When the name is not consulted, the load by path has to fail with "unknown type". The loads
       in pieces below must still succeed, since they name the format themselves. */
    if (!routedByName(path)) {
        g_assert_null(whole);
        g_assert_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE);
        /* The error must be NULL again before it is passed to the next call that may set it. */
        g_clear_error(&error);
    } else {
        if (whole == NULL) g_error("%s: %s", path, error->message);
        assertPixels(whole, &reference, path);
        g_object_unref(whole);
    }
    /* The piece sizes are 1, 64 and 4096 bytes. With single bytes, every token of the text is
       split across writes at each possible place. */
    for (size_t piece = 1; piece <= 4096; piece *= 64) {
        GdkPixbuf* pieces = loadIncrementally(path, piece, &error);
        if (pieces == NULL) g_error("%s in pieces of %zu: %s", path, piece, error->message);
        assertPixels(pieces, &reference, path);
        g_object_unref(pieces);
    }
    testFreeBitmap(&reference);
}

/* Both XBM loaders are in the cache; gdk-pixbuf picks ours for a name, a mime type and a format name. */
static void testOursChosen(void)
{
    /* gdk-pixbuf's own XBM loader is in the cache (the system may hold another of ours too). */
    int builtIn = 0;
    /* The list belongs to the caller but the formats in it do not, so the list alone is freed
       below. Names and descriptions are copies and are freed one by one. */
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* at = formats; at != NULL; at = at->next) {
        gchar* name = gdk_pixbuf_format_get_name(at->data);
        gchar* description = gdk_pixbuf_format_get_description(at->data);
        /* The format name is the same for both loaders, so the description tells them apart: ours
           contains "xbmfilter". */
        if (strcmp(name, "xbm") == 0 && strstr(description, "xbmfilter") == NULL) ++builtIn;
        g_free(description);
        g_free(name);
    }
    g_slist_free(formats);
    /* Without the built-in loader as a rival, the checks below would prove nothing about which one
       is preferred. */
    g_assert_cmpint(builtIn, ==, 1);

    gchar* path = g_strdup_printf("%s/tests/data/good/netpbm_x10.xbm", XBM_SOURCE_DIR);
    /* The file's size is not wanted here, so both places for it are NULL. The format returned is
       owned by gdk-pixbuf and is not freed. */
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path, NULL, NULL);
    g_assert_nonnull(format);
    gchar* description = gdk_pixbuf_format_get_description(format);
    g_assert_nonnull(strstr(description, "xbmfilter"));
    g_assert_true(gdk_pixbuf_format_is_writable(format));
    g_free(description);
    g_free(path);

    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/x-xbitmap", NULL);
    description = gdk_pixbuf_format_get_description(gdk_pixbuf_loader_get_format(loader));
    g_assert_nonnull(strstr(description, "xbmfilter"));
    g_free(description);
    /* No bytes were written, so the result of closing is ignored. The call is needed all the same,
       because a loader has to be closed before its last reference goes. */
    gdk_pixbuf_loader_close(loader, NULL);
    g_object_unref(loader);
}

/* Samples, the golden corpus, X10 and unsigned short files, X11's bitmaps: xbmtopbm's pixels. */
static void testFilesAsNetpbmReadsThem(void)
{
    /* The list ends with a null pointer. */
    for (char** at = files; *at != NULL; ++at) checkFile(*at);
}

/* Checks the hot spot options by both ways of loading. NULL for x and y means that the option must
   be absent; g_assert_cmpstr takes two NULLs as equal. */
static void assertHotSpot(const char* path, const char* x, const char* y)
{
    GError* error = NULL;
    /* Pieces of 7 bytes split the #define lines that hold the hot spot, so the values must survive
       being put together from several writes. */
    GdkPixbuf* pixbufs[2] = {gdk_pixbuf_new_from_file(path, &error), loadIncrementally(path, 7, &error)};
    for (int i = 0; i < 2; ++i) {
        if (pixbufs[i] == NULL) g_error("%s: %s", path, error->message);
        g_assert_cmpstr(gdk_pixbuf_get_option(pixbufs[i], "x_hot"), ==, x);
        g_assert_cmpstr(gdk_pixbuf_get_option(pixbufs[i], "y_hot"), ==, y);
        g_object_unref(pixbufs[i]);
    }
}

static void testHotSpot(void)
{
    gchar* path = g_strdup_printf("%s/x11-left_ptr.xbm", scratch);  /* a cursor of X11's */
    assertHotSpot(path, "3", "1");
    g_free(path);
    path = g_strdup_printf("%s/tests/data/good/x11_hotspot.xbm", XBM_SOURCE_DIR);
    assertHotSpot(path, "7", "3");
    g_free(path);
    path = g_strdup_printf("%s/samples/xbm_logo.xbm", XBM_SOURCE_DIR);
    /* A file without a hot spot must give no options at all, rather than "0" or an empty text. */
    assertHotSpot(path, NULL, NULL);
    g_free(path);
}

/* Collects what the module delivers: onBegin stores the size, onRow appends the rows. The array
   belongs to testBadCorpus, which releases it after each file. */
typedef struct Rows {
    int32_t width, height;
    GByteArray* bytes;
} Rows;

/* Must run before the first row, since onRow works out the length of a row from the width stored
   here. */
static int32_t onBegin(void* user, const XbmhostInfo* info)
{
    Rows* rows = user;
    rows->width = info->width;
    rows->height = info->height;
    return 1;
}

static int32_t onRow(void* user, const uint8_t* row, int32_t index)
{
    Rows* rows = user;
    (void)index;
    /* Rows are packed eight pixels to a byte and rounded up to whole bytes: a width of 37 gives
       (37 + 7) / 8 = 5 bytes. They are appended in the order they arrive, without regard to the
       index, so the array matches the picture if the rows come from the top down. */
    g_byte_array_append(rows->bytes, row, (guint)((rows->width + 7) / 8));
    return 1;
}

/* Each file of the bad corpus: refused with the module's reason, or read as the module reads it. */
static void testBadCorpus(void)
{
    gchar* folder = g_strdup_printf("%s/tests/data/bad", XBM_SOURCE_DIR);
    GDir* dir = g_dir_open(folder, 0, NULL);
    g_assert_nonnull(dir);
    int refused = 0;
    for (const gchar* name; (name = g_dir_read_name(dir)) != NULL;) {
        if (!g_str_has_suffix(name, ".xbm")) continue;
        gchar* path = g_build_filename(folder, name, NULL);
        Rows rows = {0, 0, g_byte_array_new()};
        XbmhostOutcome outcome;
        /* The module's own verdict comes first and is the standard for both ways of loading below. */
        const int32_t status = xbmhostLoad(module, path, onBegin, onRow, &rows, &outcome);
        /* The expected reason is built as "text; hint", or the text alone when the hint is empty. */
        gchar* reason = outcome.hint[0] != '\0' ? g_strdup_printf("%s; %s", outcome.text, outcome.hint)
                                                : g_strdup(outcome.text);
        for (int incremental = 0; incremental < 2; ++incremental) {
            GError* error = NULL;
            GdkPixbuf* pixbuf = incremental ? loadIncrementally(path, 100, &error) : gdk_pixbuf_new_from_file(path, &error);
            /* The loader never sees such a file when it is opened by path, so the module's reason
               cannot be expected there. The continue goes on to the load in pieces, which does
               reach the loader. */
            if (!incremental && !routedByName(path)) {
                g_assert_null(pixbuf);
                g_assert_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE);
                g_error_free(error);
                continue;
            }
            if (status != 1) {
                if (pixbuf != NULL) g_error("%s: read, where the module refuses it (%s)", path, reason);
                /* gdk-pixbuf may put "Failed to load image NAME: " in front. */
                if (!g_str_has_suffix(error->message, reason))
                    g_error("%s: \"%s\" where the module's reason is \"%s\"", path, error->message, reason);
                g_error_free(error);
                continue;
            }
            if (pixbuf == NULL) g_error("%s: %s, where the module reads it", path, error->message);
            /* This bitmap borrows the bytes of the array, so it is not freed here; the array is
               released once both ways have been tried. */
            TestBitmap module_rows = {rows.width, rows.height, rows.bytes->data};
            assertPixels(pixbuf, &module_rows, path);
            g_object_unref(pixbuf);
        }
        /* Counted once for each file, not once for each way of loading. */
        refused += status != 1;
        g_free(reason);
        g_byte_array_unref(rows.bytes);
        g_free(path);
    }
    /* Guards against an empty or wrong folder, where the loop would pass without having checked
       anything. */
    g_assert_cmpint(refused, >, 20);
    g_dir_close(dir);
    g_free(folder);
}

/* A header of 20000 x 20000 over enough (sparse) bytes: refused before a pixbuf of 1.2 GB is made. */
static void testPixelCap(void)
{
    gchar* path = g_strdup_printf("%s/huge.xbm", scratch);
    const char header[] = "#define huge_width 20000\n#define huge_height 20000\nstatic char huge_bits[] = {\n";
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    g_assert_cmpint(fd, >=, 0);
    /* The closing zero byte of the string is left out, so the text in the file ends with the line
       that opens the list. */
    g_assert_cmpint(write(fd, header, sizeof header - 1), ==, (ssize_t)(sizeof header - 1));
    /* 20000 x 20000 pixels at eight to a byte need 50,000,000 bytes, and the file is stretched to
       60,000,000. It therefore cannot be refused for being shorter than the packed picture, while
       the stretch takes hardly any disk space. */
    g_assert_cmpint(ftruncate(fd, 60 * 1000 * 1000), ==, 0);
    close(fd);
    GError* error = NULL;
    GdkPixbuf* pixbufs[2] = {gdk_pixbuf_new_from_file(path, &error), NULL};
    g_assert_null(pixbufs[0]);
    /* The error code separates the limit on pixels from a complaint about the content, which is
       mostly zero bytes. */
    g_assert_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
    g_assert_nonnull(strstr(error->message, "20000 x 20000 pixels, more than"));
    g_clear_error(&error);
    /* With pieces of 1 MiB the header arrives whole in the first write. */
    pixbufs[1] = loadIncrementally(path, 1 << 20, &error);
    g_assert_null(pixbufs[1]);
    g_assert_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
    g_clear_error(&error);
    unlink(path);
    g_free(path);
}

/* A 37 x 5 colour pattern with alpha: opaque dark pixels black, light or transparent ones white. */
static GdkPixbuf* makePattern(void)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 37, 5);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 37; ++x) {
            guchar* at = pixels + y * gdk_pixbuf_get_rowstride(pixbuf) + x * 4;
            /* The same rule stands in patternBlack, and the two must change together. */
            const int dark = (x * 7 + y * 3) % 5 < 2;
            at[0] = dark ? 20 : 230;
            /* For the dark colour the tone is 5.98 + 117.4 = 123.38, just under 128, although its
               green sample of 200 lies well above. The light colour comes to 68.77 + 146.75 =
               215.52. */
            at[1] = dark ? 200 : 250;  /* tone of the dark one: 0.299*20 + 0.587*200 + 0.114*0 < 128 */
            at[2] = 0;
            /* In rows 1 and 3 the last column has the dark colour (36 * 7 + 3 = 255, and 255 % 5 =
               0), so there the alpha alone makes it white. */
            at[3] = x == 36 ? 0 : 255;  /* the last column transparent: white */
        }
    return pixbuf;
}

/* Gives the expected bit for a pixel of makePattern, with 1 for black as testBlack returns it. */
static int patternBlack(int32_t x, int32_t y) { return x != 36 && (x * 7 + y * 3) % 5 < 2; }

static void testSaveAndReadBack(void)
{
    GdkPixbuf* pattern = makePattern();
    gchar* path = g_strdup_printf("%s/my-icon.xbm", scratch);
    GError* error = NULL;
    if (!gdk_pixbuf_save(pattern, path, "xbm", &error, NULL)) g_error("save: %s", error->message);
    gchar* text = NULL;
    g_assert_true(g_file_get_contents(path, &text, NULL, NULL));
    /* The identifier comes from the file name, with the hyphen turned into an underscore because C
       does not allow it in a name. This layout has a blank before each line end, which the "peers"
       layout below leaves out. */
    g_assert_true(g_str_has_prefix(text, "#define my_icon_width 37 \n#define my_icon_height 5 \n"));
    g_free(text);
    TestBitmap reference;
    /* The saved file is first compared with the pattern through the reference reader, so a mistake
       shared by our saver and loader cannot cancel itself out. checkFile then reads the file back
       through gdk-pixbuf. */
    g_assert_true(testReferenceBitmap(path, &reference));
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 37; ++x) g_assert_cmpint(testBlack(&reference, x, y), ==, patternBlack(x, y));
    checkFile(path);
    testFreeBitmap(&reference);

    /* To a buffer: no name, so the fallback identifier; an identifier of the caller's. */
    gchar* buffer = NULL;
    gsize size = 0;
    g_assert_true(gdk_pixbuf_save_to_buffer(pattern, &buffer, &size, "xbm", &error, NULL));
    g_assert_true(g_str_has_prefix(buffer, "#define image_width 37 "));
    g_free(buffer);
    g_assert_true(gdk_pixbuf_save_to_buffer(pattern, &buffer, &size, "xbm", &error, "identifier", "cursor", NULL));
    g_assert_true(g_str_has_prefix(buffer, "#define cursor_width 37 "));
    g_free(buffer);
    /* The layout every reader takes: no blank before a line end or a comma. */
    g_assert_true(gdk_pixbuf_save_to_buffer(pattern, &buffer, &size, "xbm", &error, "layout", "peers", NULL));
    g_assert_true(g_str_has_prefix(buffer, "#define image_width 37\n#define image_height 5\nstatic unsigned char image_bits[] = {\n"));
    /* The search is limited to the size reported for the buffer. */
    g_assert_null(g_strstr_len(buffer, (gssize)size, " ,"));
    g_assert_null(g_strstr_len(buffer, (gssize)size, " \n"));
    g_free(buffer);
    /* An unknown layout, an identifier that starts with a digit and an unknown option must each
       fail with the same code, instead of being ignored. The error is cleared after each so that
       the next call starts with NULL. */
    g_assert_false(gdk_pixbuf_save_to_buffer(pattern, &buffer, &size, "xbm", &error, "layout", "plain", NULL));
    g_assert_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION);
    g_clear_error(&error);
    g_assert_false(gdk_pixbuf_save_to_buffer(pattern, &buffer, &size, "xbm", &error, "identifier", "2x", NULL));
    g_assert_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION);
    g_clear_error(&error);
    g_assert_false(gdk_pixbuf_save_to_buffer(pattern, &buffer, &size, "xbm", &error, "quality", "9", NULL));
    g_assert_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION);
    g_clear_error(&error);
    g_object_unref(pattern);
    g_free(path);
}

/* Mid gray: all black by the threshold, about half black dithered, all white below a lower threshold. */
static void testToneRule(void)
{
    GdkPixbuf* gray = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 32, 32);
    /* The fill value is in RGBA order, so each colour sample is 127 and the alpha is full. */
    gdk_pixbuf_fill(gray, 0x7f7f7fff);
    struct {
        const char* key;
        const char* value;
        int leastBlack, mostBlack;
    } cases[] = {{"threshold", "128", 1024, 1024}, {"dither", "yes", 480, 544}, {"threshold", "100", 0, 0}};
    for (size_t i = 0; i < G_N_ELEMENTS(cases); ++i) {
        gchar* path = g_strdup_printf("%s/gray.xbm", scratch);
        GError* error = NULL;
        if (!gdk_pixbuf_save(gray, path, "xbm", &error, cases[i].key, cases[i].value, NULL))
            g_error("save: %s", error->message);
        TestBitmap bits;
        g_assert_true(testReferenceBitmap(path, &bits));
        int black = 0;
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 32; ++x) black += testBlack(&bits, x, y);
        /* Each case overwrites the same file, so the count always belongs to the save just made. */
        g_assert_cmpint(black, >=, cases[i].leastBlack);
        g_assert_cmpint(black, <=, cases[i].mostBlack);
        testFreeBitmap(&bits);
        g_free(path);
    }
    g_object_unref(gray);
}

/* Reads four files in turn, ten times each in 40 rounds. The threads share these files and only
   read them, so they need no lock between them. */
static gpointer loadMany(gpointer data)
{
    (void)data;
    const char* names[] = {"shorts_56x24.xbm", "x11-left_ptr.xbm", "x11-xlogo64.xbm", "shorts_9x9.xbm"};
    for (int round = 0; round < 40; ++round) {
        gchar* path = g_strdup_printf("%s/%s", scratch, names[round % 4]);
        checkFile(path);
        g_free(path);
    }
    return NULL;
}

static void testThreads(void)
{
    GThread* threads[8];
    /* Eight threads make 320 calls of checkFile in all. A difference found in any of them ends the
       whole program, so there is no result to collect at the join. */
    for (int i = 0; i < 8; ++i) threads[i] = g_thread_new("load", loadMany, NULL);
    for (int i = 0; i < 8; ++i) g_thread_join(threads[i]);
}

int main(int argc, char** argv)
{
    g_test_init(&argc, &argv, NULL);
    scratch = g_dir_make_tmp("pixbuf-test-XXXXXX", NULL);
    g_assert_nonnull(scratch);
    /* The scratch folder must exist by now, because the list is built with it and some tests open
       files in it by name. */
    files = testXbmFiles(XBM_SOURCE_DIR, scratch);
    if (files == NULL) g_error("the X11 bitmaps (packages xbitmaps, x11-apps) are not installed");
    XbmhostOutcome outcome;
    module = xbmhostOpenModule(XBM_BUILD_DIR "/" XBMFILTER_MODULE_FILE, &outcome);
    if (module == NULL) g_error("%s", outcome.text);
    g_test_add_func("/pixbuf/ours-chosen", testOursChosen);
    g_test_add_func("/pixbuf/files-as-netpbm-reads-them", testFilesAsNetpbmReadsThem);
    g_test_add_func("/pixbuf/hot-spot", testHotSpot);
    g_test_add_func("/pixbuf/bad-corpus", testBadCorpus);
    g_test_add_func("/pixbuf/pixel-cap", testPixelCap);
    g_test_add_func("/pixbuf/save-and-read-back", testSaveAndReadBack);
    g_test_add_func("/pixbuf/tone-rule", testToneRule);
    g_test_add_func("/pixbuf/threads", testThreads);
    const int result = g_test_run();
    gchar* command = g_strdup_printf("rm -rf '%s'", scratch);
    /* If the folder cannot be removed, a run that passed is turned into a failure by abort. A run
       that has already failed keeps its own result. */
    if (system(command) != 0) result == 0 ? abort() : (void)0;
    g_free(command);
    testFreeFiles(files);
    return result;
}
