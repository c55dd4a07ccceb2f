// SPDX-License-Identifier: MIT
// The host library's C interface (xbmhost/xbmhost.h): the module's records
// filled and its callbacks served, over the platform layer (HostPlatform.h).
#include "xbmhost/xbmhost.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Explain.h"
#include "HostPlatform.h"
#include "Identifier.h"
#include "PeerLayout.h"
#include "Tools/XbmText.h"
#include "imgkernel/kernel.h"
#include "xbmfilter/xbmfilter.h"
#include "imgkernel/kernel_extensions.h"
#include "imgkernel/records.h"
#include "imgkernel/kernel_values.h"

using namespace xbmhost;

// Loads the filter module, and probes, decodes and encodes XBM images through its three entry
// points. For each operation a file is bound to a name for the calling thread, a zeroed request
// record is filled, and the module calls back row by row with a context that travels as an integer
// in userData. Saves go to a temporary file that is checked before it is placed at the target. A
// separate output object gives callers a stdio stream with the same target handling, ended by
// commit or discard. Results go into an optional outcome record and are also returned as a status.
struct XbmhostModule {
    std::string path;
    FilterStatus (*info)(InfoRequest*) = nullptr;
    FilterStatus (*load)(LoadRequest*) = nullptr;
    FilterStatus (*save)(SaveRequest*) = nullptr;
};

// Owned by the caller from xbmhostOpenOutput until commit or discard, both of which delete it.
// `stream` writes to the temporary file, directly into the target, or is the process's own stdout,
// which is borrowed and must not be closed here.
struct XbmhostOutput {
    Target target;
    Temp temp;
    std::FILE* stream = nullptr;
    bool standardOutput = false;
};

namespace {

// The value the library's callbacks return to stop an operation on a
// problem of the host's: any value but 1.
constexpr std::int32_t kStoppedByHost = 0;

// The bare name an opened input is bound to for the module.
constexpr char16_t kInputName[] = u"input";

// `to` must have room for XBMHOST_TEXT_BYTES; longer text is cut to one byte less, to leave space
// for the terminator.
void copyText(char* to, const std::string& text)
{
    std::size_t n = text.size() < XBMHOST_TEXT_BYTES - 1 ? text.size() : XBMHOST_TEXT_BYTES - 1;
    // A cut never splits a UTF-8 sequence.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// Returns `status` unchanged, so a caller can fill the outcome and return in one statement. Text
// and hint are both written each time, which clears whatever an earlier call left there.
std::int32_t report(XbmhostOutcome* outcome, std::int32_t status, const std::string& text = std::string(),
                    const std::string& hint = std::string())
{
    if (outcome != nullptr) {
        outcome->status = status;
        copyText(outcome->text, text);
        copyText(outcome->hint, hint);
    }
    return status;
}

// Copies the text into a string, since the pointer from xbmhostStatusText may refer to a buffer
// that the next call on this thread overwrites.
std::string statusLine(std::int32_t status) { return xbmhostStatusText(status); }

// The module's refusal, and what in the file explains it.
std::int32_t refusal(XbmhostOutcome* outcome, std::int32_t status, const std::string& hint = std::string())
{
    return report(outcome, status, statusLine(status), hint);
}

// `name` bound for the calling thread to `file` while the object lives;
// with `length`, the length the save into it will make.
class Binding {
public:
    Binding(const char16_t* name, OsFile file, std::uint64_t length = 0)
    {
        kernelBindFileName(name, file);
        // A length of 0 means that none is announced, as for inputs.
        if (length != 0) kernelBindFileLength(length);
    }
    // Runs on each way out of the scope, so a later operation on this thread does not meet a stale
    // name.
    ~Binding() { kernelBindFileName(nullptr, 0); }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
};

// Owns the opened input: the file stays open through the probe, the load and the explanation of a
// refusal, and is closed on return or when an exception passes.
class OpenInput {
public:
    ~OpenInput() { closeFile(file); }
    OsFile file = kNoFile;
    FileKey key;
    std::uint64_t size = 0;
};

// fltInfo on an open file.
std::int32_t probeOpen(const XbmhostModule& module, OsFile file, XbmhostInfo& result)
{
    Binding bound(kInputName, file);
    // Opens the name bound just above, not a path on disk; the binding must therefore exist before
    // this call.
    const std::int64_t handle = kernelOpen(kInputName, KernelOpenReadOnly, KernelPermissionRead);
    if (handle == -1) return OpenFailed;
    FileInfo info;
    // Zeroed first, so a field that the module leaves unset reads as 0 and not as stack contents.
    std::memset(&info, 0, sizeof info);
    InfoRequest request;
    std::memset(&request, 0, sizeof request);
    recordSet(&request, InfoRequest, handle, handle);
    recordSet(&request, InfoRequest, fileInfo, &info);
    const std::int32_t status = module.info(&request);
    // Closed before the status is looked at, so that refusals release the handle as well.
    kernelClose(handle);
    // On a refusal `result` keeps what the caller put there.
    if (status == Success) {
        result.formatNumber = recordGet(&info, FileInfo, formatNumber);
        result.width = recordGet(&info, FileInfo, width);
        result.height = recordGet(&info, FileInfo, height);
        result.bitsPerPixel = recordGet(&info, FileInfo, bitsPerPixel);
        result.imageSize = recordGet(&info, FileInfo, imageSize);
    }
    return status;
}

// Opens `path` and probes it.
std::int32_t openAndProbe(const XbmhostModule& module, const char* path, OpenInput& input, XbmhostInfo& info,
                          XbmhostOutcome* outcome)
{
    std::string reason;
    input.file = openInput(path != nullptr ? path : "", input.key, input.size, reason);
    // The status line says what failed; the system's reason goes into the hint.
    if (input.file == kNoFile) return report(outcome, OpenFailed, statusLine(OpenFailed), reason);
    const std::int32_t status = probeOpen(module, input.file, info);
    // The input is still open here, so the explanation can look into the very file the module
    // refused.
    if (status != Success) return refusal(outcome, status, explainRefusal(path, input.file, status));
    return status;
}

// ------------------------------------------------------------- load ----

struct LoadContext {
    XbmhostLoadRow row;
    void* user;
    // The row due next, which is also the number of rows delivered so far; xbmhostLoad compares it
    // with the height at the end.
    std::int32_t next = 0;
    bool outOfOrder = false;
    bool stopped = false;
};

// Called by the module for each decoded row. Problems are recorded in the context, because the
// return value can only tell the module to stop, not tell the host why.
std::int32_t onLoadRow(std::uint64_t, BitmapDescriptor*, std::uint8_t* row, std::uint32_t, std::int32_t rowIndex,
                       std::uint32_t rowCount, std::uint64_t userData)
{
    auto* context = reinterpret_cast<LoadContext*>(static_cast<std::uintptr_t>(userData));
    // Rows must come one at a time as 0, 1, 2 and so on; a repeated, skipped or grouped row ends
    // the load before the host sees it.
    if (rowIndex != context->next || rowCount != 1) {
        context->outOfOrder = true;
        return kStoppedByHost;
    }
    // Any answer but 1 from the host's callback stops the load, and the row is then not counted.
    if (context->row(context->user, row, rowIndex) != 1) {
        context->stopped = true;
        return kStoppedByHost;
    }
    ++context->next;
    return Success;
}

// An XBM value is at least one digit and a separator, and a row of N bytes
// takes N / 2 values of 16 bits or N of 8 bits: the values of a W x H image
// take at least H * rowBytes(W) - 1 bytes, whatever their width. A file
// shorter than that cannot hold the image its header claims; it is refused
// before the module and the host allocate rows for it.
std::string claimFits(std::uint64_t size, std::int32_t width, std::int32_t height)
{
    // The product is formed in 64 bits, so large claims do not wrap. The last value needs no
    // separator, hence the -1: rows of 2 bytes and a height of 16 need at least 31 bytes. Both
    // factors must be positive, since 0 - 1 would wrap to a huge number; xbmhostLoad refuses such
    // sizes first.
    const std::uint64_t least =
        static_cast<std::uint64_t>(xbmfilterRowLength(width)) * static_cast<std::uint64_t>(height) - 1;
    if (size >= least) return std::string();
    return "the header claims " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, whose values need at least " + std::to_string(least) + " bytes; the file has " +
           std::to_string(size);
}

// ------------------------------------------------------------- save ----

struct SaveContext {
    XbmhostSaveRow row;
    void* user;
    BitmapDescriptor output;
    // Holds a single row, filled anew by the host for each row the module asks for.
    std::vector<std::uint8_t> buffer;
    std::uint8_t saveInfo[16];
    std::int32_t next = 0;
    bool outOfOrder = false;
    bool stopped = false;
};

// Reverses the cast saveChecked makes when it stores the context's address in userData.
SaveContext* saveContextOf(std::uint64_t userData)
{
    return reinterpret_cast<SaveContext*>(static_cast<std::uintptr_t>(userData));
}

// Hands the module pointers into the SaveContext, which is a local of saveChecked and so outlives
// the whole save call. The vector must not be resized meanwhile, or the row pointer would dangle.
std::int32_t onSaveBegin(BitmapDescriptor*, BitmapDescriptor** output, std::uint32_t, std::int32_t*,
                         std::uint8_t** rowBuffer, std::uint32_t, std::uint64_t userData, std::uint64_t,
                         void** saveInfo)
{
    SaveContext* context = saveContextOf(userData);
    *output = &context->output;
    *rowBuffer = context->buffer.data();
    *saveInfo = context->saveInfo;
    return Success;
}

std::int32_t onSaveRow(BitmapDescriptor*, BitmapDescriptor*, std::uint8_t* rowBuffer, std::int32_t rowIndex,
                       std::uint32_t, std::int32_t, std::uint64_t userData, std::uint64_t, void*)
{
    SaveContext* context = saveContextOf(userData);
    if (rowIndex != context->next) {  // the host's rows come front to back
        context->outOfOrder = true;
        return kStoppedByHost;
    }
    // The host writes the pixels of this row straight into the module's row buffer; an answer
    // other than 1 stops the save.
    if (context->row(context->user, rowBuffer, rowIndex) != 1) {
        context->stopped = true;
        return kStoppedByHost;
    }
    ++context->next;
    return Success;
}

// What the begin callback hands out lives in the SaveContext: nothing to release.
void onSaveEnd(BitmapDescriptor*, BitmapDescriptor**, std::int32_t*, std::uint8_t**, void**) {}

// The identifier in front of `suffix` ("_width", ...) in a saved header.
std::string nameBefore(const std::string& header, const char* suffix)
{
    // Walks back from the suffix to the blank or line end before it: "#define cat_width 8" with
    // "_width" gives "cat".
    const std::size_t at = header.find(suffix);
    if (at == std::string::npos) return std::string();
    std::size_t start = at;
    while (start > 0 && header[start - 1] != ' ' && header[start - 1] != '\n') --start;
    return header.substr(start, at - start);
}

// The checks after a save, each for a fault only it finds: a late write
// failure (acknowledged bytes lost at a flush: a full disk, the file-size
// limit, an I/O error); a file that is not the length the writer makes;
// a header that is not the one asked for (the identifier read back).
std::string savedCheck(const Temp& temp, const std::string& identifier, std::int32_t width, std::int32_t height)
{
    if (kernelLateWriteFailures() != 0)
        return "a write failed after the module had made it (a full disk, the file-size limit or an I/O error)";
    // The same calculation that announces the length to the kernel before the save, so a file that
    // is too short or too long is caught here.
    const std::uint64_t expected = xbm::xbmSavedLength(identifier.size(), width, height);
    const std::uint64_t length = sizeOf(temp.file);
    if (length != expected)
        return "the saved file holds " + std::to_string(length) + " bytes where the module wrote " +
               std::to_string(expected);
    // The blanks before the line ends belong to the module's layout, and the comparison is byte
    // for byte. copyForPeers removes them only after this check.
    const std::string header = "#define " + identifier + "_width " + std::to_string(width) + " \n#define " +
                               identifier + "_height " + std::to_string(height) + " \nstatic unsigned char " +
                               identifier + "_bits[] = { ";
    std::string saved(header.size(), '\0');
    const std::int64_t got = readAt(temp.file, &saved[0], saved.size(), 0);
    // A short read shortens the string, so it fails the comparison instead of comparing padding.
    saved.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (saved == header) return std::string();
    // Looks for a wrong identifier first, as that gives the more useful message; if all three
    // names agree, the difference lies elsewhere in the header.
    for (const char* suffix : {"_width", "_height", "_bits"}) {
        const std::string named = nameBefore(saved, suffix);
        if (named != identifier) return "the module named the XBM '" + named + "' instead of '" + identifier + "'";
    }
    return "the saved header is not the one the writer makes for " + std::to_string(width) + " x " +
           std::to_string(height) + " pixels";
}

// What stands at OUT: standard output for "-", else the platform's look.
bool resolveOutput(const std::string& out, const char* input, std::uint32_t flags, Target& target, Failure& failure)
{
    if (out == "-") {
        // Starts from a fresh Target, so nothing of an earlier resolution remains; both names
        // become "-".
        target = Target();
        target.out = target.final = out;
        target.kind = TargetKind::WriteInto;
        target.into = standardOutput();
        return true;
    }
    // The input's key goes along so the look at the target has both files to go by; without an
    // input it gets an empty key.
    return resolveTarget(out, input != nullptr ? keyOf(input) : FileKey(), (flags & XbmhostForce) != 0,
                         (flags & XbmhostNoClobber) != 0, target, failure);
}

std::int32_t placeFailure(XbmhostOutcome* outcome, const Failure& failure)
{
    // An existing file gets a status of its own, so callers can tell it from other failures
    // without reading the text.
    return report(outcome, failure.exists ? XbmhostExists : XbmhostFailed, failure.text);
}

// Runs the save in a fixed order: resolve the target, create a temporary file, let the module
// write it, check the result, then place it. placeTemp comes last, so a stopped, refused or faulty
// save returns before anything is placed. `identifier` must already be valid, and the caller has
// checked the size.
std::int32_t saveChecked(const XbmhostModule& module, const std::string& out, const char* input,
                         const std::string& identifier, std::int32_t width, std::int32_t height, std::uint32_t flags,
                         XbmhostSaveRow row, void* user, XbmhostOutcome* outcome)
{
    const bool noClobber = (flags & XbmhostNoClobber) != 0;
    Target target;
    Failure failure;
    if (!resolveOutput(out, input, flags, target, failure)) return placeFailure(outcome, failure);
    // Declared only after the target is resolved. Locals are destroyed in reverse order, so the
    // temporary file declared below is dropped while the target is still held.
    struct Release {
        Target& target;
        ~Release() { releaseTarget(target); }
    } release{target};
    Temp temp;
    if (!createTemp(target, false, temp, failure)) return placeFailure(outcome, failure);
    // Runs on success too, after placeTemp, and on each early return.
    struct Drop {
        Temp& temp;
        ~Drop() { dropTemp(temp); }
    } drop{temp};

    SaveContext context{row, user, BitmapDescriptor(), std::vector<std::uint8_t>(static_cast<std::size_t>(xbmfilterRowLength(width))), {}, 0, false, false};
    std::memset(&context.output, 0, sizeof context.output);
    recordSet(&context.output, BitmapDescriptor, width, width);
    recordSet(&context.output, BitmapDescriptor, height, height);
    recordSet(&context.output, BitmapDescriptor, orientation, 1);
    // Byte 10 below 127 makes the module complement every value it writes:
    // no inversion keeps the rows' set bit and the file's black.
    context.saveInfo[XBMFILTER_SAVE_INFO_INVERT_BYTE] = (flags & XbmhostInvert) != 0 ? 0 : 255;

    // A copy taken after the size is set: the module gets one record for the source and another
    // for the output, both with the same dimensions.
    BitmapDescriptor bitmap = context.output;
    std::u16string name(identifier.begin(), identifier.end());  // plain ASCII (checked)
    SaveRequest request;
    std::memset(&request, 0, sizeof request);
    // The request holds only the pointer, so `name` must stay unchanged until the module returns.
    // The binding uses the same string, which is how the module's open reaches the temporary file.
    recordSet(&request, SaveRequest, fileName, name.c_str());
    recordSet(&request, SaveRequest, bitmap, &bitmap);
    recordSet(&request, SaveRequest, bitsPerPixel, 1u);
    recordSet(&request, SaveRequest, userData, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&context)));
    recordSet(&request, SaveRequest, beginCallback, &onSaveBegin);
    recordSet(&request, SaveRequest, endCallback, &onSaveEnd);
    recordSet(&request, SaveRequest, rowCallback, &onSaveRow);

    // Declared outside the block, so that the binding has ended before the result is examined and
    // the file read back.
    std::int32_t status;
    {
        // The length lets the kernel reserve exactly the file's room.
        Binding bound(name.c_str(), temp.file, xbm::xbmSavedLength(identifier.size(), width, height));
        kernelLateWriteFailures();  // counts from here, on this thread
        status = module.save(&request);
    }
    // The flags come before the status: whatever the module returns after a callback stopped it,
    // the cause is the host's and is reported as such.
    if (context.stopped) return report(outcome, XbmhostStopped);
    if (context.outOfOrder)
        return report(outcome, XbmhostFailed, "the module asked for the rows out of order (row " +
                                                  std::to_string(context.next) + " was due)");
    if (status != Success) return refusal(outcome, status);
    // A module that reports success after fewer rows than the height is still treated as a
    // failure.
    if (context.next != height)
        return report(outcome, XbmhostFailed, "the module saved " + std::to_string(context.next) + " of " +
                                                  std::to_string(height) + " rows");
    const std::string fault = savedCheck(temp, identifier, width, height);
    if (!fault.empty()) return report(outcome, XbmhostFailed, fault);
    // The module's own layout was checked first; the copy goes into a second temporary file and
    // that one is placed. The first is then dropped by `drop`.
    if ((flags & XbmhostPeers) != 0) {
        Temp peers;
        if (!createTemp(target, false, peers, failure)) return placeFailure(outcome, failure);
        Drop dropPeers{peers};
        const std::string peerFault = copyForPeers(temp.file, sizeOf(temp.file), peers.file, identifier, width, height);
        if (!peerFault.empty()) return report(outcome, XbmhostFailed, peerFault);
        if (!placeTemp(target, peers, noClobber, failure)) return placeFailure(outcome, failure);
        return report(outcome, Success);
    }
    if (!placeTemp(target, temp, noClobber, failure)) return placeFailure(outcome, failure);
    return report(outcome, Success);
}

} // namespace

extern "C" {

// For the module's statuses the pointer refers to a buffer of the calling thread and holds until
// the next such call on it; the host's own statuses return constant strings.
const char* xbmhostStatusText(std::int32_t status)
{
    switch (status) {
    case XbmhostFailed: return "the host could not do it";
    case XbmhostStopped: return "the host stopped it";
    case XbmhostExists: return "exists";
    default: break;
    }
    // "Name: text", made once per status the records know.
    static thread_local std::string text;
    const char* name = filterStatusName(status);
    // A status without a known name appears as its number, such as "status 7: " and the text.
    text = (name != nullptr ? std::string(name) : "status " + std::to_string(status)) + ": " + filterStatusText(status);
    return text.c_str();
}

// Returns null on failure with the reason in `outcome`. The record returned is shared with other
// callers that open the same library, so a caller must not free it.
XbmhostModule* xbmhostOpenModule(const char* path, XbmhostOutcome* outcome)
{
    try {
        // A null or empty path means the module file in the library's own folder.
        const std::string file = path != nullptr && *path != '\0' ? std::string(path) : joinPath(ownFolder(), XBMFILTER_MODULE_FILE);
        std::string reason;
        void* library = loadLibrary(file, reason);
        if (library == nullptr) {
            report(outcome, XbmhostFailed, "cannot load the filter module " + file + ": " + reason);
            return nullptr;
        }
        void* info = findSymbol(library, XBMFILTER_INFO_NAME);
        void* load = findSymbol(library, XBMFILTER_LOAD_NAME);
        void* save = findSymbol(library, XBMFILTER_SAVE_NAME);
        if (info == nullptr || load == nullptr || save == nullptr) {
            report(outcome, XbmhostFailed, file + ": not a filter module (fltInfo, fltLoad or fltSave is missing)");
            return nullptr;
        }
        // One record per library, kept as the library is, for the life of
        // the process (never destroyed: a thread may still use it at exit).
        static std::mutex* lock = new std::mutex;
        static std::vector<XbmhostModule*>* modules = new std::vector<XbmhostModule*>;
        // Held over both the search and the insertion, so two threads opening the same library
        // cannot each add a record.
        std::lock_guard<std::mutex> guard(*lock);
        // Records are matched by the address of the info entry point, not by path. A library
        // reached by two spellings gives one record, which keeps the path it was first opened
        // with.
        for (XbmhostModule* known : *modules) {
            void* entry = nullptr;
            std::memcpy(&entry, &known->info, sizeof entry);
            if (entry == info) {
                report(outcome, Success);
                return known;
            }
        }
        auto module = std::make_unique<XbmhostModule>();
        module->path = file;
        static_assert(sizeof module->info == sizeof info, "function and data pointers have one size");
        // The bytes are copied because C++ does not guarantee a cast between data and function
        // pointers; the sizes were asserted equal just above.
        std::memcpy(&module->info, &info, sizeof info);
        std::memcpy(&module->load, &load, sizeof load);
        std::memcpy(&module->save, &save, sizeof save);
        // Ownership is released only after the insertion: if push_back throws, the unique_ptr
        // frees the record and the list does not hold it.
        modules->push_back(module.get());
        report(outcome, Success);
        return module.release();
    } catch (const std::bad_alloc&) {
        report(outcome, XbmhostFailed, "out of memory");
        return nullptr;
    }
}

const char* xbmhostModulePath(const XbmhostModule* module) { return module != nullptr ? module->path.c_str() : ""; }

std::int32_t xbmhostProbe(const XbmhostModule* module, const char* path, XbmhostInfo* info, XbmhostOutcome* outcome)
{
    if (module == nullptr || info == nullptr) return report(outcome, NullRequest, statusLine(NullRequest));
    try {
        OpenInput input;
        // Filled locally and copied out on success, so `info` is unchanged after a failure.
        XbmhostInfo result{};
        const std::int32_t status = openAndProbe(*module, path, input, result, outcome);
        if (status != Success) return status;
        *info = result;
        return report(outcome, Success);
    } catch (const std::bad_alloc&) {
        return report(outcome, XbmhostFailed, "out of memory");
    }
}

// Probes first, since the module's load needs a bitmap with the dimensions already set, then
// checks the claimed size, asks `begin`, and only then decodes. `begin` may be null, `row` may
// not.
std::int32_t xbmhostLoad(const XbmhostModule* module, const char* path, XbmhostLoadBegin begin, XbmhostLoadRow row,
                         void* user, XbmhostOutcome* outcome)
{
    if (module == nullptr || row == nullptr) return report(outcome, NullRequest, statusLine(NullRequest));
    try {
        OpenInput input;
        XbmhostInfo info{};
        const std::int32_t status = openAndProbe(*module, path, input, info, outcome);
        if (status != Success) return status;
        if (info.width <= 0 || info.height <= 0)
            return report(outcome, XbmhostFailed,
                          "the image is " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                              " pixels; only positive widths and heights can be decoded");
        const std::string tooShort = claimFits(input.size, info.width, info.height);
        if (!tooShort.empty()) return report(outcome, XbmhostFailed, tooShort);
        // Lets the host see the size and prepare before the first row; any answer but 1 ends the
        // call without decoding.
        if (begin != nullptr && begin(user, &info) != 1) return report(outcome, XbmhostStopped);

        BitmapDescriptor bitmap;
        std::memset(&bitmap, 0, sizeof bitmap);
        recordSet(&bitmap, BitmapDescriptor, width, info.width);
        recordSet(&bitmap, BitmapDescriptor, height, info.height);
        recordSet(&bitmap, BitmapDescriptor, orientation, 1);
        // Lives on this stack frame, which is enough because the module uses it only through the
        // callback during the load call.
        LoadContext context{row, user};
        LoadRequest request;
        std::memset(&request, 0, sizeof request);
        recordSet(&request, LoadRequest, fileName, kInputName);
        recordSet(&request, LoadRequest, bitmap, &bitmap);
        recordSet(&request, LoadRequest, rowCallback, &onLoadRow);
        recordSet(&request, LoadRequest, userData,
                  static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&context)));
        std::int32_t loaded;
        {
            // The name must be the one stored in the request. The binding ends with the block,
            // before explainRefusal reads the file.
            Binding bound(kInputName, input.file);
            loaded = module->load(&request);
        }
        // As in a save, the host's own reasons are tested before the module's status.
        if (context.stopped) return report(outcome, XbmhostStopped);
        if (context.outOfOrder)
            return report(outcome, XbmhostFailed,
                          "the module delivered a row where row " + std::to_string(context.next) + " was due");
        if (loaded != Success) return refusal(outcome, loaded, explainRefusal(path, input.file, loaded));
        // Success alone is not enough: a load that ended early would leave the host with missing
        // rows.
        if (context.next != info.height)
            return report(outcome, XbmhostFailed, "the module delivered " + std::to_string(context.next) + " of " +
                                                      std::to_string(info.height) + " rows");
        return report(outcome, Success);
    } catch (const std::bad_alloc&) {
        return report(outcome, XbmhostFailed, "out of memory");
    }
}

// With a null `identifier` the name is derived from `out`, or from `input` when writing to
// standard output. The arguments are checked before any file is touched.
std::int32_t xbmhostSave(const XbmhostModule* module, const char* out, const char* input, const char* identifier,
                         std::int32_t width, std::int32_t height, std::uint32_t flags, XbmhostSaveRow row, void* user,
                         XbmhostOutcome* outcome)
{
    if (module == nullptr || out == nullptr || row == nullptr) return report(outcome, NullRequest, statusLine(NullRequest));
    try {
        std::string name;
        if (identifier != nullptr) {
            // The check has already filled the outcome with its reason, so only the status is
            // returned here.
            if (xbmhostCheckIdentifier(identifier, outcome) != 1) return XbmhostFailed;
            name = identifier;
        } else {
            // A derived name needs no check, since it is built to the same rules. A missing input
            // counts as standard input, so with `out` as "-" the name is "image".
            name = identifierForOutput(input != nullptr ? input : "-", out);
        }
        // A width of 0 is let through while a height of 0 is refused; xbmhostLoad, by contrast,
        // refuses both.
        if (width < 0 || height <= 0)
            return report(outcome, XbmhostFailed, "an image of " + std::to_string(width) + " x " +
                                                      std::to_string(height) + " pixels cannot be saved");
        return saveChecked(*module, out, input, name, width, height, flags, row, user, outcome);
    } catch (const std::bad_alloc&) {
        return report(outcome, XbmhostFailed, "out of memory");
    }
}

// On success the caller must end the output with exactly one commit or discard. On failure it gets
// null and the outcome holds the reason.
XbmhostOutput* xbmhostOpenOutput(const char* out, const char* input, std::uint32_t flags, XbmhostOutcome* outcome)
{
    try {
        auto* output = new XbmhostOutput;
        // Standard output needs neither a target nor a temporary file: the bytes go out as they
        // are written and a discard cannot take them back.
        if (out != nullptr && std::strcmp(out, "-") == 0) {
            output->standardOutput = true;
            output->stream = stdout;
            report(outcome, Success);
            return output;
        }
        Failure failure;
        bool ok = out != nullptr && resolveOutput(out, input, flags, output->target, failure);
        // A device or FIFO is written as the bytes come; a regular file is
        // only written into where it could not be named (no /proc), and
        // then from a temporary file once the bytes are complete.
        if (ok && output->target.kind == TargetKind::WriteInto &&
            (output->target.descriptor || !isRegularFile(output->target.into))) {
            output->stream = streamOf(output->target.into, "wb");
        } else if (ok && createTemp(output->target, false, output->temp, failure)) {
            output->stream = streamOf(output->temp.file, "wb");
        }
        // Fills in the system's error only if no earlier step left a more precise text.
        if (ok && output->stream == nullptr && failure.text.empty()) failure.text = "cannot write: " + systemErrorText();
        if (output->stream == nullptr) {
            placeFailure(outcome, failure);
            // Frees whatever was set up before the failure, including a temporary file.
            xbmhostDiscardOutput(output);
            return nullptr;
        }
        report(outcome, Success);
        return output;
    } catch (const std::bad_alloc&) {
        report(outcome, XbmhostFailed, "out of memory");
        return nullptr;
    }
}

std::FILE* xbmhostOutputStream(XbmhostOutput* output) { return output != nullptr ? output->stream : nullptr; }

// Consumes `output` whatever the result, so the pointer must not be used or discarded afterwards.
// For a temporary file the order is flush, close, place: nothing is placed unless all bytes were
// accepted.
std::int32_t xbmhostCommitOutput(XbmhostOutput* output, XbmhostOutcome* outcome)
{
    if (output == nullptr) return report(outcome, NullRequest, statusLine(NullRequest));
    std::int32_t status = Success;
    std::string text;
    if (output->standardOutput) {
        // Flushed but not closed, because stdout belongs to the process.
        if (std::fflush(output->stream) != 0 || std::ferror(output->stream)) text = "cannot write: " + systemErrorText();
        output->stream = nullptr;
    } else {
        // ferror also reports a write that failed earlier, even when the final flush succeeds.
        bool ok = std::fflush(output->stream) == 0 && !std::ferror(output->stream);
        if (!ok) text = "cannot write: " + systemErrorText();
        // The stream is closed even after an error, as fclose stands first in the condition.
        // Closing can itself report a failed write, which counts only if no error text was set
        // before.
        if (std::fclose(output->stream) != 0 && ok) {
            ok = false;
            text = "cannot write: " + systemErrorText();
        }
        // The stream is gone; the null keeps xbmhostDiscardOutput from closing it a second time.
        output->stream = nullptr;
        Failure failure;
        // There is no temporary file when the stream wrote directly into the target, and then
        // nothing is left to place.
        if (ok && output->temp.file != kNoFile && !placeTemp(output->target, output->temp, false, failure)) {
            status = placeFailure(outcome, failure);
            xbmhostDiscardOutput(output);
            return status;
        }
    }
    if (!text.empty()) status = report(outcome, XbmhostFailed, text);
    else report(outcome, Success);
    xbmhostDiscardOutput(output);
    return status;
}

// Accepts null. The stream is closed before the temporary file is dropped, and the target is
// released last. Commit ends here too, after setting the stream to null.
void xbmhostDiscardOutput(XbmhostOutput* output)
{
    if (output == nullptr) return;
    if (output->stream != nullptr && !output->standardOutput) std::fclose(output->stream);
    dropTemp(output->temp);
    releaseTarget(output->target);
    delete output;
}

void xbmhostRemoveTemporaries(void) { removeNamedTemporaries(); }

// Returns the full length of the identifier even when the buffer is too small, so a caller can
// tell that it was cut. With a size of 4, "image" is stored as "ima" and 5 is returned. A null
// buffer just asks for the length; 0 means out of memory, since an identifier is never empty.
std::size_t xbmhostIdentifierFor(const char* name, char* buffer, std::size_t size)
{
    try {
        const std::string identifier = identifierFromFileName(name != nullptr ? name : "");
        if (buffer != nullptr && size > 0) {
            const std::size_t n = identifier.size() < size - 1 ? identifier.size() : size - 1;
            std::memcpy(buffer, identifier.data(), n);
            buffer[n] = '\0';
        }
        return identifier.size();
    } catch (const std::bad_alloc&) {
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        return 0;
    }
}

// Returns 1 for a usable name and 0 otherwise, unlike its neighbours, which return a status; the
// status goes into the outcome.
std::int32_t xbmhostCheckIdentifier(const char* name, XbmhostOutcome* outcome)
{
    try {
        std::string reason;
        // The comma operator fills the outcome first and then returns 1, not the value of report.
        if (name != nullptr && checkIdentifier(name, reason)) return report(outcome, Success), 1;
        report(outcome, XbmhostFailed, name == nullptr ? std::string("no name") : reason);
        return 0;
    } catch (const std::bad_alloc&) {
        report(outcome, XbmhostFailed, "out of memory");
        return 0;
    }
}

} // extern "C"
