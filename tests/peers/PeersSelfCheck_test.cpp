// peers_check: proves every shared peer answers the way the OpenSSL tools
// and curl expect, before any network test runs. It is a setup test of the
// `peers` fixture, so a broken peer stops the network tests with this
// report instead of showing up as a fault of a library.
#include "peers/LocalPeers.h"
#include "peers/PeerTools.h"
#include "peers/Peers.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tarntest;

namespace {

const Peers& P()
{
    return Peers::ForThisRun();
}

// The commands of one test run in this folder, so a bare name such as q.tsq written by one can be
// read by the next.
std::string Dir()
{
    return PerTestDir();
}

}  // namespace

TEST(PeersSelfCheck, FrontTsaReplyVerifiesWithOpensslTs)
{
    const TestPki& pki = P().Pki();
    // One SHA-256 query serves the three sections below. -cert asks the server to put its
    // certificate into the reply, where the later verification can find the signer.
    ToolResult q = RunToolIn(Dir(), {"openssl", "ts", "-query", "-data", pki.Path("tsa.data"),
                                     "-sha256", "-cert", "-out", "q.tsq"});
    ASSERT_EQ(0, q.exitCode) << q.output;
    for (const char* section : {"tsa_default", "tsa_essv1", "tsa_sha256only"}) {
        SCOPED_TRACE(section);
        ToolResult post = Curl(Dir(), P().Url("front.http", std::string("/tsa/") + section),
                               {"-H", "Content-Type: application/timestamp-query", "--data-binary",
                                "@q.tsq", "--output", "r.tsr"});
        ASSERT_EQ(200, CurlStatus(post)) << post.output;
        ToolResult v = RunToolIn(Dir(), {"openssl", "ts", "-verify", "-queryfile", "q.tsq", "-in",
                                         "r.tsr", "-CAfile", pki.Path("root.cert.pem"),
                                         "-untrusted", pki.Path("int.cert.pem")});
        EXPECT_NE(std::string::npos, v.output.find("Verification: OK")) << v.output;
    }
    // A wrong content type is refused before openssl runs.
    ToolResult wrong = Curl(Dir(), P().Url("front.http", "/tsa/tsa_default"),
                            {"-H", "Content-Type: text/plain", "--data-binary", "@q.tsq"});
    EXPECT_EQ(415, CurlStatus(wrong));
}

TEST(PeersSelfCheck, OcspResponderRoutesAnswerTheOpensslClient)
{
    const TestPki& pki = P().Pki();
    // One question to the responder: the last part of its path, the file stems of the issuer and
    // of the certificate asked about, and the answer expected. Both good and revoked are covered
    // for int and root, so a route that gave one fixed answer would fail.
    struct Row
    {
        const char* route;
        const char* issuer;
        const char* cert;
        const char* status;
    } rows[] = {{"int", "int", "leafA", "good"},   {"int", "int", "leafR", "revoked"},
                {"root", "root", "int", "good"},   {"root", "root", "int2", "revoked"},
                {"int2", "int2", "leafX", "good"}, {"other", "other", "tls-otherca", "good"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.route) + " " + row.cert);
        // The "other" row trusts its own CA, as its certificate does not lead to the root; the
        // int, root and int2 rows trust the root.
        std::string ca = std::string(row.issuer) == "other" ? "other.cert.pem" : "root.cert.pem";
        ToolResult r = RunToolIn(
            Dir(), {"openssl", "ocsp", "-issuer", pki.Path(std::string(row.issuer) + ".cert.pem"),
                    "-cert", pki.Path(std::string(row.cert) + ".cert.pem"), "-url",
                    P().RawUrl("front.http", std::string("/ocsp/") + row.route), "-CAfile",
                    pki.Path(ca), "-verify_other", pki.Path("int.chain.pem"), "-timeout", "20"});
        EXPECT_EQ(0, r.exitCode) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("Response verify OK")) << r.output;
        // openssl prints "<certificate file>: good"; the colon and space tie the word to that
        // line, so a path that contains it does not count.
        EXPECT_NE(std::string::npos, r.output.find(std::string(": ") + row.status)) << r.output;
    }
}

TEST(PeersSelfCheck, FrontServesFilesAndDayCrls)
{
    const TestPki& pki = P().Pki();
    ToolResult crl =
        Curl(Dir(), P().RawUrl("front.http", "/files/crl/int.crl"), {"--output", "int.crl"});
    ASSERT_EQ(200, CurlStatus(crl)) << crl.output;
    std::ifstream got(Dir() + "/int.crl", std::ios::binary),
        want(pki.Path("crl.int-now.der"), std::ios::binary);
    std::string a((std::istreambuf_iterator<char>(got)), {}),
        b((std::istreambuf_iterator<char>(want)), {});
    // Compares the bytes received with the PKI's own file, so a change of encoding on the way
    // would show.
    EXPECT_EQ(b, a);
    // The three day requests differ in little: before with 11-01-2018 is there, after with
    // 12-01-2018 is not (404), and a request without ca is refused (400) instead of being reported
    // as absent.
    EXPECT_EQ(200,
              CurlStatus(Curl(Dir(), P().Url("front.http",
                                             "/crl/before/dl?ca=t&_do=11-01-2018&_content=PEM"))));
    EXPECT_EQ(404,
              CurlStatus(Curl(
                  Dir(), P().Url("front.http", "/crl/after/dl?ca=t&_do=12-01-2018&_content=PEM"))));
    EXPECT_EQ(400, CurlStatus(Curl(Dir(), P().Url("front.http",
                                                  "/crl/before/dl?_do=11-01-2018&_content=DER"))));
    // The URL is put together here because curl checks the certificate against the host name
    // localhost; only the port comes from the role.
    ToolResult tls = Curl(Dir(),
                          "https://localhost:" + std::to_string(P().Port("front.https")) +
                              TokenPath("/files/crl/int.crl"),
                          {"--cacert", pki.Path("root.cert.pem")});
    EXPECT_EQ(200, CurlStatus(tls)) << tls.output;
}

TEST(PeersSelfCheck, NginxTlsPortsVerifyForLocalhost)
{
    // The macro has to stand in the test body, as FAIL and GTEST_SKIP leave only the function they
    // are in.
    TARN_REQUIRE_PEER("nginx");
    const TestPki& pki = P().Pki();
    for (const char* role :
         {"nginx.tls", "nginx.tls-client-on", "nginx.tls-client-optional", "nginx.tls-nameonly"}) {
        SCOPED_TRACE(role);
        // -verify_return_error makes a bad chain end the handshake; without it s_client goes on
        // and the exit code would not show the fault. -verify_hostname adds the check of the name.
        ToolResult r =
            RunToolIn(Dir(), {"openssl", "s_client", "-connect",
                              "127.0.0.1:" + std::to_string(P().Port(role)), "-servername",
                              "localhost", "-verify_return_error", "-verify_hostname", "localhost",
                              "-CAfile", pki.Path("root.cert.pem"), "-brief"});
        EXPECT_EQ(0, r.exitCode) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("Verification: OK")) << r.output;
    }
    auto https = [&](const char* role, const std::string& path) {
        return "https://localhost:" + std::to_string(P().Port(role)) + TokenPath(path);
    };
    const std::vector<std::string> ca = {"--cacert", pki.Path("root.cert.pem")};
    EXPECT_EQ(200, CurlStatus(Curl(Dir(), https("nginx.tls", "/front/healthz"), ca)));
    // ssl_verify_client on: the handshake completes, then nginx answers 400.
    EXPECT_EQ(400, CurlStatus(Curl(Dir(), https("nginx.tls-client-on", "/front/healthz"), ca)));
    std::vector<std::string> withCert = ca;
    withCert.insert(withCert.end(),
                    {"--cert", pki.Path("client.cert.pem"), "--key", pki.Path("client.key.pem")});
    EXPECT_EQ(200,
              CurlStatus(Curl(Dir(), https("nginx.tls-client-on", "/front/healthz"), withCert)));
    // The name-only certificate has no IP address entry.
    ToolResult byIp = Curl(Dir(),
                           "https://127.0.0.1:" + std::to_string(P().Port("nginx.tls-nameonly")) +
                               "/front/healthz",
                           ca);
    EXPECT_EQ(0, CurlStatus(byIp)) << byIp.output;
    EXPECT_EQ(401, CurlStatus(Curl(Dir(), P().Url("nginx.plain", "/auth/healthz"))));
    EXPECT_EQ(200, CurlStatus(Curl(Dir(), P().Url("nginx.plain", "/auth/healthz"),
                                   {"--user", P().Credential("http.user") + ":" +
                                                  P().Credential("http.password")})));
    EXPECT_EQ(204, CurlStatus(Curl(Dir(), P().Url("nginx.plain", "/status/204"))));
    // --data-binary makes this a POST. nginx by default answers 405 to a POST for a static file,
    // so 200 shows that this location accepts one.
    EXPECT_EQ(200, CurlStatus(Curl(Dir(), P().Url("nginx.plain", "/static/ocsp-trylater.der"),
                                   {"--data-binary", "x"})));
}

TEST(PeersSelfCheck, TinyproxyTunnelsOnlyWithCredentialsAndOnlyToTlsPorts)
{
    TARN_REQUIRE_PEER("tinyproxy");
    TARN_REQUIRE_PEER("nginx");
    const std::string target = "127.0.0.1:" + std::to_string(P().Port("nginx.tls"));
    const std::string connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    const std::string basic = "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n";  // alice:s3cret
    // The credential line above is fixed text, so the test stops here if the peers were started
    // with another user.
    ASSERT_EQ("alice", P().Credential("proxy.user"));
    // tinyproxy answers in HTTP/1.0 or 1.1 depending on the request; only
    // the status code matters.
    auto status = [](const std::string& reply) {
        // "HTTP/1.0 407 ..." has 9 characters before the code and 3 in it. A reply shorter than 12
        // is returned whole and shows up in the failure message.
        return reply.size() < 12 ? reply : reply.substr(9, 3);
    };
    EXPECT_EQ("407", status(RawExchange(P().Port("tinyproxy.auth"), connect + "\r\n")));
    // An accepted tunnel stays open and silent, so this call waits its full time-out; 500 ms
    // replaces the default of 10 seconds.
    EXPECT_EQ("200", status(RawExchange(P().Port("tinyproxy.auth"), connect + basic + "\r\n",
                                        std::chrono::milliseconds(500))));
    const std::string plain = "127.0.0.1:" + std::to_string(P().Port("nginx.plain"));
    // This request carries no credentials and must still get 403, not 407, so the refusal is about
    // the port.
    EXPECT_EQ("403", status(RawExchange(P().Port("tinyproxy.open"),
                                        "CONNECT " + plain + " HTTP/1.1\r\n\r\n")));
    // curl through the proxy reaches nginx over CONNECT. The proxy is named
    // explicitly; the child environment holds no proxy variable.
    ToolResult r = RunToolIn(
        Dir(),
        {"curl", "--noproxy", "", "--proxy", P().RawUrl("tinyproxy.auth", ""), "--proxy-user",
         P().Credential("proxy.user") + ":" + P().Credential("proxy.password"), "--silent",
         "--show-error", "--max-time", "20", "--output", "/dev/null", "--write-out",
         "\nHTTP %{http_code}\n", "--cacert", P().Pki().Path("root.cert.pem"),
         "https://localhost:" + std::to_string(P().Port("nginx.tls")) +
             TokenPath("/front/healthz")});
    // The status is nginx's answer inside the tunnel: curl keeps the proxy's reply to CONNECT out
    // of http_code.
    EXPECT_EQ(200, CurlStatus(r)) << r.output;
}

TEST(PeersSelfCheck, HostileServerMisbehavesOnRequest)
{
    EXPECT_EQ(503, CurlStatus(Curl(Dir(), P().Url("hostile.http", "/status/503"))));
    ToolResult shortBody = Curl(Dir(), P().Url("hostile.http", "/short-body"));
    EXPECT_EQ(18, shortBody.exitCode) << shortBody.output;  // CURLE_PARTIAL_FILE
    // RawExchange gathers the parts of the split answer, so the first 12 characters are there to
    // compare. Nothing is expected to listen on port 1, hence 502.
    std::string split = RawExchange(P().Port("hostile.proxy-connect-split"),
                                    "CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 502", split.substr(0, 12));
}
