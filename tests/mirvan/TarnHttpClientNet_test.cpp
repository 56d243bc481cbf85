// TarnHttpClient against the shared peers, for what the raw-socket
// transport does on its own: the request it sends, url schemes, status and
// Content-Type handling, hostile replies, TLS trust and client certificates,
// proxies and their address forms, credentials and their log lines, the log
// line of a refused body, and a stale OpenSSL error queue. The cases every
// transport answers are in transport_table_test.cpp.
#include <mirvan/StlStringW.h>
#include <mirvan/TarnHttpClient.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspException.h>
#include <mirvan/TspKey.h>
#include <mirvan/TspVector.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "common/tools.h"
#include "http_test_util.h"
#include "peers/Peers.h"

namespace {

using MirvanLib::StlStringW;
using MirvanLib::TarnHttpClient;
using MirvanLib::TspArray;
using MirvanLib::TspCertificate;
using MirvanLib::TspException;
using MirvanLib::TspKeyRSA;
using MirvanLib::TspVector;
using tarntest::Peers;
using tarntest::TokenPath;
using namespace httptest;

constexpr int kOk = 0;
constexpr int kCommunication = TspException::kErrCommunication;
constexpr int kContentType = TspException::kErrUnexpectedResponse;
constexpr int kStatus = TspException::kErrHttpUnexpectedStatus;
constexpr int kTimeout = TspException::kErrTimeout;
constexpr char16_t kQueryType[] = u"application/timestamp-query";
constexpr char16_t kReplyType[] = u"application/timestamp-reply";

const Peers& P()
{
    return Peers::ForThisRun();
}

// A real TimeStampReq (SHA-256, certReq) made by `openssl ts -query`.
TspArray<unsigned char> TsaQuery()
{
    return Bytes(tarntest::ReadFile(P().Pki().Path("tsa.sha256.tsq")));
}

std::u16string U(const std::string& text)
{
    return tarntest::ToUtf16(text);
}

// <scheme>://<host>:<port of role>/t/<token><path>
std::string UrlOn(const std::string& scheme, const std::string& host, const std::string& role,
                  const std::string& path)
{
    return scheme + "://" + host + ":" + std::to_string(P().Port(role)) + TokenPath(path);
}

TspCertificate PkiCertificate(const std::string& name)
{
    return TspCertificate(tarntest::ReadFile(P().Pki().Path(name + ".cert.pem")).c_str());
}

struct Result
{
    int code = -1;
    std::string detail;
    std::string body;
};

template <class F>
Result Exchange(F&& exchange)
{
    Result result;
    std::optional<int> code = CodeOf([&] { result.body = Text(exchange()); }, &result.detail);
    result.code = code ? *code : kOk;
    return result;
}

Result PostTo(TarnHttpClient& client, const std::string& url,
              const TspArray<unsigned char>& data = TsaQuery())
{
    return Exchange([&] { return client.Post(StlStringW(U(url).c_str()), data); });
}

// The client every row starts from: the TSA's content types, the PKI's root
// trusted, bounded waits.
struct Configured
{
    TspVector<TspCertificate> roots;
    TarnHttpClient client;
    explicit Configured(long timeout = 10)
    {
        roots.Add(PkiCertificate("root"));
        client.SetContentTypeQuery(kQueryType);
        client.SetContentTypeReply(kReplyType);
        client.SetCACertificates(&roots);
        client.SetTimeout(timeout);
    }
};

std::string HeaderOf(const tarntest::JsonValue& record, const std::string& name)
{
    for (const tarntest::JsonValue& header : record.At("headers").AsArray())
        if (header.AsArray()[0].AsString() == name)
            return header.AsArray()[1].AsString();
    return "<none>";
}

// What reaches the server: HTTP/1.0, the query type, the body as given,
// "Content-Encoding: binary", the layer's user agents, and the Host line a
// name-based virtual host needs.
TEST(TarnHttpClient, SendsAnHttp10PostAsRecorded)
{
    tarntest::LogCursor front(P().LogPath("front"));
    const TspArray<unsigned char> query = TsaQuery();
    struct Row
    {
        const char* role;
        const char* agent;
    };
    for (const Row& row : {Row{"front.http", "TARN_HTTP_Client/13.03"},
                           Row{"front.https", "TARN_HTTPS_Client/13.03 OpenSSL/1.0"}}) {
        SCOPED_TRACE(row.role);
        Configured c;
        const Result r = PostTo(c.client, P().Url(row.role, "/tsa/tsa_default"), query);
        ASSERT_EQ(kOk, r.code) << r.detail;
        EXPECT_EQ(200u, c.client.GetStatusCode());
        ASSERT_GT(r.body.size(), 2u);
        EXPECT_EQ('\x30', r.body[0]);
        const auto seen = front.AwaitRecords(tarntest::TestToken(), 1);
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ("POST", seen[0].At("method").AsString());
        EXPECT_EQ("HTTP/1.0", seen[0].At("version").AsString());
        EXPECT_EQ("application/timestamp-query", HeaderOf(seen[0], "Content-Type"));
        EXPECT_EQ("binary", HeaderOf(seen[0], "Content-Encoding"));
        EXPECT_EQ(row.agent, HeaderOf(seen[0], "User-Agent"));
        EXPECT_EQ("127.0.0.1:" + std::to_string(P().Port(row.role)), HeaderOf(seen[0], "Host"));
        EXPECT_EQ(query.GetSize(), static_cast<size_t>(seen[0].At("body_length").AsInt()));
    }
}

struct RouteRow
{
    const char* name;
    std::string url;
    const char16_t* replyType;
    long timeout;
    int expected;
    unsigned long status;             // GetStatusCode afterwards
    const char* detail;               // "" when any
    std::optional<std::string> body;  // the whole body of a success, when it matters
};

void RunRoutes(const std::vector<RouteRow>& rows)
{
    const TspArray<unsigned char> query = TsaQuery();
    for (const RouteRow& row : rows) {
        SCOPED_TRACE(row.name);
        Configured c(row.timeout);
        c.client.SetContentTypeReply(row.replyType);
        const Result r = PostTo(c.client, row.url, query);
        EXPECT_EQ(row.expected, r.code) << r.detail;
        EXPECT_EQ(row.status, c.client.GetStatusCode());
        if (*row.detail) {
            EXPECT_EQ(row.detail, r.detail);
        }
        if (row.expected == kOk && row.body) {
            EXPECT_EQ(*row.body, r.body);
        }
    }
}

// The hostile server's tiny default body: a DER SEQUENCE.
std::string DefaultBody()
{
    return std::string("\x30\x03\x02\x01\x00", 5);
}

TEST(TarnHttpClient, AcceptsStatus200AndTheExactReplyTypeOnly)
{
    auto front = [](const std::string& path) { return P().Url("front.http", path); };
    auto hostile = [](const std::string& path) { return P().Url("hostile.http", path); };
    const std::string tsaHttps = UrlOn("HTTPS", "127.0.0.1", "front.https", "/tsa/tsa_default");
    const std::string tsaMixed = UrlOn("hTtP", "127.0.0.1", "front.http", "/tsa/tsa_default");
    RunRoutes({
        {"HTTPS in capitals goes over TLS", tsaHttps, kReplyType, 10, kOk, 200, "", std::nullopt},
        {"a mixed-case scheme", tsaMixed, kReplyType, 10, kOk, 200, "", std::nullopt},
        {"500", front("/tsa/tsa_default/status/500"), kReplyType, 10, kStatus, 500, "",
         std::nullopt},
        {"503", front("/tsa/tsa_default/status/503"), kReplyType, 10,
         TspException::kErrHttpServiceUnavailable, 503, "", std::nullopt},
        {"401", front("/tsa/tsa_default/status/401"), kReplyType, 10,
         TspException::kErrHttpUnauthorized, 401, "", std::nullopt},
        {"201 is not 200", hostile("/status/201"), u"", 10, kStatus, 201, "", std::nullopt},
        {"204 is not 200", hostile("/status/204"), u"", 10, kStatus, 204, "", std::nullopt},
        {"302 is not followed", hostile("/status/302?location=/ok"), u"", 10, kStatus, 302, "",
         std::nullopt},
        {"exact reply type", hostile("/ok"), kReplyType, 10, kOk, 200, "", std::nullopt},
        {"no reply type, one asked for", hostile("/ct/missing"), kReplyType, 10, kContentType, 200,
         "", std::nullopt},
        {"no reply type, none asked for", hostile("/ct/missing"), u"", 10, kOk, 200, "",
         std::nullopt},
        {"reply type with a parameter", hostile("/ct/params"), kReplyType, 10, kContentType, 200,
         "", std::nullopt},
        {"reply type in upper case", hostile("/ct/upper"), kReplyType, 10, kContentType, 200, "",
         std::nullopt},
        {"reply type of 64 characters", hostile("/ct/long"), kReplyType, 10, kContentType, 200, "",
         std::nullopt},
        {"reply type inside another", hostile("/ct/decoy"), kReplyType, 10, kContentType, 200, "",
         std::nullopt},
        {"200 with an empty body", front("/tsa/tsa_default/empty"), kReplyType, 10, kOk, 200, "",
         ""},
    });
}

TEST(TarnHttpClient, FailsCleanlyOnHostileReplies)
{
    auto hostile = [](const std::string& role, const std::string& path) {
        return P().Url(role, path);
    };
    const std::string body = DefaultBody();
    RunRoutes({
        {"10 of 1000 announced bytes", hostile("hostile.http", "/short-body"), kReplyType, 10,
         kCommunication, 0, "", std::nullopt},
        {"short body over TLS, closed cleanly", hostile("hostile.https", "/short-body"), kReplyType,
         10, kCommunication, 0, "", std::nullopt},
        {"short body over TLS, no close_notify", hostile("hostile.https", "/tls-short-unclean"),
         kReplyType, 10, kCommunication, 0, "", std::nullopt},
        {"full body over TLS, no close_notify", hostile("hostile.https", "/tls-full-unclean"),
         kReplyType, 10, kOk, 200, "", body},
        {"closed after the headers", hostile("hostile.http", "/close-after-headers"), kReplyType,
         10, kCommunication, 0, "", std::nullopt},
        {"truncated chunked body", hostile("hostile.http", "/chunked-truncated"), kReplyType, 10,
         kCommunication, 0, "", std::nullopt},
        {"connection reset", hostile("hostile.http", "/reset"), kReplyType, 10, kCommunication, 0,
         "", std::nullopt},
        {"two Content-Lengths", hostile("hostile.http", "/bad-length/two"), kReplyType, 10,
         kCommunication, 0, "", std::nullopt},
        {"endless header lines", hostile("hostile.http", "/header-flood"), kReplyType, 10,
         kCommunication, 0, "", std::nullopt},
        {"Content-Length of 10^12", hostile("hostile.http", "/huge-length"), kReplyType, 10,
         kCommunication, 0, "", std::nullopt},
        {"LF-only lines", hostile("hostile.http", "/lf-only"), kReplyType, 10, kCommunication, 0,
         "", std::nullopt},
        {"no status line", hostile("hostile.http", "/garbage-status"), kReplyType, 10,
         kCommunication, 0, "", std::nullopt},
        {"silent after the request", hostile("hostile.http", "/silent?seconds=20"), kReplyType, 1,
         kTimeout, 0, "", std::nullopt},
        {"accepts, never reads", hostile("hostile.accept-silent", "/"), kReplyType, 1, kTimeout, 0,
         "", std::nullopt},
        {"no ServerHello", UrlOn("https", "127.0.0.1", "hostile.tls-silent", "/"), kReplyType, 1,
         kTimeout, 0, "", std::nullopt},
        {"closed at accept", hostile("hostile.close-at-accept", "/"), kReplyType, 10,
         kCommunication, 0, "", std::nullopt},
    });
}

// The Error lines of the exchanges that fail in the raw layer: time-out and
// the layer's OpenSSL error dump, after which the thread's queue is empty.
TEST(TarnHttpClient, LogsTheLayersFailures)
{
    struct Row
    {
        const char* name;
        std::string url;
        long timeout;
        int expected;
        std::string first;  // the first Error line, or its start
    };
    const std::string silent = P().Url("hostile.http", "/silent?seconds=20");
    const std::string https = P().Url("hostile.https", "/short-body");
    const std::string http = P().Url("hostile.http", "/short-body");
    const Row rows[] = {
        {"time-out", silent, 1, kTimeout, "Timeout expired. URL:" + silent},
        {"TLS", https, 10, kCommunication, "TARN_HTTPS_Connect Error: openssl errors:\n"},
        {"plain", http, 10, kCommunication, "TARN_HTTP_Connect Error: openssl errors:\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        Configured c(row.timeout);
        EXPECT_EQ(row.expected, PostTo(c.client, row.url).code);
        const std::vector<std::string> errors = log.Lines("error");
        ASSERT_EQ(1u, errors.size()) << log.All();
        EXPECT_EQ(0u, errors[0].rfind(row.first, 0)) << errors[0];
        EXPECT_EQ(0u, ERR_peek_error());
    }
}

// Leftovers of an earlier failure on the same thread (here a key that
// would not parse) must not fail the next HTTPS exchange.
TEST(TarnHttpClient, IgnoresAStaleOpenSslErrorQueue)
{
    BIO* bio = BIO_new_mem_buf("-----BEGIN PRIVATE KEY-----\nnot base64\n", -1);
    ASSERT_NE(nullptr, bio);
    EXPECT_EQ(nullptr, PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    ASSERT_NE(0u, ERR_peek_error());
    Configured c;
    const Result r = PostTo(c.client, P().Url("front.https", "/tsa/tsa_default"));
    EXPECT_EQ(kOk, r.code) << r.detail;
    EXPECT_EQ(200u, c.client.GetStatusCode());
    ERR_clear_error();
}

TEST(TarnHttpClient, VerifiesServersAndPresentsClientCertificates)
{
    TARN_REQUIRE_PEER("nginx");
    TspCertificate withKey = PkiCertificate("client");
    TspKeyRSA key;
    key.ImportPEM(tarntest::ReadFile(P().Pki().Path("client.key.pem")).c_str(), nullptr);
    withKey.SetPrivateKey(&key);
    TspCertificate withoutKey(tarntest::ReadFile(P().Pki().Path("client-nokey.cert.pem")).c_str());
    struct Row
    {
        const char* name;
        std::string url;
        std::vector<std::string> cas;
        TspCertificate* client;
        int expected;
        unsigned long status;
        const char* detail;
    };
    const std::string path = "/front/tsa/tsa_default";
    const Row rows[] = {
        {"root given",
         UrlOn("https", "127.0.0.1", "nginx.tls", path),
         {"root"},
         nullptr,
         kOk,
         200,
         ""},
        {"root among other CAs",
         UrlOn("https", "127.0.0.1", "nginx.tls", path),
         {"other", "int", "root"},
         nullptr,
         kOk,
         200,
         ""},
        {"no CA given: the system store alone",
         UrlOn("https", "127.0.0.1", "nginx.tls", path),
         {},
         nullptr,
         kCommunication,
         0,
         ""},
        {"an unrelated CA",
         UrlOn("https", "127.0.0.1", "nginx.tls", path),
         {"other"},
         nullptr,
         kCommunication,
         0,
         ""},
        {"name-only certificate by name",
         UrlOn("https", "localhost", "nginx.tls-nameonly", path),
         {"root"},
         nullptr,
         kOk,
         200,
         ""},
        {"name-only certificate by address",
         UrlOn("https", "127.0.0.1", "nginx.tls-nameonly", path),
         {"root"},
         nullptr,
         kCommunication,
         0,
         ""},
        {"client certificate required, given with its key",
         UrlOn("https", "127.0.0.1", "nginx.tls-client-on", path),
         {"root"},
         &withKey,
         kOk,
         200,
         ""},
        {"client certificate optional, given with its key",
         UrlOn("https", "127.0.0.1", "nginx.tls-client-optional", path),
         {"root"},
         &withKey,
         kOk,
         200,
         ""},
        {"client certificate without key over https",
         UrlOn("https", "127.0.0.1", "nginx.tls-client-on", path),
         {"root"},
         &withoutKey,
         TspException::kErrPrivateKeyUnreadable,
         0,
         "m_pAuthCert->GetPrivateKey()==NULL"},
        {"client certificate without key over http: not used",
         UrlOn("http", "127.0.0.1", "nginx.plain", path),
         {"root"},
         &withoutKey,
         kOk,
         200,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        TspVector<TspCertificate> cas;
        for (const std::string& name : row.cas)
            cas.Add(PkiCertificate(name));
        TarnHttpClient client;
        client.SetContentTypeQuery(kQueryType);
        client.SetContentTypeReply(kReplyType);
        client.SetTimeout(10);
        client.SetCACertificates(&cas);
        client.SetAuthCertificate(row.client);
        const Result r = PostTo(client, row.url);
        EXPECT_EQ(row.expected, r.code) << r.detail;
        EXPECT_EQ(row.status, client.GetStatusCode());
        if (*row.detail) {
            EXPECT_EQ(row.detail, r.detail);
            EXPECT_EQ(std::vector<std::string>{"Auth certificate private key is NULL."},
                      log.Lines("error"));
        }
    }
}

// Proxies as the client is given them: http through the proxy with the
// absolute-form request (the proxy's log holds this test's token), https
// through a CONNECT tunnel, and the proxy's own refusals.
TEST(TarnHttpClient, UsesTheProxyItIsGiven)
{
    TARN_REQUIRE_PEER("tinyproxy");
    TARN_REQUIRE_PEER("nginx");
    const std::string openPort = std::to_string(P().Port("tinyproxy.open"));
    const std::string authPort = std::to_string(P().Port("tinyproxy.auth"));
    const std::string user = P().Credential("proxy.user");
    const std::string password = P().Credential("proxy.password");
    struct Row
    {
        const char* name;
        std::string proxy;
        std::string user;
        std::string password;
        std::string url;
        int expected;
        unsigned long status;
        const char* log;  // the proxy log that must hold this test's token, or ""
    };
    const std::string tsa = P().Url("front.http", "/tsa/tsa_default");
    const std::string tunnelled =
        UrlOn("https", "127.0.0.1", "nginx.tls", "/front/tsa/tsa_default");
    const Row rows[] = {
        {"explicit port", "http://127.0.0.1:" + openPort, "", "", tsa, kOk, 200, "tinyproxy.open"},
        {"trailing slash", "http://127.0.0.1:" + openPort + "/", "", "", tsa, kOk, 200,
         "tinyproxy.open"},
        {"scheme in capitals", "HTTP://127.0.0.1:" + openPort, "", "", tsa, kOk, 200,
         "tinyproxy.open"},
        // The scheme picks the default port only: the proxy connection is
        // plain TCP.
        {"https:// proxy without credentials", "https://127.0.0.1:" + openPort, "", "", tsa, kOk,
         200, "tinyproxy.open"},
        {"with credentials", "http://127.0.0.1:" + authPort, user, password, tsa, kOk, 200,
         "tinyproxy.auth"},
        {"https tunnel", "http://127.0.0.1:" + openPort, "", "", tunnelled, kOk, 200, ""},
        {"https tunnel with credentials", "http://127.0.0.1:" + authPort, user, password, tunnelled,
         kOk, 200, ""},
        // The CONNECT answer is not 200: no TLS is ever started.
        {"https tunnel without credentials", "http://127.0.0.1:" + authPort, "", "", tunnelled,
         kCommunication, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<tarntest::LogCursor> proxyLog;
        if (*row.log)
            proxyLog.emplace(P().LogPath(row.log));
        LogCapture log;
        Configured c;
        c.client.SetUseProxy(1);
        c.client.SetProxyAddress(U(row.proxy).c_str());
        c.client.SetProxyUserName(U(row.user).c_str());
        c.client.SetProxyPassword(U(row.password).c_str());
        const Result r = PostTo(c.client, row.url);
        EXPECT_EQ(row.expected, r.code) << r.detail << "\n" << log.All();
        EXPECT_EQ(row.status, c.client.GetStatusCode());
        if (proxyLog) {
            EXPECT_FALSE(proxyLog->AwaitLinesWith(tarntest::TestToken(), 1).empty());
        }
    }
}

std::string Sha256Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::string Base64(const std::string& text)
{
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Basic credentials go with every request, in UTF-8, up to the 750 bytes
// the header line holds; over http:// each request writes one Warning line.
// Neither the credentials nor their encoding reach the log at any level.
TEST(TarnHttpClient, SendsBasicCredentialsAndWarnsOverPlainHttp)
{
    const std::string umlaut = "\xC3\xBC";  // "ü", two bytes
    struct Row
    {
        const char* name;
        const char* role;
        std::string user;
        std::string password;
        bool warned;
    };
    const Row rows[] = {
        {"UTF-8 over http", "front.http", "alice", "s3cret-" + umlaut, true},
        {"UTF-8 over https", "front.https", "alice", "s3cret-" + umlaut, false},
        // 374 + ":" + 375 = 750 bytes: the longest pair that fits.
        {"750 bytes", "front.http", std::string(374, 'u'), std::string(373, 'p') + umlaut, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tarntest::LogCursor front(P().LogPath("front"));
        LogCapture log;
        Configured c;
        c.client.SetContentTypeReply(u"");
        c.client.SetAuthUserName(U(row.user).c_str());
        c.client.SetAuthPassword(U(row.password).c_str());
        const std::string url = P().Url(row.role, "/capture/auth");
        const Result r = PostTo(c.client, url, Bytes("payload"));
        ASSERT_EQ(kOk, r.code) << r.detail;
        const auto seen = front.AwaitRecords(tarntest::TestToken(), 1);
        ASSERT_EQ(1u, seen.size());
        const std::string pair = row.user + ":" + row.password;
        EXPECT_EQ("Basic <sha256:" + Sha256Hex(Base64(pair)) + ">",
                  HeaderOf(seen[0], "Authorization"));
        const std::vector<std::string> expected =
            row.warned
                ? std::vector<std::string>{"Authorization sent in clear text over http (URL=" +
                                           url + ")"}
                : std::vector<std::string>{};
        EXPECT_EQ(expected, log.Lines("warning"));
        const std::string all = log.All();
        for (const std::string& secret :
             {row.password, pair, Base64(pair), std::string("Authorization: Basic")})
            EXPECT_EQ(std::string::npos, all.find(secret)) << secret;
    }
}

// The body of a refused reply is logged with its length (it may hold zero
// bytes), its control characters escaped, cut to the logger's line.
TEST(TarnHttpClient, LogsARefusedBodyEscapedAndCapped)
{
    const std::string token = tarntest::TestToken();
    const std::string small = std::string("ab\0cd\r\n\x1B[31m\x7F", 13);
    std::string large = "line one\nline two\n";
    while (large.size() < 5000)
        large += "\xC3\xA9t\xC3\xA9 ";  // "été "
    struct Row
    {
        const char* name;
        std::string file;
        std::string content;
        const char* status;
        std::string line;  // the expected "HTTP body: " line, or its start
        bool whole;        // the line is exactly `line`
    };
    const Row rows[] = {
        {"zero byte and controls", token + "-small.bin", small, "500",
         "HTTP body: ab\\x00cd\\r\\n\\x1B[31m\\x7F", true},
        {"503 too", token + "-small503.bin", small, "503",
         "HTTP body: ab\\x00cd\\r\\n\\x1B[31m\\x7F", true},
        {"longer than a log line", token + "-large.bin", large, "500",
         "HTTP body: line one\\nline two\\n\xC3\xA9t\xC3\xA9 ", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(P().CannedDir() + "/" + row.file, std::ios::binary) << row.content;
        LogCapture log;
        Configured c;
        const Result r =
            PostTo(c.client, P().Url("hostile.http",
                                     std::string("/status/") + row.status + "?canned=" + row.file));
        EXPECT_NE(kOk, r.code);
        const std::vector<std::string> errors = log.Lines("error");
        ASSERT_EQ(2u, errors.size()) << log.All();
        if (row.whole) {
            EXPECT_EQ(row.line, errors[1]);
            continue;
        }
        EXPECT_EQ(0u, errors[1].rfind(row.line, 0)) << errors[1];
        const std::u16string wide = tarntest::ToUtf16(errors[1]);
        EXPECT_LE(wide.size(), 1023u);
        EXPECT_GT(wide.size(), 1000u);
        const std::string tail = "... (" + std::to_string(large.size()) + " bytes)";
        EXPECT_EQ(tail, errors[1].substr(errors[1].size() - tail.size()));
    }
    // 401 bodies are never written.
    LogCapture log;
    Configured c;
    EXPECT_EQ(TspException::kErrHttpUnauthorized,
              PostTo(c.client, P().Url("hostile.http", "/status/401?canned=" + rows[0].file)).code);
    EXPECT_EQ(1u, log.Lines("error").size());
}

// A received Content-Type is remote text too.
TEST(TarnHttpClient, LogsABadReplyTypeEscaped)
{
    LogCapture log;
    Configured c;
    const std::string url = P().Url("hostile.http", "/ct/params");
    EXPECT_EQ(kContentType, PostTo(c.client, url).code);
    EXPECT_EQ(std::vector<std::string>{"HTTP reply header contains bad Content-Type "
                                       "'application/timestamp-reply; charset=binary' (URL=" +
                                       url + ")"},
              log.Lines("error"));
}

}  // namespace
