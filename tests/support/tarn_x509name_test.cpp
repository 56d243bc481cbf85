#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <openssl/err.h>

#include "support/ossl_ptr.h"
#include "support/tarn_x509name.h"
#include "support/text.h"

namespace {

struct Entry
{
    const char* field;
    std::string value;  // UTF-8, may hold a NUL
};

X509NamePtr MakeName(const std::vector<Entry>& entries)
{
    X509NamePtr name(X509_NAME_new());
    for (const Entry& e : entries)
        X509_NAME_add_entry_by_txt(name.get(), e.field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(e.value.data()),
                                   static_cast<int>(e.value.size()), -1, 0);
    return name;
}

std::string Take(char* text)
{
    if (!text)
        return "<null>";
    std::string s = text;
    free(text);
    return s;
}

const std::string kSpoofed("www.bank.example\0.evil.example", 30);

TEST(NamePrint, DisplayTexts)
{
    struct Row
    {
        const char* name;
        std::vector<Entry> entries;
        unsigned long flags;
        const char* charset;
        std::string expected;
    };
    const Row rows[] = {
        {"plain", {{"C", "AT"}, {"CN", "Alice"}}, 0, "UTF-8", "C=AT,CN=Alice"},
        {"non-ASCII as UTF-8", {{"CN", "M\xc3\xbcller"}}, 0, "UTF-8", "CN=M\xc3\xbcller"},
        {"non-ASCII into ASCII", {{"CN", "M\xc3\xbcller"}}, 0, "ASCII", "<null>"},
        {"non-ASCII into Latin-1", {{"CN", "M\xc3\xbcller"}}, 0, "ISO-8859-1", "CN=M\xfcller"},
        {"comma and plus stay unescaped", {{"O", "a, b+c"}}, 0, "UTF-8", "O=a, b+c"},
        // An embedded NUL stays visible and never cuts the text.
        {"NUL inside a value",
         {{"CN", kSpoofed}, {"O", "Bank"}},
         0,
         "UTF-8",
         "CN=www.bank.example\\00.evil.example,O=Bank"},
        {"control byte", {{"CN", "a\x01z"}}, 0, "ASCII", "CN=a\\01z"},
        {"quoted values",
         {{"O", "M\xc3\xbcller, a+b"}},
         0x1010008,
         "UTF-8",
         "O=\"M\xc3\xbcller, a+b\""},
        {"NUL with quoting flags",
         {{"CN", kSpoofed}},
         0x1010008,
         "UTF-8",
         "CN=www.bank.example\\00.evil.example"},
        {"empty name", {}, 0, "UTF-8", "<null>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        X509NamePtr name = MakeName(row.entries);
        EXPECT_EQ(row.expected, Take(TARN_X509Name_Print(name.get(), row.charset, row.flags)));
    }
    X509NamePtr name = MakeName({{"CN", "x"}});
    EXPECT_EQ("<null>", Take(TARN_X509Name_Print(nullptr, "UTF-8", 0)));
    EXPECT_EQ("<null>", Take(TARN_X509Name_Print(name.get(), nullptr, 0)));
    EXPECT_EQ("<null>", Take(TARN_X509Name_Print(name.get(), "no-such-charset", 0)));
    ERR_clear_error();
}

TEST(NameItems, ValuesInTheRequestedCharset)
{
    struct Row
    {
        const char* name;
        std::vector<Entry> entries;
        const char* charset;
        int replacement;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    const Row rows[] = {
        {"UTF-8",
         {{"C", "AT"}, {"CN", "M\xc3\xbcller"}, {"O", "a, b+c"}},
         "UTF-8",
         32,
         {{"2.5.4.6", "AT"}, {"2.5.4.3", "M\xc3\xbcller"}, {"2.5.4.10", "a, b+c"}}},
        {"each non-ASCII letter becomes one blank",
         {{"CN", "M\xc3\xbc\xc3\x9f\xe2\x82\xac\xf0\x9f\x98\x80x"}},
         "ASCII",
         32,
         {{"2.5.4.3", "M    x"}}},
        {"NUL and control bytes are replaced, never cut",
         {{"CN", kSpoofed}, {"OU", "tab\there"}},
         "ASCII",
         32,
         {{"2.5.4.3", "www.bank.example .evil.example"}, {"2.5.4.11", "tab here"}}},
        {"to UTF-16 grows past the UTF-8 length",
         {{"CN", "ab"}},
         "wchar_t",
         32,
         {{"2.5.4.3", std::string("a\0b\0\0", 5)}}},
        {"empty name", {}, "UTF-8", 32, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        X509NamePtr name = MakeName(row.entries);
        TARN_X509Name_Item** items =
            TARN_X509Name_GetItems(name.get(), row.charset, row.replacement);
        ASSERT_NE(nullptr, items);
        std::vector<std::pair<std::string, std::string>> got;
        for (TARN_X509Name_Item** p = items; *p; ++p) {
            std::string value = (*p)->value;
            if (std::string(row.charset) == "wchar_t")  // two bytes per unit
                value.assign((*p)->value, 5);
            got.emplace_back((*p)->oid, value);
        }
        TARN_X509Name_FreeItems(items);
        EXPECT_EQ(row.expected, got);
    }
    X509NamePtr name = MakeName({{"CN", "x"}});
    EXPECT_EQ(nullptr, TARN_X509Name_GetItems(nullptr, "UTF-8", 32));
    EXPECT_EQ(nullptr, TARN_X509Name_GetItems(name.get(), nullptr, 32));
    EXPECT_EQ(nullptr, TARN_X509Name_GetItems(name.get(), "no-such-charset", 32));
    TARN_X509Name_FreeItems(nullptr);
}

std::string OpenSslSha1(const std::string& der)
{
    char path[] = "/tmp/tarn_name_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, der.data(), der.size()) != static_cast<ssize_t>(der.size()))
        return {};
    close(fd);
    std::string command = std::string("openssl dgst -sha1 -r ") + path;
    FILE* pipe = popen(command.c_str(), "r");
    char line[128] = {};
    if (!pipe || !fgets(line, sizeof line, pipe))
        return {};
    pclose(pipe);
    unlink(path);
    return std::string(line, 40);
}

TEST(NameSha1, DigestOfTheDer)
{
    X509NamePtr name = MakeName({{"C", "AT"}, {"O", "Tarn"}, {"CN", "M\xc3\xbcller"}});
    unsigned char* der = nullptr;
    int derLength = i2d_X509_NAME(name.get(), &der);
    ASSERT_GT(derLength, 0);
    std::string derBytes(reinterpret_cast<char*>(der), static_cast<size_t>(derLength));
    OPENSSL_free(der);

    unsigned char hash[21];
    memset(hash, 0xEE, sizeof hash);
    EXPECT_EQ(derLength, TARN_X509Name_SHA1(name.get(), hash, 21));
    EXPECT_EQ(OpenSslSha1(derBytes), BytesToHex(hash, 20, 1, nullptr));
    EXPECT_EQ(0xEE, hash[20]);

    unsigned char small[19];
    memset(small, 0xEE, sizeof small);
    EXPECT_EQ(-1, TARN_X509Name_SHA1(name.get(), small, sizeof small));
    EXPECT_EQ(std::string(19, '\xEE'), std::string(reinterpret_cast<char*>(small), 19));
    EXPECT_EQ(-1, TARN_X509Name_SHA1(nullptr, hash, 20));
    EXPECT_EQ(-1, TARN_X509Name_SHA1(name.get(), nullptr, 20));
}

TEST(NameText, UnescapeAndConvert)
{
    struct Row
    {
        const char* text;
        int mode;
        std::string expected;
    };
    const Row rows[] = {
        {"M\\C3\\BCller", 1, "M\xc3\xbcller"},
        {"a\\,b\\+c\\\\d", 1, "a,b+c\\d"},
        {"keep\\00nul\\1Fand\\7F", 1, "keep\\00nul\\1Fand\\7F"},
        {"end\\", 1, "end\\"},
        {"\\4", 1, "4"},
        {"\\x41\\x4", 2, "A\\x4"},
        {"\\41", 2, "\\41"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.expected, Take(UnescapeString(nullptr, row.text, row.mode)));
    }
    EXPECT_EQ(nullptr, UnescapeString(nullptr, nullptr, 1));

    EXPECT_EQ("M?ller", Take(ConvertFromUTF8(nullptr, "M\xc3\xbcller", "ASCII", "?", 0)));
    EXPECT_EQ("M\\C3\\BCller",
              Take(ConvertFromUTF8(nullptr, "M\xc3\xbcller", "ASCII", nullptr, 1)));
    EXPECT_EQ("<null>", Take(ConvertFromUTF8(nullptr, "M\xc3\xbcller", "ASCII", nullptr, 0)));
    EXPECT_EQ("<null>", Take(ConvertFromUTF8(nullptr, "bad\xff", "ASCII", "?", 1)));
    EXPECT_EQ("<null>", Take(ConvertFromUTF8(nullptr, "cut\xc3", "ASCII", "?", 1)));
    // A caller's target cannot grow: a substitute longer than the room fails.
    char target[4];
    EXPECT_EQ(nullptr, ConvertFromUTF8(target, "\xc3\xbc", "ASCII", "[long]", 0));
    EXPECT_EQ(target, ConvertFromUTF8(target, "abc", "ASCII", nullptr, 0));
    EXPECT_STREQ("abc", target);
}

}  // namespace
