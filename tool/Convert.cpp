// SPDX-License-Identifier: MIT
#include "Convert.h"

#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include "Diagnose.h"
#include "Folders.h"
#include "Interrupt.h"
#include "Limits.h"
#include "MemoryBudget.h"
#include "Naming.h"
#include "Pbm.h"
#include "Pipes.h"
#include "Png.h"
#include "Pnm.h"
#include "Streams.h"
#include "ToolPlatform.h"
#include "kernel_extensions.h"

namespace tool {

namespace {

// The value the tool's callbacks return to stop an operation on a problem
// of their own (a file of the tool's, not the module's): any value but 1.
constexpr std::int32_t kStoppedByTool = 0;

std::string displayName(const std::string& path) { return path == "-" ? std::string(kStandardInputName) : path; }

const char* const kInterrupted = "interrupted";

// The module's refusal of `in`, with the tool's own diagnosis on a second
// line when it has one.
std::string refusal(const std::string& in, std::int32_t status)
{
    std::string text = in + ": " + describeStatus(status);
    const std::string hint = diagnoseXbm(in, status);
    if (!hint.empty()) text += "\n" + in + ": " + hint;
    return text;
}

// ------------------------------------------------------------- load ----

struct LoadContext {
    RowSink* sink;
    std::int32_t next = 0;
    std::string error;
};

std::int32_t deliverRow(LoadContext* context, const std::uint8_t* row, std::int32_t rowIndex,
                        std::uint32_t rowCount)
{
    if (rowIndex != context->next || rowCount != 1) {
        context->error = "the module delivered row " + std::to_string(rowIndex) + " where row " +
                         std::to_string(context->next) + " was due";
        return kStoppedByTool;
    }
    if (interrupted()) {
        context->error = kInterrupted;
        return kStoppedByTool;
    }
    if (!context->sink->writeRow(row, context->error)) return kStoppedByTool;
    ++context->next;
    return Success;
}

// No exception may pass through the module's frames: the callbacks catch.
std::int32_t onLoadRow(std::uint64_t, BitmapDescriptor*, std::uint8_t* row, std::uint32_t,
                       std::int32_t rowIndex, std::uint32_t rowCount, std::uint64_t userData)
{
    auto* context = reinterpret_cast<LoadContext*>(static_cast<std::uintptr_t>(userData));
    try {
        return deliverRow(context, row, rowIndex, rowCount);
    } catch (...) {
        context->error = "out of memory";
        return kStoppedByTool;
    }
}

// An XBM value is at least one digit and a separator, and a row of N bytes
// takes N / 2 values of 16 bits or N of 8 bits: the values of a
// W x H image take at least H * rowBytes(W) - 1 bytes, whatever their width.
// A file shorter than that cannot hold the image its header claims; it is
// refused before the module and the sink allocate rows for it.
std::string claimFits(const std::string& in, std::int32_t width, std::int32_t height)
{
    std::uint64_t size = 0;
    if (!regularFileSize(in, size)) return std::string();
    const std::uint64_t least = std::uint64_t{rowBytes(width)} * static_cast<std::uint64_t>(height) - 1;
    if (size >= least) return std::string();
    return in + ": the header claims " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, whose values need at least " + std::to_string(least) + " bytes; the file has " +
           std::to_string(size);
}

// Probes `in`, then streams its rows into `sink`, which needs `sinkBytes`
// per byte of a row.
std::string loadInto(const FilterModule& module, const std::string& in, RowSink& sink, std::uint64_t sinkBytes)
{
    const ProbeResult probe = probeFile(module, in);
    if (!probe.note.empty()) return in + ": " + probe.note;
    if (probe.status != Success) return refusal(in, probe.status);
    if (probe.width <= 0 || probe.height <= 0)
        return in + ": the image is " + std::to_string(probe.width) + " x " + std::to_string(probe.height) +
               " pixels; only positive widths and heights can be decoded";
    std::string error = claimFits(in, probe.width, probe.height);
    if (!error.empty()) return error;

    std::u16string name;
    if (!kernelFileName(absolutePath(in), name)) return in + ": the file name is not valid UTF-8";

    // The module's row buffer and the sink's.
    MemoryReservation memory;
    if (!memory.reserve(std::uint64_t{rowBytes(probe.width)} * (1 + sinkBytes))) return in + ": " + kInterrupted;

    LoadContext context{&sink, 0, std::string()};
    if (!sink.begin(probe.width, probe.height, error)) return error;

    BitmapDescriptor bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    recordSet(&bitmap, BitmapDescriptor, width, probe.width);
    recordSet(&bitmap, BitmapDescriptor, height, probe.height);
    recordSet(&bitmap, BitmapDescriptor, orientation, 1);

    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    recordSet(&request, LoadRequest, fileName, name.c_str());
    recordSet(&request, LoadRequest, bitmap, &bitmap);
    recordSet(&request, LoadRequest, rowCallback, &onLoadRow);
    recordSet(&request, LoadRequest, userData,
              static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&context)));

    const FilterStatus status = module.load(&request);
    if (interrupted()) return in + ": " + kInterrupted;
    if (status != Success) return context.error.empty() ? refusal(in, status) : context.error;
    if (context.next != probe.height)
        return in + ": the module delivered " + std::to_string(context.next) + " of " +
               std::to_string(probe.height) + " rows";
    if (!sink.finish(error)) return error;
    return std::string();
}

// Swaps black and white of every row on its way to another sink.
class InvertingSink final : public RowSink {
public:
    explicit InvertingSink(std::unique_ptr<RowSink> next) : next_(std::move(next)) {}

    bool begin(std::int32_t width, std::int32_t height, std::string& error) override
    {
        width_ = width;
        row_.resize(rowBytes(width));
        return next_->begin(width, height, error);
    }

    bool writeRow(const std::uint8_t* row, std::string& error) override
    {
        for (std::size_t i = 0; i < row_.size(); ++i) row_[i] = static_cast<std::uint8_t>(~row[i]);
        clearPadding(row_.data(), width_);
        return next_->writeRow(row_.data(), error);
    }

    bool finish(std::string& error) override { return next_->finish(error); }

private:
    std::unique_ptr<RowSink> next_;
    std::int32_t width_ = 0;
    std::vector<std::uint8_t> row_;
};

// ------------------------------------------------------------- save ----

struct SaveContext {
    RowSource* source;
    BitmapDescriptor output;
    std::vector<std::uint8_t> row;
    std::uint8_t saveInfo[16];
    std::int32_t next = 0;
    std::string error;
};

SaveContext* saveContextOf(std::uint64_t userData)
{
    return reinterpret_cast<SaveContext*>(static_cast<std::uintptr_t>(userData));
}

std::int32_t onSaveBegin(BitmapDescriptor*, BitmapDescriptor** output, std::uint32_t, std::int32_t*,
                         std::uint8_t** rowBuffer, std::uint32_t, std::uint64_t userData, std::uint64_t,
                         void** saveInfo)
{
    SaveContext* context = saveContextOf(userData);
    *output = &context->output;
    *rowBuffer = context->row.data();
    *saveInfo = context->saveInfo;
    return Success;
}

std::int32_t onSaveRow(BitmapDescriptor*, BitmapDescriptor*, std::uint8_t* rowBuffer, std::int32_t rowIndex,
                       std::uint32_t, std::int32_t, std::uint64_t userData, std::uint64_t, void*)
{
    SaveContext* context = saveContextOf(userData);
    try {
        if (rowIndex != context->next) {  // the input is read front to back
            context->error = "the module asked for row " + std::to_string(rowIndex) + " where row " +
                             std::to_string(context->next) + " was due";
            return kStoppedByTool;
        }
        if (interrupted()) {
            context->error = kInterrupted;
            return kStoppedByTool;
        }
        if (!context->source->readRow(rowBuffer, context->error)) return kStoppedByTool;
    } catch (...) {
        context->error = "out of memory";
        return kStoppedByTool;
    }
    ++context->next;
    return Success;
}

// What the begin callback hands out lives in the SaveContext, which outlives
// the save: nothing to release.
void onSaveEnd(BitmapDescriptor*, BitmapDescriptor**, std::int32_t*, std::uint8_t**, void**) {}

// Opens `in` and picks its reader by signature.
std::unique_ptr<RowSource> openImage(InputFile& file, const EncodeOptions& options, std::string& error)
{
    const std::string name = displayName(file.path());
    std::FILE* stream = file.stream();
    unsigned char magic[8] = {};
    const std::size_t got = std::fread(magic, 1, 2, stream);
    if (got == 2 && magic[0] == 'P' && (magic[1] == '1' || magic[1] == '4'))
        return openPbmReader(stream, magic[1] == '1', name, options.maxPixels, error);
    if (got == 2 && magic[0] == 'P' && isPnmKind(magic[1]))
        return openPnmReader(stream, magic[1], name, options.tone, options.maxPixels, error);
    if (got == 2 && magic[0] == kPngSignature[0] && magic[1] == kPngSignature[1]) {
        if (std::fread(magic + 2, 1, 6, stream) == 6 && std::memcmp(magic, kPngSignature, 8) == 0)
            return openPngReader(stream, name, options.tone, options.maxPixels, error);
    }
    if (std::ferror(stream)) error = name + ": cannot read: " + lastErrorText();
    else
        error = name + ": not a PBM, PGM, PPM, PAM (P1 to P7) or PNG image";
    return nullptr;
}

// The module writes the identifier as the file name gives it, but reads
// header lines of at most kModuleLineWindow bytes of plain ASCII: a name
// whose identifier is longer than kLongestReadableIdentifier bytes or holds
// other bytes gives an XBM that the module
// (and other readers with a line limit) cannot read. Such a save is not kept.
bool readsBack(const FilterModule& module, const std::string& saved, const RowSource& source, std::string& error)
{
    const ProbeResult probe = probeFile(module, saved);
    if (probe.status == Success && probe.width == source.width() && probe.height == source.height()) return true;
    error = "the module cannot read back the XBM it saved (" +
            (probe.note.empty() ? describeStatus(probe.status) : probe.note) +
            "): the identifier it makes from the file name is too long (over " +
            std::to_string(kLongestReadableIdentifier) + " bytes) or not plain ASCII";
    return false;
}

// Whether the saved file is whole: it must hold exactly the bytes the writer
// makes for this identifier and size: the
// header, 68 + 3L + D(W) + D(H) bytes for an identifier of L bytes and
// D decimal digits of width and height, then 1 + 7n bytes per row of n
// bytes, and 3 for the closing when there is a row.
bool savedWhole(const std::string& saved, const std::string& name, std::int32_t width, std::int32_t height,
                std::string& error)
{
    std::u16string wide;
    std::uint64_t identifier = 0;  // what follows the last backslash; empty when a unit is above U+00FF
    if (kernelFileName(name, wide)) {
        for (char16_t c : wide) identifier = c == u'\\' ? 0 : identifier + 1;
        for (char16_t c : wide)
            if (c > 0xFF) identifier = 0;
    }
    auto digits = [](std::int64_t value) {
        std::uint64_t count = value < 0 ? 2 : 1;
        for (value = value < 0 ? -value : value; value >= 10; value /= 10) ++count;
        return count;
    };
    const std::uint64_t rows = height > 0 ? static_cast<std::uint64_t>(height) : 0;
    const std::uint64_t rowBytes = width > 0 ? (static_cast<std::uint64_t>(width) + 7) / 8 : 0;
    std::uint64_t expected = 68 + 3 * identifier + digits(width) + digits(height);
    if (rows > 0) expected += rows * (1 + 7 * rowBytes) + 3;
    // The file is closed (fltSave closes it before it returns): its size on
    // the file system is what reached it.
    std::uint64_t length = 0;
    const bool known = regularFileSize(saved, length);
    if (!known || length != expected) {
        error = "the saved file holds " + (known ? std::to_string(length) : std::string("an unknown number of")) +
                " bytes where the module wrote " + std::to_string(expected);
        return false;
    }
    return true;
}

// Where the module saves: a file whose last backslash-separated element is
// the identifier, which the module takes from it (Windows: of the whole
// path, and an empty one when the path holds a character past U+00FF).
struct SavePlace {
    std::string folder;      // made for the save, removed after it; "" for none
    std::string saveFolder;  // the folder the module saves in
    std::string saveName;    // the name within it handed to the module
    std::string saved;       // the saved file's path
};

// Where a backslash is an ordinary character of a file name, the save is one
// new file beside `target`, ".NAME.xbmtool-PID-N-M\NAME": the module names
// the XBM after what follows the backslash. Elsewhere, when that name would
// not fit a folder entry or cannot be made, a new folder beside `target`
// (named after the identifier, not OUT, for the reason above) holds a file
// NAME. Either is made exclusively and tracked, so an interrupted run
// removes it.
bool makeSavePlace(const std::string& target, const std::string& name, SavePlace& place, std::string& error)
{
    const std::string beside = joinPath(dirName(target), name);
#if !defined(_WIN32)
    const std::string suffix = "\\" + name;
    // (tempName's counter and attempt may grow by a few digits meanwhile.)
    if (baseName(tempName(beside, 0)).size() + 12 + suffix.size() <= kLongestFolderEntry) {
        std::string path;
        std::string reason;
        // A file system that refuses a backslash in a name (vfat, say) gets
        // the folder below.
        if (std::FILE* file = createTrackedTempFile(beside, path, reason, suffix)) {
            std::fclose(file);
            place.saveFolder = dirName(path);
            place.saveName = baseName(path);
            place.saved = path;
            return true;
        }
    }
#endif
    if (!createTrackedTempFolder(beside, place.folder, error)) {
        error = "cannot create a temporary folder beside it: " + error;
        return false;
    }
    place.saveFolder = folderForName(place.folder, name);
    place.saveName = name;
    place.saved = joinPath(place.saveFolder, name);
    trackTemporaryFile(place.saved);
    return true;
}

// Moves the saved file onto `target` with the permissions of the file it
// replaces.
bool moveIntoPlace(const std::string& saved, const std::string& target, std::string& error)
{
    keepPermissions(target, saved);
    return moveTracked(saved, target, error);
}

} // namespace

ImageFormat formatForName(const std::string& path)
{
    std::string base = baseName(path);
    if (base.size() > 4) {
        std::string ext = base.substr(base.size() - 4);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".png") return ImageFormat::Png;
    }
    return ImageFormat::Pbm;
}

const char* extensionOf(ImageFormat format) { return format == ImageFormat::Png ? ".png" : ".pbm"; }

namespace {

// A failure after a stop request is put down to it: the read or write that
// failed was most likely cut short by the signal.
std::string stoppedOr(const std::string& in, std::string error)
{
    if (!error.empty() && interrupted()) return displayName(in) + ": " + kInterrupted;
    return error;
}

std::string decodeOne(const FilterModule& module, const std::string& in, const std::string& out,
                      ImageFormat format, bool invert)
{
    OutputFile file;
    std::string error;
    if (!file.open(out, error)) return out + ": " + error;
    const std::string outName = out == "-" ? std::string(kStandardOutputName) : out;
    std::unique_ptr<RowSink> sink =
        format == ImageFormat::Png ? makePngWriter(file.stream(), outName) : makePbmWriter(file.stream(), outName);
    if (invert) sink = std::make_unique<InvertingSink>(std::move(sink));
    error = loadInto(module, in, *sink, (format == ImageFormat::Png ? 1u : 0u) + (invert ? 1u : 0u));
    if (!error.empty()) return error;  // `file` removes the temporary file
    if (!file.commit(error)) return outName + ": " + error;
    return std::string();
}

std::string encodeOne(const FilterModule& module, const std::string& in, const std::string& out,
                      const EncodeOptions& options)
{
    const bool toStdout = out == "-";
    if (!toStdout) {
        const std::string last = baseName(out);
        if (last.empty() || last == "." || last == "..") return out + ": not a file name";
    }
    // The module names the XBM after the file it saves: it is saved under
    // the identifier, in a folder of its own, and moved or copied to OUT.
    const std::string name = options.identifier.empty() ? identifierForOutput(in, out) : options.identifier;

    InputFile input;
    std::string error;
    if (!input.open(in, error)) return displayName(in) + ": " + error;
    std::unique_ptr<RowSource> source = openImage(input, options, error);
    if (!source) return error;

    // The row handed to the module (a PNG reader reserves its own buffers).
    MemoryReservation memory;
    if (!memory.reserve(std::uint64_t{rowBytes(source->width())}))
        return displayName(in) + ": " + kInterrupted;

    // Saved under a name whose last element is the identifier `out` gives,
    // beside OUT, then moved into place: at the end of OUT's links.
    const std::string target =
        toStdout ? joinPath(temporaryFolder(), "xbmtool-stdout") : replacementTarget(out);
    SavePlace place;
    if (!makeSavePlace(target, name, place, error)) return out + ": " + error;
    const std::string& saveFolder = place.saveFolder;
    const std::string& saved = place.saved;
    struct Cleanup {
        const SavePlace& place;
        ~Cleanup()
        {
            removeTrackedFile(place.saved);
            if (!place.folder.empty()) removeTrackedFolder(place.folder);
        }
    } cleanup{place};

    SaveContext context{source.get(), BitmapDescriptor(), std::vector<std::uint8_t>(rowBytes(source->width())),
                        {}, 0, std::string()};
    std::memset(&context.output, 0, sizeof context.output);
    recordSet(&context.output, BitmapDescriptor, width, source->width());
    recordSet(&context.output, BitmapDescriptor, height, source->height());
    recordSet(&context.output, BitmapDescriptor, orientation, 1);
    // Byte 10 below 127 makes the module complement every value it writes:
    // no inversion keeps PBM's 1 and XBM's set bit both black.
    context.saveInfo[10] = options.invert ? 0 : 255;

    BitmapDescriptor bitmap = context.output;
    SaveRequest request;
    std::memset(&request, 0, sizeof request);
    recordSet(&request, SaveRequest, bitmap, &bitmap);
    recordSet(&request, SaveRequest, bitsPerPixel, 1u);
    recordSet(&request, SaveRequest, userData, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&context)));
    recordSet(&request, SaveRequest, beginCallback, &onSaveBegin);
    recordSet(&request, SaveRequest, endCallback, &onSaveEnd);
    recordSet(&request, SaveRequest, rowCallback, &onSaveRow);

    FilterStatus status = Success;
    bool called = callWithSaveName(saveFolder, place.saveName,
                                   [&](const char16_t* fileName) {
                                       recordSet(&request, SaveRequest, fileName, fileName);
                                       status = module.save(&request);
                                   },
                                   error);
    std::string result;
    if (!called) result = out + ": " + error;
    else if (status != Success) result = context.error.empty() ? out + ": " + describeStatus(status) : context.error;
    else if (context.next != source->height())
        result = out + ": the module saved " + std::to_string(context.next) + " of " +
                 std::to_string(source->height()) + " rows";
    // The kernel may acknowledge bytes that reach the disk only at a later
    // flush; a flush that fails after the module was told all went well (a
    // full disk, the file-size limit, an I/O error) is reported once the file
    // is closed, which fltSave has done.
    else if (kernelLateWriteFailures() != 0)
        result = out + ": a write failed after the module had made it (a full disk, the file-size limit or an I/O error)";
    else if (const std::string named = readXbmIdentifier(saved); named != name)
        result = out + ": the module named the XBM '" + named + "' instead of '" + name +
                 "' (on Windows it drops the whole name when the folder's path holds a character past U+00FF)";
    else if (!savedWhole(saved, name, source->width(), source->height(), error))
        result = out + ": " + error;
    else if (!readsBack(module, saved, *source, error))
        result = out + ": " + error;
    else if (toStdout)
        copyToStandardOutput(saved, result);
    else if (!moveIntoPlace(saved, target, error))
        result = out + ": cannot replace it: " + error;

    return result;  // `cleanup` removes what is left of the save
}

} // namespace

// Out of memory fails the one file: every buffer and temporary path of the
// conversion has been released on the way out.
std::string decodeFile(const FilterModule& module, const std::string& in, const std::string& out,
                       ImageFormat format, bool invert)
{
    try {
        return stoppedOr(in, decodeOne(module, in, out, format, invert));
    } catch (const std::bad_alloc&) {
        return displayName(in) + ": out of memory";
    }
}

std::string encodeFile(const FilterModule& module, const std::string& in, const std::string& out,
                       const EncodeOptions& options)
{
    try {
        return stoppedOr(in, encodeOne(module, in, out, options));
    } catch (const std::bad_alloc&) {
        return displayName(in) + ": out of memory";
    }
}

std::string showFile(const FilterModule& module, const std::string& in, const PreviewOptions& options)
{
    std::string error;
    try {
        std::unique_ptr<RowSink> preview = makePreview(stdout, options);
        error = loadInto(module, in, *preview, 0);
    } catch (const std::bad_alloc&) {
        error = in + ": out of memory";
    }
    if (std::fflush(stdout) != 0 && error.empty())
        error = std::string(kStandardOutputName) + ": cannot write: " + lastErrorText();
    return error;
}

} // namespace tool
