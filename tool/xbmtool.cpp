// SPDX-License-Identifier: MIT
// xbmtool: a small host for the XBM filter module. It loads the module the
// way a host does and drives its three entry points from the command line:
// info (fltInfo), decode and show (fltLoad), encode (fltSave).
//
// Exit status: 0 success, 1 a file could not be handled, 2 a usage error.
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "batch/Batch.h"
#include "batch/Interrupt.h"
#include "batch/Pipes.h"
#include "batch/Recurse.h"
#include "cli/Convert.h"
#include "cli/FilterModule.h"
#include "cli/Json.h"
#include "cli/Preview.h"
#include "cli/Versions.h"
#include "formats/Png.h"
#include "formats/Streams.h"
#include "Identifier.h"
#include "Limits.h"
#include "platform/ToolPlatform.h"
#include "xbmhost/xbmhost.h"

#ifndef XBMTOOL_VERSION
// The version --version prints when the build does not define one of its own.
#define XBMTOOL_VERSION "1.0.0"
#endif

using namespace tool;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kMainHelp =
    "Usage: xbmtool [--filter PATH] COMMAND [OPTIONS] ARGUMENTS\n"
    "\n"
    "A host for the XBM filter module: it loads the module and puts its\n"
    "entry points to work.\n"
    "\n"
    "Commands:\n"
    "  info     tell whether files are XBM images, their size and identifier\n"
    "           (fltInfo)\n"
    "  decode   XBM to PBM or PNG (fltLoad)\n"
    "  encode   PBM, PGM, PPM, PAM or PNG to XBM (fltSave)\n"
    "  show     draw an XBM image in the terminal (fltLoad)\n"
    "  help     this text, or a command's: xbmtool help decode\n"
    "\n"
    "Options of every command:\n"
    "  --filter PATH  load the filter module from PATH (default: the module\n"
    "                 beside xbmtool, then in the install tree's library folder)\n"
    "  -h, --help     help for the command\n"
    "  --version      the versions of xbmtool, its filter module and kernel\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be handled, 2 usage error;\n"
    "128 + N when stopped by signal N (130 for Ctrl-C, 143 for SIGTERM).\n";

const char* const kInfoHelp =
    "Usage: xbmtool info [--json] FILE...\n"
    "\n"
    "Opens each FILE through the imaging kernel and asks the filter module\n"
    "(fltInfo) whether it is an XBM image, one line per file:\n"
    "  img.xbm: XBM 16 x 2, 1 bit per pixel, 8 bytes, identifier img\n"
    "  notes.txt: not an XBM image (BadText: ...); the file holds no #define\n"
    "The size is that of the decoded image with rows aligned to 32 bits; the\n"
    "identifier is the name of its _bits array. After a refusal, xbmtool's own\n"
    "look at the file says what stands out in it. FILE \"-\" is standard input.\n"
    "\n"
    "  --json  one JSON object per line and file, with path, status (the\n"
    "          status name), width, height, bitsPerPixel, imageSize and\n"
    "          identifier (null when the file is not XBM) and, on failure,\n"
    "          message and (when the tool sees a cause) hint\n"
    "\n"
    "Exit status: 0 when every FILE is an XBM image, 1 otherwise.\n";

// The help text holds the number as a literal, so a change of the constant stops the build here
// until the text is changed with it. 16384 x 16384 is 268435456.
static_assert(kDefaultMaxPixels == 268435456, "the encode help names this value");

const char* const kDecodeHelp =
    "Usage: xbmtool decode [--format pbm|png] [--invert] IN.xbm OUT\n"
    "       xbmtool decode [--format pbm|png] [-j N] [-r] --to DIR FILE...\n"
    "\n"
    "Loads an XBM image through the filter module (fltLoad) and writes it,\n"
    "row by row, as binary PBM (P4) or as a 1-bit grayscale PNG.\n"
    "\n"
    "  --format pbm|png  the output format (default: PNG for a name ending in\n"
    "                    .png, PBM otherwise; PBM on standard output)\n"
    "  --invert          swap black and white\n"
    "  --to DIR          decode every FILE into DIR (created when missing) as\n"
    "                    NAME.pbm or NAME.png\n"
    "  -j, --jobs N      files decoded at once by --to (default: one per\n"
    "                    hardware thread)\n"
    "  -r, --recursive   a folder among the FILEs stands for the .xbm files\n"
    "                    below it, decoded into the same layout under DIR\n"
    "  -n, --no-clobber  leave an existing output alone and skip its file\n"
    "  -f, --force       replace an OUT the user may not write\n"
    "  -q, --quiet       print failures only\n"
    "  -v, --verbose     a line per file with the output's size and the time\n"
    "\n"
    "IN \"-\" is standard input, OUT \"-\" standard output. A failed or\n"
    "interrupted decode leaves no file at OUT and an existing OUT as it was; a\n"
    "replaced OUT keeps its permissions, and a symbolic link stays a link.\n"
    "A device or FIFO at OUT is written into; a folder or IN itself is refused.\n"
    "Images whose width or height is not positive, or whose header claims more\n"
    "values than the file can hold, are refused.\n";

// The encode help names the identifier limit, which is put in by encodeHelp().
const char* const kEncodeHelpText =
    "Usage: xbmtool encode [--threshold N | --dither] [--name NAME] IN OUT.xbm\n"
    "       xbmtool encode [--threshold N | --dither] [-j N] [-r] --to DIR FILE...\n"
    "\n"
    "Reads a PBM, PGM, PPM or PAM image (plain or raw, P1 to P7) or a PNG,\n"
    "told apart by its signature, and saves it as XBM through the filter\n"
    "module (fltSave), row by row. The XBM names are a C identifier made from\n"
    "OUT's file name without its extension: logo.xbm gives logo_width,\n"
    "logo_height and logo_bits; other characters than A-Z, a-z, 0-9 and _\n"
    "become _, a leading digit gets a _ in front, and a name with no letter or\n"
    "digit gives \"image\".\n"
    "\n"
    "  --threshold N     for gray and colour input: a pixel whose luminance\n"
    "                    (0 to 255) is below N is black, others white (default\n"
    "                    128; 0 to 256); a pixel less than half opaque is white\n"
    "  --dither          for gray and colour input: Floyd-Steinberg error\n"
    "                    diffusion (serpentine) around the threshold instead\n"
    "  --name NAME       the C identifier (at most @LONGEST@ bytes): NAME_width, ...\n"
    "  --invert          swap black and white\n"
    "  --layout peers    without the blanks the module writes before line ends\n"
    "                    and commas, for readers that stop at them (ImageMagick,\n"
    "                    Pillow); same pixels and identifier (default: module)\n"
    "  --max-pixels N    refuse images of more than N pixels (default\n"
    "                    268435456, 16384 x 16384; 0: no cap)\n"
    "  --to DIR          encode every FILE into DIR (created when missing) as\n"
    "                    NAME.xbm\n"
    "  -j, --jobs N      files encoded at once by --to (default: one per\n"
    "                    hardware thread)\n"
    "  -r, --recursive   a folder among the FILEs stands for the images below\n"
    "                    it (.pbm .pgm .ppm .pam .pnm .png), encoded into the\n"
    "                    same layout under DIR\n"
    "  -n, --no-clobber  leave an existing output alone and skip its file\n"
    "  -f, --force       replace an OUT the user may not write\n"
    "  -q, --quiet       print failures only\n"
    "  -v, --verbose     a line per file with the output's size and the time\n"
    "\n"
    "IN \"-\" is standard input; OUT \"-\" is standard output, where the\n"
    "identifier comes from IN's name (\"image\" for standard input). A failed\n"
    "or interrupted encode leaves an existing OUT as it was and no partial\n"
    "file; a replaced OUT keeps its permissions, and a symbolic link stays a\n"
    "link. A device or FIFO at OUT is written into; a folder or IN itself is\n"
    "refused.\n";

// The text is put together on the first call and kept in a static string, so the returned pointer
// stays valid for the callers, which do not free it.
const char* encodeHelp()
{
    static const std::string text = [] {
        std::string help = kEncodeHelpText;
        const std::string mark = "@LONGEST@";
        // The mark must stay in kEncodeHelpText: without it find() gives npos and replace() throws
        // std::out_of_range.
        help.replace(help.find(mark), mark.size(), std::to_string(kLongestReadableIdentifier));
        return help;
    }();
    return text.c_str();
}

const char* const kShowHelp =
    "Usage: xbmtool show [--ascii] [--columns N] IN.xbm\n"
    "\n"
    "Draws an XBM image (IN \"-\": from standard input) on standard output,\n"
    "set (black) pixels as ink, two pixel rows per line with the half blocks\n"
    "\xE2\x96\x80 \xE2\x96\x84 \xE2\x96\x88. An image wider than the terminal is scaled down by a\n"
    "whole factor; a character stands for a\n"
    "square block of pixels and is set when any pixel of the block is set.\n"
    "\n"
    "  --ascii      plain characters: '#' set, '.' clear, one line per row\n"
    "  --columns N  the width to fit (default: COLUMNS, the terminal's width,\n"
    "               or 80)\n";

void printHelp(const char* text) { std::fputs(text, stdout); }

// Returns the exit status so that a caller can report and leave in one statement. `command` is
// null where no command is known yet, and the hint then points to the general help.
int usageError(const std::string& message, const char* command)
{
    std::fprintf(stderr, "xbmtool: %s\n", message.c_str());
    if (command != nullptr) std::fprintf(stderr, "Try 'xbmtool %s --help'.\n", command);
    else std::fprintf(stderr, "Try 'xbmtool --help'.\n");
    return kExitUsage;
}

// Each line of `message` (a failure, then the tool's diagnosis) on its own.
void printError(const std::string& message)
{
    if (standardOutputBroken()) return;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = message.find('\n', at);
        // For the last line `end` is npos and `end - at` is a huge count, which substr cuts to
        // what is left. "a\nb" gives "a" from 0 to 1, then "b" from 2.
        std::fprintf(stderr, "xbmtool: %s\n", message.substr(at, end - at).c_str());
        if (end == std::string::npos) break;
        at = end + 1;
    }
}

// A command line after its command word: options, then the operands.
class CommandLine {
public:
    // `args` is kept by reference and must outlive this object. `from` is the index of the first
    // argument to read.
    CommandLine(const std::vector<std::string>& args, std::size_t from) : args_(args), at_(from) {}

    // The next option, or false at the first operand (or after "--").
    bool nextOption(std::string& option)
    {
        // Operands met on the way are set aside and the search goes on, so options may follow
        // them: "IN --invert OUT" gives the option --invert and the operands IN and OUT. After
        // "--" the loop ends and the remaining arguments become operands, whatever they look like.
        while (at_ < args_.size()) {
            const std::string& arg = args_[at_];
            if (arg == "--") {
                ++at_;
                optionsDone_ = true;
                break;
            }
            // A lone "-" is shorter than two characters and so counts as an operand: it stands for
            // standard input or output.
            if (optionsDone_ || arg.size() < 2 || arg[0] != '-') {
                operands_.push_back(arg);
                ++at_;
                continue;
            }
            ++at_;
            // A value the caller did not fetch from the previous option is dropped here, so it
            // cannot be taken for this one's.
            pendingValue_.clear();
            hasPendingValue_ = false;
            // The split is at the first "=", so "--name=a=b" gives the option --name and the value
            // "a=b". Only long options are split: "-j=4" is passed on whole and matches no option.
            const std::size_t equals = arg.find('=');
            if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
                option = arg.substr(0, equals);
                pendingValue_ = arg.substr(equals + 1);
                hasPendingValue_ = true;
            } else {
                option = arg;
            }
            return true;
        }
        while (at_ < args_.size()) operands_.push_back(args_[at_++]);
        return false;
    }

    // The value of the option just read.
    bool value(std::string& out)
    {
        // A value attached with "=" comes first, even an empty one. Otherwise the next argument is
        // consumed whatever it looks like, so "--to -x" names a folder "-x". The result is false
        // when the line ends before a value. Call it at most once for each option, since a second
        // call would take the argument after it.
        if (hasPendingValue_) {
            out = pendingValue_;
            hasPendingValue_ = false;
            return true;
        }
        if (at_ >= args_.size()) return false;
        out = args_[at_++];
        return true;
    }

    // An option given as --name=value to an option that takes none.
    bool unusedValue() const { return hasPendingValue_; }

    // Complete only once nextOption() has returned false; until then it holds just the operands
    // passed so far.
    const std::vector<std::string>& operands() const { return operands_; }

private:
    const std::vector<std::string>& args_;
    // The next argument to read; both nextOption() and value() move it on.
    std::size_t at_;
    bool optionsDone_ = false;
    std::vector<std::string> operands_;
    std::string pendingValue_;
    // Tells "--name=" with an empty value from "--name" with none, which pendingValue_ alone could
    // not.
    bool hasPendingValue_ = false;
};

// Accepts a decimal number from `low` to `high`, both included; on failure `value` keeps what it
// had.
bool parseInteger(const std::string& text, long low, long high, long& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error has to be
    // wiped first.
    errno = 0;
    long parsed = std::strtol(text.c_str(), &end, 10);
    // `end` stops at the first character that is not part of the number: "12x" leaves "x" and
    // fails, and so does "x", where nothing was converted. An empty text leaves nothing over,
    // which is why it is refused above.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

bool parseCount(const std::string& text, unsigned long long& value)
{
    // The first character must be a digit because strtoull accepts a minus sign and wraps the
    // result: "-1" would become the largest unsigned value instead of an error.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = parsed;
    return true;
}

struct CommonOptions {
    // Empty when no --filter was given. A later --filter replaces an earlier one.
    std::string filter;
    // Only noted during parsing. The commands act on it once all options are read, so a bad option
    // on the same line is still a usage error.
    bool help = false;
};

// Options every command takes; false when `option` is none of them.
bool commonOption(const std::string& option, CommandLine& line, CommonOptions& common, bool& bad)
{
    if (option == "--filter") {
        // Still returns true, as the option was recognised; `bad` tells the caller that its value
        // is missing.
        if (!line.value(common.filter)) bad = true;
        return true;
    }
    if (option == "-h" || option == "--help") {
        common.help = true;
        return true;
    }
    return false;
}

const char* const kFolderInput = "a folder; -r converts the images in it";

// The files -r takes from a folder.
const std::vector<std::string> kDecodeExtensions = {".xbm"};
const std::vector<std::string> kEncodeExtensions = {".pbm", ".pgm", ".ppm", ".pam", ".pnm", ".png"};

// -v's line for a single conversion: the output's size and the time taken.
void printConverted(const std::string& in, const std::string& out, std::chrono::steady_clock::time_point start)
{
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t size = 0;
    // Only a regular file has a size to show. For standard output, a device or a FIFO the line
    // gives the time alone.
    if (out != "-" && regularFileSize(out, size))
        std::fprintf(stderr, "converted %s -> %s (%llu bytes, %.1f ms)\n", in.c_str(), out.c_str(),
                     static_cast<unsigned long long>(size), ms);
    else
        std::fprintf(stderr, "converted %s -> %s (%.1f ms)\n", in.c_str(), out.c_str(), ms);
}

// Reports a failure itself, so callers need only return kExitFailed.
bool loadModule(const CommonOptions& common, FilterModule& module)
{
    std::string error;
    if (loadFilterModule(common.filter, module, error)) return true;
    printError(error);
    return false;
}

// ------------------------------------------------------------- info ----

// The identifier an XBM file uses: the name of its "_bits" array.
std::string readXbmIdentifier(const std::string& path)
{
    std::FILE* file = openFile(absolutePath(path), "rb");
    // A file that cannot be opened gives an empty identifier and no message.
    if (file == nullptr) return std::string();
    std::string text(xbmhost::kIdentifierSearchBytes, '\0');
    // Only the beginning of the file is read. The text is cut to the bytes read, so that the
    // search does not run over the zero filling of a shorter file.
    text.resize(std::fread(&text[0], 1, text.size(), file));
    std::fclose(file);
    return xbmhost::identifierInText(text);
}

// The probe's text with the file's hot spot, where it defines one: ", hot
// spot X,Y" on the line, "hotSpot":{"x":X,"y":Y} at the end of the JSON.
std::string withHotSpot(const std::string& text, bool json, const std::string& path)
{
    std::int32_t x = 0, y = 0;
    // Any result other than 1 leaves the text as it is.
    if (xbmhostHotSpot(absolutePath(path).c_str(), &x, &y) != 1) return text;
    if (!json) return text + ", hot spot " + std::to_string(x) + "," + std::to_string(y);
    // The object's closing brace is taken off and put back after the new member, so `text` must
    // end in "}". {"a":1} with the hot spot 3,4 becomes {"a":1,"hotSpot":{"x":3,"y":4}}; of the
    // two braces added, the first closes hotSpot and the second the whole object.
    return text.substr(0, text.size() - 1) + ",\"hotSpot\":{\"x\":" + std::to_string(x) + ",\"y\":" +
           std::to_string(y) + "}}";
}

std::string probeLine(const std::string& path, const ProbeResult& probe, const std::string& hint,
                      const std::string& identifier)
{
    const std::string more = hint.empty() ? std::string() : "; " + hint;
    // The order of the tests matters: a note from the probe is more specific than the status and
    // replaces its description, and it is shown without the hint. The width, height and identifier
    // are used only after every failure has been ruled out.
    if (!probe.note.empty()) return path + ": cannot be opened (" + probe.note + ")";
    if (probe.status == OpenFailed) return path + ": cannot be opened (" + describeStatus(probe.status) + ")" + more;
    if (probe.status != Success) return path + ": not an XBM image (" + describeStatus(probe.status) + ")" + more;
    return path + ": XBM " + std::to_string(probe.width) + " x " + std::to_string(probe.height) + ", " +
           std::to_string(probe.bitsPerPixel) + (probe.bitsPerPixel == 1 ? " bit" : " bits") + " per pixel, " +
           std::to_string(probe.imageSize) + (probe.imageSize == 1 ? " byte" : " bytes") + ", identifier " +
           identifier;
}

std::string probeJson(const std::string& path, const ProbeResult& probe, const std::string& hint,
                      const std::string& identifier)
{
    const char* name = filterStatusName(probe.status);
    // A status without a name is written as a bare number, so "status" is a string for known codes
    // and a number for others.
    std::string json = "{\"path\":" + jsonString(path) + ",\"status\":" +
                       (name != nullptr ? jsonString(name) : std::to_string(probe.status));
    if (probe.status == Success) {
        json += ",\"width\":" + std::to_string(probe.width) + ",\"height\":" + std::to_string(probe.height) +
                ",\"bitsPerPixel\":" + std::to_string(probe.bitsPerPixel) +
                ",\"imageSize\":" + std::to_string(probe.imageSize) + ",\"identifier\":" + jsonString(identifier) +
                "}";
    } else {
        const std::string message = probe.note.empty() ? std::string(filterStatusText(probe.status)) : probe.note;
        // A failure carries the same keys as a success, set to null, so a reader of the JSON can
        // count on them. "message" is added only here, and "hint" only when there is one.
        json += ",\"width\":null,\"height\":null,\"bitsPerPixel\":null,\"imageSize\":null,\"identifier\":null,"
                "\"message\":" +
                jsonString(message);
        if (!hint.empty()) json += ",\"hint\":" + jsonString(hint);
        json += "}";
    }
    return json;
}

int runInfo(const std::vector<std::string>& args, std::size_t from)
{
    CommandLine line(args, from);
    CommonOptions common;
    bool json = false;
    std::string option;
    while (line.nextOption(option)) {
        bool bad = false;
        // The common options are tried first, then the command's own. "--json=x" fails the
        // unusedValue() test and ends up as an unknown option.
        if (commonOption(option, line, common, bad)) {
            if (bad) return usageError(option + " needs a value", "info");
        } else if (option == "--json" && !line.unusedValue()) {
            json = true;
        } else {
            return usageError("info: unknown option " + option, "info");
        }
    }
    // The comma operator prints the help and then yields the exit status.
    if (common.help) return printHelp(kInfoHelp), kExitOk;
    if (line.operands().empty()) return usageError("info: no FILE given", "info");
    FilterModule module;
    if (!loadModule(common, module)) return kExitFailed;

    // One bad file sets the status to 1, but the loop goes on, so the other operands still get
    // their line.
    int exit = kExitOk;
    // Declared outside the loop so that one spool serves each "-" among the operands and what it
    // holds lasts until the last line is printed.
    StandardInputSpool spool;
    for (const std::string& path : expandWildcards(line.operands())) {
        std::string file = path;
        if (path == "-") {
            std::string error;
            if (!spool.path(file, error)) {
                printError(error);
                exit = kExitFailed;
                continue;
            }
        }
        // `file` is what gets opened and `path` is what the user typed; they differ only for "-",
        // where `file` is the path the spool supplied.
        const ProbeResult probe = probeFile(module, file);
        if (probe.status != Success) exit = kExitFailed;
        const std::string& hint = probe.hint;
        const std::string identifier = probe.status == Success ? readXbmIdentifier(file) : std::string();
        const std::string text = json ? probeJson(path, probe, hint, identifier)
                                      : probeLine(path, probe, hint, identifier);
        const std::string shown = probe.status == Success ? withHotSpot(text, json, file) : text;
        // The last argument is the spool's path when the operand was "-", and empty otherwise,
        // when there is no name to put back.
        std::fprintf(stdout, "%s\n", withStandardInputName(shown, file == path ? std::string() : file).c_str());
    }
    // stdout is buffered, so a full disk or a closed pipe may show up only when the buffer is
    // written out.
    if (std::fflush(stdout) != 0) {
        printError("standard output: cannot write: " + lastErrorText());
        return kExitFailed;
    }
    return exit;
}

// ---------------------------------------------------- decode, encode ----

struct ConvertOptions {
    CommonOptions common;
    std::string to;
    // Set by --to: the operands are then all inputs, instead of IN and OUT.
    bool batch = false;
    // Lets a single decode tell "--format pbm" from no --format at all; in the second case the
    // format follows OUT's name.
    bool formatGiven = false;
    ImageFormat format = ImageFormat::Pbm;
    // Also holds --invert and the output options of a decode, which decodeOptions() copies out.
    EncodeOptions encode;
    BatchOptions run;  // also -q, -v and -n of a single conversion
    bool recursive = false;
    bool thresholdGiven = false;

    // Both commands parse into `encode`; this picks out the two settings that a decode shares with
    // it.
    DecodeOptions decodeOptions() const
    {
        DecodeOptions decode;
        decode.invert = encode.invert;
        decode.output = encode.output;
        return decode;
    }
};

// A flag of decode or encode (one that takes no value); false when
// `option` is none.
bool convertFlag(const std::string& option, bool decode, ConvertOptions& options)
{
    // --no-clobber is stored twice: in `run` for the batch and for the early check of a single
    // conversion, and in the output options that go to the conversion itself. --dither is matched
    // for encode only, so decode reports it as unknown.
    if (option == "--invert") options.encode.invert = true;
    else if (option == "-q" || option == "--quiet") options.run.quiet = true;
    else if (option == "-v" || option == "--verbose") options.run.verbose = true;
    else if (option == "-n" || option == "--no-clobber") options.run.noClobber = options.encode.output.noClobber = true;
    else if (option == "-f" || option == "--force") options.encode.output.force = true;
    else if (option == "-r" || option == "--recursive") options.recursive = true;
    else if (!decode && option == "--dither") options.encode.tone.dither = true;
    else return false;
    return true;
}

// Options of decode and encode; the usage error's exit code, or -1.
int parseConvertOptions(CommandLine& line, const char* command, bool decode, ConvertOptions& options)
{
    // Exit statuses are not negative, so -1 can mean that parsing succeeded and the caller should
    // go on.
    std::string option;
    const std::string prefix = std::string(command) + ": ";
    while (line.nextOption(option)) {
        bool bad = false;
        std::string value;
        long number = 0;
        if (commonOption(option, line, options.common, bad)) {
            if (bad) return usageError(option + " needs a value", command);
        } else if (option == "--to") {
            // "--to=" is refused as well, since an empty folder name would otherwise switch on
            // batch mode with nowhere to write.
            if (!line.value(options.to) || options.to.empty()) return usageError("--to needs a folder", command);
            options.batch = true;
        } else if (option == "-j" || option == "--jobs") {
            // value() must run first: it fills `value`, which parseInteger() then checks. The same
            // order holds for the other options that take a value.
            if (!line.value(value) || !parseInteger(value, 1, kMostJobs, number))
                return usageError(option + " needs a number of files from 1 to " + std::to_string(kMostJobs), command);
            options.run.jobs = static_cast<unsigned>(number);
        } else if (decode && option == "--format") {
            if (!line.value(value) || (value != "pbm" && value != "png"))
                return usageError("--format is pbm or png", command);
            options.formatGiven = true;
            options.format = value == "png" ? ImageFormat::Png : ImageFormat::Pbm;
        } else if (!decode && option == "--max-pixels") {
            unsigned long long cap = 0;
            if (!line.value(value) || !parseCount(value, cap))
                return usageError("--max-pixels needs a number of pixels (0: no cap)", command);
            options.encode.maxPixels = cap;
        } else if (!decode && option == "--threshold") {
            // The upper limit is 256, not 255, so that every pixel can be made black: luminance
            // ends at 255 and a pixel is black when it is below N. With 0 no pixel is.
            if (!line.value(value) || !parseInteger(value, 0, 256, number))
                return usageError("--threshold needs a number from 0 to 256", command);
            options.encode.tone.threshold = static_cast<int>(number);
            options.thresholdGiven = true;
        } else if (!decode && option == "--layout") {
            if (!line.value(value) || (value != "module" && value != "peers"))
                return usageError("--layout is module or peers", command);
            options.encode.peers = value == "peers";
        } else if (!decode && option == "--name") {
            std::string reason;
            if (!line.value(value)) return usageError("--name needs a C identifier", command);
            // The name is checked during parsing, so a bad one is refused before the module is
            // loaded or a file touched.
            if (!xbmhost::checkIdentifier(value, reason))
                return usageError("--name " + value + ": not a C identifier the XBM can carry: " + reason, command);
            options.encode.identifier = value;
        } else if (!line.unusedValue() && convertFlag(option, decode, options)) {
        } else {
            return usageError(prefix + "unknown option " + option, command);
        }
    }
    return -1;
}

int runConvert(const std::vector<std::string>& args, std::size_t from, bool decode)
{
    const char* command = decode ? "decode" : "encode";
    CommandLine line(args, from);
    ConvertOptions options;
    const int usage = parseConvertOptions(line, command, decode, options);
    // From here on the options are valid. Help comes next, so that it works without operands and
    // without a filter module.
    if (usage >= 0) return usage;
    if (options.common.help) return printHelp(decode ? kDecodeHelp : encodeHelp()), kExitOk;

    // Patterns are expanded before the operands are counted. A pattern for IN that matches one
    // file is fine; one that matches three makes four operands with OUT, which is a usage error
    // without --to.
    const std::vector<std::string> operands = expandWildcards(line.operands());
    if (options.batch) {
        if (operands.empty()) return usageError(std::string(command) + ": no FILE given", command);
    } else if (operands.size() != 2) {
        return usageError(std::string(command) + ": needs IN and OUT (or --to DIR FILE...)", command);
    } else if (options.recursive) {
        return usageError(std::string(command) + ": -r needs --to DIR", command);
    }
    if (options.run.quiet && options.run.verbose)
        return usageError(std::string(command) + ": -q and -v exclude each other", command);
    // Covers an explicit --format png, for a batch as well, before the module is loaded. A PNG
    // chosen through OUT's name is tested further down, where that format is worked out.
    if (decode && options.format == ImageFormat::Png && !pngAvailable()) {
        printError("PNG is not available in this build of xbmtool");
        return kExitFailed;
    }

    FilterModule module;
    if (!loadModule(options.common, module)) return kExitFailed;

    if (options.batch) {
        const ImageFormat format = options.format;  // PBM unless --format says otherwise
        const char* extension = decode ? extensionOf(format) : ".xbm";
        // Converts one input and returns the failure text, empty on success. It captures by
        // reference; the module, the options and the format are locals here and last until
        // runBatch() returns.
        Conversion convert = [&](const std::string& in, const std::string& out) {
            // A folder reaches this point when -r was not given, and is then reported as the
            // failure of that one operand.
            if (isFolder(in)) return in + ": " + kFolderInput;
            return decode ? decodeFile(module, in, out, format, options.decodeOptions())
                          : encodeFile(module, in, out, options.encode);
        };
        if (!options.recursive) return runBatch(operands, options.to, extension, options.run, convert);
        BatchInputs inputs = expandFolders(operands, decode ? kDecodeExtensions : kEncodeExtensions);
        // The subfolders are moved into the run options before runBatch() gets them, which lets it
        // lay the outputs out as the inputs were.
        options.run.subfolders = std::move(inputs.subfolders);
        return runBatch(inputs.files, options.to, extension, options.run, convert);
    }

    const std::string& in = operands[0];
    const std::string& out = operands[1];
    // The check comes before IN is looked at, so an existing OUT ends the run with success even
    // when IN could not be read. Standard output is exempt: "-" is no file name here.
    if (options.run.noClobber && out != "-" && fileExists(out)) {
        if (!options.run.quiet) std::fprintf(stderr, "skipped %s: %s exists\n", in.c_str(), out.c_str());
        return kExitOk;
    }
    const auto start = std::chrono::steady_clock::now();
    if (isFolder(in)) {
        printError(in + ": a folder; give image files, or a batch: --to DIR -r " + in);
        return kExitFailed;
    }
    std::string error;
    if (decode) {
        // An explicit --format wins over the extension of OUT.
        const ImageFormat format = options.formatGiven ? options.format : formatForName(out);
        if (format == ImageFormat::Png && !pngAvailable()) {
            printError("PNG is not available in this build of xbmtool");
            return kExitFailed;
        }
        // The callback gets the path to read, which withInputFile() derives from IN; the messages
        // of a decode go through it too. An encode is handed IN as it was typed.
        error = withInputFile(in, [&](const std::string& file) {
            return decodeFile(module, file, out, format, options.decodeOptions());
        });
    } else {
        error = encodeFile(module, in, out, options.encode);
    }
    if (!error.empty()) {
        printError(error);
        return kExitFailed;
    }
    if (options.run.verbose) printConverted(in, out, start);
    return kExitOk;
}

// ------------------------------------------------------------- show ----

int runShow(const std::vector<std::string>& args, std::size_t from)
{
    CommandLine line(args, from);
    CommonOptions common;
    PreviewOptions preview;
    bool columnsGiven = false;
    std::string option;
    while (line.nextOption(option)) {
        bool bad = false;
        std::string value;
        long number = 0;
        if (commonOption(option, line, common, bad)) {
            if (bad) return usageError(option + " needs a value", "show");
        } else if (option == "--ascii" && !line.unusedValue()) {
            preview.ascii = true;
        } else if (option == "--columns") {
            // The limit of 100000 also keeps the number within the int it is cast to below.
            if (!line.value(value) || !parseInteger(value, 1, 100000, number))
                return usageError("--columns needs a number from 1 to 100000", "show");
            preview.columns = static_cast<int>(number);
            columnsGiven = true;
        } else {
            return usageError("show: unknown option " + option, "show");
        }
    }
    if (common.help) return printHelp(kShowHelp), kExitOk;
    if (line.operands().size() != 1) return usageError("show: needs one IN.xbm", "show");
    // The terminal is asked only when --columns did not settle the width.
    if (!columnsGiven) preview.columns = terminalColumns();

    FilterModule module;
    if (!loadModule(common, module)) return kExitFailed;
    const std::string& in = line.operands()[0];
    // showFile() follows the same convention as the conversions: an empty string means success,
    // other text is the message to print.
    const std::string error =
        withInputFile(in, [&](const std::string& file) { return showFile(module, file, preview); });
    if (!error.empty()) {
        printError(error);
        return kExitFailed;
    }
    return kExitOk;
}

// ------------------------------------------------------------- main ----

const char* helpOf(const std::string& command)
{
    if (command == "info") return kInfoHelp;
    if (command == "decode") return kDecodeHelp;
    if (command == "encode") return encodeHelp();
    if (command == "show") return kShowHelp;
    return nullptr;
}

// --version anywhere before a "--" (and not as the value of an option that
// takes one) wins over everything else on the line.
bool asksForVersion(const std::vector<std::string>& args)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") return false;
        if (arg == "--version") return true;
        // These options take the next argument as their value, so it is skipped: in "encode --name
        // --version IN OUT" the word --version is a name, not a request. The form "--name=x" is a
        // single argument and needs no skipping. An option with a value that is added to a command
        // has to be added here too.
        if (arg == "--filter" || arg == "--to" || arg == "-j" || arg == "--jobs" || arg == "--format" ||
            arg == "--threshold" || arg == "--max-pixels" || arg == "--columns" || arg == "--name" ||
            arg == "--layout")
            ++i;
    }
    return false;
}

int run(const std::vector<std::string>& args)
{
    // A line that asks for the version is cut down to its --filter options plus --version and run
    // again. "info --filter m x --version" becomes "--filter m --version". A line of just
    // "--version" skips this and goes straight to the loop below.
    if (args.size() != 1 && asksForVersion(args)) {
        // The versions are those of the module the line names, if it names one.
        std::vector<std::string> version;
        for (std::size_t k = 0; k < args.size() && args[k] != "--"; ++k) {
            if (args[k] == "--filter" && k + 1 < args.size()) {
                version.push_back(args[k]);
                // The value is taken together with its option, so it is not examined as an
                // argument of its own.
                version.push_back(args[++k]);
            } else if (args[k].compare(0, 9, "--filter=") == 0) {
                version.push_back(args[k]);
            }
        }
        version.push_back("--version");
        // Ends the recursion: once the line is already in its short form, rebuilding it gives the
        // same list, and control falls through to the loop below, which prints the versions.
        if (version != args) return run(version);
    }
    // --filter may also come before the command; it is handed on.
    std::vector<std::string> moved;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only options before the command word get here. A --help after it is left to the
        // command's own parser.
        if (arg == "-h" || arg == "--help") return printHelp(kMainHelp), kExitOk;
        if (arg == "--version") {
            std::printf("xbmtool %s (PNG %s)\n", XBMTOOL_VERSION, pngAvailable() ? "available" : "not available");
            // `moved` holds the --filter options seen so far, so the versions are those of the
            // module they name.
            printBinaryVersions(moved);  // the module's and the kernel's
            return kExitOk;
        }
        if (arg == "--filter") {
            if (i + 1 >= args.size()) return usageError("--filter needs a value", nullptr);
            moved.push_back(arg);
            // The value is moved along with its option, so it cannot be mistaken for the command
            // word.
            moved.push_back(args[++i]);
        } else if (arg.compare(0, 9, "--filter=") == 0) {
            moved.push_back(arg);
        } else if (!arg.empty() && arg[0] == '-') {
            return usageError("unknown option " + arg, nullptr);
        } else {
            // The first argument that is not an option is the command; `i` stays on it.
            break;
        }
    }
    if (i >= args.size()) return usageError("no command given", nullptr);
    const std::string command = args[i];

    // Options from before the command go in front, so a --filter after the command is parsed later
    // and wins.
    std::vector<std::string> rest = moved;
    rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    if (command == "help") {
        if (rest.empty()) return printHelp(kMainHelp), kExitOk;
        const char* text = helpOf(rest.back());
        if (text == nullptr) return usageError("help: no command " + rest.back(), nullptr);
        return printHelp(text), kExitOk;
    }
    // `rest` no longer contains the command word, so parsing starts at index 0.
    if (command == "info") return runInfo(rest, 0);
    if (command == "decode") return runConvert(rest, 0, true);
    if (command == "encode") return runConvert(rest, 0, false);
    if (command == "show") return runShow(rest, 0);
    return usageError("unknown command " + command, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    // Runs first, ahead of the allocations made below for the arguments and buffers.
    tuneAllocator();
    const std::vector<std::string> args = commandArguments(argc, argv);
    prepareStandardStreams();
    setupStandardStreamBuffers();
    installInterruptHandlers();
    // Starts as a failure, so that running out of memory, which leaves run() without a result,
    // ends with status 1.
    int exit = kExitFailed;
    try {
        exit = run(args);
        // Output still in the buffer can fail here for the first time. A status that is already a
        // failure is kept, and no second message is added to it.
        if (std::fflush(stdout) != 0 && exit == kExitOk) {
            printError("standard output: cannot write: " + lastErrorText());
            exit = kExitFailed;
        }
    } catch (const std::bad_alloc&) {
        printError("out of memory");
    }
    // By now run() has returned or been unwound, so the command's locals, its module and spool
    // among them, have been destroyed.
    finishInterrupted();
    // A message that could not be written still makes the run a failure.
    if ((std::fflush(stderr) != 0 || std::ferror(stderr)) && exit == kExitOk) exit = kExitFailed;
    return exit;
}
