#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <string>

#include "support/text.h"

namespace {

TEST(Text, EraseThroughAndFrom)
{
    struct Row
    {
        const char* text;
        const char* delimiter;
        const char* through;
        const char* from;
    };
    const Row rows[] = {
        {"sha256WithRSAEncryption", "With", "RSAEncryption", "sha256"},
        {"aWithbWithc", "With", "bWithc", "aWithb"},
        {"ecdsa-with-SHA256", "With", "ecdsa-with-SHA256", "ecdsa-with-SHA256"},
        {"sha256WithRSAEncryption", nullptr, "sha256WithRSAEncryption", "sha256WithRSAEncryption"},
        {"", "With", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::string through = row.text;
        std::string from = row.text;
        EraseThrough(through, row.delimiter);
        EraseFrom(from, row.delimiter);
        EXPECT_EQ(row.through, through);
        EXPECT_EQ(row.from, from);
    }
}

TEST(Text, ToUpperCopyIgnoresTheHostLocale)
{
    // A host locale must not change bytes outside a-z (toupper in a Latin-1
    // locale would turn 0xE9 into 0xC9).
    setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ("SHA256WITHRSA-1\xc3\xa9\xe9", ToUpperCopy("sha256WithRsa-1\xc3\xa9\xe9"));
    setlocale(LC_ALL, "C");
}

TEST(Text, NarrowToWide)
{
    struct Row
    {
        const char* name;
        const char* text;
        size_t length;
        const char* codePage;
        std::u16string expected;
    };
    const Row rows[] = {
        {"ASCII", "abc", 0, "char", u"abc"},
        {"two-byte", "M\xc3\xbcller", 0, "char", u"M\u00fcller"},
        {"three-byte", "\xe2\x82\xac\xe2\x80\xa6", 0, "UTF-8", u"\u20ac\u2026"},
        {"outside the BMP", "\xf0\x9f\x98\x80", 0, "char", u"\U0001F600"},
        {"exactly length bytes", "abcdef", 3, "char", u"abc"},
        {"stops at an embedded zero", "ab\0cd", 5, "char", u"ab"},
        {"invalid byte loses the whole text", "abc\xff", 0, "char", u""},
        {"sequence cut at the end", "ab\xe2\x82", 0, "char", u""},
        {"overlong form", "\xc0\xaf", 0, "char", u""},
        {"encoded surrogate", "\xed\xa0\x80", 0, "char", u""},
        {"null text", nullptr, 0, "char", u""},
        {"empty text", "", 0, "char", u""},
        {"unknown code page", "abc", 0, "no-such-code-page", u""},
        {"null code page", "abc", 0, nullptr, u""},
        {"Latin-1 source", "M\xfcller", 0, "ISO-8859-1", u"M\u00fcller"},
        {"ASCII refuses 8-bit", "M\xfcller", 0, "ASCII", u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, NarrowToWide(row.text, row.length, row.codePage));
    }
    EXPECT_EQ(u"ab", StringToWide(std::string("ab\0cd", 5), "char"));
    EXPECT_EQ(u"", StringToWide("", "char"));
    EXPECT_EQ(u"M\u00fcller", NarrowToWide("M\xc3\xbcller", "char"));
}

TEST(Text, WideToNarrow)
{
    struct Row
    {
        const char* name;
        const char16_t* text;
        const char* codePage;
        std::string expected;
    };
    const std::u16string tenEuros(10, u'\u20ac');
    std::string tenEurosUtf8;
    for (int i = 0; i < 10; ++i)
        tenEurosUtf8 += "\xe2\x82\xac";
    const std::u16string cjk(400, u'\u6f22');  // 400 units, 1200 bytes
    std::string cjkUtf8;
    for (int i = 0; i < 400; ++i)
        cjkUtf8 += "\xe6\xbc\xa2";
    const Row rows[] = {
        {"ASCII", u"abc", "char", "abc"},
        // Three UTF-8 bytes per unit need more than two per unit plus two.
        {"ten 3-byte characters", tenEuros.c_str(), "UTF-8", tenEurosUtf8},
        {"CJK text", cjk.c_str(), "char", cjkUtf8},
        {"surrogate pair", u"\U0001F600", "UTF-8", "\xf0\x9f\x98\x80"},
        {"lone high surrogate", u"a\xd800z", "UTF-8", ""},
        {"lone low surrogate", u"a\xdc00z", "UTF-8", ""},
        {"to Latin-1", u"M\u00fcller", "ISO-8859-1", "M\xfcller"},
        {"unconvertible loses the whole text", u"M\u00fcller", "ASCII", ""},
        {"null text", nullptr, "char", ""},
        {"empty text", u"", "char", ""},
        {"unknown code page", u"abc", "no-such-code-page", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, WideToNarrow(row.text, row.codePage));
    }
    EXPECT_EQ("abc", WideToString(u"abc", true));
    EXPECT_EQ("", WideToString(u"M\u00fcller", true));
    EXPECT_EQ("M\xc3\xbcller", WideToString(u"M\u00fcller", false));
}

TEST(Text, RoundTripsThroughUtf8)
{
    const std::u16string samples[] = {
        u"plain", u"M\u00fcller, \u00c5ngstr\u00f6m", u"\u6f22\u5b57\u304b\u306a",
        u"\U0001F600\U00010348 mixed \u20ac", std::u16string(5000, u'\u00e9')};
    for (const std::u16string& sample : samples) {
        std::string narrow = WideToNarrow(sample.c_str(), "char");
        ASSERT_FALSE(narrow.empty());
        EXPECT_EQ(sample, StringToWide(narrow, "char"));
    }
}

TEST(Text, FormatTime)
{
    struct Row
    {
        const char* name;
        const char* format;
        int64_t time;
        std::u16string expected;
    };
    const std::string longFormat(200, 'x');
    const std::string tooLong(999, 'x');
    const Row rows[] = {
        {"log line", "%d.%m.%Y %H:%M:%S", 1495715696, u"25.05.2017 12:34:56"},
        {"issue time", "%Y-%m-%dT%H:%M:%SZ", 0, u"1970-01-01T00:00:00Z"},
        {"download date", "%d-%m-%Y", 253402300799, u"31-12-9999"},
        {"month name in the C locale", "%b %a", 1495715696, u"May Thu"},
        {"200 characters returned whole", longFormat.c_str(), 0, std::u16string(200, u'x')},
        {"999 characters do not fit", tooLong.c_str(), 0, u""},
        {"empty rendering", "", 0, u""},
        {"beyond the calendar", "%Y", INT64_MAX, u""},
        {"before 1970", "%Y-%m-%d", -86400, u"1969-12-31"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, FormatTime(row.format, &row.time, false));
    }
    EXPECT_EQ(u"", FormatTime("%Y", nullptr, false));
    EXPECT_EQ(u"", FormatTime(nullptr, &rows[0].time, false));
    EXPECT_FALSE(FormatTime("%Y", &rows[0].time, true).empty());
}

TEST(Text, BytesToHex)
{
    const unsigned char bytes[] = {0x00, 0xAB, 0x0F, 0x10};
    struct Row
    {
        const char* name;
        size_t count;
        int group;
        const char* separator;
        const char* expected;
    };
    const Row rows[] = {
        {"plain", 3, 1, nullptr, "00ab0f"},
        {"separated", 3, 1, ":", "00:ab:0f"},
        {"groups of two", 4, 2, " ", "00ab 0f10"},
        {"group 0 counts as 1", 3, 0, ":", "00:ab:0f"},
        {"negative group counts as 1", 3, -4, ":", "00:ab:0f"},
        {"no bytes", 0, 1, ":", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, BytesToHex(bytes, row.count, row.group, row.separator));
    }
    EXPECT_EQ("", BytesToHex(nullptr, 3, 1, nullptr));
}

TEST(Text, LenientUtf8KeepsWhatIsValid)
{
    struct Row
    {
        const char* name;
        std::string bytes;
        std::u16string expected;
    };
    const Row rows[] = {
        {"valid", "a\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80", u"a\u00fc\u20ac\U0001F600"},
        {"invalid byte",
         "a\xff"
         "b",
         u"a\ufffdb"},
        {"cut sequence at the end", "a\xe2\x82", u"a\ufffd\ufffd"},
        {"overlong", "\xc0\xaf", u"\ufffd\ufffd"},
        {"surrogate", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
        {"embedded zero kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, Utf8ToWideLenient(row.bytes.data(), row.bytes.size()));
    }
}

}  // namespace
