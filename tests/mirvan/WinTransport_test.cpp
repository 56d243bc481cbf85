// The WinHTTP and WinINet transports without a peer: the checks before any
// handle is opened, the GET stub, the error message of a fresh client, a
// failure that opens nothing, copies and Reset. Both classes run the same
// table (typed tests); what differs is named per class.
#include <mirvan/TspException.h>
#include <mirvan/WinHttpClient.h>
#include <mirvan/WinINetHttpClient.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <tarnwin/InternetControl.h>

#include "http_test_util.h"
#include "platform/kernel/kernel.h"

namespace {

using MirvanLib::StlStringW;
using MirvanLib::TspArray;
using MirvanLib::TspException;
using MirvanLib::WinHttpClient;
using MirvanLib::WinINetHttpClient;
using namespace httptest;

constexpr int kBadParameter = TspException::kErrBadParameter;
constexpr int kCommunication = TspException::kErrCommunication;

template <class Client>
class WinTransport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tarnwin::control::ResetInternet();
        tarnwin::SetLastError(0);
    }
    void TearDown() override { tarnwin::control::ResetInternet(); }
};

struct Names
{
    template <class T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, WinHttpClient> ? "WinHttpClient" : "WinINetHttpClient";
    }
};

using Clients = ::testing::Types<WinHttpClient, WinINetHttpClient>;
TYPED_TEST_SUITE(WinTransport, Clients, Names);

// Every refusal before a handle opens: the number, the Error line, no
// exchange and no handle left behind.
TYPED_TEST(WinTransport, RefusesBadRequestsBeforeAnyHandle)
{
    struct Row
    {
        const char* name;
        std::function<void(TypeParam&)> setup;
        std::function<void(TypeParam&)> call;
        const char* line;
    };
    const TspArray<unsigned char> query = Bytes("q");
    const Row rows[] = {
        {"empty url (string)", [](TypeParam&) {},
         [&](TypeParam& c) { c.Post(StlStringW(), query); }, "Server address not set"},
        {"empty data (string)", [](TypeParam&) {},
         [](TypeParam& c) { c.Post(W("http://127.0.0.1/"), TspArray<unsigned char>()); },
         "HTTP Content not set"},
        {"null url", [](TypeParam&) {}, [&](TypeParam& c) { c.Post(nullptr, query.GetData(), 1); },
         "Server address not set"},
        {"null data", [](TypeParam&) {},
         [](TypeParam& c) { c.Post(u"http://127.0.0.1/", nullptr, 1); }, "HTTP Content not set"},
        {"no query type", [](TypeParam& c) { c.SetContentTypeQuery(u""); },
         [&](TypeParam& c) { c.Post(u"http://127.0.0.1/", query.GetData(), 1); },
         "Query content-type not set"},
        {"UseProxy without address",
         [](TypeParam& c) {
             c.SetUseProxy(1);
             c.SetProxyAddress(u"");
         },
         [&](TypeParam& c) { c.Post(u"http://127.0.0.1/", query.GetData(), 1); },
         "UseProxy set true, but proxy server address not set"},
        {"empty url for Get", [](TypeParam&) {}, [](TypeParam& c) { c.Get(u""); },
         "Server address not set"},
        {"empty url for Get (string)", [](TypeParam&) {}, [](TypeParam& c) { c.Get(StlStringW()); },
         "Server address not set"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        TypeParam client;
        client.SetContentTypeQuery(u"application/timestamp-query");
        row.setup(client);
        EXPECT_EQ(kBadParameter, CodeOf([&] { row.call(client); }));
        EXPECT_EQ(std::vector<std::string>{row.line}, log.Lines("error"));
        EXPECT_EQ(0u, tarnwin::control::LiveInternetHandles());
    }
    EXPECT_TRUE(tarnwin::control::Exchanges().empty());
}

TYPED_TEST(WinTransport, GetIsAStubWithoutTraffic)
{
    TypeParam client;
    const TspArray<unsigned char> reply = client.Get(u"http://127.0.0.1:9/never");
    EXPECT_EQ(0u, reply.GetSize());
    EXPECT_EQ(0u, client.Get(W("http://127.0.0.1:9/never")).GetSize());
    EXPECT_TRUE(tarnwin::control::Exchanges().empty());
    EXPECT_EQ(0u, tarnwin::control::LiveInternetHandles());
}

// A fresh client's message; the thread's last error is added only when it
// is not 0, and reading it does not change it.
TYPED_TEST(WinTransport, ErrorMessageOfAFreshClient)
{
    TypeParam client;
    EXPECT_EQ("Status: 0\nOK", tarntest::ToUtf8(client.GetErrorMessage().c_str()));
    tarnwin::SetLastError(87);
    const std::string message = tarntest::ToUtf8(client.GetErrorMessage().c_str());
    EXPECT_EQ(0u, message.rfind("Status: 0\nOK, 0x00000057 (87)- ", 0)) << message;
    EXPECT_EQ(std::string::npos, message.find('\r'));
    // A code without system text (FormatMessageW then sets 317) is named
    // again on the next call.
    tarnwin::SetLastError(12029);
    EXPECT_EQ("Status: 0\nOK, 0x00002EFD (12029)",
              tarntest::ToUtf8(client.GetErrorMessage().c_str()));
    EXPECT_EQ("Status: 0\nOK, 0x00002EFD (12029)",
              tarntest::ToUtf8(client.GetErrorMessage().c_str()));
    tarnwin::SetLastError(0);
}

// URLs the crackers refuse: 105 with INT_CRACK_URL_ERR, nothing sent, no
// handle open. WinINet also refuses an empty path.
TYPED_TEST(WinTransport, RefusesUrlsThatDoNotCrack)
{
    struct Row
    {
        const char16_t* url;
        bool winInetOnly;
    };
    const Row rows[] = {
        {u"ftp://127.0.0.1/tsa", false},        {u"127.0.0.1/tsa", false},
        {u"http://127.0.0.1:70000/tsa", false}, {u"http://127.0.0.1/a\r\nX-Injected: 1", false},
        {u"https://127.0.0.1:9", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(tarntest::ToUtf8(row.url));
        if (row.winInetOnly && std::is_same_v<TypeParam, WinHttpClient>)
            continue;
        LogCapture log;
        TypeParam client;
        client.SetContentTypeQuery(u"application/timestamp-query");
        EXPECT_EQ(kCommunication, CodeOf([&] {
                      client.Post(row.url, reinterpret_cast<const unsigned char*>("q"), 1);
                  }));
        EXPECT_EQ("Status: -11\nINT_CRACK_URL_ERR",
                  tarntest::ToUtf8(client.GetErrorMessage().c_str()).substr(0, 29));
        const std::vector<std::string> errors = log.Lines("error");
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(0u, errors[0].rfind("Post:Connect() Status: -11", 0)) << errors[0];
        EXPECT_EQ(0u, tarnwin::control::LiveInternetHandles());
    }
    EXPECT_TRUE(tarnwin::control::Exchanges().empty());
}

// The interface cannot be opened (an unparsable proxy, an injected fault):
// 105 with INT_OPEN_ERR; a request that cannot be opened: 101.
TYPED_TEST(WinTransport, ReportsHandlesThatCannotBeOpened)
{
    const bool winHttp = std::is_same_v<TypeParam, WinHttpClient>;
    TypeParam client;
    client.SetContentTypeQuery(u"application/timestamp-query");
    client.SetUseProxy(1);
    client.SetProxyAddress(u"proxy.example:70000");
    const unsigned char* data = reinterpret_cast<const unsigned char*>("q");
    EXPECT_EQ(kCommunication, CodeOf([&] { client.Post(u"http://127.0.0.1:9/", data, 1); }));
    EXPECT_EQ(0u, tarntest::ToUtf8(client.GetErrorMessage().c_str())
                      .rfind("Status: -12\nINT_OPEN_ERR, 0x00000057 (87)", 0));

    client.SetUseProxy(0);
    tarnwin::control::FailNextCall(winHttp ? "WinHttpOpenRequest" : "HttpOpenRequestW", 8);
    EXPECT_EQ(TspException::kErrInternal,
              CodeOf([&] { client.Post(u"http://127.0.0.1:9/", data, 1); }));
    EXPECT_EQ(0u, tarntest::ToUtf8(client.GetErrorMessage().c_str())
                      .rfind("Status: -5\nINT_OPEN_REQ_ERR, 0x00000008 (8)", 0));
    // The failure left the root and connection handles open; the next call
    // (or Reset, or the destructor) closes them.
    EXPECT_EQ(2u, tarnwin::control::LiveInternetHandles());
    client.Reset();
    EXPECT_EQ(0u, tarnwin::control::LiveInternetHandles());
    EXPECT_EQ("Status: 0\nOK, 0x00000008 (8)", tarntest::ToUtf8(client.GetErrorMessage().c_str()));
    tarnwin::SetLastError(0);
}

// A ContentTypeQuery with a line break would add a header line of its own:
// the stand-in refuses the line, and the request is refused (102) before
// anything is sent, rather than sent without a Content-Type.
TYPED_TEST(WinTransport, RefusesAQueryTypeThatBreaksTheLine)
{
    LogCapture log;
    TypeParam client;
    client.SetContentTypeQuery(u"application/timestamp-query\r\nX-Injected: 1");
    EXPECT_EQ(kBadParameter, CodeOf([&] {
                  client.Post(u"http://127.0.0.1:9/tsa",
                              reinterpret_cast<const unsigned char*>("q"), 1);
              }));
    const std::vector<std::string> errors = log.Lines("error");
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].rfind("Post:AddHttpHeader() Status: -6\nINT_SEND_REQ_ERR, "
                                  "0x00000057 (87)",
                                  0))
        << errors[0];
    EXPECT_TRUE(tarnwin::control::Exchanges().empty());
    tarnwin::SetLastError(0);
}

// A copy takes the settings, never the handles; each side closes its own.
TYPED_TEST(WinTransport, CopiesShareNoHandles)
{
    auto failing = std::make_unique<TypeParam>();
    failing->SetContentTypeQuery(u"application/timestamp-query");
    tarnwin::control::FailNextCall(
        std::is_same_v<TypeParam, WinHttpClient> ? "WinHttpOpenRequest" : "HttpOpenRequestW", 8);
    CodeOf([&] {
        failing->Post(u"http://127.0.0.1:9/", reinterpret_cast<const unsigned char*>("q"), 1);
    });
    EXPECT_EQ(2u, tarnwin::control::LiveInternetHandles());
    {
        TypeParam copy(*failing);
        EXPECT_EQ("application/timestamp-query",
                  tarntest::ToUtf8(copy.GetContentTypeQuery().c_str()));
        // The status is copied.
        EXPECT_EQ(tarntest::ToUtf8(failing->GetErrorMessage().c_str()),
                  tarntest::ToUtf8(copy.GetErrorMessage().c_str()));
        TypeParam assigned;
        assigned = *failing;
        EXPECT_EQ(2u, tarnwin::control::LiveInternetHandles());
    }
    EXPECT_EQ(2u, tarnwin::control::LiveInternetHandles());
    failing.reset();
    EXPECT_EQ(0u, tarnwin::control::LiveInternetHandles());
    tarnwin::SetLastError(0);
}

}  // namespace
