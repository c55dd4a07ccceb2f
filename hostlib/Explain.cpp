// SPDX-License-Identifier: MIT
#include "Explain.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Tools/Limits.h"
#include "imgkernel/records.h"

namespace xbmhost {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool isPlainText(int c) { return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r'; }
bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// A character of a name in a declaration: what the module reads as one
// token (anything but blanks), less the punctuation C puts around a name.
bool isNameChar(int c) { return c > 0x20 && c < 0x7F && std::strchr("*[]{}(),;=", c) == nullptr; }

// The name in front of the first "[" of a line, "" when there is none.
std::string arrayName(const std::string& text)
{
    const std::size_t bracket = text.find('[');
    if (bracket == std::string::npos) return std::string();
    std::size_t end = bracket;
    while (end > 0 && text[end - 1] == ' ') --end;
    std::size_t start = end;
    while (start > 0 && isNameChar(static_cast<unsigned char>(text[start - 1]))) --start;
    return text.substr(start, end - start);
}

std::string hexByte(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// Another format by its first bytes, and how to make it XBM.
std::string otherFormat(const unsigned char* magic, std::size_t n, const std::string& path)
{
    const std::string name = path.find(' ') == std::string::npos ? path : "'" + path + "'";
    auto starts = [&](const char* text, std::size_t length) {
        return n >= length && std::memcmp(magic, text, length) == 0;
    };
    if (starts("\x89PNG", 4)) return "looks like a PNG file: xbmtool encode " + name + " OUT.xbm converts it";
    if (n >= 2 && magic[0] == 'P' && (magic[1] == '1' || magic[1] == '4') && n >= 3 && isSpace(magic[2]))
        return "looks like a PBM file: xbmtool encode " + name + " OUT.xbm converts it";
    if (n >= 3 && magic[0] == 'P' && magic[1] >= '2' && magic[1] <= '7' && isSpace(magic[2]))
        return "looks like a PGM, PPM or PAM file: xbmtool encode " + name + " OUT.xbm converts it";
    if (starts("GIF8", 4)) return "looks like a GIF file: make it PNG first (giftopnm " + name + " | pnmtopng > OUT.png), "
                                  "then xbmtool encode OUT.png OUT.xbm";
    if (n >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
        return "looks like a JPEG file: make it PNG first (jpegtopnm " + name + " | pnmtopng > OUT.png), "
               "then xbmtool encode OUT.png OUT.xbm";
    return std::string();
}

// What the header and the array of a text file show: one pass over it.
class TextLook {
public:
    explicit TextLook(std::FILE* file) : file_(file) {}

    std::string run()
    {
        std::string line;
        bool inValues = false;
        bool lineHasComma = false;
        std::uint64_t lineLength = 0;
        int c;
        while ((c = std::getc(file_)) != EOF) {
            ++column_;
            if (!isPlainText(c))
                return "line " + std::to_string(line_) + ", column " + std::to_string(column_) + " holds the byte " +
                       hexByte(static_cast<unsigned>(c)) + ", which is not plain text";
            // A CR ends a line as an LF does, and so does CR LF.
            if (c == '\r') {
                const int next = std::getc(file_);
                if (next != '\n' && next != EOF) std::ungetc(next, file_);
                c = '\n';
            }
            if (c == '\n') {
                if (!inValues) inValues = headerLine(line);
                line.clear();
                ++line_;
                column_ = 0;
                lineLength = 0;
                lineHasComma = false;
                if (!error_.empty()) return error_;
                continue;
            }
            ++lineLength;
            if (c == ',') lineHasComma = true;
            if (lineLength > xbm::kLineWindow && !lineHasComma)
                return "line " + std::to_string(line_) + " is longer than " + std::to_string(xbm::kLineWindow) +
                       " bytes and holds no comma";
            if (inValues) {
                value(c);
                if (!error_.empty()) return error_;
            } else if (line.size() < 4096) {
                line += static_cast<char>(c == '\t' ? ' ' : c);
            }
        }
        if (!inValues) {
            inValues = headerLine(line);
            if (!error_.empty()) return error_;
        }
        if (!inValues) {
            if (!mismatch_.empty()) return mismatch_;
            if (!sawDefine_) return "the file holds no #define";
            if (!named_) return "no #define names the image (a name such as NAME_width)";
            return "the file ends before the array's \"{\"";
        }
        value(' ');
        if (!error_.empty()) return error_;
        const std::uint64_t want = valuesWanted();
        if (!closed_ && want > 0 && values_ < want)
            return "the file ends after " + std::to_string(values_) + " of " + std::to_string(want) + " values";
        return std::string();
    }

private:
    // One header line (tabs made blanks), read as the module reads it: a
    // line that holds "#define" is a definition; once a definition has named
    // the image, the line that holds NAME_bits declares the array, and its
    // "{" (on that line or a later one) starts the values. True once the "{"
    // has been seen (the rest of the line is then read as values).
    bool headerLine(const std::string& text)
    {
        if (!declared_) {
            const std::size_t define = text.find("#define");
            if (define != std::string::npos) {
                definition(text, define + 7);
                return false;
            }
            if (!named_) return false;
            if (text.find(identifier_ + "_bits") == std::string::npos) {
                // The module passes over this line; should no later one
                // declare the array, a declaration here was meant to.
                const std::string array = arrayName(text);
                if (!array.empty() && mismatch_.empty())
                    mismatch_ = "the array " + array + " is not named after the first #define (" + firstDefine_ + ")";
                return false;
            }
            declared_ = true;
            mismatch_.clear();
            shortValues_ = text.find("short") != std::string::npos;
            if (!shortValues_ && text.find("char") == std::string::npos) {
                const std::string array = arrayName(text);
                error_ = "the array " + (array.empty() ? identifier_ + "_bits" : array) +
                         " is declared neither char nor short";
                return false;
            }
        }
        const std::size_t brace = text.find('{');
        if (brace == std::string::npos) return false;
        if (width_ <= 0 || height_ <= 0) {
            error_ = std::string("the ") + (width_ <= 0 ? "width" : "height") +
                     " is zero, not a number or not defined before the array";
            return false;
        }
        for (std::size_t i = brace + 1; i < text.size() && error_.empty(); ++i)
            value(static_cast<unsigned char>(text[i]));
        return true;
    }

    // "#define NAME VALUE" from `from`, behind "#define": the first
    // definition with a value and a "_" in its name names the image (what
    // stands before the last "_"); NAME_width and NAME_height give the size.
    void definition(const std::string& text, std::size_t from)
    {
        sawDefine_ = true;
        const std::size_t name = text.find_first_not_of(' ', from);
        if (name == std::string::npos) return;
        std::size_t end = text.find(' ', name);
        if (end == std::string::npos) end = text.size();
        const std::size_t value = text.find_first_not_of(' ', end);
        if (value == std::string::npos) return;
        const std::string define = text.substr(name, end - name);
        const std::size_t cut = define.rfind('_');
        if (cut == std::string::npos) return;
        if (!named_) {
            named_ = true;
            identifier_ = define.substr(0, cut);
            firstDefine_ = define;
        }
        const long long number = std::strtoll(text.c_str() + value, nullptr, 0);
        const std::string suffix = define.substr(cut + 1);
        if (suffix == "width") width_ = number;
        else if (suffix == "height") height_ = number;
    }

    // The values between "{" and "}", a character at a time.
    void value(int c)
    {
        if (closed_) return;
        if (c == ',' || c == '}' || isSpace(c)) {
            if (!token_.empty()) {
                std::size_t i = token_[0] == '+' || token_[0] == '-' ? 1 : 0;
                if (i >= token_.size() || token_[i] < '0' || token_[i] > '9' ||
                    (token_.size() > i + 1 && (token_[i + 1] == 'x' || token_[i + 1] == 'X') &&
                     (token_.size() == i + 2 || !std::isxdigit(static_cast<unsigned char>(token_[i + 2])))))
                    error_ = "value " + std::to_string(values_ + 1) + " (line " + std::to_string(line_) + ") is " +
                             token_ + ", which is not a number";
                ++values_;
                token_.clear();
            }
            if (c == '}') closed_ = true;
            return;
        }
        if (token_.size() < 64) token_ += static_cast<char>(c);
    }

    std::uint64_t valuesWanted() const
    {
        if (width_ <= 0 || height_ <= 0 || width_ > 0x7FFFFFFF || height_ > 0x7FFFFFFF) return 0;
        const std::uint64_t bits = shortValues_ ? 16 : 8;
        return (static_cast<std::uint64_t>(width_) + bits - 1) / bits * static_cast<std::uint64_t>(height_);
    }

    std::FILE* file_;
    std::uint64_t line_ = 1;
    std::uint64_t column_ = 0;
    bool sawDefine_ = false;
    bool named_ = false;
    bool declared_ = false;
    std::string identifier_;
    std::string firstDefine_;
    std::string mismatch_;
    long long width_ = 0;
    long long height_ = 0;
    bool shortValues_ = false;
    bool closed_ = false;
    std::uint64_t values_ = 0;
    std::string token_;
    std::string error_;
};

// The module's own test, roughly: the first token "999" (a comment) or "0"
// then "SECTION", in any case, within the first kilobyte.
bool looksLikeDxf(std::FILE* file)
{
    std::rewind(file);
    char head[xbm::kDxfWindow + 1];
    const std::size_t n = std::fread(head, 1, xbm::kDxfWindow, file);
    head[n] = '\0';
    std::string first, second;
    std::size_t i = 0;
    auto token = [&](std::string& out) {
        while (i < n && isSpace(static_cast<unsigned char>(head[i]))) ++i;
        while (i < n && !isSpace(static_cast<unsigned char>(head[i]))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(head[i++])));
    };
    token(first);
    token(second);
    return first == "999" || (first == "0" && second == "SECTION");
}

} // namespace

std::string explainRefusal(const std::string& path, OsFile opened, std::int32_t status)
{
    if (status == Success || status == OpenFailed) return std::string();
    File file(streamOf(opened, "rb"));
    if (!file) return std::string();
    std::rewind(file.get());  // the handle's position is wherever the kernel's reads left it
    unsigned char magic[8];
    const std::size_t n = std::fread(magic, 1, sizeof magic, file.get());
    if (n == 0) return std::ferror(file.get()) ? "cannot read: " + systemErrorText() : "the file is empty";
    const std::string other = otherFormat(magic, n, path);
    if (!other.empty()) return other;
    if (looksLikeDxf(file.get())) return "looks like DXF text (a drawing exchange file), not an XBM image";
    std::rewind(file.get());
    return TextLook(file.get()).run();
}

} // namespace xbmhost
