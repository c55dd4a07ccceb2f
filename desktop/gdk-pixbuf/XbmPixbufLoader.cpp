// SPDX-License-Identifier: MIT
// The gdk-pixbuf loader for XBM: whole and incremental loads and saves,
// through the filter module by way of the host layer (xbmhost). Its file
// name sorts after the built-in loader's, so that gdk-pixbuf chooses it for
// image/x-xbitmap where both are installed.
//
// gdk-pixbuf hands a loader an open FILE* or bytes, never a name: a whole
// load reads the open file again by /proc/self/fd/N; an incremental load
// collects its bytes in a file in memory (Spool) and reads that when the
// last bytes have come. A set bit is black, a clear one white, in an RGB
// pixbuf without alpha, as gdk-pixbuf's own XBM loader makes it; a hot
// spot the header defines becomes the options "x_hot" and "y_hot".
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "DesktopLimits.h"
#include "formats/Dither.h"
#include "SaveOptions.h"
#include "Spool.h"
#include "ToolkitHost.h"

namespace {

using xbmdesktop::kRowsPerUpdate;

// ---------------------------------------------------------------- load --

struct LoadState {
    GdkPixbufModuleSizeFunc sizeFunc = nullptr;
    GdkPixbufModulePreparedFunc preparedFunc = nullptr;
    GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
    gpointer user = nullptr;
    std::string path;           // the file the host layer reads
    GdkPixbuf* pixbuf = nullptr;  // owned
    std::string error;          // the loader's own reason for a stop
    GdkPixbufError code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    std::int32_t updatedUpTo = 0;
};

void setHotSpot(GdkPixbuf* pixbuf, const std::string& path)
{
    std::int32_t x = 0, y = 0;
    if (xbmhostHotSpot(path.c_str(), &x, &y) != 1) return;
    gdk_pixbuf_set_option(pixbuf, "x_hot", std::to_string(x).c_str());
    gdk_pixbuf_set_option(pixbuf, "y_hot", std::to_string(y).c_str());
}

std::int32_t onBegin(void* user, const XbmhostInfo* info)
{
    auto& state = *static_cast<LoadState*>(user);
    const std::string refusal = xbmdesktop::sizeRefusal(info->width, info->height);
    if (!refusal.empty()) {
        state.error = refusal;
        state.code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        return 0;
    }
    if (state.sizeFunc != nullptr) {
        gint width = info->width, height = info->height;
        state.sizeFunc(&width, &height, state.user);
        if (width == 0 || height == 0) {  // the application wants the size alone
            state.error = "the application asked for no image";
            state.code = GDK_PIXBUF_ERROR_FAILED;
            return 0;
        }
    }
    state.pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, info->width, info->height);
    if (state.pixbuf == nullptr) {
        state.error = "not enough memory for an image of " + std::to_string(info->width) + " x " +
                      std::to_string(info->height) + " pixels";
        state.code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        return 0;
    }
    setHotSpot(state.pixbuf, state.path);
    if (state.preparedFunc != nullptr) state.preparedFunc(state.pixbuf, nullptr, state.user);
    return 1;
}

// Eight pixels of a byte, three samples each: 0 for a set bit, 255 for a clear one.
struct ByteExpansion {
    std::uint8_t samples[256][24];
    ByteExpansion()
    {
        for (int value = 0; value < 256; ++value)
            for (int bit = 0; bit < 8; ++bit)
                std::memset(&samples[value][bit * 3], (value & (0x80 >> bit)) != 0 ? 0 : 255, 3);
    }
};

const ByteExpansion& expansion()
{
    static const ByteExpansion table;
    return table;
}

void update(LoadState& state, std::int32_t upTo)
{
    if (state.updatedFunc != nullptr && upTo > state.updatedUpTo)
        state.updatedFunc(state.pixbuf, 0, state.updatedUpTo, gdk_pixbuf_get_width(state.pixbuf),
                          upTo - state.updatedUpTo, state.user);
    state.updatedUpTo = upTo;
}

std::int32_t onRow(void* user, const std::uint8_t* row, std::int32_t rowIndex)
{
    auto& state = *static_cast<LoadState*>(user);
    const ByteExpansion& table = expansion();
    const std::int32_t width = gdk_pixbuf_get_width(state.pixbuf);
    guchar* out = gdk_pixbuf_get_pixels(state.pixbuf) +
                  static_cast<std::size_t>(rowIndex) * static_cast<std::size_t>(gdk_pixbuf_get_rowstride(state.pixbuf));
    const std::int32_t whole = width / 8;
    for (std::int32_t i = 0; i < whole; ++i, out += 24) std::memcpy(out, table.samples[row[i]], 24);
    if (width % 8 != 0) std::memcpy(out, table.samples[row[whole]], static_cast<std::size_t>(width % 8) * 3);
    if ((rowIndex + 1) % kRowsPerUpdate == 0) update(state, rowIndex + 1);
    return 1;
}

// Loads the file at `state.path`; the pixbuf on success (state keeps none), else NULL with `error` set.
GdkPixbuf* loadPath(LoadState& state, GError** error)
{
    std::string reason;
    const XbmhostModule* module = xbmdesktop::filterModule(reason);
    if (module == nullptr) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, reason.c_str());
        return nullptr;
    }
    XbmhostOutcome outcome;
    const std::int32_t status = xbmhostLoad(module, state.path.c_str(), &onBegin, &onRow, &state, &outcome);
    if (status == 1) {
        update(state, gdk_pixbuf_get_height(state.pixbuf));
        GdkPixbuf* pixbuf = state.pixbuf;
        state.pixbuf = nullptr;
        return pixbuf;
    }
    if (state.pixbuf != nullptr) g_object_unref(state.pixbuf);
    state.pixbuf = nullptr;
    if (status == XbmhostStopped && !state.error.empty())
        g_set_error_literal(error, GDK_PIXBUF_ERROR, state.code, state.error.c_str());
    else
        g_set_error_literal(error, GDK_PIXBUF_ERROR,
                            status == XbmhostFailed ? GDK_PIXBUF_ERROR_FAILED : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            xbmdesktop::outcomeText(outcome).c_str());
    return nullptr;
}

GdkPixbuf* loadFile(FILE* file, GError** error)
{
    try {
        LoadState state;
        state.path = xbmdesktop::pathOfOpenFile(fileno(file));
        return loadPath(state, error);
    } catch (const std::bad_alloc&) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
        return nullptr;
    }
}

// An incremental load: the bytes as they come, read when the last has come.
struct Incremental {
    LoadState state;
    xbmdesktop::Spool spool;
};

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer user, GError** error)
{
    Incremental* load = nullptr;
    try {
        load = new Incremental;
    } catch (const std::bad_alloc&) {
        load = nullptr;
    }
    if (load == nullptr || !load->spool.ok()) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            load != nullptr ? load->spool.error().c_str() : "out of memory");
        delete load;
        return nullptr;
    }
    load->state.sizeFunc = sizeFunc;
    load->state.preparedFunc = preparedFunc;
    load->state.updatedFunc = updatedFunc;
    load->state.user = user;
    return load;
}

gboolean loadIncrement(gpointer context, const guchar* bytes, guint count, GError** error)
{
    auto* load = static_cast<Incremental*>(context);
    if (load->spool.write(bytes, count)) return TRUE;
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, load->spool.error().c_str());
    return FALSE;
}

gboolean stopLoad(gpointer context, GError** error)
{
    auto* load = static_cast<Incremental*>(context);
    gboolean ok = FALSE;
    try {
        load->state.path = load->spool.path();
        GdkPixbuf* pixbuf = loadPath(load->state, error);
        // The loader holds its own reference, taken in the prepared callback.
        if (pixbuf != nullptr) g_object_unref(pixbuf), ok = TRUE;
    } catch (const std::bad_alloc&) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
    }
    delete load;
    return ok;
}

// ---------------------------------------------------------------- save --

struct SaveState {
    GdkPixbuf* pixbuf;
    tool::Binarizer binarizer;
    std::vector<std::uint32_t> tones;
};

std::int32_t onSaveRow(void* user, std::uint8_t* row, std::int32_t rowIndex)
{
    auto& state = *static_cast<SaveState*>(user);
    const guchar* pixels = gdk_pixbuf_read_pixels(state.pixbuf) +
                           static_cast<std::size_t>(rowIndex) * static_cast<std::size_t>(gdk_pixbuf_get_rowstride(state.pixbuf));
    const int channels = gdk_pixbuf_get_n_channels(state.pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(state.pixbuf) != FALSE;
    for (std::size_t x = 0; x < state.tones.size(); ++x, pixels += channels)
        state.tones[x] = tool::toneOf(pixels[0], pixels[1], pixels[2], alpha ? pixels[3] : 255u, 255);
    state.binarizer.row(state.tones.data(), row);
    return 1;
}

// Saves `pixbuf` as XBM, its bytes to `sink`, with the identifier
// `fallbackIdentifier` unless an option gives one (SaveOptions.h).
gboolean saveWith(GdkPixbufSaveFunc sink, gpointer data, const std::string& fallbackIdentifier, GdkPixbuf* pixbuf,
                  gchar** keys, gchar** values, GError** error)
{
    try {
        xbmdesktop::SaveOptions options{fallbackIdentifier, tool::ToneRule()};
        for (int i = 0; keys != nullptr && keys[i] != nullptr; ++i) {
            std::string reason;
            switch (xbmdesktop::setSaveOption(options, keys[i], values[i], reason)) {
            case xbmdesktop::OptionResult::Taken: continue;
            case xbmdesktop::OptionResult::Unknown:
                reason = std::string("the XBM saver has no option \"") + keys[i] + "\"";
                break;
            case xbmdesktop::OptionResult::BadValue: break;
            }
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION, reason.c_str());
            return FALSE;
        }
        if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3) {
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                                "the XBM saver takes 8-bit RGB or RGBA images");
            return FALSE;
        }
        const std::int32_t width = gdk_pixbuf_get_width(pixbuf);
        const std::int32_t height = gdk_pixbuf_get_height(pixbuf);
        SaveState state{pixbuf, tool::Binarizer(width, options.tone), std::vector<std::uint32_t>(static_cast<std::size_t>(width))};
        std::string bytes, reason;
        if (xbmdesktop::saveToBytes(options.identifier, width, height, &onSaveRow, &state, bytes, reason,
                                      options.saveFlags) != 1) {
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, reason.c_str());
            return FALSE;
        }
        return sink(bytes.data(), bytes.size(), error, data);
    } catch (const std::bad_alloc&) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
        return FALSE;
    }
}

gboolean writeToFile(const gchar* bytes, gsize count, GError** error, gpointer data)
{
    if (std::fwrite(bytes, 1, count, static_cast<FILE*>(data)) == count) return TRUE;
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_IO, "cannot write the XBM file");
    return FALSE;
}

gboolean saveFile(FILE* file, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error)
{
    return saveWith(&writeToFile, file, xbmdesktop::identifierOfOpenFile(fileno(file)), pixbuf, keys, values, error);
}

gboolean saveToCallback(GdkPixbufSaveFunc sink, gpointer data, GdkPixbuf* pixbuf, gchar** keys, gchar** values,
                        GError** error)
{
    return saveWith(sink, data, "image", pixbuf, keys, values, error);
}

gboolean isSaveOptionSupported(const gchar* key)
{
    return std::strcmp(key, "identifier") == 0 || std::strcmp(key, "dither") == 0 || std::strcmp(key, "threshold") == 0;
}

} // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module)
{
    module->load = &loadFile;
    module->begin_load = &beginLoad;
    module->load_increment = &loadIncrement;
    module->stop_load = &stopLoad;
    module->save = &saveFile;
    module->save_to_callback = &saveToCallback;
    module->is_save_option_supported = &isSaveOptionSupported;
}

void fill_info(GdkPixbufFormat* info)
{
    // The built-in loader's patterns: bytes alone sniff as text, so an XBM
    // file is mostly known by its name.
    static GdkPixbufModulePattern signature[] = {
        {const_cast<gchar*>("#define "), nullptr, 100},
        {const_cast<gchar*>("/*"), nullptr, 50},
        {nullptr, nullptr, 0},
    };
    static const gchar* mimeTypes[] = {"image/x-xbitmap", nullptr};
    static const gchar* extensions[] = {"xbm", nullptr};
    info->name = const_cast<gchar*>("xbm");
    info->signature = signature;
    info->description = const_cast<gchar*>("XBM (X BitMap) through the xbmfilter module");
    info->mime_types = const_cast<gchar**>(mimeTypes);
    info->extensions = const_cast<gchar**>(extensions);
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("MIT");
}

} // extern "C"
