// The HTTP client family without a network: the checks the string-and-array
// overloads make before a transport sees the request, the libcurl
// transport's refusals before any traffic, settings, Reset, copies and the
// virtual slots hosts are compiled against.
#include <mirvan/CurlHttpClient.h>
#include <mirvan/HttpClient.h>
#include <mirvan/TspCertificate.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/vtable_slot.h"
#include "http_test_util.h"

namespace {

using MirvanLib::CurlHttpClient;
using MirvanLib::HttpClient;
using MirvanLib::StlStringW;
using MirvanLib::TspArray;
using MirvanLib::TspCertificate;
using MirvanLib::TspException;
using MirvanLib::TspVector;
using tarntest::SlotOf;
using namespace httptest;

constexpr int kBadParameter = TspException::kErrBadParameter;

// A transport whose pointer overloads record what reaches them; the
// string-and-array overloads are CurlHttpClient's own.
class RecordingClient : public CurlHttpClient
{
public:
    using CurlHttpClient::Get;
    using CurlHttpClient::Post;

    struct Call
    {
        std::string method;
        std::string url;
        const unsigned char* data;
        unsigned int length;
    };

    TspArray<unsigned char> Get(const char16_t* url) override
    {
        calls.push_back({"GET", tarntest::ToUtf8(url), nullptr, 0});
        return Bytes("got");
    }
    TspArray<unsigned char> Post(const char16_t* url, const unsigned char* data,
                                 unsigned int length) override
    {
        calls.push_back({"POST", tarntest::ToUtf8(url), data, length});
        return Bytes("posted");
    }

    std::vector<Call> calls;
};

// PerformRequest is protected; hosts that derive reach it the same way.
class ExposedClient : public CurlHttpClient
{
public:
    using CurlHttpClient::PerformRequest;
};

// TspArray's layout is shared with velcor, which reads size and data in
// place: {vptr, size, data}. A 4 GiB array is forged by writing its size
// field over a five-byte one (restored before destruction), so that the
// refusal can be shown without allocating 4 GiB.
class ForgedSize
{
public:
    explicit ForgedSize(size_t size) : m_array(Bytes("12345"))
    {
        static_assert(sizeof(TspArray<unsigned char>) == 3 * sizeof(void*),
                      "TspArray is {vptr, size, data}");
        std::memcpy(&m_saved, SizeField(), sizeof m_saved);
        std::memcpy(SizeField(), &size, sizeof size);
    }
    ~ForgedSize() { std::memcpy(SizeField(), &m_saved, sizeof m_saved); }
    const TspArray<unsigned char>& Array() const { return m_array; }

private:
    unsigned char* SizeField()
    {
        return reinterpret_cast<unsigned char*>(&m_array) + sizeof(void*);
    }
    TspArray<unsigned char> m_array;
    size_t m_saved = 0;
};

TEST(HttpClient, StringOverloadsCheckBeforeTheTransport)
{
    LogCapture log;
    const TspArray<unsigned char> empty;
    const TspArray<unsigned char> five = Bytes("12345");
    StlStringW absent;
    absent = static_cast<const char16_t*>(nullptr);
    struct Row
    {
        const char* name;
        const StlStringW url;
        const TspArray<unsigned char>* data;
        int expected;  // 0: forwarded
        const char* line;
    };
    const Row rows[] = {
        {"empty url is reported before empty data", StlStringW(u""), &empty, kBadParameter,
         "Server address not set"},
        {"empty url with data", StlStringW(u""), &five, kBadParameter, "Server address not set"},
        {"absent url", absent, &five, kBadParameter, "Server address not set"},
        {"empty data with a good url", StlStringW(u"http://127.0.0.1:9/x"), &empty, kBadParameter,
         "HTTP Content not set"},
        {"good arguments", StlStringW(u"http://127.0.0.1:9/x"), &five, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.Clear();
        RecordingClient client;
        TspArray<unsigned char> reply;
        EXPECT_EQ(row.expected ? std::optional<int>(row.expected) : std::nullopt,
                  CodeOf([&] { reply = client.Post(row.url, *row.data); }));
        if (row.expected) {
            EXPECT_TRUE(client.calls.empty());
            EXPECT_EQ(std::vector<std::string>{row.line}, log.Lines("error"));
            continue;
        }
        ASSERT_EQ(1u, client.calls.size());
        EXPECT_EQ("POST", client.calls[0].method);
        EXPECT_EQ("http://127.0.0.1:9/x", client.calls[0].url);
        EXPECT_EQ(five.GetData(), client.calls[0].data);  // the caller's bytes, not a copy
        EXPECT_EQ(5u, client.calls[0].length);
        EXPECT_EQ("posted", Text(reply));
    }

    RecordingClient client;
    EXPECT_EQ(kBadParameter, CodeOf([&] { client.Get(StlStringW(u"")); }));
    EXPECT_EQ(kBadParameter, CodeOf([&] { client.Get(absent); }));
    EXPECT_TRUE(client.calls.empty());
    EXPECT_EQ("got", Text(client.Get(StlStringW(u"http://127.0.0.1:9/y"))));
    ASSERT_EQ(1u, client.calls.size());
    EXPECT_EQ("GET", client.calls[0].method);
    EXPECT_EQ("http://127.0.0.1:9/y", client.calls[0].url);
}

// The pointer overload takes a 32-bit count: 2^32 + 5 bytes would arrive as 5.
TEST(HttpClient, RefusesArraysOfFourGibibytesOrMore)
{
    LogCapture log;
    for (size_t size : {size_t{1} << 32, (size_t{1} << 32) + 5}) {
        SCOPED_TRACE(size);
        ForgedSize forged(size);
        RecordingClient client;
        EXPECT_EQ(kBadParameter, CodeOf([&] {
                      client.Post(StlStringW(u"http://127.0.0.1:9/x"), forged.Array());
                  }));
        EXPECT_TRUE(client.calls.empty());
    }
    EXPECT_TRUE(log.HasLine("error", "HTTP Content too large"));
    // One below the bound still passes: the largest count the overload can carry.
    ForgedSize largest(UINT32_MAX);
    RecordingClient client;
    client.Post(StlStringW(u"http://127.0.0.1:9/x"), largest.Array());
    ASSERT_EQ(1u, client.calls.size());
    EXPECT_EQ(UINT32_MAX, client.calls[0].length);
}

// Every refusal comes before curl_easy_init: nothing here touches a
// network, and a URL on the discard port would fail with 105 otherwise.
TEST(CurlHttpClient, RefusesBadRequestsBeforeAnyTraffic)
{
    constexpr auto kGet = CurlHttpClient::tspHttpGet;
    constexpr auto kPost = CurlHttpClient::tspHttpPost;
    const unsigned char data[] = {0x30, 0x00};
    struct Row
    {
        const char* name;
        std::function<void(CurlHttpClient&)> setUp;
        int method;
        const char16_t* url;
        const unsigned char* data;
        unsigned int length;
        int expected;
        const char* detail;
        const char* line;  // the one Error line, "" for none
    };
    auto query = [](CurlHttpClient& c) { c.SetContentTypeQuery(u"application/timestamp-query"); };
    const Row rows[] = {
        {"method 2, checked first", query, 2, nullptr, data, 2, kBadParameter,
         "Invalid HTTP method", "Invalid HTTP mehod"},
        {"null url", query, kPost, nullptr, data, 2, kBadParameter, "(null)",
         "Server address not set"},
        {"empty url", query, kGet, u"", nullptr, 0, kBadParameter, "(null)",
         "Server address not set"},
        {"POST without data", query, kPost, u"http://127.0.0.1:9/", nullptr, 2, kBadParameter,
         "(null)", "HTTP Content not set"},
        {"POST of zero bytes", query, kPost, u"http://127.0.0.1:9/", data, 0, kBadParameter,
         "(null)", "HTTP Content not set"},
        {"POST without query content type", [](CurlHttpClient&) {}, kPost, u"http://127.0.0.1:9/",
         data, 2, kBadParameter, "(null)", "Query content-type not set"},
        {"UseProxy without address",
         [&](CurlHttpClient& c) {
             query(c);
             c.SetUseProxy(1);
         },
         kPost, u"http://127.0.0.1:9/", data, 2, kBadParameter, "(null)",
         "UseProxy set true, but proxy server address not set"},
        {"UseProxy with an address: refused without a line",
         [&](CurlHttpClient& c) {
             query(c);
             c.SetUseProxy(1);
             c.SetProxyAddress(u"http://127.0.0.1:3128");
         },
         kPost, u"http://127.0.0.1:9/", data, 2, TspException::kErrAlgorithmNotSupported, "(null)",
         ""},
        {"GET through a proxy too",
         [](CurlHttpClient& c) {
             c.SetUseProxy(1);
             c.SetProxyAddress(u"http://127.0.0.1:3128");
         },
         kGet, u"http://127.0.0.1:9/", nullptr, 0, TspException::kErrAlgorithmNotSupported,
         "(null)", ""},
        {"time-out beyond libcurl's range", [](CurlHttpClient& c) { c.SetTimeout(2147484); }, kGet,
         u"http://127.0.0.1:9/", nullptr, 0, kBadParameter, "(null)", "Time-out out of range"},
        {"connect time-out past 32 bits",
         [](CurlHttpClient& c) { c.SetConnectTimeout(0x1'0000'0005ul); }, kGet,
         u"http://127.0.0.1:9/", nullptr, 0, kBadParameter, "(null)", "Time-out out of range"},
        {"url that is not UTF-16", [](CurlHttpClient&) {}, kGet, u"http://127.0.0.1:9/\xD800",
         nullptr, 0, kBadParameter, "(null)", "Server address error"},
        {"content type that would start another header",
         [](CurlHttpClient& c) { c.SetContentTypeQuery(u"text/plain\r\nX-Injected: 1"); }, kGet,
         u"http://127.0.0.1:9/", nullptr, 0, kBadParameter, "(null)", "Bad HTTP header"},
        {"user name that is not UTF-16", [](CurlHttpClient& c) { c.SetAuthUserName(u"\xDC00"); },
         kGet, u"http://127.0.0.1:9/", nullptr, 0, kBadParameter, "(null)", "Bad HTTP header"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        ExposedClient client;
        row.setUp(client);
        std::string detail;
        EXPECT_EQ(row.expected, CodeOf(
                                    [&] {
                                        client.PerformRequest(
                                            static_cast<CurlHttpClient::tspHttpMethod>(row.method),
                                            row.url, row.data, row.length);
                                    },
                                    &detail));
        EXPECT_EQ(row.detail, detail);
        EXPECT_EQ(0u, client.GetStatusCode());
        const std::vector<std::string> expected =
            *row.line ? std::vector<std::string>{row.line} : std::vector<std::string>{};
        EXPECT_EQ(expected, log.Lines("error"));
    }
}

TEST(CurlHttpClient, ResetRestoresEveryDefault)
{
    TspCertificate certificate;
    TspVector<TspCertificate> cas;
    CurlHttpClient client;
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
        EXPECT_EQ(5, client.GetConnectTimeout());
        EXPECT_EQ(0, client.GetTimeout());
    };
    auto setAll = [&] {
        client.SetContentTypeQuery(u"application/timestamp-query");
        client.SetContentTypeReply(u"application/timestamp-reply");
        client.SetAuthCertificate(&certificate);
        client.SetAuthUserName(u"alice");
        client.SetAuthPassword(u"s3cret");
        client.SetProxyAddress(u"http://127.0.0.1:3128");
        client.SetProxyUserName(u"bob");
        client.SetProxyPassword(u"hunter2");
        client.SetUseProxy(1);
        client.SetCACertificates(&cas);
        client.SetConnectTimeout(7);
        client.SetTimeout(9);
    };
    expectDefaults("new");
    setAll();
    EXPECT_EQ(&cas, client.GetCACertificates());
    EXPECT_EQ(7, client.GetConnectTimeout());
    EXPECT_EQ(9, client.GetTimeout());
    EXPECT_EQ("s3cret", tarntest::ToUtf8(client.GetAuthPassword().c_str()));

    // Reset is virtual from CurlHttpClient on: through a CurlHttpClient& it
    // restores everything.
    client.Reset();
    expectDefaults("after Reset");
    // ... so the next Post fails on the empty query type until it is set.
    EXPECT_EQ(kBadParameter,
              CodeOf([&] { client.Post(StlStringW(u"http://127.0.0.1:9/"), Bytes("x")); }));

    // HttpClient::Reset is an ordinary member: through the base it leaves
    // the transport's own settings.
    setAll();
    static_cast<HttpClient&>(client).Reset();
    EXPECT_TRUE(client.GetContentTypeQuery().empty());
    EXPECT_EQ(0, client.GetUseProxy());
    EXPECT_EQ(&cas, client.GetCACertificates());
    EXPECT_EQ(7, client.GetConnectTimeout());
}

TEST(CurlHttpClient, CopiesAreIndependentAndLogOnTheirOwn)
{
    LogCapture log;
    TspVector<TspCertificate> cas;
    auto source = std::make_unique<CurlHttpClient>();
    source->SetContentTypeQuery(u"application/timestamp-query");
    source->SetAuthUserName(u"alice");
    source->SetAuthPassword(u"s3cret");
    source->SetProxyPassword(u"hunter2");
    source->SetCACertificates(&cas);
    source->SetTimeout(3);
    EXPECT_EQ(1u, log.Opened().size());

    // A copy, destroyed after its source.
    auto copy = std::make_unique<CurlHttpClient>(*source);
    EXPECT_EQ(2u, log.Opened().size());  // a logger of its own
    source.reset();
    EXPECT_EQ("application/timestamp-query", tarntest::ToUtf8(copy->GetContentTypeQuery().c_str()));
    EXPECT_EQ("s3cret", tarntest::ToUtf8(copy->GetAuthPassword().c_str()));
    EXPECT_EQ("hunter2", tarntest::ToUtf8(copy->GetProxyPassword().c_str()));
    EXPECT_EQ(&cas, copy->GetCACertificates());
    EXPECT_EQ(3, copy->GetTimeout());

    // A copy, destroyed before its source; then assignment, which keeps the
    // target's logger, and self-assignment, which must not cleanse the
    // passwords it is about to copy.
    {
        CurlHttpClient second(*copy);
        second.SetAuthPassword(u"other");
        EXPECT_EQ("s3cret", tarntest::ToUtf8(copy->GetAuthPassword().c_str()));
    }
    CurlHttpClient target;
    const size_t opened = log.Opened().size();
    target = *copy;
    EXPECT_EQ(opened, log.Opened().size());
    CurlHttpClient& alias = target;
    target = alias;
    target.SetAuthPassword(target.GetAuthPassword());
    EXPECT_EQ("s3cret", tarntest::ToUtf8(target.GetAuthPassword().c_str()));
    EXPECT_EQ("hunter2", tarntest::ToUtf8(target.GetProxyPassword().c_str()));
    copy.reset();
    EXPECT_EQ(3, target.GetTimeout());
    EXPECT_EQ(u"Mirvan.CurlHttpClient", log.Opened().front());
}

// Hosts and velcor call through the vtable laid out by these headers.
TEST(HttpClient, VirtualOperationsKeepTheirSlots)
{
    using Bytes = TspArray<unsigned char>;
    EXPECT_EQ(2, SlotOf(static_cast<Bytes (HttpClient::*)(const char16_t*)>(&HttpClient::Get)));
    EXPECT_EQ(3, SlotOf(static_cast<Bytes (HttpClient::*)(const StlStringW&)>(&HttpClient::Get)));
    EXPECT_EQ(4, SlotOf(static_cast<Bytes (HttpClient::*)(const char16_t*, const unsigned char*,
                                                          unsigned int)>(&HttpClient::Post)));
    EXPECT_EQ(5, SlotOf(static_cast<Bytes (HttpClient::*)(const StlStringW&, const Bytes&)>(
                     &HttpClient::Post)));
    EXPECT_EQ(6, SlotOf(&CurlHttpClient::Reset));
}

}  // namespace
