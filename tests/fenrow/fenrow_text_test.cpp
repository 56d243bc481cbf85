#include "fenrow_text.h"

#include <gtest/gtest.h>

using namespace fenrow;

namespace {

struct StrictRow {
    const char* name;
    std::u16string in;
    bool ok;
    std::string out;
};

TEST(FenrowText, Utf16ToUtf8RefusesWhatCannotReachSorvikIntact)
{
    const StrictRow rows[] = {
        {"empty", u"", true, ""},
        {"ASCII", u"abc", true, "abc"},
        {"two bytes", u"\u017e", true, "\xc5\xbe"},
        {"three bytes", u"\u20ac", true, "\xe2\x82\xac"},
        {"a surrogate pair", u"x\U0001F600y", true, "x\xf0\x9f\x98\x80y"},
        {"the last code point", u"\U0010FFFF", true, "\xf4\x8f\xbf\xbf"},
        {"a high surrogate at the end", std::u16string(u"ab") + char16_t(0xD83D), false, ""},
        {"a high surrogate before a letter", std::u16string(1, char16_t(0xD800)) + u"b", false, ""},
        {"two high surrogates", std::u16string{char16_t(0xD800), char16_t(0xD800)}, false, ""},
        {"a lone low surrogate", std::u16string(1, char16_t(0xDC00)), false, ""},
        {"a U+0000 inside", std::u16string(u"a\0b", 3), false, ""},
    };
    for (const StrictRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string out = "unchanged";
        EXPECT_EQ(row.ok, Utf16ToUtf8Strict(row.in.data(), row.in.size(), out));
        EXPECT_EQ(row.ok ? row.out : "unchanged", out);
    }
}

struct LenientRow {
    const char* name;
    std::string in;
    std::u16string out;
};

TEST(FenrowText, Utf8ToUtf16KeepsGoodTextAndMarksBadBytes)
{
    const char16_t r = 0xFFFD;
    const LenientRow rows[] = {
        {"ASCII", "abc", u"abc"},
        {"Czech", "\xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd", u"\u017elu\u0165ou\u010dk\u00fd"},
        {"a supplementary character and what follows", "x\xf0\x9f\x98\x80yz", u"x\U0001F600yz"},
        {"a Latin-1 byte", "\xe8t", std::u16string{r, u't'}},
        {"an overlong U+0000", "\xc0\x80", std::u16string{r, r}},
        {"an encoded surrogate", "\xed\xa0\x80", std::u16string{r, r, r}},
        {"above U+10FFFF", "\xf4\x90\x80\x80", std::u16string{r, r, r, r}},
        {"cut short", "a\xf0\x9f\x98", std::u16string{u'a', r, r, r}},
        {"a stray continuation byte", "\x80z", std::u16string{r, u'z'}},
    };
    for (const LenientRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.out, Utf8ToUtf16Lenient(row.in.data(), row.in.size()));
    }
}

} // namespace
