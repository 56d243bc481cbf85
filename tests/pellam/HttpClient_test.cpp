// libpellam's HTTP client family without a network: the virtual slots hosts
// are compiled against (Reset virtual, one Get), the checks made before a
// transport sees a request, with the CRL library's numbers, and Reset
// through the base class. The bodies themselves are tested over mirvan's
// types in tests/mirvan and tests/clientkit.
#include <pellam/CrlException.h>
#include <pellam/CurlHttpClient.h>
#include <pellam/HttpClient.h>
#include <pellam/TarnHttpClient.h>
#include <pellam/X509CrlCertificate.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/vtable_slot.h"
#include "crl_fixtures.h"
#include "pellam_test_util.h"

namespace {

using PellamLib::CrlException;
using PellamLib::CurlHttpClient;
using PellamLib::HttpClient;
using PellamLib::TarnHttpClient;
using PellamLib::X509CrlCertificate;
using pellamtest::Bytes;
using pellamtest::Failure;
using pellamtest::FailureOf;
using pellamtest::LogCapture;
using tarntest::SlotOf;
using Array = tarnstd::TarnArray<unsigned char>;

// A slot is a position in the class's virtual table, which a compiled host calls by number. A
// virtual function declared ahead of these would shift the numbers and send such hosts to the
// wrong function.
TEST(HttpClient, VirtualOperationsKeepTheirSlots)
{
    EXPECT_EQ(2, SlotOf(&HttpClient::Reset));
    // Post has two overloads, so each cast picks the one whose slot is meant. Get needs no cast
    // because it has a single overload.
    EXPECT_EQ(3, SlotOf(static_cast<Array (HttpClient::*)(const char16_t*, const unsigned char*,
                                                          unsigned int)>(&HttpClient::Post)));
    EXPECT_EQ(4,
              SlotOf(static_cast<Array (HttpClient::*)(const tarnstd::TarnStringW&, const Array&)>(
                  &HttpClient::Post)));
    EXPECT_EQ(5, SlotOf(&HttpClient::Get));
}

// A transport whose pointer overloads record what reaches them; the
// string-and-array overload is CurlHttpClient's own.
class RecordingClient : public CurlHttpClient
{
public:
    using CurlHttpClient::Post;
    // Declaring this override hides the other Post overloads of the base, so the using-declaration
    // above is what keeps the string-and-array one callable here. The override returns a canned
    // reply, so it causes no traffic.
    Array Post(const char16_t*, const unsigned char*, unsigned int length) override
    {
        lengths.push_back(length);
        return Bytes("posted");
    }
    std::vector<unsigned int> lengths;
};

// The using-declaration makes Perform public here, so a test can pass it a method value, which Get
// and Post take no argument for.
class ExposedClient : public CurlHttpClient
{
public:
    using CurlHttpClient::Perform;
};

TEST(HttpClient, RefusesBadRequestsBeforeAnyTraffic)
{
    const unsigned char data[] = {'<', '/', '>'};
    // The exception carries the number with an empty text. For the rows that use it, the
    // explanation is found only in the log line.
    const Failure bad{CrlException::kErrBadParameter, ""};
    struct Row
    {
        const char* name;
        std::function<void(LogCapture&)> call;
        Failure failure;
        // Compared with all error lines of the call joined by newlines, so one line too many fails
        // as well. The ftp row expects two lines, in the order they are written.
        const char* line;  // the one Error line, "" for none
    };
    const Row rows[] = {
        {"string overload, empty url",
         [&](LogCapture&) {
             RecordingClient c;
             c.Post(tarnstd::TarnStringW(u""), Bytes("x"));
             EXPECT_TRUE(c.lengths.empty());
         },
         bad, "Server address not set"},
        {"string overload, empty data",
         [&](LogCapture&) {
             RecordingClient c;
             c.Post(tarnstd::TarnStringW(u"http://127.0.0.1:9/"), Array());
             EXPECT_TRUE(c.lengths.empty());
         },
         bad, "HTTP Content not set"},
        {"method 2, checked first",
         [&](LogCapture&) {
             ExposedClient c;
             // The url is null as well, yet the failure names the method: that is how the row
             // shows which check runs first.
             c.Perform(static_cast<CurlHttpClient::httpMethod>(2), nullptr, data, 3);
         },
         Failure{102, "Invalid HTTP method"}, "Invalid HTTP mehod"},
        {"GET, UseProxy without address",
         [&](LogCapture&) {
             CurlHttpClient c;
             c.SetUseProxy(1);
             c.Get(u"http://127.0.0.1:9/");
         },
         bad, "UseProxy set true, but proxy server address not set"},
        {"GET through a proxy: not implemented, no line",
         [&](LogCapture&) {
             CurlHttpClient c;
             c.SetUseProxy(1);
             // The address is what separates this row from the one before: with it the failure
             // changes from a bad parameter to not implemented, and nothing is logged.
             c.SetProxyAddress(u"http://127.0.0.1:3128");
             c.Get(u"http://127.0.0.1:9/");
         },
         Failure{CrlException::kErrNotImplemented, ""}, ""},
        {"POST through a proxy",
         [&](LogCapture&) {
             CurlHttpClient c;
             c.SetContentTypeQuery(u"text/xml");
             c.SetUseProxy(1);
             c.SetProxyAddress(u"http://127.0.0.1:3128");
             c.Post(u"http://127.0.0.1:9/", data, 3);
         },
         Failure{CrlException::kErrNotImplemented, ""}, ""},
        {"raw-socket GET of an ftp url",
         [&](LogCapture&) {
             TarnHttpClient c;
             c.Get(u"ftp://127.0.0.1:9/crl");
         },
         bad, "Unsupported schema: FTP\nServer address error"},
        {"raw-socket GET, empty url",
         [&](LogCapture&) {
             TarnHttpClient c;
             c.Get(u"");
         },
         bad, "Server address not set"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row keeps one row's lines out of the next. It has to exist before
        // row.call makes its client, because a logger takes the logging table when its object is
        // made.
        LogCapture log;
        EXPECT_EQ(row.failure, FailureOf([&] { row.call(log); }));
        std::string lines;
        for (const std::string& line : log.Lines("error"))
            lines += (lines.empty() ? "" : "\n") + line;
        EXPECT_EQ(row.line, lines);
    }
}

// Reset is virtual from the base on: through an HttpClient& it restores
// each transport's own defaults too.
TEST(HttpClient, ResetThroughTheBaseRestoresTheTransport)
{
    // Declared before the clients and so destroyed after them, which keeps the pointers handed
    // over below valid for as long as the clients live.
    X509CrlCertificate certificate;
    tarnstd::TarnVector<X509CrlCertificate> cas;
    CurlHttpClient curl;
    TarnHttpClient tarn;
    // The casts give both list elements one type; from two unrelated pointer types the loop could
    // not deduce its list.
    for (HttpClient* client : {static_cast<HttpClient*>(&curl), static_cast<HttpClient*>(&tarn)}) {
        client->SetContentTypeQuery(u"text/xml");
        client->SetContentTypeReply(u"text/xml");
        client->SetAuthCertificate(&certificate);
        client->SetAuthUserName(u"alice");
        client->SetAuthPassword(u"s3cret");
        client->SetProxyAddress(u"http://127.0.0.1:3128");
        client->SetProxyUserName(u"bob");
        client->SetProxyPassword(u"hunter2");
        client->SetUseProxy(1);
    }
    // These setters are called on the concrete objects. The values 7 and 9 differ from the
    // defaults 5 and 0 checked at the end, so a setting that outlived Reset would show.
    curl.SetCACertificates(&cas);
    curl.SetConnectTimeout(7);
    curl.SetTimeout(9);
    tarn.SetCACertificates(&cas);
    tarn.SetTimeout(9);
    for (HttpClient* client : {static_cast<HttpClient*>(&curl), static_cast<HttpClient*>(&tarn)}) {
        // Called through the base pointer: if Reset were not virtual, the transports' own settings
        // would stay, and the connect timeout would still read 7 instead of 5.
        client->Reset();
        EXPECT_TRUE(client->GetContentTypeQuery().empty());
        EXPECT_TRUE(client->GetContentTypeReply().empty());
        EXPECT_EQ(nullptr, client->GetAuthCertificate());
        EXPECT_TRUE(client->GetAuthUserName().empty());
        EXPECT_TRUE(client->GetAuthPassword().empty());
        EXPECT_TRUE(client->GetProxyAddress().empty());
        EXPECT_TRUE(client->GetProxyUserName().empty());
        EXPECT_TRUE(client->GetProxyPassword().empty());
        EXPECT_EQ(0, client->GetUseProxy());
        EXPECT_EQ(0u, client->GetStatusCode());
    }
    EXPECT_EQ(nullptr, curl.GetCACertificates());
    EXPECT_EQ(5, curl.GetConnectTimeout());
    EXPECT_EQ(0, curl.GetTimeout());
    EXPECT_EQ(nullptr, tarn.GetCACertificates());
    EXPECT_EQ(0, tarn.GetTimeout());
}

TEST(HttpClient, TransportsLogUnderTheLibraryPrefix)
{
    LogCapture log;
    CurlHttpClient curl;
    TarnHttpClient tarn;
    // Making the objects is enough to open their loggers, as no request is sent. The names are
    // expected in the order in which the two clients are made, after the capture.
    const std::vector<std::u16string> expected = {u"CrlLogger.CurlHttpClient",
                                                  u"CrlLogger.TarnHttpClient"};
    EXPECT_EQ(expected, log.Opened());
}

}  // namespace
