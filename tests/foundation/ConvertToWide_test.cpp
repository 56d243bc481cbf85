// Internal conversion of libbrasko, compiled into this test.
#include "convert_to_wide.h"
#include "iconv_name.h"

#include "common/printers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using tarnstd::ConvertToWide;
using tarnstd::TarnString;
using tarnstd::TarnStringW;

TEST(IconvName, MapsTheSystemNamesToGlibcNames)
{
    // Only "char" and "wchar_t" are translated in these rows; other names pass through unchanged.
    // The match is case-sensitive, as "CHAR" shows.
    const struct
    {
        const char* in;
        const char* out;
    } rows[] = {
        {"char", "UTF-8"},  {"wchar_t", "UTF-16LE"}, {"ASCII", "ASCII"},
        {"UTF-8", "UTF-8"}, {"CHAR", "CHAR"},        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(row.out, tarn::IconvName(row.in)) << row.in;
    // Null stays null and does not become the empty name.
    EXPECT_EQ(nullptr, tarn::IconvName(nullptr));
}

TEST(ConvertToWide, ConvertsValidTextAndEmptiesEverythingElse)
{
    struct Row
    {
        const char* name;
        const char* text;
        size_t n;
        const char* charset;
        std::u16string expected;
    };
    // A length of 0 means the text runs to its terminating zero. One bad byte empties the whole
    // result: "ab\xFF" gives "", not "ab". The four-byte row is U+1F600: less 0x10000 leaves
    // 0xF600, whose upper ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    const Row rows[] = {
        {"ascii", "abc", 0, "char", u"abc"},
        {"empty", "", 0, "char", u""},
        {"null", nullptr, 0, "char", u""},
        {"two-byte UTF-8", "\xC3\xA9t\xC3\xA9", 0, "char", u"\u00E9t\u00E9"},
        {"four-byte UTF-8 gives a surrogate pair", "\xF0\x9F\x98\x80", 0, "char", u"\xD83D\xDE00"},
        {"lone 0xFF", "\xFF", 0, "char", u""},
        {"invalid after valid", "ab\xFF", 0, "char", u""},
        {"truncated sequence", "a\xC3", 0, "char", u""},
        {"explicit length", "abcdef", 3, "char", u"abc"},
        {"explicit length cuts a sequence", "\xC3\xA9", 1, "char", u""},
        {"zero inside the length", "a\0b", 3, "char", u"a"},
        {"ASCII code page", "abc", 0, "ASCII", u"abc"},
        {"byte outside ASCII", "\xC3\xA9", 0, "ASCII", u""},
        {"unknown code page", "abc", 0, "no-such-code-page", u""},
        {"null code page", "abc", 0, nullptr, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TarnStringW wide = ConvertToWide(row.text, row.n, row.charset);
        // Has to stop the test here, since building a std::u16string from a null pointer is
        // undefined.
        ASSERT_NE(nullptr, wide.c_str()) << "always an allocated text";
        // Reads up to the first zero unit, so for "a\0b" nothing is said about what follows the
        // zero.
        EXPECT_EQ(row.expected, std::u16string(wide.c_str()));
        // Index 0 is readable for an empty result too, where it is the terminating zero. The name
        // UTF-16LE fixes the byte order, so iconv writes no mark.
        EXPECT_NE(u'\xFEFF', wide[0]) << "no byte-order mark";
    }
}

// The bytes behind an explicit length are not read: ASan's iconv
// interceptor reports a read past this exact-size heap block.
TEST(ConvertToWide, ReadsExactlyTheGivenLength)
{
    // There is no terminating zero, so looking for one would run off the block.
    std::unique_ptr<char[]> bytes(new char[3]);
    std::memcpy(bytes.get(), "xyz", 3);
    EXPECT_EQ(TarnStringW(u"xyz"), ConvertToWide(bytes.get(), 3, "char"));
}

TEST(ConvertToWide, TakesTheTextOfANarrowString)
{
    EXPECT_EQ(TarnStringW(u"abc"), ConvertToWide(TarnString("abc"), "char"));
    // An empty source still yields a stored empty text, unlike a wide string built with a count of
    // 0, whose c_str() is null.
    const TarnStringW empty = ConvertToWide(TarnString(), "char");
    ASSERT_NE(nullptr, empty.c_str());
    EXPECT_TRUE(empty.empty());
}

}  // namespace
