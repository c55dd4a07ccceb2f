// SPDX-License-Identifier: MIT
// Drives probe, load and save over a set of inputs through the host harness
// on the recording kernel and writes one digest per input: a hash of every kernel call made
// (function, arguments, result), of the rows the load delivered and of the
// bytes the save wrote. With --golden FILE the digests are compared with the
// committed ones; with --update FILE they are written there.
//
// Inputs: every file under tests/data and fuzz/corpus, and images generated
// here (sizes, 8- and 16-bit values, odd widths, X10 layout, CR LF, comments).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CallLog.h"
#include "host/Files.h"
#include "host/LoadHost.h"
#include "host/ProbeHost.h"
#include "host/SaveHost.h"
#include "xbmfilter/xbmfilter.h"

namespace fs = std::filesystem;

namespace {

// FNV-1a, 64 bits.
struct Hash {
    // The running state, starting at the FNV offset basis. Successive add() calls chain, so their
    // order matters, but no lengths are mixed in: adding "ab" and then "c" gives the same value as
    // adding "abc".
    std::uint64_t value = 0xcbf29ce484222325u;
    void add(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 0x100000001b3u;
    }
    void add(const std::string& text) { add(text.data(), text.size()); }
};

struct Outcome {
    std::string line;
    // Kept apart from the line, so a leak fails the run without altering the recorded text.
    bool leaked = false;
};

// The bitmap the load fills: the probed size when it is a sane one,
// otherwise 16 x 2.
void loadSize(const host::Probed& probed, std::int32_t& width, std::int32_t& height)
{
    width = 16;
    height = 2;
    if (probed.status == Success && probed.width > 0 && probed.width <= 65536 && probed.height > 0 &&
        probed.height <= 65536 && std::int64_t{probed.width} * probed.height <= (std::int64_t{1} << 28)) {
        width = probed.width;
        height = probed.height;
    }
}

// The hash of every row call of a load (flags, index, count, the row's
// bytes), and the rows by index as the last call for each left them (rows
// never delivered stay zero).
std::uint64_t hashRows(const host::Loaded& loaded, std::int32_t height, std::size_t rowLength,
                       std::vector<host::Bytes>& rows)
{
    Hash hash;
    rows.assign(static_cast<std::size_t>(height), host::Bytes(rowLength, 0));
    for (std::size_t i = 0; i < loaded.calls.size(); ++i) {
        const host::LoadCall& call = loaded.calls[i];
        hash.add(&call.flags, sizeof call.flags);
        hash.add(&call.rowIndex, sizeof call.rowIndex);
        hash.add(&call.rowCount, sizeof call.rowCount);
        hash.add(loaded.rows[i].data(), loaded.rows[i].size());
        if (call.rowIndex >= 0 && call.rowIndex < height) rows[static_cast<std::size_t>(call.rowIndex)] = loaded.rows[i];
    }
    return hash.value;
}

// Probe, load and (when the load succeeded) save one input, each through
// the harness as a host does. `variant` chooses the save's direction and
// inversion.
Outcome run(const std::string& key, const std::string& path, std::uint64_t variant)
{
    calllog::clear();

    const host::Probed probed = host::probeFile(path);
    std::int32_t width = 0;
    std::int32_t height = 0;
    loadSize(probed, width, height);
    const host::Loaded loaded = host::loadFile(path, width, height);
    std::vector<host::Bytes> rows;
    const std::uint64_t rowHash = hashRows(loaded, height, static_cast<std::size_t>(xbmfilterRowLength(width)), rows);

    std::int32_t saveStatus = 0;
    std::string saved;
    if (loaded.status == Success) {
        host::SaveHost save;
        save.setFile("out.xbm");
        save.setImage((variant & 2) != 0 ? 4 : 1, 1, width, height,
                      [&rows](std::size_t, std::int32_t index) { return rows[static_cast<std::size_t>(index)]; });
        save.saveInfo[XBMFILTER_SAVE_INFO_INVERT_BYTE] = (variant & 1) != 0 ? 0 : 255;
        saveStatus = save.run();
        saved = host::readFile("out.xbm");
        std::remove("out.xbm");
    }

    Hash digest;
    digest.add(calllog::text());
    digest.add(&rowHash, sizeof rowHash);
    digest.add(saved);

    char line[512];
    std::snprintf(line, sizeof line, "%s probe=%d load=%d save=%d calls=%llu digest=%016llx", key.c_str(),
                  probed.status, loaded.status, saveStatus, static_cast<unsigned long long>(calllog::calls()),
                  static_cast<unsigned long long>(digest.value));
    Outcome outcome{line, calllog::liveBlocks() != 0 || calllog::openFiles() != 0};
    return outcome;
}

// ------------------------------------------------------ generated text ----

struct Shape {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    bool shortValues;
    const char* lineEnd;
    int perLine;        // values per text line; 0: all on one line
    bool comments;      // a comment block first and comments between rows
    bool upperHex;      // "0X1F" instead of "0x1f"
    bool hotSpot;
};

// The text depends only on the shape and the seed, so the same pair gives the same file in every
// run.
std::string generate(const Shape& shape, std::uint32_t seed)
{
    std::ostringstream out;
    const char* end = shape.lineEnd;
    if (shape.comments) out << "/* generated " << shape.name << " */" << end;
    out << "#define g_width " << shape.width << end << "#define g_height " << shape.height << end;
    if (shape.hotSpot) out << "#define g_x_hot 1" << end << "#define g_y_hot 2" << end;
    out << (shape.shortValues ? "static short g_bits[] = {" : "static unsigned char g_bits[] = {") << end;
    const std::int64_t rowLength = (shape.width + 7) / 8;
    // A 16-bit value holds two row bytes, rounded up: a width of 17 takes 3 bytes and so 2 values,
    // the second with a spare byte.
    const std::int64_t perRow = shape.shortValues ? (rowLength + 1) / 2 : rowLength;
    const std::int64_t total = perRow * shape.height;
    std::uint32_t state = seed;
    for (std::int64_t i = 0; i < total; ++i) {
        // A linear congruential step modulo 2^32. The value is taken from the top bits, since the
        // low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        const std::uint32_t value = shape.shortValues ? state >> 16 : state >> 24;
        char text[16];
        std::snprintf(text, sizeof text, shape.shortValues ? (shape.upperHex ? "0X%04X" : "0x%04x")
                                                           : (shape.upperHex ? "0X%02X" : "0x%02x"),
                      value);
        // With perLine 0 the divisor total + 1 exceeds every index, so only the first value is
        // indented, and a division by zero is avoided.
        out << (i % (shape.perLine == 0 ? total + 1 : shape.perLine) == 0 ? "   " : " ") << text;
        out << (i + 1 < total ? "," : " };");
        if (shape.perLine != 0 && ((i + 1) % shape.perLine == 0 || i + 1 == total)) out << end;
        // Row comments follow the values, not the text lines. At width 2333 a row has 292 values,
        // 24 lines of 12 and 4 more, so the first comment falls inside the 25th line.
        if (shape.comments && perRow > 0 && (i + 1) % perRow == 0 && i + 1 < total) out << "/* row */" << end;
    }
    if (shape.perLine == 0) out << end;
    return out.str();
}

// Names must be unique, as each serves as file name and key. Seeds follow the position in this
// table: a shape inserted in the middle changes the content, and so the digest, of those after it.
// Widths 1161 and 1168 both take 146 bytes per row, 1169 takes 147.
const Shape kShapes[] = {
    {"w1_h1", 1, 1, false, "\n", 12, false, false, false},
    {"w7_h3", 7, 3, false, "\n", 12, false, false, false},
    {"w8_h8", 8, 8, false, "\n", 12, false, false, false},
    {"w9_h5", 9, 5, false, "\n", 12, false, false, false},
    {"w16_h16", 16, 16, false, "\n", 12, false, false, false},
    {"w17_h2_comments", 17, 2, false, "\n", 1, true, false, true},
    {"w100_h7_crlf", 100, 7, false, "\r\n", 12, false, true, false},
    {"w100_h7_cr", 100, 7, false, "\r", 12, false, false, false},
    {"w250_h3_one_line", 250, 3, false, "\n", 0, false, false, false},
    {"w1161_h2", 1161, 2, false, "\n", 12, false, false, false},
    {"w1168_h2", 1168, 2, false, "\n", 12, false, false, false},
    {"w1169_h3", 1169, 3, false, "\n", 15, false, false, false},
    {"w2333_h4", 2333, 4, false, "\n", 12, true, false, false},
    {"w512_h512", 512, 512, false, "\n", 12, false, false, false},
    {"short_w16_h4", 16, 4, true, "\n", 8, false, false, false},
    {"short_w17_h3", 17, 3, true, "\n", 8, false, false, false},
    {"short_w24_h5_crlf", 24, 5, true, "\r\n", 8, true, true, false},
    {"short_w200_h9_one_line", 200, 9, true, "\n", 0, false, false, true},
    {"x10_w64_h64", 64, 64, true, "\n", 8, false, false, false},
    {"x10_w1000_h3", 1000, 3, true, "\n", 8, false, false, false},
};

} // namespace

// Exits with 0 on success, 1 when a digest differs, an input leaks or nothing matches, and 2 when
// the arguments or the working folder fail.
int main(int argc, char** argv)
{
    std::string source;
    std::string golden;
    bool update = false;
    // Arguments are read in pairs. An unknown option is skipped with its value, and a last
    // argument without a partner is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--source") source = argv[i + 1];
        else if (option == "--golden") golden = argv[i + 1];
        else if (option == "--update") {
            golden = argv[i + 1];
            update = true;
        }
    }
    if (source.empty() || golden.empty()) {
        std::cerr << "usage: calllog_digest --source DIR (--golden FILE | --update FILE)\n";
        return 2;
    }
    // Both paths must be made absolute before chdir(), or relative ones would be looked up in the
    // working folder.
    source = fs::absolute(source).string();
    golden = fs::absolute(golden).string();

    // Work in a folder of our own: the save's file name (and so the
    // identifier written) is the same in every run.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/xbm-calllog-XXXXXX";
    // mkdtemp() replaces the X's in place, so it needs a writable, terminated buffer. folder
    // points into this vector, which must not be resized from here on.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    char* folder = name.data();
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
        std::cerr << "no working folder\n";
        return 2;
    }

    std::vector<std::pair<std::string, std::string>> inputs;  // key, path
    for (const char* tree : {"tests/data", "fuzz/corpus"}) {
        const fs::path root = fs::path(source) / tree;
        // A missing tree is no error by itself; its recorded keys turn up as notes at the end.
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                inputs.emplace_back(fs::relative(entry.path(), source).generic_string(), entry.path().string());
    }
    std::uint32_t seed = 1;
    for (const Shape& shape : kShapes) {
        const std::string path = std::string(folder) + "/" + shape.name + ".xbm";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // run() opens it.
        std::ofstream(path, std::ios::binary) << generate(shape, seed++);
        inputs.emplace_back(std::string("generated/") + shape.name, path);
    }
    // Directory iteration has no specified order; sorting makes the written file the same from run
    // to run.
    std::sort(inputs.begin(), inputs.end());

    std::vector<std::string> lines;
    // Counts leaks and mismatches alike, so one input can count twice.
    int failures = 0;
    for (const auto& [key, path] : inputs) {
        // Deriving the variant from the key keeps an input's save settings the same when other
        // inputs come or go.
        Hash variant;
        variant.add(key);
        Outcome outcome = run(key, path, variant.value);
        if (outcome.leaked) {
            std::cerr << "LEAK " << key << ": blocks or files left open\n";
            ++failures;
        }
        lines.push_back(outcome.line);
    }
    // rmdir() removes only an empty folder, so the generated files go first.
    for (const Shape& shape : kShapes) std::remove((std::string(folder) + "/" + shape.name + ".xbm").c_str());
    if (chdir("/") == 0) rmdir(folder);

    if (update) {
        std::ofstream out(golden, std::ios::binary);
        out << "# key probe load save calls digest: kernel calls, rows and saved bytes per input\n";
        for (const auto& line : lines) out << line << '\n';
        std::cout << lines.size() << " digests written\n";
        // The digests are written even when an input leaked, but the exit status still reports it.
        return failures == 0 ? 0 : 1;
    }

    // Keyed by the text before the first space, the same cut that is made on the new lines below.
    std::map<std::string, std::string> expected;
    std::ifstream in(golden);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') expected[line.substr(0, line.find(' '))] = line;
    int matched = 0;
    for (const auto& line : lines) {
        const std::string key = line.substr(0, line.find(' '));
        auto found = expected.find(key);
        // An input without a record is only noted, so adding a file does not fail the test.
        if (found == expected.end()) {
            std::cout << "note: no recorded digest for " << key << " (new input)\n";
            continue;
        }
        if (found->second != line) {
            std::cout << "MISMATCH\n  recorded " << found->second << "\n  now      " << line << '\n';
            ++failures;
        } else {
            ++matched;
        }
        // Erased after a match and after a mismatch, so what remains is the recorded inputs that
        // no longer exist.
        expected.erase(found);
    }
    for (const auto& [key, line] : expected) std::cout << "note: recorded input gone: " << key << '\n';
    std::cout << matched << " digests match, " << failures << " differ\n";
    // At least one match is required; otherwise an absent or empty golden file would yield only
    // notes and pass.
    return failures == 0 && matched > 0 ? 0 : 1;
}
