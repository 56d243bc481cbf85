#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/wide_format.h"

namespace {

std::u16string Format(const char16_t* format, ...)
{
    char16_t out[256];
    va_list args;
    va_start(args, format);
    int n = FormatWideV(out, 256, format, args);
    va_end(args);
    if (n < 0)
        return u"<fail>";
    EXPECT_EQ(static_cast<size_t>(n), std::char_traits<char16_t>::length(out));
    return out;
}

TEST(WideFormat, ConversionsTheLibrariesUse)
{
    const char16_t kMuller[] = u"M\u00fcller \U0001F600";
    EXPECT_EQ(u"Verify(VerifyOption:3)", Format(u"Verify(VerifyOption:%d)", 3));
    EXPECT_EQ(u"Signer:M\u00fcller \U0001F600 x", Format(u"Signer:%ls x", kMuller));
    EXPECT_EQ(u"-42 -42 4294967254", Format(u"%d %i %u", -42, -42, -42));
    EXPECT_EQ(u"3.500000 2.25", Format(u"%f %.2f", 3.5, 2.25));
    EXPECT_EQ(u"ff FF 0x1f 17", Format(u"%x %X %#x %o", 255, 255, 31, 15));
    EXPECT_EQ(u"9223372036854775807 18446744073709551615 123",
              Format(u"%lld %llu %zu", LLONG_MAX, ULLONG_MAX, size_t{123}));
    EXPECT_EQ(u"-1 4294967295", Format(u"%ld %lu", -1L, 4294967295UL));
    EXPECT_EQ(u"100%", Format(u"%d%%", 100));
    EXPECT_EQ(u"A\u00e9\U0001F600", Format(u"%c%c%c", 'A', 0xE9, 0x1F600));
    EXPECT_EQ(u"narrow M\u00fcller \ufffd", Format(u"narrow %hs", "M\xc3\xbcller \xff"));
    EXPECT_EQ(u"(null)", Format(u"%ls", static_cast<const char16_t*>(nullptr)));
}

TEST(WideFormat, WidthPrecisionAndFlags)
{
    EXPECT_EQ(u"   42|42   |00042|+42", Format(u"%5d|%-5d|%05d|%+d", 42, 42, 42, 42));
    EXPECT_EQ(u"  abc|abc  |ab", Format(u"%5ls|%-5ls|%.2ls", u"abc", u"abc", u"abc"));
    EXPECT_EQ(u"   42|42   ", Format(u"%*d|%*d", 5, 42, -5, 42));
    EXPECT_EQ(u"3.14", Format(u"%.*f", 2, 3.14159));
    // A precision never splits a surrogate pair.
    EXPECT_EQ(u"a", Format(u"%.2ls", u"a\U0001F600"));
    EXPECT_EQ(u"a\U0001F600", Format(u"%.3ls", u"a\U0001F600"));
}

TEST(WideFormat, FailuresLeaveAnEmptyText)
{
    struct Row
    {
        const char* name;
        const char16_t* format;
    };
    const Row rows[] = {
        {"unknown conversion", u"%q"},        {"plain %s is ambiguous", u"%s"},
        {"pointer conversion", u"%p"},        {"format ends inside a conversion", u"abc %"},
        {"length without conversion", u"%l"}, {"code point past U+10FFFF", u"%c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char16_t out[32] = u"untouched";
        EXPECT_EQ(-1, FormatWide(out, 32, row.format, 0x110000));
        EXPECT_EQ(u'\0', out[0]);
    }
    char16_t out[4];
    EXPECT_EQ(-1, FormatWide(out, 4, nullptr));
    EXPECT_EQ(-1, FormatWide(nullptr, 4, u"x"));
    EXPECT_EQ(-1, FormatWide(out, 0, u"x"));
}

TEST(WideFormat, RoomCountsTheTerminator)
{
    std::u16string fits(1023, u'x');
    std::u16string overflows(1024, u'x');
    char16_t out[1024];
    EXPECT_EQ(1023, FormatWide(out, 1024, u"%ls", fits.c_str()));
    EXPECT_EQ(fits, out);
    EXPECT_EQ(-1, FormatWide(out, 1024, u"%ls", overflows.c_str()));
    EXPECT_EQ(u'\0', out[0]);
    // Numbers that do not fit fail the same way.
    EXPECT_EQ(-1, FormatWide(out, 4, u"%d", 12345));
    EXPECT_EQ(3, FormatWide(out, 4, u"%d", 123));
    EXPECT_EQ(-1, FormatWide(out, 1024, u"%2000d", 1));
}

}  // namespace
