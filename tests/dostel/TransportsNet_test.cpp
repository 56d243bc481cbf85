// dostel's transports against the shared peers. The bodies are shared
// (tested at length in tests/mirvan, whose common transport table runs
// dostel's transports too); these rows hold what dostel does otherwise:
// "200" only, its numbers, a proxy refused with 139 by libcurl, Reset in the
// vtable, Perform's method check - and the OCSP route for real.
#include <dostel/CurlHttpClient.h>
#include <dostel/OcspKey.h>
#include <dostel/TarnHttpClient.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/tools.h"
#include "dostel_test_util.h"
#include "peers/PeerTools.h"
#include "peers/Peers.h"

namespace {

using namespace dosteltest;
using DostelLib::CurlHttpClient;
using DostelLib::HttpClient;
using tarntest::Peers;
using tarntest::TokenPath;

constexpr int kOk = 0;
constexpr char16_t kQueryType[] = u"application/ocsp-request";
constexpr char16_t kReplyType[] = u"application/ocsp-response";

const Peers& P()
{
    return Peers::ForThisRun();
}

std::string Request()
{
    return MakeRequest(P().Pki(), "leafA", "int", {"-no_nonce"});
}

struct Result
{
    int code = -1;
    std::string detail;
    std::string body;
};

// Runs one Post and folds both outcomes into a Result: the body is assigned only when the call
// returns, the detail only when it throws. CodeOf catches OcspException alone, so any other
// exception leaves here and fails the test.
template <class F>
Result Exchange(F&& exchange)
{
    Result result;
    std::optional<int> code = CodeOf([&] { result.body = Text(exchange()); }, &result.detail);
    result.code = code ? *code : kOk;
    return result;
}

// The two transports with what differs between them.
struct Curl
{
    static constexpr const char* kName = "Curl";
    using Client = CurlHttpClient;
    static void SetTimeouts(Client& c, long seconds)
    {
        c.SetTimeout(seconds);
        c.SetConnectTimeout(seconds);
    }
    // A client certificate without key fails the TLS set-up inside libcurl.
    static constexpr int kKeyless = OcspException::kErrCommunication;
    static constexpr const char* kKeylessLine =
        "InitSSLContext: Auth certificate private key is NULL.";
};

struct Tarn
{
    static constexpr const char* kName = "Tarn";
    using Client = DostelLib::TarnHttpClient;
    static void SetTimeouts(Client& c, long seconds) { c.SetTimeout(seconds); }
    // The two transports report a missing key by different numbers; keeping the number with the
    // transport lets one table serve both.
    static constexpr int kKeyless = OcspException::kErrPrivateKeyUnreadable;
    static constexpr const char* kKeylessLine = "Auth certificate private key is NULL.";
};

// GoogleTest calls GetName with each type's index, which is ignored: the tests are listed as
// DostelTransport/Curl and DostelTransport/Tarn instead of /0 and /1.
struct Names
{
    template <class T>
    static std::string GetName(int)
    {
        return T::kName;
    }
};

template <class T>
class DostelTransport : public ::testing::Test
{};
using Transports = ::testing::Types<Curl, Tarn>;
TYPED_TEST_SUITE(DostelTransport, Transports, Names);

// Exposes the protected request routine.
class OpenCurl : public CurlHttpClient
{
public:
    using CurlHttpClient::Perform;
};

TYPED_TEST(DostelTransport, StatusesAndContentTypes)
{
    struct Row
    {
        const char* name;
        const char* role;
        std::string path;
        // In seconds. The silent row gives the client 1 against 20 seconds of silence, so it is
        // the client's own limit that ends the wait.
        long timeout;
        int expected;
        // What GetStatusCode must return after the call. A refused reply keeps its status, 204 or
        // 503 for example, while an exchange that broke off or timed out must show 0, the short
        // body included.
        unsigned long status;
    };
    const std::string canned = "/canned/ocsp-leafA-good.der?ct=application/ocsp-response";
    const Row rows[] = {
        {"the OCSP route", "front.http", "/ocsp/int", 20, kOk, 200},
        {"a canned response", "front.http", canned, 20, kOk, 200},
        {"204 is no reply", "hostile.http", "/status/204", 10,
         OcspException::kErrHttpUnexpectedStatus, 204},
        {"206 is no reply", "hostile.http", "/status/206", 10,
         OcspException::kErrHttpUnexpectedStatus, 206},
        {"302 is not followed", "hostile.http", "/status/302?location=/ok", 10,
         OcspException::kErrHttpUnexpectedStatus, 302},
        {"401", "hostile.http", "/status/401", 10, OcspException::kErrHttpUnauthorized, 401},
        {"503", "hostile.http", "/status/503", 10, OcspException::kErrHttpServiceUnavailable, 503},
        {"500", "hostile.http", "/status/500", 10, OcspException::kErrHttpUnexpectedStatus, 500},
        {"type with a parameter", "hostile.http", "/ct/params?type=application/ocsp-response", 10,
         OcspException::kErrUnexpectedResponse, 200},
        {"no type", "hostile.http", "/ct/missing", 10, OcspException::kErrUnexpectedResponse, 200},
        {"another type", "hostile.http", "/ok", 10, OcspException::kErrUnexpectedResponse, 200},
        {"body shorter than its length", "hostile.http", "/short-body", 10,
         OcspException::kErrCommunication, 0},
        {"silent after the request", "hostile.http", "/silent?seconds=20", 1,
         OcspException::kErrTimeout, 0},
        {"accepts, never reads", "hostile.accept-silent", "/", 1, OcspException::kErrTimeout, 0},
    };
    const OcspArray<unsigned char> request = Bytes(Request());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new client for each row: the status 200 left by the row "another type" would otherwise
        // stand before the short-body row, which expects 0.
        typename TypeParam::Client client;
        client.SetContentTypeQuery(kQueryType);
        client.SetContentTypeReply(kReplyType);
        TypeParam::SetTimeouts(client, row.timeout);
        const Result r =
            Exchange([&] { return client.Post(W(P().Url(row.role, row.path)), request); });
        EXPECT_EQ(row.expected, r.code) << r.detail;
        EXPECT_EQ(row.status, client.GetStatusCode());
        if (row.expected == kOk) {
            ASSERT_FALSE(r.body.empty());
            // 0x30 is the DER tag of a SEQUENCE, the outermost element of an OCSP response, so an
            // HTML or text page with status 200 would not pass.
            EXPECT_EQ('\x30', r.body[0]);
        }
    }
}

// The server's certificate and host name are verified; a client
// certificate goes with its key or not at all.
TYPED_TEST(DostelTransport, TlsVerificationAndClientCertificates)
{
    TARN_REQUIRE_PEER("nginx");
    OcspCertificate withKey = Cert(P().Pki(), "client");
    DostelLib::OcspKeyRSA key;
    key.ImportPEM(tarntest::ReadFile(P().Pki().Path("client.key.pem")).c_str(), nullptr);
    withKey.SetPrivateKey(&key);
    // Without the key attached, the row that sends it would meet the same refusal as the keyless
    // row, so the test stops here rather than mislead.
    ASSERT_EQ(1, withKey.HasPrivateKey());
    OcspCertificate withoutKey(tarntest::ReadFile(P().Pki().Path("client-nokey.cert.pem")).c_str());
    struct Row
    {
        const char* name;
        const char* role;
        const char* host;
        std::vector<std::string> cas;
        OcspCertificate* client;
        int expected;
        // The error line the log must hold; an empty string means that the log is not looked at.
        const char* line;
    };
    const Row rows[] = {
        {"root given", "nginx.tls", "127.0.0.1", {"root"}, nullptr, kOk, ""},
        {"no CA given, a private CA",
         "nginx.tls",
         "127.0.0.1",
         {},
         nullptr,
         OcspException::kErrCommunication,
         ""},
        {"a name-only certificate by address",
         "nginx.tls-nameonly",
         "127.0.0.1",
         {"root"},
         nullptr,
         OcspException::kErrCommunication,
         ""},
        {"client certificate with its key",
         "nginx.tls-client-on",
         "127.0.0.1",
         {"root"},
         &withKey,
         kOk,
         ""},
        {"client certificate without key",
         "nginx.tls-client-on",
         "127.0.0.1",
         {"root"},
         &withoutKey,
         TypeParam::kKeyless,
         TypeParam::kKeylessLine},
        // nginx completes the handshake and answers 400.
        {"no client certificate",
         "nginx.tls-client-on",
         "127.0.0.1",
         {"root"},
         nullptr,
         OcspException::kErrHttpUnexpectedStatus,
         ""},
    };
    const OcspArray<unsigned char> request = Bytes(Request());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared before the client, and so destroyed after it, because the client is given only
        // the vector's address. A row with no CA passes an empty vector, not null.
        OcspVector<OcspCertificate> cas = Certs(P().Pki(), row.cas);
        LogCapture log;
        typename TypeParam::Client client;
        TypeParam::SetTimeouts(client, 20);
        client.SetContentTypeQuery(kQueryType);
        client.SetContentTypeReply(kReplyType);
        client.SetCACertificates(&cas);
        client.SetAuthCertificate(row.client);
        // Built from the row's host instead of by Url, since the host in the URL is what the
        // server certificate is checked against.
        const std::string url = std::string("https://") + row.host + ":" +
                                std::to_string(P().Port(row.role)) + TokenPath("/front/ocsp/int");
        const Result r = Exchange([&] { return client.Post(W(url), request); });
        EXPECT_EQ(row.expected, r.code) << r.detail;
        if (*row.line) {
            EXPECT_TRUE(log.HasLine("error", row.line)) << log.All();
        }
    }
}

// Refused before any connection: empty URL or data, a proxy, an unknown
// method. No line of the proxy's address reaches the log.
TEST(DostelCurlHttpClient, RefusalsBeforeAnyTraffic)
{
    tarntest::LogCursor front(P().LogPath("front"));
    // The address is a live one: a request sent by mistake would reach the front and be recorded
    // there, which gives the empty log at the end its meaning.
    const std::string url = P().Url("front.http", "/capture/refused");
    const OcspArray<unsigned char> request = Bytes(Request());
    struct Row
    {
        const char* name;
        std::function<void(OpenCurl&)> call;
        int expected;
        // Compared in full, unlike the log line of the TLS rows: "" demands an empty detail, and a
        // null message would arrive as "(null)" and fail.
        const char* detail;
    };
    const Row rows[] = {
        {"empty URL", [&](OpenCurl& c) { c.Post(W(""), request); }, OcspException::kErrBadParameter,
         ""},
        {"empty data", [&](OpenCurl& c) { c.Post(W(url), OcspArray<unsigned char>()); },
         OcspException::kErrBadParameter, ""},
        {"method 2",
         [&](OpenCurl& c) {
             // Post has no method argument, so an unknown method can be passed only to Perform
             // itself.
             c.Perform(static_cast<CurlHttpClient::httpMethod>(2), W(url).c_str(),
                       request.GetData(), static_cast<unsigned int>(request.GetSize()));
         },
         OcspException::kErrBadParameter, "Invalid HTTP method"},
        {"a proxy",
         [&](OpenCurl& c) {
             c.SetUseProxy(1);
             c.SetProxyAddress(W("http://127.0.0.1:9"));
             c.Post(W(url), request);
         },
         OcspException::kErrNotImplemented, ""},
        {"UseProxy without address",
         [&](OpenCurl& c) {
             c.SetUseProxy(1);
             c.Post(W(url), request);
         },
         OcspException::kErrBadParameter, ""},
        {"a negative time-out",
         [&](OpenCurl& c) {
             c.SetTimeout(-1);
             c.Post(W(url), request);
         },
         OcspException::kErrBadParameter, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A client carried over would keep the proxy address of the row "a proxy", and the next
        // row would then end in kErrNotImplemented instead of kErrBadParameter.
        OpenCurl client;
        client.SetContentTypeQuery(kQueryType);
        std::string detail;
        EXPECT_EQ(row.expected, CodeOf([&] { row.call(client); }, &detail));
        EXPECT_EQ(row.detail, detail);
        EXPECT_EQ(0u, client.GetStatusCode());
    }
    // Nothing can announce that no record will come, so the check waits up to half a second for
    // one; a look without waiting could come before the front has written its log.
    EXPECT_TRUE(
        front.AwaitRecords(tarntest::TestToken(), 1, std::chrono::milliseconds(500)).empty());
}

// Reset is virtual (slot 2): through the base it resets the transport's own
// settings too.
TYPED_TEST(DostelTransport, ResetThroughTheBase)
{
    OcspVector<OcspCertificate> cas = Certs(P().Pki(), {"root"});
    typename TypeParam::Client client;
    // Each setting is first moved off the value expected after Reset, such as 7 against 0 for the
    // time-out; otherwise a Reset that did nothing would pass.
    client.SetCACertificates(&cas);
    TypeParam::SetTimeouts(client, 7);
    client.SetAuthPassword(W("secret"));
    client.SetUseProxy(1);
    HttpClient& base = client;
    // Called on client itself, the transport's Reset would be picked even if it were not virtual;
    // only the call through the reference to HttpClient shows the dispatch.
    base.Reset();
    EXPECT_EQ(nullptr, client.GetCACertificates());
    EXPECT_EQ(0, client.GetTimeout());
    EXPECT_EQ(0, client.GetUseProxy());
    EXPECT_EQ(u"", std::u16string(client.GetAuthPassword().c_str()));
}

}  // namespace
