// The raw-socket transport's rules (clientkit/tarn_rules.h) that need no
// network: url schemes, proxy address forms, addresses for logs, Basic
// credentials, and remote text made fit for a log line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "clientkit/tarn_rules.h"
#include "common/printers.h"

namespace {

using clientkit::ProxyFault;
using clientkit::UrlScheme;

TEST(TarnRules, SplitsProxyAddressesStrictly)
{
    struct Row
    {
        const char* address;
        bool https;
        ProxyFault fault;
        const char* host;
        uint16_t port;
    };
    const Row rows[] = {
        {"http://proxy.example", false, ProxyFault::kNone, "proxy.example", 80},
        {"https://proxy.example", true, ProxyFault::kNone, "proxy.example", 443},
        {"http://10.0.0.1:3128", false, ProxyFault::kNone, "10.0.0.1", 3128},
        {"https://10.0.0.1:3128", true, ProxyFault::kNone, "10.0.0.1", 3128},
        {"http://10.0.0.1:3128/", false, ProxyFault::kNone, "10.0.0.1", 3128},
        {"http://h:1", false, ProxyFault::kNone, "h", 1},
        {"http://h:65535", false, ProxyFault::kNone, "h", 65535},
        {"http://h:08080", false, ProxyFault::kNone, "h", 8080},
        {"http://h/", false, ProxyFault::kNone, "h", 80},
        {"http://h:65536", false, ProxyFault::kPort, "", 0},
        {"http://h:70000", false, ProxyFault::kPort, "", 0},  // atoi in 16 bits: 4464
        {"http://h:0", false, ProxyFault::kPort, "", 0},
        {"http://h:abc", false, ProxyFault::kPort, "", 0},  // atoi: 0
        {"http://h:", false, ProxyFault::kPort, "", 0},
        {"http://h:-1", false, ProxyFault::kPort, "", 0},
        {"http://h:+80", false, ProxyFault::kPort, "", 0},
        {"http://h:80:81", false, ProxyFault::kPort, "", 0},
        {"http://h:99999999999999999999", false, ProxyFault::kPort, "", 0},
        {"http://h:3128/path", false, ProxyFault::kForm, "", 0},
        {"http://h:3128//", false, ProxyFault::kForm, "", 0},
        {"http://h?x=1", false, ProxyFault::kForm, "", 0},
        {"http://h#frag", false, ProxyFault::kForm, "", 0},
        {"http://user:pw@h:3128", false, ProxyFault::kForm, "", 0},
        {"http://", false, ProxyFault::kForm, "", 0},
        {"http:///", false, ProxyFault::kForm, "", 0},
        {"http://:3128", false, ProxyFault::kForm, "", 0},
        {"http://h h:3128", false, ProxyFault::kForm, "", 0},
        {"http://h\r\nX: 1", false, ProxyFault::kForm, "", 0},
        {"h:3128", false, ProxyFault::kForm, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        std::string host = "";
        uint16_t port = 0;
        EXPECT_EQ(row.fault, clientkit::SplitProxyAddress(row.address, row.https, host, port));
        EXPECT_EQ(row.host, host);
        EXPECT_EQ(row.port, port);
    }
}

TEST(TarnRules, FoldsSchemesByAsciiRulesOnly)
{
    struct Row
    {
        const char16_t* url;
        UrlScheme scheme;
        const char16_t* upper;
    };
    const Row rows[] = {
        {u"http://h", UrlScheme::kHttp, u"HTTP"},
        {u"HtTpS://h", UrlScheme::kHttps, u"HTTPS"},
        {u"ftp://h", UrlScheme::kUnsupported, u"FTP"},
        {u"://h", UrlScheme::kUnsupported, u""},
        {u"https\u0131://h", UrlScheme::kUnsupported, u"HTTPS\u0131"},  // dotless i stays
        {u"h/x?u=http://y", UrlScheme::kUnsupported, u"H/X?U=HTTP"},
        {u"http:/h", UrlScheme::kNoSeparator, u"unchanged"},
        {nullptr, UrlScheme::kNoSeparator, u"unchanged"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(tarntest::ToUtf8(row.url ? row.url : u"(null)"));
        std::u16string upper = u"unchanged";
        EXPECT_EQ(row.scheme, clientkit::SchemeOf(row.url, &upper));
        EXPECT_EQ(std::u16string(row.upper), upper);
    }
}

TEST(TarnRules, LogsAddressesWithoutUserinfo)
{
    struct Row
    {
        const char16_t* address;
        const char16_t* logged;
    };
    const Row rows[] = {
        {u"http://bob:pw@h:3128", u"http://h:3128"},
        {u"bob:pw@h:3128", u"h:3128"},
        {u"bob:p@ss@h:3128/x@y", u"h:3128/x@y"},
        {u"h:3128/x@y", u"h:3128/x@y"},
        {u"h:3128", u"h:3128"},
        {nullptr, u""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(std::u16string(row.logged), clientkit::AddressForLog(row.address));
}

TEST(TarnRules, EncodesBasicCredentialsAsUtf8)
{
    SecretBuffer base64(0);
    ASSERT_TRUE(clientkit::BasicCredentials(u"Aladdin", u"open sesame", base64));
    EXPECT_EQ("QWxhZGRpbjpvcGVuIHNlc2FtZQ==", std::string(base64.c_str()));  // RFC 7617
    ASSERT_TRUE(clientkit::BasicCredentials(u"test", u"123\u00A3", base64));
    EXPECT_EQ("dGVzdDoxMjPCow==", std::string(base64.c_str()));  // RFC 7617 section 2.1
    ASSERT_TRUE(clientkit::BasicCredentials(u"", u"", base64));
    EXPECT_EQ("Og==", std::string(base64.c_str()));
    EXPECT_FALSE(clientkit::BasicCredentials(u"a\xD800", u"", base64));
    EXPECT_FALSE(clientkit::BasicCredentials(u"a", u"\xDC00", base64));
    EXPECT_EQ(0u, base64.size());
}

std::string Escaped(const std::string& bytes, size_t maxUnits)
{
    return tarntest::ToUtf8(clientkit::EscapeForLog(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), maxUnits));
}

TEST(TarnRules, EscapesRemoteTextForLogLines)
{
    struct Row
    {
        const char* name;
        std::string bytes;
        size_t maxUnits;
        std::string logged;
    };
    const Row rows[] = {
        {"plain", "status 500", 100, "status 500"},
        {"line ends and tab", "a\r\nb\tc\n", 100, "a\\r\\nb\\tc\\n"},
        {"zero bytes are kept", std::string("a\0b\0", 4), 100, "a\\x00b\\x00"},
        {"escape sequence and DEL", "\x1B[2J\x7F", 100, "\\x1B[2J\\x7F"},
        {"C1 control", "x\xC2\x85y", 100, "x\\x85y"},
        {"invalid UTF-8", "\xFF\xC3(", 100, "\xEF\xBF\xBD\xEF\xBF\xBD("},
        {"non-ASCII passes", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", 100,
         "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
        {"exactly fits", "0123456789", 10, "0123456789"},
        {"cut before the marker", std::string(40, 'x'), 20, "xxxxxx... (40 bytes)"},
        {"an escape is never split", "abcdef\n\n\n\n\n\n\n\n\n\n\n\n\n\n", 20,
         "abcdef... (20 bytes)"},
        // Unit by unit, the marker would still fit after the high surrogate.
        {"a surrogate pair is never split", "abcde\xF0\x9F\x98\x80\xF0\x9F\x98\x80zzzzzzzzzzzzzzzz",
         20, "abcde... (29 bytes)"},
        {"a surrogate pair that fits", "abcd\xF0\x9F\x98\x80\xF0\x9F\x98\x80zzzzzzzzzzzzzzzz", 20,
         "abcd\xF0\x9F\x98\x80... (28 bytes)"},
        {"no room even for the marker", std::string(40, 'x'), 5, ""},
        {"empty", "", 10, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.logged, Escaped(row.bytes, row.maxUnits));
    }
}

// The whole line fits the logger's 1023 units however long the body, and
// only the first bytes are read.
TEST(TarnRules, BodyLinesFitTheLogger)
{
    const std::string huge(64 << 20, '\n');
    const std::u16string line =
        clientkit::BodyLine(reinterpret_cast<const unsigned char*>(huge.data()), huge.size());
    EXPECT_LE(line.size(), 1023u);
    EXPECT_GT(line.size(), 990u);
    EXPECT_EQ(0u, line.rfind(u"HTTP body: \\n\\n", 0));
    const std::u16string tail = u"... (67108864 bytes)";
    EXPECT_EQ(tail, line.substr(line.size() - tail.size()));
    EXPECT_EQ(u"HTTP body: ", clientkit::BodyLine(nullptr, 0));
}

}  // namespace
