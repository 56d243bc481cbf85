// The raw-socket transport without a network: its refusals before any
// traffic, the url scheme, the header-line buffer, the Get stub, settings,
// Reset, copies and virtual slots. The exchanges themselves are in
// TarnHttpClientNet_test.cpp and transport_table_test.cpp.
#include <mirvan/HttpClient.h>
#include <mirvan/TarnHttpClient.h>
#include <mirvan/TspCertificate.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/vtable_slot.h"
#include "http_test_util.h"

namespace {

using MirvanLib::HttpClient;
using MirvanLib::StlStringW;
using MirvanLib::TarnHttpClient;
using MirvanLib::TspArray;
using MirvanLib::TspCertificate;
using MirvanLib::TspException;
using MirvanLib::TspVector;
using tarntest::SlotOf;
using namespace httptest;

constexpr int kBadParameter = TspException::kErrBadParameter;

// The protected members, reached as a deriving host reaches them.
class ExposedClient : public TarnHttpClient
{
public:
    using TarnHttpClient::FindOutURLSchema;
    using TarnHttpClient::FormatHttpHeader;
};

std::u16string Repeat(char16_t c, size_t n)
{
    return std::u16string(n, c);
}

// Nothing listens on the discard port of this host's loopback in the test
// environment: a request that got as far as connecting would fail with 105,
// so each 102 below was refused before any traffic.
constexpr char16_t kUrl[] = u"http://127.0.0.1:9/tsa";

TEST(TarnHttpClient, RefusesBadRequestsBeforeAnyTraffic)
{
    const unsigned char data[] = {0x30, 0x00};
    struct Row
    {
        const char* name;
        std::function<void(TarnHttpClient&)> setUp;
        const char16_t* url;
        const unsigned char* data;
        unsigned int length;
        int expected;
        const char* detail;
        std::vector<std::string> lines;  // every Error line, in order
    };
    auto query = [](TarnHttpClient& c) { c.SetContentTypeQuery(u"application/timestamp-query"); };
    auto proxy = [&](const char16_t* address) {
        return [=](TarnHttpClient& c) {
            query(c);
            c.SetUseProxy(1);
            c.SetProxyAddress(address);
        };
    };
    const std::u16string user375 = Repeat(u'u', 375);
    const std::u16string password375 = Repeat(u'p', 375);
    const Row rows[] = {
        {"null url", query, nullptr, data, 2, kBadParameter, "(null)", {"Server address not set"}},
        {"empty url", query, u"", data, 2, kBadParameter, "(null)", {"Server address not set"}},
        {"no data", query, kUrl, nullptr, 2, kBadParameter, "(null)", {"HTTP Content not set"}},
        {"zero bytes", query, kUrl, data, 0, kBadParameter, "(null)", {"HTTP Content not set"}},
        {"no query content type",
         [](TarnHttpClient&) {},
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"Query content-type not set"}},
        {"UseProxy without address",
         [&](TarnHttpClient& c) {
             query(c);
             c.SetUseProxy(1);
         },
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"UseProxy set true, but proxy server address not set"}},
        {"url without ://",
         query,
         u"127.0.0.1:9/tsa",
         data,
         2,
         kBadParameter,
         "(null)",
         {"Protocol identificator not found (:// not found). Address: 127.0.0.1:9/tsa",
          "Server address error"}},
        {"ftp url",
         query,
         u"ftp://127.0.0.1:9/tsa",
         data,
         2,
         kBadParameter,
         "(null)",
         {"Unsupported schema: FTP", "Server address error"}},
        {"empty scheme",
         query,
         u"://127.0.0.1:9/tsa",
         data,
         2,
         kBadParameter,
         "(null)",
         {"Unsupported schema: ", "Server address error"}},
        {"url that is not UTF-16",
         query,
         u"http://127.0.0.1:9/\xD800",
         data,
         2,
         kBadParameter,
         "(null)",
         {"Server address error"}},
        {"negative time-out",
         [&](TarnHttpClient& c) {
             query(c);
             c.SetTimeout(-1);
         },
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"Time-out out of range"}},
        {"time-out past the bound",
         [&](TarnHttpClient& c) {
             query(c);
             c.SetTimeout(2147484);
         },
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"Time-out out of range"}},
        {"query content type that would start another header",
         [](TarnHttpClient& c) { c.SetContentTypeQuery(u"text/plain\r\nX-Injected: 1"); },
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"Bad HTTP header"}},
        {"proxy without ://",
         proxy(u"127.0.0.1:3128"),
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"Protocol identificator not found (:// not found). Address: 127.0.0.1:3128",
          "Proxy address error"}},
        {"proxy with an ftp scheme",
         proxy(u"ftp://127.0.0.1:3128"),
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"Unsupported schema: FTP", "Proxy address error"}},
        {"proxy port past 16 bits",
         proxy(u"http://127.0.0.1:70000"),
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"Proxy port is not a number from 1 to 65535 (Proxy=http://127.0.0.1:70000)",
          "Proxy address error"}},
        {"proxy port not a number",
         proxy(u"http://127.0.0.1:abc"),
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"Proxy port is not a number from 1 to 65535 (Proxy=http://127.0.0.1:abc)",
          "Proxy address error"}},
        {"proxy with a path",
         proxy(u"http://127.0.0.1:3128/proxy"),
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"Proxy address is not scheme://host[:port] (Proxy=http://127.0.0.1:3128/proxy)",
          "Proxy address error"}},
        {"proxy with userinfo: logged without it",
         proxy(u"http://bob:hunter2@127.0.0.1:3128"),
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"Proxy address is not scheme://host[:port] (Proxy=http://127.0.0.1:3128)",
          "Proxy address error"}},
        {"https proxy with a user name",
         [&](TarnHttpClient& c) {
             proxy(u"https://127.0.0.1:3128")(c);
             c.SetProxyUserName(u"bob");
             c.SetProxyPassword(u"hunter2");
         },
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"Proxy credentials are never sent to an https:// proxy (Proxy=https://127.0.0.1:3128)",
          "Proxy address error"}},
        {"proxy password that is not UTF-16",
         [&](TarnHttpClient& c) {
             proxy(u"http://127.0.0.1:3128")(c);
             c.SetProxyUserName(u"bob");
             c.SetProxyPassword(u"\xDC00");
         },
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"Bad HTTP header"}},
        {"user name that is not UTF-16",
         [&](TarnHttpClient& c) {
             query(c);
             c.SetAuthUserName(u"\xDC00");
         },
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"Bad HTTP header"}},
        // 375 + ":" + 375 = 751 bytes: Base64 of 1004 characters, one line
        // of 1025 bytes with its zero.
        {"credentials past the 1024-byte header line",
         [&](TarnHttpClient& c) {
             query(c);
             c.SetAuthUserName(user375.c_str());
             c.SetAuthPassword(password375.c_str());
         },
         kUrl,
         data,
         2,
         kBadParameter,
         "(null)",
         {"Authorization credentials too long"}},
        {"CA entry without certificate",
         query,
         kUrl,
         data,
         2,
         TspException::kErrInternal,
         "pX509=NULL",
         {"CA certificate is NULL."}},
    };
    TspVector<TspCertificate> emptyEntry;
    emptyEntry.Add(TspCertificate());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        ExposedClient client;
        client.SetTimeout(5);
        row.setUp(client);
        if (row.expected == TspException::kErrInternal)
            client.SetCACertificates(&emptyEntry);
        std::string detail;
        EXPECT_EQ(row.expected,
                  CodeOf([&] { client.Post(row.url, row.data, row.length); }, &detail));
        EXPECT_EQ(row.detail, detail);
        EXPECT_EQ(0u, client.GetStatusCode());
        EXPECT_EQ(row.lines, log.Lines("error"));
        // No secret of any row reaches the log.
        const std::string all = log.All();
        for (const char* secret : {"hunter2", "uuuu", "pppp"})
            EXPECT_EQ(std::string::npos, all.find(secret)) << secret;
    }
}

TEST(TarnHttpClient, FindsTheSchemeWithoutRegardToCase)
{
    struct Row
    {
        const char16_t* url;
        int result;
        int schema;  // 7: left unchanged
        const char* line;
    };
    const Row rows[] = {
        {u"http://h/", 1, TarnHttpClient::kSchemaHttp, ""},
        {u"HTTPS://h/", 1, TarnHttpClient::kSchemaHttps, ""},
        {u"hTtPs://h/", 1, TarnHttpClient::kSchemaHttps, ""},
        {u"https://h/?next=http://x", 1, TarnHttpClient::kSchemaHttps, ""},
        {u"httpss://h/", 0, 7, "Unsupported schema: HTTPSS"},
        {u" https://h/", 0, 7, "Unsupported schema:  HTTPS"},
        // U+017F LATIN SMALL LETTER LONG S: towupper gives "S".
        {u"http\u017F://h/", 0, 7, "Unsupported schema: HTTP\u017F"},
        {u"https:/h/", 0, 7,
         "Protocol identificator not found (:// not found). Address: https:/h/"},
        {nullptr, 0, 7, "Protocol identificator not found (:// not found). Address: "},
    };
    auto run = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const Row& row : rows) {
            SCOPED_TRACE(tarntest::ToUtf8(row.url ? row.url : u"(null)"));
            LogCapture log;
            ExposedClient client;
            int schema = 7;
            EXPECT_EQ(row.result, client.FindOutURLSchema(row.url, schema));
            EXPECT_EQ(row.schema, schema);
            const std::vector<std::string> expected =
                *row.line ? std::vector<std::string>{row.line} : std::vector<std::string>{};
            EXPECT_EQ(expected, log.Lines("error"));
        }
    };
    run("C locale");

    // A host that set a UTF-8 locale: there towupper folds U+017F to "S",
    // and a comparison through it would take "http\u017F" for HTTPS.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_EQ(static_cast<wint_t>(u'S'), std::towupper(0x17F));  // the trap is live
    run("C.UTF-8");
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(TarnHttpClient, FormatsHeaderLinesWholeOrNotAtAll)
{
    char buffer[1024];
    const std::string fits(1023 - 3, 'x');  // "A: " + 1020 = 1023 bytes and the zero
    EXPECT_EQ(1023, ExposedClient::FormatHttpHeader(buffer, "A: %s", fits.c_str()));
    EXPECT_EQ(1023u, strlen(buffer));

    const std::string over = fits + "y";
    EXPECT_EQ(-1, ExposedClient::FormatHttpHeader(buffer, "A: %s", over.c_str()));
    EXPECT_EQ(std::string(1024, '\0'), std::string(buffer, sizeof buffer));  // cleansed, not cut

    EXPECT_EQ(-1, ExposedClient::FormatHttpHeader(nullptr, "A: %s", "x"));
    buffer[0] = 'z';
    EXPECT_EQ(-1, ExposedClient::FormatHttpHeader(buffer, nullptr));
    EXPECT_EQ('\0', buffer[0]);
}

TEST(TarnHttpClient, GetChecksItsUrlAndSendsNothing)
{
    LogCapture log;
    TarnHttpClient client;
    // A url nothing would answer: a real request would fail with 105.
    EXPECT_EQ(0u, client.Get(u"http://127.0.0.1:9/crl").GetSize());
    EXPECT_EQ(0u, client.Get(StlStringW(u"ftp://anything")).GetSize());
    EXPECT_EQ(0u, client.GetStatusCode());
    EXPECT_TRUE(log.Lines("error").empty());
    EXPECT_EQ(kBadParameter, CodeOf([&] { client.Get(static_cast<const char16_t*>(nullptr)); }));
    EXPECT_EQ(kBadParameter, CodeOf([&] { client.Get(u""); }));
    EXPECT_EQ(kBadParameter, CodeOf([&] { client.Get(StlStringW(u"")); }));
    EXPECT_EQ((std::vector<std::string>(3, "Server address not set")), log.Lines("error"));
}

TEST(TarnHttpClient, ResetRestoresEveryDefault)
{
    TspCertificate certificate;
    TspVector<TspCertificate> cas;
    TarnHttpClient client;
    auto expectDefaults = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(0u, client.GetStatusCode());
        EXPECT_TRUE(client.GetContentTypeQuery().empty());
        EXPECT_TRUE(client.GetContentTypeReply().empty());
        EXPECT_EQ(nullptr, client.GetAuthCertificate());
        EXPECT_TRUE(client.GetAuthUserName().empty());
        EXPECT_TRUE(client.GetAuthPassword().empty());
        EXPECT_TRUE(client.GetProxyAddress().empty());
        EXPECT_TRUE(client.GetProxyUserName().empty());
        EXPECT_TRUE(client.GetProxyPassword().empty());
        EXPECT_EQ(0, client.GetUseProxy());
        EXPECT_EQ(nullptr, client.GetCACertificates());
        EXPECT_EQ(0, client.GetTimeout());
    };
    expectDefaults("new");
    client.SetContentTypeQuery(u"application/timestamp-query");
    client.SetAuthCertificate(&certificate);
    client.SetAuthPassword(u"s3cret");
    client.SetProxyAddress(u"http://127.0.0.1:3128");
    client.SetUseProxy(1);
    client.SetCACertificates(&cas);
    client.SetTimeout(9);
    EXPECT_EQ(&cas, client.GetCACertificates());
    EXPECT_EQ(9, client.GetTimeout());
    client.Reset();
    expectDefaults("after Reset");
    EXPECT_EQ(kBadParameter, CodeOf([&] { client.Post(StlStringW(kUrl), Bytes("x")); }));
}

TEST(TarnHttpClient, CopiesAreIndependentAndLogOnTheirOwn)
{
    LogCapture log;
    TspVector<TspCertificate> cas;
    auto source = std::make_unique<TarnHttpClient>();
    source->SetContentTypeQuery(u"application/timestamp-query");
    source->SetAuthPassword(u"s3cret");
    source->SetCACertificates(&cas);
    source->SetTimeout(3);
    auto copy = std::make_unique<TarnHttpClient>(*source);
    EXPECT_EQ(2u, log.Opened().size());  // a logger of its own
    source.reset();
    EXPECT_EQ("s3cret", tarntest::ToUtf8(copy->GetAuthPassword().c_str()));
    EXPECT_EQ(&cas, copy->GetCACertificates());
    EXPECT_EQ(3, copy->GetTimeout());

    TarnHttpClient target;
    const size_t opened = log.Opened().size();
    target = *copy;
    EXPECT_EQ(opened, log.Opened().size());  // assignment keeps the target's logger
    TarnHttpClient& alias = target;
    target = alias;
    copy.reset();
    EXPECT_EQ("s3cret", tarntest::ToUtf8(target.GetAuthPassword().c_str()));
    EXPECT_EQ(&cas, target.GetCACertificates());
    EXPECT_EQ(3, target.GetTimeout());
    EXPECT_EQ(u"Mirvan.TarnHttpClient", log.Opened().front());
}

// The slots of the base and nothing after them: Reset is an ordinary member
// here (CurlHttpClient alone adds a virtual one).
TEST(TarnHttpClient, KeepsTheSlotsOfTheBase)
{
    using Bytes = TspArray<unsigned char>;
    EXPECT_EQ(
        2, SlotOf(static_cast<Bytes (TarnHttpClient::*)(const char16_t*)>(&TarnHttpClient::Get)));
    EXPECT_EQ(
        3, SlotOf(static_cast<Bytes (TarnHttpClient::*)(const StlStringW&)>(&TarnHttpClient::Get)));
    EXPECT_EQ(4,
              SlotOf(static_cast<Bytes (TarnHttpClient::*)(const char16_t*, const unsigned char*,
                                                           unsigned int)>(&TarnHttpClient::Post)));
    EXPECT_EQ(5, SlotOf(static_cast<Bytes (TarnHttpClient::*)(const StlStringW&, const Bytes&)>(
                     &TarnHttpClient::Post)));
    static_assert(sizeof(TarnHttpClient) == sizeof(HttpClient) + 3 * sizeof(void*),
                  "logger, CACertificates and Timeout after the base, nothing else");
}

}  // namespace
