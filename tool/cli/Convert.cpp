// SPDX-License-Identifier: MIT
#include "cli/Convert.h"

#include <cassert>
#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include "batch/Interrupt.h"
#include "batch/MemoryBudget.h"
#include "batch/Pipes.h"
#include "formats/Pbm.h"
#include "formats/Png.h"
#include "formats/Pnm.h"
#include "formats/Streams.h"
#include "Limits.h"
#include "platform/ToolPlatform.h"
#include "xbmfilter/xbmfilter.h"

namespace tool {

namespace {

// The value the tool's callbacks return to stop an operation on a problem
// of their own (a file of the tool's, not the module's): any value but 1.
constexpr std::int32_t kStoppedByTool = 0;

// For messages only: the path itself stays "-" wherever a file is opened.
std::string displayName(const std::string& path) { return path == "-" ? std::string(kStandardInputName) : path; }

// The text also works as a marker. loadInto adds the file name to a message without ": " in it,
// and encodeOne compares the callback's error with this word, so it must stay free of that
// separator.
const char* const kInterrupted = "interrupted";

// The module's refusal of `in`, with the host library's explanation on a
// second line when it has one.
std::string refusal(const std::string& in, std::int32_t status, const std::string& hint)
{
    std::string text = in + ": " + describeStatus(status);
    if (!hint.empty()) text += "\n" + in + ": " + hint;
    return text;
}

// ------------------------------------------------------------- load ----

struct LoadContext {
    // Not owned: the sink belongs to loadInto's caller and has to outlive the load.
    RowSink* sink;
    std::uint64_t sinkBytes;
    MemoryReservation memory;
    std::string error;
};

// The size checks passed: the module's row buffer and the sink's are
// reserved, the sink prepared. No exception may pass through the module's
// frames: the callbacks catch.
std::int32_t onLoadBegin(void* user, const XbmhostInfo* info)
{
    auto* context = static_cast<LoadContext*>(user);
    try {
        assert(info->width > 0 && info->height > 0);  // the host library's size checks passed
        const auto rowLength = static_cast<std::uint64_t>(xbmfilterRowLength(info->width));
        // One row length for the module's buffer plus `sinkBytes` more for the sink, multiplied in
        // 64 bits. A reservation that is refused is reported as a stop request.
        if (!context->memory.reserve(rowLength * (1 + context->sinkBytes))) {
            context->error = kInterrupted;
            return kStoppedByTool;
        }
        // The sink is prepared only after the reservation, because begin is where it allocates:
        // InvertingSink, for one, sizes its row there.
        return context->sink->begin(info->width, info->height, context->error) ? Success : kStoppedByTool;
    } catch (...) {
        context->error = "out of memory";
        return kStoppedByTool;
    }
}

// Hands one row of the module's to the sink, after looking for a stop request, so a long image is
// given up between rows. The return value can only say that the tool stopped; the reason travels
// in the context's `error`, which loadInto reads.
std::int32_t onLoadRow(void* user, const std::uint8_t* row, std::int32_t)
{
    auto* context = static_cast<LoadContext*>(user);
    try {
        if (interrupted()) {
            context->error = kInterrupted;
            return kStoppedByTool;
        }
        return context->sink->writeRow(row, context->error) ? Success : kStoppedByTool;
    } catch (...) {
        context->error = "out of memory";
        return kStoppedByTool;
    }
}

// Probes `in`, then streams its rows into `sink`, which needs `sinkBytes`
// per byte of a row.
std::string loadInto(const FilterModule& module, const std::string& in, RowSink& sink, std::uint64_t sinkBytes)
{
    LoadContext context{&sink, sinkBytes, MemoryReservation(), std::string()};
    XbmhostOutcome outcome;
    const std::int32_t status =
        xbmhostLoad(module.host, in.c_str(), &onLoadBegin, &onLoadRow, &context, &outcome);
    // A stop request outranks every status, success included, so the sink is not finished once one
    // has come.
    if (interrupted()) return in + ": " + kInterrupted;
    // A message with ": " in it already says what failed, such as the preview's "standard output:
    // cannot write: ...", and is kept as it is. A bare reason such as "out of memory" gets the
    // input's name in front.
    if (status == XbmhostStopped) return context.error.find(": ") == std::string::npos ? in + ": " + context.error : context.error;
    if (status == XbmhostFailed) return in + ": " + outcome.text;
    // Here the hint says it all, so it replaces the status text instead of following on a second
    // line.
    if (status == OpenFailed && std::string(outcome.hint) == "not a regular file") return in + ": " + outcome.hint;
    if (status != Success) return refusal(in, status, outcome.hint);
    std::string error;
    // Reached only when the whole image has been loaded. The sink's message is returned without
    // the input's name, since the failure is on the output side.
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
        // The incoming row is const, so the inverted pixels need a buffer of their own; the width
        // that sizes it is first known here.
        row_.resize(static_cast<std::size_t>(xbmfilterRowLength(width)));
        return next_->begin(width, height, error);
    }

    bool writeRow(const std::uint8_t* row, std::string& error) override
    {
        for (std::size_t i = 0; i < row_.size(); ++i) row_[i] = static_cast<std::uint8_t>(~row[i]);
        // The complement also sets the unused bits after the last pixel. With a width of 10, those
        // are the last 6 bits of the second byte, and they must not reach the next sink as pixels.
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
    // Not owned: encodeOne keeps the reader alive until the save has returned.
    RowSource* source;
    std::string error;
};

// The counterpart of onLoadRow for saving: the module asks for a row and the reader fills the
// buffer in place. It too checks for a stop request first and leaves the reason in the context.
std::int32_t onSaveRow(void* user, std::uint8_t* row, std::int32_t)
{
    auto* context = static_cast<SaveContext*>(user);
    try {
        if (interrupted()) {
            context->error = kInterrupted;
            return kStoppedByTool;
        }
        return context->source->readRow(row, context->error) ? Success : kStoppedByTool;
    } catch (...) {
        context->error = "out of memory";
        return kStoppedByTool;
    }
}

// Opens `in` and picks its reader by signature.
std::unique_ptr<RowSource> openImage(InputFile& file, const EncodeOptions& options, std::string& error)
{
    const std::string name = displayName(file.path());
    std::FILE* stream = file.stream();
    unsigned char magic[8] = {};
    // Nothing is rewound here: a PBM or PNM reader gets the stream two bytes in, and a PNG reader
    // eight bytes in. That is why the kind, the second byte, is passed along to the PNM reader,
    // and to the PBM reader as a flag.
    const std::size_t got = std::fread(magic, 1, 2, stream);
    if (got == 2 && magic[0] == 'P' && (magic[1] == '1' || magic[1] == '4'))
        return openPbmReader(stream, magic[1] == '1', name, options.maxPixels, error);
    if (got == 2 && magic[0] == 'P' && isPnmKind(magic[1]))
        return openPnmReader(stream, magic[1], name, options.tone, options.maxPixels, error);
    if (got == 2 && magic[0] == kPngSignature[0] && magic[1] == kPngSignature[1]) {
        // The other six bytes are read only once the first two match. A short or different
        // signature drops through to the errors below.
        if (std::fread(magic + 2, 1, 6, stream) == 6 && std::memcmp(magic, kPngSignature, 8) == 0)
            return openPngReader(stream, name, options.tone, options.maxPixels, error);
    }
    // A short read alone is no read error: an empty file, for example, is reported as not being an
    // image.
    if (std::ferror(stream)) error = name + ": cannot read: " + lastErrorText();
    else
        error = name + ": not a PBM, PGM, PPM, PAM (P1 to P7) or PNG image";
    return nullptr;
}

} // namespace

ImageFormat formatForName(const std::string& path)
{
    std::string base = baseName(path);
    // A bare ".png" is a name without a stem and counts as PBM, while "a.PNG" has five characters
    // and gives PNG.
    if (base.size() > 4) {
        std::string ext = base.substr(base.size() - 4);
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which bytes above 0x7F can be in a plain char.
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
    // An empty error means the conversion was completed, and it stays a success even if a stop
    // request has come since.
    if (!error.empty() && interrupted()) return displayName(in) + ": " + kInterrupted;
    return error;
}

// The host library's flags for an output of these options.
std::uint32_t outputFlags(const OutputRules& rules)
{
    return (rules.force ? std::uint32_t{XbmhostForce} : 0u) | (rules.noClobber ? std::uint32_t{XbmhostNoClobber} : 0u);
}

// Opens the output, builds the chain of sinks that ends in its stream, runs the load through it
// and commits last. An early return before the commit leaves the output uncommitted.
std::string decodeOne(const FilterModule& module, const std::string& in, const std::string& out,
                      ImageFormat format, const DecodeOptions& options)
{
    OutputFile file;
    std::string error;
    if (!file.open(out, in, outputFlags(options.output), error)) return out + ": " + error;
    const std::string outName = out == "-" ? std::string(kStandardOutputName) : out;
    std::unique_ptr<RowSink> sink =
        format == ImageFormat::Png ? makePngWriter(file.stream(), outName) : makePbmWriter(file.stream(), outName);
    // The inverter goes in front of the writer and owns it from here on, so the writer sees only
    // inverted rows.
    if (options.invert) sink = std::make_unique<InvertingSink>(std::move(sink));
    // Counts the row-sized buffers of the chain: one for a PNG writer and one for the inverter. An
    // inverted PNG gives 2, so onLoadBegin reserves three row lengths; a plain PBM gives 0 and
    // reserves one.
    error = loadInto(module, in, *sink, (format == ImageFormat::Png ? 1u : 0u) + (options.invert ? 1u : 0u));
    if (!error.empty()) return error;  // `file` removes what was written
    if (!file.commit(error)) return outName + ": " + error;
    return std::string();
}

std::string encodeOne(const FilterModule& module, const std::string& in, const std::string& out,
                      const EncodeOptions& options)
{
    const bool toStdout = out == "-";
    if (!toStdout) {
        const std::string last = baseName(out);
        // Refused before the input is opened, since "." and ".." can only be folders.
        if (last.empty() || last == "." || last == "..") return out + ": not a file name";
    }
    InputFile input;
    std::string error;
    // The reader made below works on this file's stream, so `input` is declared first and is
    // destroyed after it.
    if (!input.open(in, error)) return displayName(in) + ": " + error;
    std::unique_ptr<RowSource> source = openImage(input, options, error);
    if (!source) return error;

    // The row handed to the module (a PNG reader reserves its own buffers).
    MemoryReservation memory;
    if (!memory.reserve(static_cast<std::uint64_t>(xbmfilterRowLength(source->width()))))
        return displayName(in) + ": " + kInterrupted;

    SaveContext context{source.get(), std::string()};
    XbmhostOutcome outcome;
    const std::string outPath = toStdout ? out : absolutePath(out);
    // Standard input has no path to hand over: the empty string becomes a null pointer in the call
    // below, as an empty identifier does.
    const std::string inPath = in == "-" ? std::string() : absolutePath(in);
    const std::uint32_t flags = outputFlags(options.output) | (options.invert ? std::uint32_t{XbmhostInvert} : 0u) |
                                (options.peers ? std::uint32_t{XbmhostPeers} : 0u);
    // The size comes from the reader, which has parsed the header by now; the pixels are pulled
    // one row at a time through onSaveRow while this call runs.
    const std::int32_t status =
        xbmhostSave(module.host, outPath.c_str(), inPath.empty() ? nullptr : inPath.c_str(),
                    options.identifier.empty() ? nullptr : options.identifier.c_str(), source->width(),
                    source->height(), flags, &onSaveRow, &context, &outcome);
    if (status == Success) return std::string();
    // Only the bare word for a stop request needs the input's name added; other messages are
    // passed on as they stand.
    if (status == XbmhostStopped)
        return context.error == kInterrupted ? displayName(in) + ": " + kInterrupted : context.error;
    if (status == XbmhostFailed || status == XbmhostExists) return out + ": " + outcome.text;
    return out + ": " + describeStatus(status);
}

} // namespace

// Out of memory fails the one file: every buffer and temporary path of the
// conversion has been released on the way out.
std::string decodeFile(const FilterModule& module, const std::string& in, const std::string& out,
                       ImageFormat format, const DecodeOptions& options)
{
    try {
        return stoppedOr(in, decodeOne(module, in, out, format, options));
    } catch (const std::bad_alloc&) {
        return displayName(in) + ": out of memory";
    }
}

std::string encodeFile(const FilterModule& module, const std::string& in, const std::string& out,
                       const EncodeOptions& options)
{
    // Catches what is thrown outside the module's callbacks, such as by opening the image or
    // building a path. Inside onSaveRow the same failure is caught there and comes back as a
    // message.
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
        // No extra row lengths are asked for, because the preview stores dots, at most one per
        // column in each of its two rows, and not whole pixel rows.
        error = loadInto(module, in, *preview, 0);
    } catch (const std::bad_alloc&) {
        error = in + ": out of memory";
    }
    // Flushed after a failure too, so that the lines already drawn come out. A flush that fails is
    // reported only when nothing failed before it, which keeps the first cause.
    if (std::fflush(stdout) != 0 && error.empty())
        error = std::string(kStandardOutputName) + ": cannot write: " + lastErrorText();
    return error;
}

} // namespace tool
