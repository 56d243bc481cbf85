// The WinINet stand-in against the shared peers: its certificate-error
// codes (never relaxed by security flags), credentials offered on a
// challenge, the HTTP/1.0 request it sends, its proxies and its refusal of
// a redirect from https to http.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/LocalPeers.h"
#include "peers/Peers.h"
#include "platform/kernel/kernel.h"
#include "platform/wininet/wininet.h"
#include "win_net_util.h"

namespace {

using namespace tarnwin;
using wintest::NetTest;
using wintest::P;
using wintest::U;

// Input of one Fetch. The defaults describe a direct, anonymous GET without a body. An empty user
// name means that its pair is not set at all, so a password given without a user is ignored.
struct Options
{
    const char16_t* verb = u"GET";
    const char16_t* version = u"HTTP/1.0";
    std::string body;
    DWORD access = INTERNET_OPEN_TYPE_DIRECT;
    std::u16string proxy;
    std::vector<std::u16string> headers;
    std::u16string connectionUser, connectionPassword;  // options 28/29 on the connection
    std::u16string requestUser, requestPassword;        // ... and on the request
    std::u16string proxyUser, proxyPassword;            // 43/44 on the connection
    // Set on the request even when it is 0, so the option call is made on each fetch.
    DWORD securityFlags = 0;
};

// What one Fetch observed. A nonzero error means the send failed, and status and body keep their
// defaults. readError is separate so that a body cut off midway still shows its status and the
// bytes that arrived.
struct Result
{
    DWORD error = 0;
    DWORD status = 0;
    std::string body;
    DWORD readError = 0;
};

// The length counts UTF-16 units including the terminator: a four-letter text passes 5. The cast
// is needed because the option call takes a non-const buffer.
void SetText(HINTERNET handle, DWORD option, const std::u16string& text)
{
    EXPECT_TRUE(InternetSetOptionW(handle, option, const_cast<char16_t*>(text.c_str()),
                                   static_cast<DWORD>(text.size() + 1)));
}

// Runs one request through the whole chain: crack the url, open session, connection and request,
// set the options, send, read to the end and close. Failures of the send and of reads are returned
// for the caller to judge; failures of most setup calls are reported here as test failures.
Result Fetch(const std::string& url, const Options& o = Options())
{
    Result r;
    const std::u16string wide = U(url);
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    // The extra part is not requested, so a query stays attached to the path and reaches
    // HttpOpenRequestW with it.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!InternetCrackUrlW(wide.c_str(), 0, 0, &parts)) {
        // The fatal gtest assertions need a void function, so this one records the failure and
        // returns an empty result.
        ADD_FAILURE() << "cannot crack " << url;
        return r;
    }
    // Copied because the parts point into the url without terminators, while the calls below
    // expect terminated text.
    const std::u16string host(parts.lpszHostName, parts.dwHostNameLength);
    const std::u16string path(parts.lpszUrlPath, parts.dwUrlPathLength);
    HINTERNET session = InternetOpenW(u"stand-in test", o.access,
                                      o.proxy.empty() ? nullptr : o.proxy.c_str(), nullptr, 0);
    HINTERNET connection = InternetConnectW(session, host.c_str(), parts.nPort, nullptr, nullptr,
                                            INTERNET_SERVICE_HTTP, 0, 0);
    if (!o.connectionUser.empty()) {
        SetText(connection, INTERNET_OPTION_USERNAME, o.connectionUser);
        SetText(connection, INTERNET_OPTION_PASSWORD, o.connectionPassword);
    }
    if (!o.proxyUser.empty()) {
        SetText(connection, INTERNET_OPTION_PROXY_USERNAME, o.proxyUser);
        SetText(connection, INTERNET_OPTION_PROXY_PASSWORD, o.proxyPassword);
    }
    // The list of accept types ends at the null pointer.
    const char16_t* accept[] = {u"*/*", nullptr};
    // The secure flag follows the scheme. The port alone does not select TLS, so an https url
    // opened without the flag would be spoken to in clear.
    HINTERNET request = HttpOpenRequestW(
        connection, o.verb, path.c_str(), o.version, u"", accept,
        INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES |
            (parts.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0),
        0);
    EXPECT_NE(nullptr, request);
    // Set on the request after the connection's pair, so both can be present at once and the tests
    // can see which one wins.
    if (!o.requestUser.empty()) {
        SetText(request, INTERNET_OPTION_USERNAME, o.requestUser);
        SetText(request, INTERNET_OPTION_PASSWORD, o.requestPassword);
    }
    for (const std::u16string& line : o.headers)
        EXPECT_TRUE(HttpAddRequestHeadersW(request, line.c_str(), static_cast<DWORD>(line.size()),
                                           HTTP_ADDREQ_FLAG_ADD));
    // The option call takes a non-const pointer, so the flags are copied out of the const options.
    DWORD flags = o.securityFlags;
    EXPECT_TRUE(InternetSetOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
    if (!HttpSendRequestW(request, nullptr, 0,
                          o.body.empty() ? nullptr : const_cast<char*>(o.body.data()),
                          static_cast<DWORD>(o.body.size()))) {
        // Read before the handles are closed, since a later call may overwrite the last error.
        r.error = GetLastError();
    } else {
        DWORD size = sizeof r.status;
        EXPECT_TRUE(HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                                   &r.status, &size, nullptr));
        // Asks how much is ready, reads that much and repeats until 0 bytes are available, which
        // marks the end of the body. For "hello\n" that can be one round of 6 bytes and a second
        // that finds 0. Only the count actually read is appended, as it may be smaller than the
        // piece.
        for (;;) {
            DWORD available = 0;
            if (!InternetQueryDataAvailable(request, &available, 0, 0)) {
                r.readError = GetLastError();
                break;
            }
            if (available == 0)
                break;
            std::string piece(available, '\0');
            DWORD read = 0;
            if (!InternetReadFile(request, piece.data(), available, &read)) {
                r.readError = GetLastError();
                break;
            }
            r.body.append(piece, 0, read);
        }
    }
    // Reached after a failed send or read too, so these handles do not leak into the next fetch.
    // They are closed child first.
    EXPECT_TRUE(InternetCloseHandle(request));
    EXPECT_TRUE(InternetCloseHandle(connection));
    EXPECT_TRUE(InternetCloseHandle(session));
    return r;
}

using WinInetNet = NetTest;

// WinINet names the certificate fault; the security flags that would
// ignore it are stored and change nothing.
TEST_F(WinInetNet, NamesCertificateFaultsAndNeverIgnoresThem)
{
    struct Row
    {
        const char* certificate;
        DWORD error;
    };
    // Each bad certificate has one expected code. An expired and a not yet valid certificate share
    // the date error.
    const Row rows[] = {
        {"tls-server", 0},
        {"tls-expired", ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {"tls-notyet", ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {"tls-wrongname", ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {"tls-otherca", ERROR_INTERNET_INVALID_CA},
    };
    // Without the trusted root even "tls-server" would fail. With it, each row is left with the
    // one fault its name stands for, and "tls-otherca" still has an unknown issuer.
    wintest::TrustTestRoot();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.certificate);
        // The server must outlive both fetches of its row, so it is held until the end of the loop
        // body.
        auto server = wintest::StartTlsServer(row.certificate);
        const std::string url =
            "https://127.0.0.1:" + std::to_string(server->Port()) + "/hello.txt";
        // The expected code is the same for both values. The good certificate runs through both as
        // well, which shows that setting the flags does not break a valid connection.
        for (DWORD flags : {0u, 0x3180u}) {
            Options o;
            o.securityFlags = flags;
            const Result r = Fetch(url, o);
            EXPECT_EQ(row.error, r.error) << "security flags " << flags;
            if (!row.error) {
                EXPECT_EQ("hello\n", r.body);
            }
        }
    }
}

// The failures WinINet's transports resend after, as WinINet names them.
TEST_F(WinInetNet, NamesConnectionFailures)
{
    struct Row
    {
        std::string url;
        DWORD error;
    };
    // A peer that closes right after accepting gives the same code as a garbled status line: no
    // valid response arrived. Only an actual reset is named as one.
    const Row rows[] = {
        {"http://127.0.0.1:" + std::to_string(wintest::DeadPort()) + "/",
         ERROR_INTERNET_CANNOT_CONNECT},
        {P().Url("hostile.http", "/reset"), ERROR_INTERNET_CONNECTION_RESET},
        {P().Url("hostile.http", "/garbage-status"), ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {P().Url("hostile.close-at-accept", "/"), ERROR_HTTP_INVALID_SERVER_RESPONSE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(row.error, Fetch(row.url).error);
    }
}

// Both fetches are redirected to the same plain http target. The second, which starts from http,
// is followed to a 200, so the target is reachable and the first is refused only because it would
// leave https.
TEST_F(WinInetNet, RefusesARedirectFromHttpsToHttp)
{
    // Needed for the first fetch to get through its handshake; otherwise it would end with a
    // certificate error before any redirect is seen.
    wintest::TrustTestRoot();
    const std::string target = P().Url("front.http", "/capture/redirected");
    Result r = Fetch(P().Url("hostile.https", "/status/302?location=" + target));
    EXPECT_EQ(ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, r.error);
    r = Fetch(P().Url("hostile.http", "/status/302?location=" + target));
    EXPECT_EQ(200u, r.status);
}

// Credentials set as options are offered only when the server asks, with
// the scheme it offers; the request's override the connection's.
TEST_F(WinInetNet, OffersCredentialOptionsOnAChallenge)
{
    const std::u16string user = U(P().Credential("http.user"));
    const std::u16string password = U(P().Credential("http.password"));
    struct Row
    {
        const char* name;
        Options options;
        DWORD status;
    };
    Options none;
    Options onConnection;
    onConnection.connectionUser = user;
    onConnection.connectionPassword = password;
    // The two mixed cases mirror each other. Here the connection is right and the request wrong,
    // and 401 is expected; in the next the connection is wrong and the request right, and 200 is
    // expected. Together they show that the request's pair is used and that the other is not tried
    // as a fallback.
    Options overridden = onConnection;
    overridden.requestUser = user;
    overridden.requestPassword = u"wrong";
    Options fixed;
    fixed.connectionUser = user;
    fixed.connectionPassword = u"wrong";
    fixed.requestUser = user;
    fixed.requestPassword = password;
    const Row rows[] = {
        {"none", none, 401},
        {"on the connection", onConnection, 200},
        {"wrong on the request", overridden, 401},
        {"right on the request", fixed, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Result r = Fetch(P().Url("nginx.plain", "/auth/healthz"), row.options);
        EXPECT_EQ(row.status, r.status);
        // The status cannot tell whether credentials were sent too early, so the recorded exchange
        // is examined. Its first request must have no header line starting with Authorization,
        // even in the rows that end with 200.
        const tarnwin::control::ExchangeRecord record = wintest::LastRecord();
        ASSERT_FALSE(record.requests.empty());
        // Never sent before the server asked.
        for (const std::string& header : record.requests.front().headers)
            EXPECT_NE(0u, header.rfind("Authorization", 0)) << header;
    }
}

// The request as WinINet sends it: HTTP/1.0, one Accept from the accept
// types even when the caller adds the same header, the caller's
// Content-Length checked and written once.
TEST_F(WinInetNet, SendsAnHttp10Request)
{
    // Opened before the first fetch. Each wait returns only what was logged since the one before,
    // which is why the GET at the end expects one record and not two.
    tarntest::LogCursor front(P().LogPath("front"));
    Options o;
    o.verb = u"POST";
    // Larger than 65535 on purpose: a length kept in 16 bits would come out as 70000 - 65536 =
    // 4464.
    o.body = std::string(70000, 'x');
    o.headers = {u"Accept: */*\r\n", u"Content-Length: 70000\r\n",
                 u"Content-Type: application/timestamp-query\r\n"};
    Result r = Fetch(P().Url("front.http", "/capture/shape"), o);
    EXPECT_EQ(200u, r.status);
    auto seen = front.AwaitRecords(tarntest::TestToken(), 1);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("HTTP/1.0", seen[0].At("version").AsString());
    EXPECT_EQ(70000, seen[0].At("body_length").AsInt());
    EXPECT_EQ("70000", wintest::HeaderValue(seen[0], "Content-Length"));
    const std::vector<std::string> names = wintest::HeaderNames(seen[0]);
    // Accept is supplied twice, by the accept types and by the added header, yet must be sent
    // once.
    EXPECT_EQ(1, std::count(names.begin(), names.end(), "Accept"));
    EXPECT_EQ(1, std::count(names.begin(), names.end(), "Content-Length"));

    // A Content-Length that is not the body's never reaches the wire.
    o.headers = {u"Content-Length: 4464\r\n"};
    // The body still has 70000 bytes, so 4464 is exactly the value a 16-bit cut would give. The
    // send itself fails and there is no status.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, Fetch(P().Url("front.http", "/capture/shape"), o).error);
    // Absence can only be shown by waiting, so the wait is limited to half a second and must find
    // nothing.
    EXPECT_TRUE(
        front.AwaitRecords(tarntest::TestToken(), 1, std::chrono::milliseconds(500)).empty());

    // A GET carries no Content-Length; a query stays in the path.
    Options get;
    r = Fetch(P().Url("front.http", "/capture/get?_do=11-01-2018&_content=PEM"), get);
    EXPECT_EQ(200u, r.status);
    seen = front.AwaitRecords(tarntest::TestToken(), 1);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("GET", seen[0].At("method").AsString());
    EXPECT_EQ("<none>", wintest::HeaderValue(seen[0], "Content-Length"));
    EXPECT_EQ("11-01-2018", seen[0].At("query").At("_do").AsArray().at(0).AsString());
    EXPECT_EQ("PEM", seen[0].At("query").At("_content").AsArray().at(0).AsString());
}

// PRECONFIG takes the control API's preconfigured proxy; PROXY the named
// one, with the proxy credentials offered on its 407.
TEST_F(WinInetNet, GoesThroughItsProxies)
{
    // Needed by the CONNECT row, whose target is reached by TLS through the tunnel.
    wintest::TrustTestRoot();
    struct Row
    {
        const char* name;
        DWORD access;
        std::string proxy;
        bool credentials;
        std::string url;
        DWORD status;
    };
    // The http targets are requested from the proxy directly, while the https target needs a
    // CONNECT tunnel, so the proxy credentials are tried on both paths. Without them the 407
    // arrives as an ordinary status and not as a failed send.
    const Row rows[] = {
        {"preconfigured, open", INTERNET_OPEN_TYPE_PRECONFIG,
         wintest::ProxyAddress("tinyproxy.open"), false, P().Url("front.http", "/healthz"), 200},
        {"named, credentials, http", INTERNET_OPEN_TYPE_PROXY,
         wintest::ProxyAddress("tinyproxy.auth"), true, P().Url("front.http", "/healthz"), 200},
        {"named, credentials, CONNECT", INTERNET_OPEN_TYPE_PROXY,
         wintest::ProxyAddress("tinyproxy.auth"), true, P().Url("nginx.tls", "/front/healthz"),
         200},
        {"named, no credentials", INTERNET_OPEN_TYPE_PROXY, wintest::ProxyAddress("tinyproxy.auth"),
         false, P().Url("front.http", "/healthz"), 407},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Options o;
        o.access = row.access;
        // The preconfigured address goes to the control API and o.proxy stays empty, so Fetch
        // passes a null proxy name when it opens the session.
        if (row.access == INTERNET_OPEN_TYPE_PRECONFIG)
            control::SetWinInetPreconfigProxy(U(row.proxy).c_str());
        else
            o.proxy = U(row.proxy);
        if (row.credentials) {
            o.proxyUser = U(P().Credential("proxy.user"));
            o.proxyPassword = U(P().Credential("proxy.password"));
        }
        const Result r = Fetch(row.url, o);
        EXPECT_EQ(row.status, r.status);
        // A 200 could also come from a direct connection, so the record must name the proxy that
        // was used.
        EXPECT_EQ(row.proxy, wintest::LastRecord().proxy);
    }
}

}  // namespace
