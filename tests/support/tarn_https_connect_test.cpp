// TARN_HTTPS_Connect against the shared peers and per-test `openssl
// s_server`s: verification of chain and host name, SNI, client
// certificates, CONNECT tunnels, and hostile TLS servers.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "http_net_util.h"
#include "peers/LocalPeers.h"
#include "peers/PeerTools.h"
#include "peers/Peers.h"
#include "support/tarn_http.h"

using namespace tarntest;

namespace {

const Peers& P()
{
    return Peers::ForThisRun();
}

const TestPki& Pki()
{
    return P().Pki();
}

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// https://<host>:<port of role><token><path>
std::string UrlOn(const std::string& host, int port, const std::string& path)
{
    return "https://" + host + ":" + std::to_string(port) + TokenPath(path);
}

// A PEM file of the PKI as a parameter record (files outlive the test).
struct PemFile
{
    std::string path;
    TARN_Param param{};
    explicit PemFile(const std::string& role) : path(role.empty() ? "" : Pki().Path(role))
    {
        param = TARN_Param{const_cast<char*>(path.c_str()), 0, TARN_PARAM_FILE | TARN_PARAM_PEM};
    }
    TARN_Param* get() { return path.empty() ? nullptr : &param; }
};

struct ShortBounds
{
    ShortBounds(long long waitMs, long long exchangeMs = 20000, size_t maxResponse = 0)
    {
        TARN_HTTP_SetDefaultWait(waitMs);
        TARN_HTTP_SetExchangeLimit(exchangeMs);
        if (maxResponse)
            TARN_HTTP_SetMaxResponseSize(maxResponse);
    }
    ~ShortBounds() { TARN_HTTP_ResetSettings(); }
};

// One HTTPS GET with the given trust and client material.
Reply Fetch(const std::string& url, const char* ca, const char* cert = "", const char* key = "",
            TARN_Param* peer = nullptr, int timeout = 10)
{
    PemFile caFile(ca), certFile(cert), keyFile(key);
    Call call;
    call.http.url = url.c_str();
    call.http.timeout = timeout;
    call.http.caCertificates = caFile.get();
    call.http.clientCertificate = certFile.get();
    call.http.clientKey = keyFile.get();
    call.peerCertificate = peer;
    Reply reply = Exchange(call, true);
    ERR_clear_error();
    return reply;
}

// --- verification and client certificates ----------------------------------------------

struct TrustRow
{
    const char* name;
    const char* role;  // nginx listener
    const char* host;
    const char* ca;
    const char* cert;
    const char* key;
    int expected;
    int status;
};

TEST(HttpsConnect, VerifiesChainAndHostNameAgainstNginx)
{
    TARN_REQUIRE_PEER("nginx");
    const TrustRow rows[] = {
        {"trusted root, IP address", "nginx.tls", "127.0.0.1", "root.cert.pem", "", "", 0, 200},
        {"trusted root, name", "nginx.tls", "localhost", "root.cert.pem", "", "", 0, 200},
        {"root and intermediate", "nginx.tls", "127.0.0.1", "ca.bundle.pem", "", "", 0, 200},
        {"no CA given: the system store alone", "nginx.tls", "127.0.0.1", "", "", "", -1, 0},
        {"unknown CA", "nginx.tls", "127.0.0.1", "other.cert.pem", "", "", -1, 0},
        {"name-only certificate, IP address", "nginx.tls-nameonly", "127.0.0.1", "root.cert.pem",
         "", "", -1, 0},
        {"name-only certificate, name", "nginx.tls-nameonly", "localhost", "root.cert.pem", "", "",
         0, 200},
        {"client certificate required and given", "nginx.tls-client-on", "127.0.0.1",
         "root.cert.pem", "client.cert.pem", "client.key.pem", 0, 200},
        {"client certificate required and missing", "nginx.tls-client-on", "127.0.0.1",
         "root.cert.pem", "", "", 0, 400},
        {"certificate without its key is not used", "nginx.tls-client-on", "127.0.0.1",
         "root.cert.pem", "client.cert.pem", "", 0, 400},
        {"client certificate of another CA", "nginx.tls-client-on", "127.0.0.1", "root.cert.pem",
         "client-otherca.cert.pem", "client-otherca.key.pem", 0, 400},
    };
    for (const TrustRow& row : rows) {
        SCOPED_TRACE(row.name);
        Reply reply =
            Fetch(UrlOn(row.host, P().Port(row.role), "/front/healthz"), row.ca, row.cert, row.key);
        EXPECT_EQ(row.expected, reply.rc);
        if (row.expected == 0) {
            EXPECT_EQ(row.status, reply.Status());
        }
    }
}

TEST(HttpsConnect, VerifiesAgainstOpensslServers)
{
    const std::string dir = PerTestDir();
    std::ofstream(dir + "/hello.txt") << "hello\n";
    const struct
    {
        const char* name;
        const char* cert;
        std::vector<std::string> args;
        const char* clientCert;
        const char* clientKey;
        int expected;
    } rows[] = {
        {"good server", "tls-server", {}, "", "", 0},
        {"wrong host name", "tls-wrongname", {}, "", "", -1},
        {"unknown CA", "tls-otherca", {}, "", "", -1},
        {"expired", "tls-expired", {}, "", "", -1},
        {"client certificate required and given, TLS 1.2",
         "tls-server",
         {"-Verify", "1", "-CAfile", Pki().Path("ca.bundle.pem"), "-tls1_2"},
         "client.cert.pem",
         "client.key.pem",
         0},
        {"client certificate required and given, TLS 1.3",
         "tls-server",
         {"-Verify", "1", "-CAfile", Pki().Path("ca.bundle.pem"), "-tls1_3"},
         "client.cert.pem",
         "client.key.pem",
         0},
        {"client certificate required and missing, TLS 1.2",
         "tls-server",
         {"-Verify", "1", "-CAfile", Pki().Path("ca.bundle.pem"), "-tls1_2"},
         "",
         "",
         -1},
        {"client certificate required and missing, TLS 1.3",
         "tls-server",
         {"-Verify", "1", "-CAfile", Pki().Path("ca.bundle.pem"), "-tls1_3"},
         "",
         "",
         -1},
        {"certificate without key, TLS 1.3",
         "tls-server",
         {"-Verify", "1", "-CAfile", Pki().Path("ca.bundle.pem"), "-tls1_3"},
         "client.cert.pem",
         "",
         -1},
        {"no session tickets", "tls-server", {"-num_tickets", "0"}, "", "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TlsServer::Options o;
        o.cert = Pki().Path(std::string(row.cert) + ".cert.pem");
        o.key = Pki().Path(std::string(row.cert) + ".key.pem");
        o.extraArgs = row.args;
        TlsServer server(o);
        // s_server -WWW answers origin-form GETs from its folder.
        Reply reply = Fetch("https://127.0.0.1:" + std::to_string(server.Port()) + "/hello.txt",
                            "ca.bundle.pem", row.clientCert, row.clientKey);
        EXPECT_EQ(row.expected, reply.rc);
        if (row.expected == 0) {
            EXPECT_EQ(200, reply.Status());
            EXPECT_EQ("hello\n", reply.Body());
        }
    }
}

TEST(HttpsConnect, SendsSniForNamesOnly)
{
    // The default certificate names wrong.invalid; the one for "localhost"
    // is only chosen when the client names it.
    TlsServer::Options o;
    o.cert = Pki().Path("tls-wrongname.cert.pem");
    o.key = Pki().Path("tls-wrongname.key.pem");
    o.extraArgs = {"-servername", "localhost",
                   "-cert2",      Pki().Path("tls-nameonly.cert.pem"),
                   "-key2",       Pki().Path("tls-nameonly.key.pem")};
    TlsServer server(o);
    std::ofstream(PerTestDir() + "/hello.txt") << "hello\n";
    const std::string port = std::to_string(server.Port());
    EXPECT_EQ(0, Fetch("https://localhost:" + port + "/hello.txt", "ca.bundle.pem").rc);
    EXPECT_EQ(-1, Fetch("https://127.0.0.1:" + port + "/hello.txt", "ca.bundle.pem").rc)
        << "no SNI for an address: the default certificate fails the check";
}

TEST(HttpsConnect, HandsBackTheServerCertificate)
{
    const std::string der = FileBytes(Pki().Path("tls-server.cert.der"));
    {
        MemOut peer;
        peer.param.flags = TARN_PARAM_MEM | TARN_PARAM_DER;
        Reply reply =
            Fetch(P().Url("nginx.tls", "/front/healthz"), "root.cert.pem", "", "", peer.get());
        EXPECT_EQ(0, reply.rc);
        EXPECT_EQ(der, peer.Text());
    }
    // Refused after the handshake (TLS 1.3 sends the refusal of a missing
    // client certificate once the client has finished): still handed back,
    // here as an object.
    TlsServer::Options o;
    o.cert = Pki().Path("tls-server.cert.pem");
    o.key = Pki().Path("tls-server.key.pem");
    o.extraArgs = {"-Verify", "1", "-CAfile", Pki().Path("ca.bundle.pem"), "-tls1_3"};
    TlsServer server(o);
    TARN_Param peer{nullptr, 0, TARN_PARAM_X509};
    Reply reply = Fetch("https://127.0.0.1:" + std::to_string(server.Port()) + "/x",
                        "ca.bundle.pem", "", "", &peer);
    EXPECT_EQ(-1, reply.rc);
    ASSERT_NE(nullptr, peer.data);
    unsigned char* encoded = nullptr;
    int n = i2d_X509(static_cast<X509*>(peer.data), &encoded);
    EXPECT_EQ(der, std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(n)));
    OPENSSL_free(encoded);
    X509_free(static_cast<X509*>(peer.data));
}

int GivePassword(char* buffer, int size, int, void* data)
{
    const char* password = static_cast<const char*>(data);
    int n = static_cast<int>(strlen(password));
    if (n > size)
        return -1;
    memcpy(buffer, password, static_cast<size_t>(n));
    return n;
}

TEST(HttpsConnect, ReadsAnEncryptedClientKeyOnlyWithItsPassword)
{
    TARN_REQUIRE_PEER("nginx");
    const std::string dir = PerTestDir();
    ToolResult enc =
        RunToolIn(dir, {"openssl", "pkey", "-in", Pki().Path("client.key.pem"), "-aes256",
                        "-passout", "pass:k3y-pw", "-out", "client.enc.pem"});
    ASSERT_EQ(0, enc.exitCode) << enc.output;
    std::string keyPath = dir + "/client.enc.pem";
    PemFile ca("root.cert.pem"), cert("client.cert.pem");
    TARN_Param key{const_cast<char*>(keyPath.c_str()), 0, TARN_PARAM_FILE | TARN_PARAM_PEM};
    const std::string url = P().Url("nginx.tls-client-on", "/front/healthz");
    const struct
    {
        const char* name;
        pem_password_cb* callback;
        const char* password;
        int expected;
    } rows[] = {
        {"no callback: refused, never prompted", nullptr, nullptr, -1},
        {"wrong password", GivePassword, "wrong", -1},
        {"right password", GivePassword, "k3y-pw", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Call call;
        call.http.url = url.c_str();
        call.http.timeout = 10;
        call.http.caCertificates = ca.get();
        call.http.clientCertificate = cert.get();
        call.http.clientKey = &key;
        call.http.passwordCallback = row.callback;
        call.http.passwordCallbackData = const_cast<char*>(row.password);
        Reply reply = Exchange(call, true);
        EXPECT_EQ(row.expected, reply.rc);
        if (row.expected == 0) {
            EXPECT_EQ(200, reply.Status());
        }
        ERR_clear_error();
    }
}

// --- tunnels --------------------------------------------------------------------------------

TEST(HttpsConnect, OpensTunnelsThroughProxies)
{
    TARN_REQUIRE_PEER("nginx");
    TARN_REQUIRE_PEER("tinyproxy");
    ShortBounds bounds(500);
    const std::string user = P().Credential("proxy.user");
    const std::string password = P().Credential("proxy.password");
    const int tls = P().Port("nginx.tls");
    const struct
    {
        const char* name;
        const char* proxy;
        const char* user;
        const char* password;
        int version;
        int targetPort;
        int expected;
    } rows[] = {
        {"tinyproxy with credentials", "tinyproxy.auth", user.c_str(), password.c_str(), 0, tls, 0},
        {"tinyproxy with credentials, HTTP/1.1", "tinyproxy.auth", user.c_str(), password.c_str(),
         TARN_HTTP_VERSION_1_1, tls, 0},
        {"tinyproxy without credentials: 407", "tinyproxy.auth", nullptr, nullptr, 0, tls, -1},
        {"tinyproxy with empty credentials: 407", "tinyproxy.auth", "", "", 0, tls, -1},
        {"open tinyproxy", "tinyproxy.open", nullptr, nullptr, 0, tls, 0},
        {"port without ConnectPort: 403", "tinyproxy.open", nullptr, nullptr, 0,
         P().Port("nginx.plain"), -1},
        {"answer split in two packets", "hostile.proxy-connect-split", nullptr, nullptr, 0, tls, 0},
        {"bytes after the answer", "hostile.proxy-connect-extra", nullptr, nullptr, 0, tls, 0},
        {"407 from a fake proxy", "hostile.proxy-connect-407", nullptr, nullptr, 0, tls, -1},
        {"proxy that never answers", "hostile.proxy-connect-hang", nullptr, nullptr, 0, tls, -3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PemFile ca("root.cert.pem");
        std::string url = UrlOn("127.0.0.1", row.targetPort, "/front/healthz");
        Call call;
        call.http.url = url.c_str();
        call.http.version = row.version;
        call.http.caCertificates = ca.get();
        call.http.proxyHost = "127.0.0.1";
        call.http.proxyPort = static_cast<uint16_t>(P().Port(row.proxy));
        call.http.proxyUser = row.user;
        call.http.proxyPassword = row.password;
        Reply reply = Exchange(call, true);
        EXPECT_EQ(row.expected, reply.rc);
        if (row.expected == 0) {
            // nginx took the absolute-form request line inside the tunnel.
            EXPECT_EQ(200, reply.Status());
        }
        ERR_clear_error();
    }
}

TEST(HttpsConnect, WritesTheTunnelRequestOfTheVersion)
{
    const int capture = P().Port("hostile.proxy-capture");
    const std::string credential = "Basic <sha256:" + Sha256Hex("YWxpY2U6czNjcmV0") + ">";
    const struct
    {
        int version;
        bool credentials;
        const char* expected;
    } rows[] = {
        {0, false,
         "CONNECT {H}:443 HTTP/1.0\r\nHost: {H}:443\r\nUser-Agent: TARN_HTTPS_Client/13.03 "
         "OpenSSL/1.0\r\n\r\n"},
        {TARN_HTTP_VERSION_1_1, false,
         "CONNECT {H}:443 HTTP/1.1\r\nHost: {H}:443\r\n"
         "User-Agent: TARN_HTTPS_Client/13.03 OpenSSL/1.0\r\n\r\n"},
        {TARN_HTTP_VERSION_1_0, true,
         "CONNECT {H}:443 HTTP/1.0\r\nHost: {H}:443\r\nUser-Agent: TARN_HTTPS_Client/13.03 "
         "OpenSSL/1.0\r\n"
         "Proxy-Authorization: {AUTH}\r\n\r\n"},
    };
    int index = 0;
    for (const auto& row : rows) {
        // CONNECT carries no path, so the test's token goes into the host
        // name, which only the proxy sees.
        std::string host = "c" + std::to_string(index++) + "-" + std::to_string(getpid()) + "-" +
                           std::to_string(time(nullptr)) + ".invalid";
        SCOPED_TRACE(host);
        LogCursor log(P().LogPath("hostile"));
        std::string url = "https://" + host + "/x";
        Call call;
        call.http.url = url.c_str();
        call.http.timeout = 5;
        call.http.version = row.version;
        call.http.proxyHost = "127.0.0.1";
        call.http.proxyPort = static_cast<uint16_t>(capture);
        if (row.credentials) {
            call.http.proxyUser = "alice";
            call.http.proxyPassword = "s3cret";
        }
        // The fake proxy agrees and hangs up: no TLS server behind it.
        EXPECT_EQ(-1, Exchange(call, true).rc);
        ERR_clear_error();
        std::vector<std::string> lines = log.AwaitLinesWith(host, 1);
        ASSERT_EQ(1u, lines.size());
        std::string expected = row.expected;
        for (size_t at; (at = expected.find("{H}")) != std::string::npos;)
            expected.replace(at, 3, host);
        size_t at = expected.find("{AUTH}");
        if (at != std::string::npos)
            expected.replace(at, 6, credential);
        EXPECT_EQ(expected, JsonValue::Parse(lines[0]).At("head").AsString());
    }
}

// --- hostile TLS servers ---------------------------------------------------------------------

TEST(HttpsConnect, EndsEveryHostileBehaviourWithABoundedResult)
{
    ShortBounds bounds(400, 1500, size_t{1} << 20);
    const struct
    {
        const char* name;
        const char* role;
        const char* path;
        int expected;
    } rows[] = {
        {"ok", "hostile.https", "/ok", 0},
        {"full body, no close_notify", "hostile.https", "/tls-full-unclean", 0},
        {"short body, no close_notify", "hostile.https", "/tls-short-unclean", -1},
        {"short body, close_notify", "hostile.https", "/short-body", -1},
        {"chunked without last chunk", "hostile.https", "/chunked-truncated", -1},
        {"header flood", "hostile.https", "/header-flood", -1},
        {"stream without length", "hostile.https", "/no-length-stream", -1},
        {"length of 10^12", "hostile.https", "/huge-length", -1},
        {"silent after the handshake", "hostile.https", "/silent?seconds=5", -3},
        {"silent handshake", "hostile.tls-silent", "/", -3},
        {"interim 100 first", "hostile.https", "/status/100", 0},
        {"line of 4094 bytes", "hostile.https", "/line-4094", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto start = std::chrono::steady_clock::now();
        Reply reply = Fetch(P().Url(row.role, row.path), "root.cert.pem", "", "", nullptr, 0);
        EXPECT_EQ(row.expected, reply.rc) << reply.out.substr(0, 200);
        // Bounded by the waits set above, well before the peer's 5 s of
        // silence end, with room for a loaded sanitizer run.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
        if (row.expected == 0) {
            EXPECT_EQ(200, reply.Status());
            EXPECT_EQ(std::string("\x30\x03\x02\x01\x00", 5), reply.Body());
        }
    }
}

// The record's body bound holds over TLS as over plain TCP, and is told
// apart from a malformed reply.
TEST(HttpsConnect, StopsABodyPastTheRecordsBound)
{
    const std::string url = P().Url("hostile.https", "/no-length-stream");
    PemFile ca("root.cert.pem");
    Call call;
    call.http.url = url.c_str();
    call.http.timeout = 5;
    call.http.caCertificates = ca.get();
    call.http.maxBody = size_t{1} << 20;
    Reply reply = Exchange(call, true);
    EXPECT_EQ(-1, reply.rc);
    EXPECT_LE(reply.out.size(), (size_t{1} << 20) + 32768);
    const unsigned long last = ERR_peek_last_error();
    EXPECT_EQ(ERR_LIB_SYS, ERR_GET_LIB(last));
    EXPECT_EQ(EMSGSIZE, ERR_GET_REASON(last));
    ERR_clear_error();
}

// --- the exchange loop ------------------------------------------------------------------------

int SleepAfterFirstChunk(int direction, unsigned, unsigned done, void*)
{
    if (direction == 0 && done == 4096)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 1;
}

TEST(HttpsConnect, KeepsWritingWhileSessionTicketsArrive)
{
    TARN_REQUIRE_PEER("nginx");
    // TLS 1.3 servers send tickets right after the handshake; while the
    // first chunk's callback sleeps they arrive, and a loop that stopped
    // writing on a read's WANT_READ would wait for an answer to a request
    // it never finished.
    ShortBounds bounds(3000);
    PemFile ca("root.cert.pem");
    const std::string body(64 * 1024, 'q');
    const std::string url = P().Url("nginx.tls", "/front/capture/tickets");
    Call call;
    call.http.url = url.c_str();
    call.http.method = TARN_HTTP_POST;
    call.http.caCertificates = ca.get();
    call.body = &body;
    call.progress = SleepAfterFirstChunk;
    Reply reply = Exchange(call, true);
    ASSERT_EQ(0, reply.rc);
    EXPECT_EQ(200, reply.Status());
}

struct Seen
{
    std::vector<std::vector<unsigned>> calls;
    static int Record(int direction, unsigned expected, unsigned done, void* data)
    {
        static_cast<Seen*>(data)->calls.push_back(
            {static_cast<unsigned>(direction), expected, done});
        return 1;
    }
};

TEST(HttpsConnect, EndsAHeadRequestWithItsHeader)
{
    TARN_REQUIRE_PEER("nginx");
    PemFile ca("root.cert.pem");
    const std::string url = P().Url("nginx.tls", "/front/files/crl/int.crl");
    Seen seen;
    Call call;
    call.http.url = url.c_str();
    call.http.method = TARN_HTTP_HEAD;
    call.http.caCertificates = ca.get();
    call.progress = Seen::Record;
    call.userData = &seen;
    Reply reply = Exchange(call, true);
    ASSERT_EQ(0, reply.rc);
    EXPECT_EQ(200, reply.Status());
    EXPECT_EQ("", reply.Body());
    ASSERT_FALSE(seen.calls.empty());
    unsigned size = static_cast<unsigned>(reply.out.size());
    EXPECT_EQ(std::vector<unsigned>({1, size, size}), seen.calls.back())
        << "the header block is the expected size";
}

TEST(HttpsConnect, IgnoresErrorsLeftOnTheQueue)
{
    TARN_REQUIRE_PEER("nginx");
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    PemFile ca("root.cert.pem");
    const std::string body(10000, 'e');
    const std::string url = P().Url("nginx.tls", "/front/capture/stale");
    Call call;
    call.http.url = url.c_str();
    call.http.method = TARN_HTTP_POST;
    call.http.caCertificates = ca.get();
    call.body = &body;
    Reply reply = Exchange(call, true);
    EXPECT_EQ(0, reply.rc);
    EXPECT_EQ(200, reply.Status());
    EXPECT_EQ(0u, ERR_peek_error());
}

TEST(HttpsConnect, SurvivesAResetWhileSending)
{
    struct sigaction old
    {};
    struct sigaction dfl
    {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    PemFile ca("root.cert.pem");
    const std::string body(1 << 20, 'p');
    const std::string url = P().Url("hostile.https", "/reset");
    Call call;
    call.http.url = url.c_str();
    call.http.method = TARN_HTTP_POST;
    call.http.timeout = 5;
    call.http.caCertificates = ca.get();
    call.body = &body;
    call.progress = [](int direction, unsigned, unsigned done, void*) {
        if (direction == 0 && done == 4096)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return 1;
    };
    EXPECT_EQ(-1, Exchange(call, true).rc);
    ERR_clear_error();
    sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
