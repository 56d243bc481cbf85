// The WinHTTP stand-in against the shared peers: Windows' error codes for
// each failure of the wire, TLS verification against the "Root" store, the
// client-certificate round, proxies, challenges and redirects, and the
// request as it goes out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "peers/LocalPeers.h"
#include "peers/PeerTools.h"
#include "peers/Peers.h"
#include "platform/certstore/certstore.h"
#include "platform/kernel/kernel.h"
#include "platform/winhttp/winhttp.h"
#include "win_net_util.h"

namespace {

using namespace tarnwin;
using tarntest::Peers;
using wintest::NetTest;
using wintest::P;
using wintest::U;

struct Credential
{
    DWORD target;
    DWORD scheme;
    std::u16string user;
    std::u16string password;
};

struct Options
{
    const char16_t* verb = u"GET";
    std::string body;
    DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
    std::u16string proxy;
    std::vector<std::u16string> headers;
    std::vector<Credential> credentials;
    bool setCertificate = false;
    PCCERT_CONTEXT certificate = nullptr;
};

struct Result
{
    DWORD sendError = 0;
    DWORD receiveError = 0;
    DWORD status = 0;
    std::u16string contentType;
    DWORD contentTypeError = 0;
    std::string body;
    DWORD readError = 0;
    DWORD schemes = 0, firstScheme = 0, target = 99;
};

// One request as a WinHTTP caller makes it: crack, open, connect, request,
// send, receive, query, read.
Result Fetch(const std::string& url, const Options& o = Options())
{
    Result r;
    const std::u16string wide = U(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) {
        ADD_FAILURE() << "cannot crack " << url;
        return r;
    }
    const std::u16string host(parts.lpszHostName, parts.dwHostNameLength);
    const std::u16string path = std::u16string(parts.lpszUrlPath, parts.dwUrlPathLength) +
                                std::u16string(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    HINTERNET session = WinHttpOpen(u"stand-in test", o.access,
                                    o.proxy.empty() ? nullptr : o.proxy.c_str(), nullptr, 0);
    HINTERNET connection = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
    HINTERNET request =
        WinHttpOpenRequest(connection, o.verb, path.c_str(), nullptr, nullptr, nullptr,
                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    EXPECT_NE(nullptr, request);
    for (const std::u16string& line : o.headers)
        EXPECT_TRUE(WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(-1),
                                             WINHTTP_ADDREQ_FLAG_ADD));
    for (const Credential& c : o.credentials)
        EXPECT_TRUE(WinHttpSetCredentials(request, c.target, c.scheme, c.user.c_str(),
                                          c.password.c_str(), nullptr));
    if (o.setCertificate) {
        EXPECT_TRUE(WinHttpSetOption(request, WINHTTP_OPTION_CLIENT_CERT_CONTEXT,
                                     const_cast<CERT_CONTEXT*>(o.certificate),
                                     o.certificate ? sizeof(CERT_CONTEXT) : 0));
    }
    auto* data = const_cast<char*>(o.body.data());
    const auto length = static_cast<DWORD>(o.body.size());
    if (!WinHttpSendRequest(request, nullptr, 0, o.body.empty() ? nullptr : data, length, length,
                            0)) {
        r.sendError = GetLastError();
    } else if (!WinHttpReceiveResponse(request, nullptr)) {
        r.receiveError = GetLastError();
    } else {
        DWORD size = sizeof r.status;
        EXPECT_TRUE(WinHttpQueryHeaders(request,
                                        WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                        nullptr, &r.status, &size, nullptr));
        char16_t type[2048];
        size = sizeof type;
        if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_TYPE, nullptr, type, &size, nullptr))
            r.contentType.assign(type, size / 2);
        else
            r.contentTypeError = GetLastError();
        if (r.status == 401 || r.status == 407)
            WinHttpQueryAuthSchemes(request, &r.schemes, &r.firstScheme, &r.target);
        for (;;) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request, &available)) {
                r.readError = GetLastError();
                break;
            }
            if (available == 0)
                break;
            EXPECT_LE(available, 64u * 1024u);
            std::string piece(available, '\0');
            DWORD read = 0;
            if (!WinHttpReadData(request, piece.data(), available, &read)) {
                r.readError = GetLastError();
                break;
            }
            r.body.append(piece, 0, read);
        }
    }
    EXPECT_TRUE(WinHttpCloseHandle(request));
    EXPECT_TRUE(WinHttpCloseHandle(connection));
    EXPECT_TRUE(WinHttpCloseHandle(session));
    return r;
}

using WinHttpNet = NetTest;

// Each failure of the wire as WinHTTP names it; a failure of the body leaves
// the status readable and fails the reads.
TEST_F(WinHttpNet, NamesEachFailureAsWindowsDoes)
{
    struct Row
    {
        const char* name;
        std::string url;
        DWORD ceilingMs;
        size_t maxBody;
        DWORD sendError;
        DWORD receiveError;
        DWORD status;
        DWORD readError;
    };
    const Row rows[] = {
        {"a reply", P().Url("hostile.http", "/ok"), 0, 0, 0, 0, 200, 0},
        {"closed port", "http://127.0.0.1:" + std::to_string(wintest::DeadPort()) + "/", 0, 0,
         ERROR_WINHTTP_CANNOT_CONNECT, 0, 0, 0},
        {"name under .invalid", "http://tsa.invalid/", 0, 0, ERROR_WINHTTP_NAME_NOT_RESOLVED, 0, 0,
         0},
        {"silent server", P().Url("hostile.http", "/silent?seconds=20"), 500, 0, 0,
         ERROR_WINHTTP_TIMEOUT, 0, 0},
        {"accepts, never reads", P().Url("hostile.accept-silent", "/"), 500, 0, 0,
         ERROR_WINHTTP_TIMEOUT, 0, 0},
        {"no ServerHello", P().Url("hostile.tls-silent", "/"), 500, 0, ERROR_WINHTTP_TIMEOUT, 0, 0,
         0},
        // One byte every 400 ms passes every stall bound; the whole send's
        // bound (the longest time-out) ends it, also when the body would
        // end within the sum of the time-outs (1.25 s of 1.5 s).
        {"trickling body", P().Url("hostile.http", "/trickle-body?interval=400"), 500, 0, 0, 0, 200,
         ERROR_WINHTTP_TIMEOUT},
        {"trickling body within the sum", P().Url("hostile.http", "/trickle-body?interval=250"),
         500, 0, 0, 0, 200, ERROR_WINHTTP_TIMEOUT},
        {"body shorter than announced", P().Url("hostile.http", "/short-body"), 0, 0, 0, 0, 200,
         ERROR_WINHTTP_CONNECTION_ERROR},
        {"short body over TLS, no close_notify", P().Url("hostile.https", "/tls-short-unclean"), 0,
         0, 0, 0, 200, ERROR_WINHTTP_CONNECTION_ERROR},
        {"whole body over TLS, no close_notify", P().Url("hostile.https", "/tls-full-unclean"), 0,
         0, 0, 0, 200, 0},
        {"cut chunked body", P().Url("hostile.http", "/chunked-truncated"), 0, 0, 0, 0, 200,
         ERROR_WINHTTP_CONNECTION_ERROR},
        {"endless header lines", P().Url("hostile.http", "/header-flood"), 0, 0, 0,
         ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, 0, 0},
        {"1 MiB header line", P().Url("hostile.http", "/long-line"), 0, 0, 0,
         ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, 0, 0},
        {"endless body, bound 1 MiB", P().Url("hostile.http", "/no-length-stream"), 0, 1 << 20, 0,
         0, 200, ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW},
        {"10^12 bytes announced", P().Url("hostile.http", "/huge-length"), 0, 1 << 20, 0, 0, 200,
         ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW},
        {"no status line", P().Url("hostile.http", "/garbage-status"), 0, 0, 0,
         ERROR_WINHTTP_INVALID_SERVER_RESPONSE, 0, 0},
        {"closed at accept", P().Url("hostile.close-at-accept", "/"), 0, 0, 0,
         ERROR_WINHTTP_INVALID_SERVER_RESPONSE, 0, 0},
        {"reset after the request", P().Url("hostile.http", "/reset"), 0, 0, 0,
         ERROR_WINHTTP_CONNECTION_ERROR, 0, 0},
    };
    wintest::TrustTestRoot();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        control::SetTimeoutCeiling(row.ceilingMs);
        control::SetMaxBodyBytes(row.maxBody);
        const Result r = Fetch(row.url);
        EXPECT_EQ(row.sendError, r.sendError);
        EXPECT_EQ(row.receiveError, r.receiveError);
        EXPECT_EQ(row.status, r.status);
        EXPECT_EQ(row.readError, r.readError);
        const control::ExchangeRecord record = wintest::LastRecord();
        const DWORD reported = row.sendError      ? row.sendError
                               : row.receiveError ? row.receiveError
                                                  : row.readError;
        EXPECT_EQ(reported, record.error) << "libcurl result " << record.curlResult;
    }
}

// A send returns with the reply's header block and the start of its body;
// the rest is read from the wire as the caller asks, so a body without end
// costs what the caller reads, and a request closed early ends the
// transfer without a failure of its own. The record learns how a body read
// later ended.
TEST_F(WinHttpNet, ReadsTheBodyFromTheWireAsItIsAsked)
{
    const std::u16string path =
        U(tarntest::TokenPath("/no-length-stream"));  // streams until 256 MiB or 60 s
    const std::u16string chunked = U(tarntest::TokenPath("/chunked-stream"));
    HINTERNET session = WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET connection = WinHttpConnect(session, u"127.0.0.1",
                                          static_cast<INTERNET_PORT>(P().Port("hostile.http")), 0);
    auto readAtMost = [](HINTERNET request, size_t limit, DWORD& error) {
        size_t total = 0;
        error = 0;
        std::vector<char> piece(65536);
        while (total < limit) {
            DWORD read = 0;
            if (!WinHttpReadData(request, piece.data(), static_cast<DWORD>(piece.size()), &read)) {
                error = GetLastError();
                break;
            }
            if (read == 0)
                break;
            total += read;
        }
        return total;
    };

    HINTERNET request =
        WinHttpOpenRequest(connection, u"GET", path.c_str(), nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(request, nullptr));
    EXPECT_EQ(0u, wintest::LastRecord().error) << "the body is still on the wire";
    DWORD error = 0;
    EXPECT_LE(size_t{4} << 20, readAtMost(request, size_t{4} << 20, error));
    EXPECT_EQ(0u, error);
    EXPECT_TRUE(WinHttpCloseHandle(request));
    EXPECT_EQ(0u, wintest::LastRecord().error) << "abandoned, not failed";

    control::SetMaxBodyBytes(size_t{1} << 20);
    request = WinHttpOpenRequest(connection, u"GET", chunked.c_str(), nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(request, nullptr));
    EXPECT_LE(readAtMost(request, size_t{8} << 20, error), size_t{1} << 20);
    EXPECT_EQ(ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW, error);
    EXPECT_EQ(ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW, wintest::LastRecord().error);
    EXPECT_TRUE(WinHttpCloseHandle(request));
    EXPECT_TRUE(WinHttpCloseHandle(connection));
    EXPECT_TRUE(WinHttpCloseHandle(session));
}

// The chain and the host name are verified against the system's bundle and
// the "Root" store; every failure is 12175 for WinHTTP, and the record
// keeps OpenSSL's reason.
TEST_F(WinHttpNet, VerifiesServerCertificatesAgainstTheRootStore)
{
    struct Row
    {
        const char* name;
        const char* certificate;  // of an s_server; empty: nginx.tls
        bool rootTrusted;
        const char* host;
        DWORD error;
        int verifyError;
    };
    const Row rows[] = {
        {"trusted chain", "", true, "127.0.0.1", 0, 0},
        {"trusted chain by name", "", true, "localhost", 0, 0},
        {"root not in the Root store", "", false, "127.0.0.1", ERROR_WINHTTP_SECURE_FAILURE,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"expired", "tls-expired", true, "127.0.0.1", ERROR_WINHTTP_SECURE_FAILURE,
         X509_V_ERR_CERT_HAS_EXPIRED},
        {"other host", "tls-wrongname", true, "127.0.0.1", ERROR_WINHTTP_SECURE_FAILURE,
         X509_V_ERR_IP_ADDRESS_MISMATCH},
        {"other host by name", "tls-wrongname", true, "localhost", ERROR_WINHTTP_SECURE_FAILURE,
         X509_V_ERR_HOSTNAME_MISMATCH},
        {"unknown CA", "tls-otherca", true, "127.0.0.1", ERROR_WINHTTP_SECURE_FAILURE,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        control::ResetCertStores();
        if (row.rootTrusted)
            wintest::TrustTestRoot();
        std::string url;
        std::unique_ptr<tarntest::TlsServer> server;
        if (*row.certificate) {
            server = wintest::StartTlsServer(row.certificate);
            url = "https://" + std::string(row.host) + ":" + std::to_string(server->Port()) +
                  "/hello.txt";
        } else {
            url = "https://" + std::string(row.host) + ":" + std::to_string(P().Port("nginx.tls")) +
                  "/front/healthz";
        }
        const Result r = Fetch(url);
        EXPECT_EQ(row.error, r.sendError);
        EXPECT_EQ(row.error ? 0u : 200u, r.status);
        const control::ExchangeRecord record = wintest::LastRecord();
        EXPECT_EQ(row.verifyError, record.verifyError);
        EXPECT_EQ(row.error, record.tlsError);
    }
}

// A server that asks for a certificate gets 12044 until a context of the
// "MY" store is set; a context without key gives 12185.
TEST_F(WinHttpNet, AnswersTheCertificateRequestWithTheContextSet)
{
    wintest::TrustTestRoot();
    wintest::AddClientToMy(true);
    wintest::AddClientToMy(false, "client-otherca");
    wintest::Contexts contexts;  // "client" with key, "client-otherca" without
    for (const char* role : {"nginx.tls-client-on", "nginx.tls-client-optional"}) {
        SCOPED_TRACE(role);
        const std::string url = P().Url(role, "/front/healthz");
        Result r = Fetch(url);
        EXPECT_EQ(ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, r.sendError + r.receiveError);
        EXPECT_TRUE(wintest::LastRecord().certificateAsked);
        EXPECT_FALSE(wintest::LastRecord().certificateGiven);

        Options withKey;
        withKey.setCertificate = true;
        withKey.certificate = contexts.withKey;
        r = Fetch(url, withKey);
        EXPECT_EQ(200u, r.status);
        EXPECT_EQ("ok\n", r.body);
        EXPECT_TRUE(wintest::LastRecord().certificateGiven);

        Options noKey;
        noKey.setCertificate = true;
        noKey.certificate = contexts.withoutKey;
        r = Fetch(url, noKey);
        EXPECT_EQ(ERROR_WINHTTP_CLIENT_CERT_NO_PRIVATE_KEY, r.sendError + r.receiveError);
    }
    // "No certificate" set on purpose: the handshake goes on without one.
    Options none;
    none.setCertificate = true;
    const Result r = Fetch(P().Url("nginx.tls-client-optional", "/front/healthz"), none);
    EXPECT_EQ(200u, r.status);
}

// A 401 or 407 is a reply with its challenge; credentials set for the right
// target answer it on the next send.
TEST_F(WinHttpNet, ReadsChallengesAndAnswersThemWithCredentials)
{
    wintest::TrustTestRoot();
    const std::u16string user = U(P().Credential("http.user"));
    const std::u16string password = U(P().Credential("http.password"));
    const std::u16string proxyUser = U(P().Credential("proxy.user"));
    const std::u16string proxyPassword = U(P().Credential("proxy.password"));
    const std::u16string proxy = U(wintest::ProxyAddress("tinyproxy.auth"));
    struct Row
    {
        const char* name;
        std::string url;
        bool viaProxy;
        DWORD status;
        DWORD target;
        DWORD schemes;
    };
    const Row rows[] = {
        {"nginx auth_basic", P().Url("nginx.plain", "/auth/healthz"), false, 401,
         WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC},
        {"Basic and Digest offered", P().Url("hostile.http", "/status/401?www-auth=both"), false,
         401, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC | WINHTTP_AUTH_SCHEME_DIGEST},
        {"proxy, plain http", P().Url("front.http", "/healthz"), true, 407,
         WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC},
        {"proxy, CONNECT for https", P().Url("nginx.tls", "/front/healthz"), true, 407,
         WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Options o;
        if (row.viaProxy) {
            o.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
            o.proxy = proxy;
        }
        Result r = Fetch(row.url, o);
        EXPECT_EQ(row.status, r.status);
        EXPECT_EQ(row.target, r.target);
        EXPECT_EQ(row.schemes, r.schemes);
        if (std::string(row.name) == "Basic and Digest offered")
            continue;  // the hostile server never accepts
        o.credentials.push_back(
            row.viaProxy ? Credential{WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                      proxyUser, proxyPassword}
                         : Credential{WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC, user,
                                      password});
        r = Fetch(row.url, o);
        EXPECT_EQ(200u, r.status);
        const control::ExchangeRecord record = wintest::LastRecord();
        ASSERT_FALSE(record.requests.empty());
        const std::string header =
            row.viaProxy ? "Proxy-Authorization: Basic" : "Authorization: Basic";
        EXPECT_TRUE(wintest::HasHeader(record.requests.front(), header));
    }
}

// A proxy the caller names is used whatever no_proxy says; none is taken
// from the environment.
TEST_F(WinHttpNet, UsesTheNamedProxyOnlyAndAlways)
{
    tarntest::LogCursor proxyLog(P().LogPath("tinyproxy.open"));
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    const std::string dead = "http://127.0.0.1:" + std::to_string(wintest::DeadPort());
    setenv("http_proxy", dead.c_str(), 1);
    setenv("ALL_PROXY", dead.c_str(), 1);
    Options o;
    o.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    o.proxy = U(wintest::ProxyAddress("tinyproxy.open"));
    Result r = Fetch(P().Url("front.http", "/healthz"), o);
    EXPECT_EQ(200u, r.status);
    EXPECT_FALSE(wintest::LastRecord().proxy.empty());
    EXPECT_EQ(1u, proxyLog.AwaitLinesWith(tarntest::TestToken(), 1).size());
    // Direct and "default proxy" (empty setting) ignore the variables.
    r = Fetch(P().Url("front.http", "/healthz"));
    EXPECT_EQ(200u, r.status);
    o = Options();
    o.access = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    r = Fetch(P().Url("front.http", "/healthz"), o);
    EXPECT_EQ(200u, r.status);
    EXPECT_TRUE(wintest::LastRecord().proxy.empty());
    // The default proxy is the control API's setting.
    control::SetWinHttpDefaultProxy(U(wintest::ProxyAddress("tinyproxy.open")).c_str());
    r = Fetch(P().Url("front.http", "/healthz"), o);
    EXPECT_EQ(200u, r.status);
    EXPECT_FALSE(wintest::LastRecord().proxy.empty());
    for (const char* name : {"no_proxy", "NO_PROXY", "http_proxy", "ALL_PROXY"})
        unsetenv(name);
}

// Redirects: http to http is followed (a POST becomes a GET after 302);
// https to http is handed back unfollowed.
TEST_F(WinHttpNet, FollowsRedirectsButNeverToPlainHttpFromTls)
{
    wintest::TrustTestRoot();
    tarntest::LogCursor front(P().LogPath("front"));
    const std::string target = P().Url("front.http", "/capture/redirected");
    Options post;
    post.verb = u"POST";
    post.body = "query";
    post.headers = {u"Content-Type: application/timestamp-query"};
    Result r = Fetch(P().Url("hostile.http", "/status/302?location=" + target), post);
    EXPECT_EQ(200u, r.status);
    EXPECT_EQ(1, wintest::LastRecord().redirects);
    const auto seen = front.AwaitRecords(tarntest::TestToken(), 1);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("GET", seen[0].At("method").AsString());

    r = Fetch(P().Url("hostile.http", "/status/307?location=" + target), post);
    EXPECT_EQ(200u, r.status);
    const auto kept = front.AwaitRecords(tarntest::TestToken(), 1);
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ("POST", kept[0].At("method").AsString());

    r = Fetch(P().Url("hostile.https", "/status/302?location=" + target));
    EXPECT_EQ(302u, r.status);
    EXPECT_EQ(0, wintest::LastRecord().redirects);
}

// What goes on the wire: HTTP/1.1, the agent, the caller's headers once, no
// Accept, no Expect; a caller's Content-Length must be the body's.
TEST_F(WinHttpNet, SendsTheRequestAsAsked)
{
    tarntest::LogCursor front(P().LogPath("front"));
    Options o;
    o.verb = u"POST";
    o.body = std::string(2 * 1024 * 1024, 'b');  // libcurl would add "Expect: 100-continue"
    o.headers = {u"Content-Type: application/timestamp-query"};
    const Result r = Fetch(P().Url("front.http", "/capture/shape"), o);
    EXPECT_EQ(200u, r.status);
    const auto seen = front.AwaitRecords(tarntest::TestToken(), 1);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("HTTP/1.1", seen[0].At("version").AsString());
    EXPECT_EQ(2 * 1024 * 1024, seen[0].At("body_length").AsInt());
    const std::vector<std::string> headers = wintest::HeaderNames(seen[0]);
    EXPECT_EQ(1, std::count(headers.begin(), headers.end(), "Content-Type"));
    EXPECT_EQ(1, std::count(headers.begin(), headers.end(), "Content-Length"));
    EXPECT_EQ(0, std::count(headers.begin(), headers.end(), "Accept"));
    EXPECT_EQ(0, std::count(headers.begin(), headers.end(), "Expect"));
    EXPECT_EQ("stand-in test", wintest::HeaderValue(seen[0], "User-Agent"));

    o.body = "1234";
    o.headers = {u"Content-Length: 5"};
    EXPECT_EQ(ERROR_INVALID_PARAMETER, Fetch(P().Url("front.http", "/capture/shape"), o).sendError);
    o.headers = {u"Content-Length: 4"};
    EXPECT_EQ(200u, Fetch(P().Url("front.http", "/capture/shape"), o).status);
}

// Header texts come in bytes: a buffer that is too small gets 122 and the
// size needed (terminator included); an absent header 12150. A body is
// served at most 64 KiB per call.
TEST_F(WinHttpNet, ServesHeadersAndBodiesAsWinHttpDoes)
{
    const std::string file = tarntest::TestToken() + ".bin";
    const std::string content(150000, 'z');
    std::ofstream(P().CannedDir() + "/" + file, std::ios::binary) << content;
    const std::string url = P().Url("front.http", "/canned/" + file + "?ct=application/x-test");
    const std::u16string wide = U(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    ASSERT_TRUE(WinHttpCrackUrl(wide.c_str(), 0, 0, &parts));
    HINTERNET session = WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET connection =
        WinHttpConnect(session, std::u16string(parts.lpszHostName, parts.dwHostNameLength).c_str(),
                       parts.nPort, 0);
    const std::u16string path = std::u16string(parts.lpszUrlPath, parts.dwUrlPathLength) +
                                std::u16string(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    HINTERNET request =
        WinHttpOpenRequest(connection, u"GET", path.c_str(), nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(request, nullptr));

    const std::u16string type = u"application/x-test";
    char16_t small[4];
    DWORD size = sizeof small;
    EXPECT_FALSE(
        WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_TYPE, nullptr, small, &size, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ((type.size() + 1) * 2, size);
    std::vector<char16_t> exact(type.size() + 1);
    EXPECT_TRUE(WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_TYPE, nullptr, exact.data(),
                                    &size, nullptr));
    EXPECT_EQ(type.size() * 2, size);
    EXPECT_EQ(type, std::u16string(exact.data()));
    DWORD status = 0;
    size = 2;
    EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                     nullptr, &status, &size, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    char16_t length[16];
    size = sizeof length;
    EXPECT_TRUE(WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, nullptr, length, &size,
                                    nullptr));
    EXPECT_EQ(u"150000", std::u16string(length, size / 2));

    std::string body;
    std::vector<DWORD> pieces;
    for (;;) {
        DWORD available = 0;
        ASSERT_TRUE(WinHttpQueryDataAvailable(request, &available));
        if (available == 0)
            break;
        pieces.push_back(available);
        std::string piece(available, '\0');
        DWORD read = 0;
        ASSERT_TRUE(WinHttpReadData(request, piece.data(), available, &read));
        body.append(piece, 0, read);
    }
    EXPECT_EQ(content, body);
    // As much as has arrived, at most 64 KiB at a time.
    EXPECT_GE(pieces.size(), 3u);
    for (DWORD piece : pieces)
        EXPECT_LE(piece, 65536u);
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);

    const Result missing = Fetch(P().Url("hostile.http", "/ct/missing"));
    EXPECT_EQ(200u, missing.status);
    EXPECT_EQ(ERROR_WINHTTP_HEADER_NOT_FOUND, missing.contentTypeError);
}

}  // namespace
