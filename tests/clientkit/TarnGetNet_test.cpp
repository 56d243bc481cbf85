// The raw-socket body's real GET (pellam's TarnHttpClient::Get), compiled
// here for a client of libmirvan's types and numbers, since mirvan's own
// Get is a stub: against the shared peers it must send a GET without body
// or Content-Type, check its status as Post does, and never look at the
// reply's Content-Type.
#include <mirvan/HttpClient.h>
#include <mirvan/StlStringW.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspException.h>
#include <mirvan/TspVector.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "clientkit/http_rules.h"
#include "clientkit/tarn_rules.h"
#include "common/printers.h"
#include "common/tools.h"
#include "fake_log_host.h"
#include "mirvan/tsp_traits.h"
#include "peers/Peers.h"
#include "support/httpint.h"
#include "support/logger.h"
#include "support/secret_buffer.h"
#include "support/tarn_http.h"
#include "support/tarn_param.h"
#include "support/text.h"

namespace kittest {

using MirvanLib::HttpClient;
using MirvanLib::StlStringW;
using MirvanLib::TspArray;
using MirvanLib::TspCertificate;
using MirvanLib::TspHttpTraits;
using MirvanLib::TspVector;

// The members the body needs, laid out as every library's TarnHttpClient,
// with pellam's real GET.
class TarnGetClient : public HttpClient
{
public:
    TarnGetClient();
    TarnGetClient(const TarnGetClient& other);
    TarnGetClient& operator=(const TarnGetClient& other);
    ~TarnGetClient() override;

    TspArray<unsigned char> Get(const char16_t* url) override;
    TspArray<unsigned char> Get(const StlStringW& url) override;
    TspArray<unsigned char> Post(const char16_t* url, const unsigned char* data,
                                 unsigned int length) override;
    TspArray<unsigned char> Post(const StlStringW& url,
                                 const TspArray<unsigned char>& data) override;
    void Reset();
    const TspVector<TspCertificate>* GetCACertificates() const;
    void SetCACertificates(TspVector<TspCertificate>* certificates);
    long GetTimeout() const;
    void SetTimeout(long seconds);

protected:
    int FindOutURLSchema(const char16_t* url, int& schema) const;
    static int FormatHttpHeader(char* buffer, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

private:
    Logger* m_pLogger;
    TspVector<TspCertificate>* m_pCACertificates;
    long m_nTimeout;
};

#define KIT_TARN_CLIENT TarnGetClient
#define KIT_TRAITS TspHttpTraits
#define KIT_TARN_GET_REAL
#include "clientkit/TarnHttpClient.ipp"

#define KIT_HTTP_TRANSPORT TarnGetClient
#define KIT_TRAITS TspHttpTraits
#define KIT_HTTP_GET_BY_STRING
#include "clientkit/HttpTransport.ipp"

}  // namespace kittest

namespace {

using kittest::TarnGetClient;
using MirvanLib::TspArray;
using MirvanLib::TspCertificate;
using MirvanLib::TspException;
using MirvanLib::TspVector;
using tarntest::Peers;

const Peers& P()
{
    return Peers::ForThisRun();
}

// The test's own copy of the support layer logs here.
class Capture
{
public:
    Capture() { InstallLogCallbacks(m_host.Table()); }
    ~Capture() { InstallLogCallbacks(nullptr); }
    std::vector<std::string> Errors() const
    {
        std::vector<std::string> out;
        for (const LogEvent& e : m_host.Of("error"))
            out.push_back(tarntest::ToUtf8(e.text));
        return out;
    }

private:
    FakeLogHost m_host;
};

std::string HeaderOf(const tarntest::JsonValue& record, const std::string& name)
{
    for (const tarntest::JsonValue& header : record.At("headers").AsArray())
        if (header.AsArray()[0].AsString() == name)
            return header.AsArray()[1].AsString();
    return "<none>";
}

TEST(TarnHttpClientGet, SendsAGetWithoutBodyOrContentType)
{
    tarntest::LogCursor front(P().LogPath("front"));
    TspVector<TspCertificate> roots;
    roots.Add(TspCertificate(tarntest::ReadFile(P().Pki().Path("root.cert.pem")).c_str()));
    for (const char* role : {"front.http", "front.https"}) {
        SCOPED_TRACE(role);
        TarnGetClient client;
        client.SetContentTypeQuery(u"text/xml");  // a GET carries none
        client.SetCACertificates(&roots);
        client.SetTimeout(10);
        const std::string url = P().Url(role, "/capture/get");
        const TspArray<unsigned char> body = client.Get(tarntest::ToUtf16(url).c_str());
        EXPECT_EQ("captured\n",
                  std::string(reinterpret_cast<const char*>(body.GetData()), body.GetSize()));
        EXPECT_EQ(200u, client.GetStatusCode());
        const auto seen = front.AwaitRecords(tarntest::TestToken(), 1);
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ("GET", seen[0].At("method").AsString());
        EXPECT_EQ("HTTP/1.0", seen[0].At("version").AsString());
        EXPECT_EQ(0, seen[0].At("body_length").AsInt());
        EXPECT_EQ("<none>", HeaderOf(seen[0], "Content-Type"));
        EXPECT_EQ("<none>", HeaderOf(seen[0], "Content-Length"));
    }
}

TEST(TarnHttpClientGet, ChecksStatusButNeverTheReplyType)
{
    struct Row
    {
        const char* name;
        std::string url;
        bool useProxy;
        int expected;
        unsigned long status;
        std::vector<std::string> errors;
    };
    const std::string proxy = P().RawUrl("tinyproxy.open", "");
    const Row rows[] = {
        {"reply type with a parameter", P().Url("hostile.http", "/ct/params"), false, 0, 200, {}},
        {"reply type missing", P().Url("hostile.http", "/ct/missing"), false, 0, 200, {}},
        {"through a proxy", P().Url("hostile.http", "/ok"), true, 0, 200, {}},
        {"404",
         P().Url("hostile.http", "/status/404"),
         false,
         TspException::kErrHttpUnexpectedStatus,
         404,
         {}},
        {"503",
         P().Url("hostile.http", "/status/503"),
         false,
         TspException::kErrHttpServiceUnavailable,
         503,
         {}},
        {"ftp",
         "ftp://127.0.0.1:9/crl",
         false,
         TspException::kErrBadParameter,
         0,
         {"Unsupported schema: FTP", "Server address error"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Capture log;
        TarnGetClient client;
        client.SetContentTypeReply(u"application/timestamp-reply");
        client.SetTimeout(10);
        client.SetUseProxy(row.useProxy ? 1 : 0);
        client.SetProxyAddress(tarntest::ToUtf16(proxy).c_str());
        int code = 0;
        try {
            client.Get(tarntest::ToUtf16(row.url).c_str());
        } catch (const TspException& e) {
            code = e.GetErrorNumber();
        }
        EXPECT_EQ(row.expected, code);
        EXPECT_EQ(row.status, client.GetStatusCode());
        if (!row.errors.empty()) {
            EXPECT_EQ(row.errors, log.Errors());
        }
    }
    // UseProxy without an address is refused like a Post.
    Capture log;
    TarnGetClient client;
    client.SetUseProxy(1);
    EXPECT_THROW(client.Get(u"http://127.0.0.1:9/crl"), TspException);
    EXPECT_EQ(std::vector<std::string>{"UseProxy set true, but proxy server address not set"},
              log.Errors());
}

}  // namespace
