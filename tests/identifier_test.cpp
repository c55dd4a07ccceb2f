// SPDX-License-Identifier: MIT
// The C identifier derived from an output file name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "support/TestSupport.h"
#include "xbm/XbmFilter.h"

using namespace testsupport;

namespace {

// Checks the C identifier that makeXbmIdentifier derives from an output name: the part behind the
// last backslash, with blanks and full stops as underscores, or nothing at all once a code unit
// above 0xFF occurs. Two parameterized suites send tables of names through identifierOf, which
// owns the buffer, looks for writes behind it and returns the text to compare. The first table
// covers the character rules, the second the cut to 259 bytes in names of 259 to 1000 units.
constexpr std::size_t kGuard = 64;
constexpr char kGuardByte = '\x5A';

// The identifier for `name`, checking that nothing was written behind the
// identifier buffer and that the text is terminated within it.
std::string identifierOf(const std::u16string& name)
{
    char buffer[xbm::kIdentifierBufferSize + kGuard];
    // No byte is NUL before the call, so a terminator found afterwards was written by it, and a
    // changed byte in the guard area shows a write past the end.
    std::memset(buffer, kGuardByte, sizeof buffer);
    xbm::makeXbmIdentifier(name.c_str(), buffer);
    for (std::size_t i = xbm::kIdentifierBufferSize; i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], kGuardByte) << "written behind the buffer at " << i;
    const void* end = std::memchr(buffer, '\0', xbm::kIdentifierBufferSize);
    EXPECT_NE(end, nullptr) << "no terminating NUL within the buffer";
    // EXPECT_NE records the failure but goes on, so the null pointer must not reach the
    // subtraction below.
    if (end == nullptr) return {};
    return std::string(buffer, static_cast<std::size_t>(static_cast<const char*>(end) - buffer));
}

std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    // One value gives one byte: 0xE9 is stored as it is, not as the two bytes of its UTF-8 form.
    for (int v : values) s += static_cast<char>(v);
    return s;
}

struct NameCase {
    const char* label;
    std::u16string name;
    std::string identifier;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the label when a case
// fails.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class Identifier : public KernelTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(Identifier, IsTheLastElementWithBlanksAndFullStopsReplaced)
{
    EXPECT_EQ(identifierOf(GetParam().name), GetParam().identifier);
    EXPECT_EQ(kernelTestCallCount(KernelFnAlloc), 0u);
}

// Every code unit from 1 to 0xFF but the backslash, in order.
std::u16string everyNarrowUnit()
{
    std::u16string s;
    // Unit 0 would end the name, and a backslash would discard all before it. Without them the 254
    // units form one last element, still below the cut at 259.
    for (char16_t c = 1; c <= 0xFF; ++c)
        if (c != u'\\') s += c;
    return s;
}

std::string everyNarrowByte()
{
    std::string s;
    for (int c = 1; c <= 0xFF; ++c) {
        if (c == '\\') continue;
        // Must skip the same values as everyNarrowUnit, so that both strings match position by
        // position; only 0x20 and 0x2E differ.
        s += c == ' ' || c == '.' ? '_' : static_cast<char>(c);
    }
    return s;
}

// A unit above 0xFF empties the result even in a folder that would have been dropped. Slash and
// colon do not separate: "C:pic.old.xbm" keeps its "C:".
INSTANTIATE_TEST_SUITE_P(
    Names, Identifier,
    ::testing::Values(
        NameCase{"Windows path", u"C:\\img\\my pic.xbm", "my_pic_xbm"}, NameCase{"bare", u"picture", "picture"},
        NameCase{"drive relative", u"C:pic.old.xbm", "C:pic_old_xbm"},
        NameCase{"slashes", u"D:/art/x.xbm", "D:/art/x_xbm"},
        NameCase{"latin1", u"C:\\img\\caf\u00e9.xbm", bytes({0x63, 0x61, 0x66, 0xE9, 0x5F, 0x78, 0x62, 0x6D})},
        NameCase{"latin1 anywhere", u"\u00ff\\\u0080\u00a0.x", bytes({0x80, 0xA0, 0x5F, 0x78})},
        NameCase{"cyrillic", u"C:\\img\\\u0416.xbm", ""},
        NameCase{"cyrillic in the folder", u"C:\\\u0416\\pic.xbm", ""},
        NameCase{"first unit above latin1", u"a\u0100b.xbm", ""},
        NameCase{"surrogate pair", u"pic\U0001F600.xbm", ""},
        NameCase{"trailing backslash", u"C:\\img\\", ""}, NameCase{"lone backslash", u"\\", ""},
        NameCase{"empty", u"", ""}, NameCase{"UNC", u"\\\\server\\share\\a b.c.d", "a_b_c_d"},
        NameCase{"only blanks and stops", u" . .", "____"},
        NameCase{"kept as they are", u"x\\1-a+b,c;d'e\"f\tg", "1-a+b,c;d'e\"f\tg"},
        NameCase{"every narrow unit", everyNarrowUnit(), everyNarrowByte()}),
    [](const ::testing::TestParamInfo<NameCase>& param) {
        // GoogleTest accepts only letters, digits and underscores here, so "lone backslash"
        // becomes "lone_backslash".
        std::string n;
        for (const char* p = param.param.label; *p != '\0'; ++p) n += *p == ' ' ? '_' : *p;
        return n;
    });

// ------------------------------------------------------- long names ----

struct LongCase {
    const char* label;
    std::size_t units;         // length of the whole name
    std::u16string name;
    std::string identifier;
};

std::u16string repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

// A name of `total` code units: `folders` then `element`, `element` padded
// with 'n' in front to reach the length.
std::u16string nameOf(std::size_t total, const std::u16string& folders, const std::u16string& tail)
{
    // The sizes are unsigned, so total must be at least folders plus tail, or the padding count
    // wraps to a huge number.
    return folders + repeat(u'n', total - folders.size() - tail.size()) + tail;
}

void PrintTo(const LongCase& c, std::ostream* os) { *os << c.label; }

class LongName : public KernelTest, public ::testing::WithParamInterface<LongCase> {};

// Names of 260 code units or more keep the same rule, with the identifier
// cut to its first 259 bytes.
TEST_P(LongName, GivesTheLastElementBoundedTo259Bytes)
{
    ASSERT_EQ(GetParam().name.size(), GetParam().units);
    std::string id = identifierOf(GetParam().name);
    EXPECT_LE(id.size(), 259u);
    EXPECT_EQ(id, GetParam().identifier);
}

// In u260, 256 letters and ".xbm" become 260 bytes, and the cut leaves "_xb" at the end. A
// Cyrillic unit at position 1000, far behind the cut, still empties the identifier.
INSTANTIATE_TEST_SUITE_P(
    Names, LongName,
    ::testing::Values(
        LongCase{"u259", 259, nameOf(259, u"", u".xbm"), std::string(255, 'n') + "_xbm"},
        LongCase{"u260", 260, nameOf(260, u"", u".xbm"), std::string(256, 'n') + "_xb"},
        LongCase{"u300", 300, nameOf(300, u"", u" pic"), std::string(259, 'n')},
        LongCase{"u1000", 1000, nameOf(1000, u"", u".xbm"), std::string(259, 'n')},
        LongCase{"u260_blanks", 260, repeat(u' ', 260), std::string(259, '_')},
        LongCase{"u300_short_element", 300, repeat(u'd', 292) + u"\\p q.xbm", "p_q_xbm"},
        LongCase{"u1000_folders", 1000, repeat(u'd', 900) + u"\\" + repeat(u'e', 91) + u"\\pic.xbm", "pic_xbm"},
        LongCase{"u1000_long_element", 1000, u"C:\\dir\\" + repeat(u'x', 993), std::string(259, 'x')},
        LongCase{"u300_element_of_259", 300, repeat(u'd', 40) + u"\\" + repeat(u'y', 259), std::string(259, 'y')},
        LongCase{"u300_element_of_260", 300, repeat(u'd', 39) + u"\\" + repeat(u'z', 260), std::string(259, 'z')},
        LongCase{"u1000_latin1", 1000, nameOf(1000, u"", u"\u00e9"), std::string(259, 'n')},
        LongCase{"u1000_cyrillic_at_the_end", 1000, nameOf(1000, u"", u"\u0416"), ""},
        LongCase{"u1000_cyrillic_in_front", 1000, u"\u0416" + repeat(u'n', 999), ""},
        LongCase{"u1000_trailing_backslash", 1000, repeat(u'n', 999) + u"\\", ""}),
    [](const ::testing::TestParamInfo<LongCase>& param) { return std::string(param.param.label); });

} // namespace
