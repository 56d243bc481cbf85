// Smoke tests of the peers beyond the self-check: every hostile behaviour
// as curl sees it, tokens and log cursors, faked times, and the per-test
// peers (openssl ocsp -port, s_server, a second tinyproxy, a private front).
#include "peers/LocalPeers.h"
#include "peers/PeerTools.h"
#include "peers/Peers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace tarntest;

namespace {

const Peers& P()
{
    return Peers::ForThisRun();
}

// Uses localhost whatever host the role's base URL has, since curl checks the certificate against
// the name in the URL. The token is in the path, so the request is logged under the running test.
std::string Localhost(const std::string& role, const std::string& path)
{
    return "https://localhost:" + std::to_string(P().Port(role)) + TokenPath(path);
}

// --cacert replaces curl's default CA store, so a server passes only if its chain leads to this
// root.
std::vector<std::string> TrustRoot()
{
    return {"--cacert", P().Pki().Path("root.cert.pem")};
}

}  // namespace

// One request to hostile.http and the two results it must give. They are independent: /short-body
// ends with exit code 18 although the status line said 200, and an error status such as 507 still
// exits 0, as curl is not run with --fail.
struct HostileRow
{
    const char* path;
    int curlExit;  // curl's verdict on the behaviour
    int status;    // 0: no status line
};

TEST(HostilePeer, EveryBehaviourReachesCurlAsDesigned)
{
    const HostileRow rows[] = {
        {"/ok", 0, 200},
        {"/status/204", 0, 204},
        {"/status/507", 0, 507},
        {"/status/600", 0, 600},
        {"/status/401?www-auth=both", 0, 401},
        {"/short-body", 18, 200},  // CURLE_PARTIAL_FILE
        {"/chunked-truncated", 18, 200},
        {"/close-after-headers", 18, 200},
        {"/garbage-status", 1, 0},  // unsupported protocol: no HTTP status line
        {"/lf-only", 0, 200},
        {"/bad-length/negative", 8, 200},
        {"/silent?seconds=10", 28, 0},  // time-out (curl --max-time 2)
        {"/trickle-header?interval=10", 0, 200},
        {"/header-flood", 56, 200},  // curl's own header bound
        {"/line-4094", 0, 200},
        {"/reset", 56, 0},
        {"/body-nul", 0, 200},
        {"/huge-length?length=100000", 0, 200},  // exactly the bytes announced
    };
    for (const HostileRow& row : rows) {
        SCOPED_TRACE(row.path);
        // The 2 seconds follow Curl's own 20 and win, so /silent?seconds=10 ends with 28 well
        // before its 10 seconds are over.
        ToolResult r = Curl(PerTestDir(), P().Url("hostile.http", row.path), {"--max-time", "2"});
        EXPECT_EQ(row.curlExit, r.exitCode) << r.output;
        // Status 0 is the 000 curl prints when no status line came; -1 would mean that the HTTP
        // line itself is missing.
        EXPECT_EQ(row.status, CurlStatus(r)) << r.output;
    }
    // Listener-level behaviours.
    EXPECT_EQ(52, Curl(PerTestDir(), P().Url("hostile.close-at-accept", "/")).exitCode);
    EXPECT_EQ(
        28,
        Curl(PerTestDir(), P().Url("hostile.accept-silent", "/"), {"--max-time", "1"}).exitCode);
    EXPECT_EQ(
        28, Curl(PerTestDir(), Localhost("hostile.tls-silent", "/"), {"--max-time", "1"}).exitCode);
}

TEST(HostilePeer, TlsTruncationIsSeenOnlyWithoutTheFullBody)
{
    auto run = [](const char* path) {
        std::vector<std::string> args = TrustRoot();
        args.insert(args.end(), {"--max-time", "5"});
        return Curl(PerTestDir(), Localhost("hostile.https", path), args).exitCode;
    };
    // The plain case comes first: it shows that the chain and the connection work, so that 18 in
    // the next line points to the missing bytes.
    EXPECT_EQ(0, run("/ok"));
    EXPECT_EQ(18, run("/tls-short-unclean"));
    EXPECT_EQ(0, run("/tls-full-unclean"));  // the whole body, then no close_notify
}

TEST(HostilePeer, ContentTypesAndFakeProxiesAreRecordedByToken)
{
    LogCursor log(P().LogPath("hostile"));
    ToolResult decoy = Curl(PerTestDir(), P().Url("hostile.http", "/ct/decoy"),
                            {"--write-out", "\nTYPE %{content_type}\n"});
    // The --write-out above replaced Curl's own, so this output has no HTTP line for CurlStatus.
    // The media type is text/html; the timestamp type stands only in a parameter.
    EXPECT_NE(std::string::npos,
              decoy.output.find("TYPE text/html; note=application/timestamp-reply"));
    // A request through the capturing fake proxy: the absolute-form target
    // carries the token, the credential is logged as scheme and hash only.
    ToolResult viaProxy = RunToolIn(
        PerTestDir(), {"curl", "--noproxy", "", "--silent", "--max-time", "5", "--proxy",
                       P().RawUrl("hostile.proxy-capture", ""), "--proxy-user", "u:secret-pw",
                       "--output", "/dev/null", "http://127.0.0.1:1" + TokenPath("/x")});
    // Nothing needs to listen on port 1: for a plain http URL curl sends the whole request to the
    // proxy, and exit code 0 shows that the proxy answered it itself.
    EXPECT_EQ(0, viaProxy.exitCode) << viaProxy.output;
    // Records come in log order: [0] is the direct request, [1] the one through the proxy.
    std::vector<JsonValue> records = log.AwaitRecords(TestToken(), 2);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("ct/decoy", records[0].At("behaviour").AsString());
    const std::string head = records[1].At("head").AsString();
    EXPECT_EQ(0u, head.find("GET http://127.0.0.1:1" + TokenPath("/x") + " HTTP/1.1\r\n"));
    EXPECT_NE(std::string::npos, head.find("Proxy-Authorization: Basic <sha256:"));
    EXPECT_EQ(std::string::npos, head.find("dTpzZWNyZXQtcHc="));  // base64 of u:secret-pw
}

TEST(HostilePeer, FakeProxiesSplitTheirConnectAnswerOrRefuse)
{
    TARN_REQUIRE_PEER("nginx");
    // Returns curl's exit code only, so no --write-out is given. RawUrl is used because this URL
    // names the proxy; the token belongs in the target URL, where Localhost puts it.
    auto via = [](const char* proxy) {
        std::vector<std::string> argv = {
            "curl",    "--noproxy",           "",         "--silent", "--max-time", "3",
            "--proxy", P().RawUrl(proxy, ""), "--output", "/dev/null"};
        for (const std::string& a : TrustRoot())
            argv.push_back(a);
        argv.push_back(Localhost("nginx.tls", "/front/healthz"));
        return RunToolIn(PerTestDir(), argv).exitCode;
    };
    EXPECT_EQ(0, via("hostile.proxy-connect-split"));  // curl reads the header to its end
    EXPECT_EQ(56, via("hostile.proxy-connect-407"));
    EXPECT_EQ(28, via("hostile.proxy-connect-hang"));
    EXPECT_NE(0, via("hostile.proxy-connect-extra"));  // extra bytes break the tunnel's TLS
}

TEST(FrontPeer, RequestsAreLoggedByTokenWithoutCredentials)
{
    LogCursor log(P().LogPath("front"));
    // 70000 is more than 65536, so a server that took only the first 64 KiB of a body would fail
    // the comparisons below.
    std::string body(70000, 'b');
    {
        std::ofstream(PerTestDir() + "/body.bin", std::ios::binary) << body;
    }
    ToolResult r = Curl(PerTestDir(), P().Url("front.http", "/capture/wire?x=1"),
                        {"--http1.0", "--user", "carol:pw", "--data-binary", "@body.bin", "-H",
                         "Content-Type: application/ocsp-request"});
    ASSERT_EQ(200, CurlStatus(r)) << r.output;
    std::vector<JsonValue> records = log.AwaitRecords(TestToken(), 1);
    ASSERT_EQ(1u, records.size());
    const JsonValue& rec = records[0];
    // The logged path has neither the "/t/<token>" part nor the query; the record keeps these in
    // fields of their own.
    EXPECT_EQ("/capture/wire", rec.At("path").AsString());
    EXPECT_EQ("HTTP/1.0", rec.At("version").AsString());
    EXPECT_EQ(70000, rec.At("body_length").AsInt());
    EXPECT_EQ("1", rec.At("query").At("x").AsArray().at(0).AsString());
    // Without these flags a log that left out either header would pass, because the checks on them
    // sit inside the loop.
    bool sawAuth = false, sawLength = false;
    for (const JsonValue& h : rec.At("headers").AsArray()) {
        const std::string name = h.AsArray().at(0).AsString(), value = h.AsArray().at(1).AsString();
        if (name == "Authorization") {
            sawAuth = true;
            EXPECT_EQ(0u, value.find("Basic <sha256:")) << value;
        }
        sawLength |= name == "Content-Length" && value == "70000";
    }
    EXPECT_TRUE(sawAuth);
    EXPECT_TRUE(sawLength);
    EXPECT_EQ(body, ReadTextFile(rec.At("body_file").AsString()));
    // Another test's token never shows up under ours.
    Curl(PerTestDir(), P().RawUrl("front.http", "/t/other-token/capture/x"));
    // The cursor has already passed this test's first record, so an empty result is right.
    // AwaitRecords then waits the full time, which is why it is given 300 ms and not the default 5
    // seconds.
    EXPECT_TRUE(log.AwaitRecords(TestToken(), 1, std::chrono::milliseconds(300)).empty());
}

TEST(FrontPeer, FakedTimesReachTheTsaAndTheOcspResponder)
{
    const TestPki& pki = P().Pki();
    // The at value reads year, month, day, hour, minute, second: 20190301120000 is 1 March 2019,
    // 12:00:00. openssl pads a one-digit day, hence the two spaces after "Mar" below.
    ToolResult ts = Curl(PerTestDir(), P().Url("front.http", "/tsa/tsa_default?at=20190301120000"),
                         {"-H", "Content-Type: application/timestamp-query", "--data-binary",
                          "@" + pki.Path("tsa.sha256.tsq"), "--output", "r.tsr"});
    ASSERT_EQ(200, CurlStatus(ts)) << ts.output;
    ToolResult text = RunToolIn(PerTestDir(), {"openssl", "ts", "-reply", "-in", "r.tsr", "-text"});
    EXPECT_NE(std::string::npos, text.output.find("Time stamp: Mar  1 12:00:00 2019 GMT"))
        << text.output;
    // The same request answered again: "replay" sends the previous reply.
    ToolResult replay = Curl(PerTestDir(), P().Url("front.http", "/tsa/tsa_default/replay"),
                             {"-H", "Content-Type: application/timestamp-query", "--data-binary",
                              "@" + pki.Path("tsa.sha256.tsq"), "--output", "replay.tsr"});
    ASSERT_EQ(200, CurlStatus(replay));
    // The replay URL asks for no time, so a reply made anew would at least carry another time;
    // equal bytes mean the earlier one was sent again.
    EXPECT_EQ(ReadTextFile(PerTestDir() + "/r.tsr"), ReadTextFile(PerTestDir() + "/replay.tsr"));
    // A rejection is forwarded as the tool wrote it (status 2, badAlg).
    ToolResult sha1 = Curl(PerTestDir(), P().Url("front.http", "/tsa/tsa_sha256only"),
                           {"-H", "Content-Type: application/timestamp-query", "--data-binary",
                            "@" + pki.Path("tsa.sha1.tsq"), "--output", "bad.tsr"});
    // The refusal is inside the timestamp reply, so HTTP still says 200 and only the decoded text
    // shows it.
    ASSERT_EQ(200, CurlStatus(sha1));
    text = RunToolIn(PerTestDir(), {"openssl", "ts", "-reply", "-in", "bad.tsr", "-text"});
    EXPECT_NE(std::string::npos, text.output.find("Status: Rejected.")) << text.output;

    // -noverify skips the signature check, as only the time matters here; -resp_text prints the
    // Produced At field that the match needs.
    ToolResult ocsp =
        RunToolIn(PerTestDir(), {"openssl", "ocsp", "-issuer", pki.Path("int.cert.pem"), "-cert",
                                 pki.Path("leafA.cert.pem"), "-url",
                                 P().RawUrl("front.http", "/ocsp/int?at=20220615120000"),
                                 "-noverify", "-resp_text"});
    EXPECT_NE(std::string::npos, ocsp.output.find("Produced At: Jun 15 12:00:00 2022 GMT"))
        << ocsp.output;
}

TEST(LocalPeers, OcspResponderServesItsIndexAtAFakedTimeAndBehindTheFront)
{
    const TestPki& pki = P().Pki();
    // The 5 minutes of -nmin count from the given time: 12:00:00 plus 5 gives the Next Update of
    // 12:05 looked for at the end.
    OcspResponder responder({pki.Path("ocsp.int.index"),
                             pki.Path("int.cert.pem"),
                             pki.Path("ocsp.cert.pem"),
                             pki.Path("ocsp.key.pem"),
                             {"-nmin", "5"},
                             "@2022-06-15 12:00:00"});
    // Its own HTTP framing: HTTP/1.0 and a lower-case header name.
    std::string req = ReadTextFile(pki.Path("ocsp.leafR.req"));
    std::string reply = RawExchange(responder.Port(),
                                    "POST / HTTP/1.0\r\nContent-Type: application/ocsp-request\r\n"
                                    "Content-Length: " +
                                        std::to_string(req.size()) + "\r\n\r\n" + req);
    EXPECT_EQ(0u, reply.find("HTTP/1.0 200 OK\r\n")) << reply.substr(0, 200);
    EXPECT_NE(std::string::npos, reply.find("Content-type: application/ocsp-response"));

    // Named after the token, so tests running side by side do not share a route. The query below
    // goes to the front, and from there to the responder's URL.
    OcspRoute route(P(), TestToken(), "{\"url\": \"" + responder.Url() + "\"}");
    ToolResult r = RunToolIn(PerTestDir(), {"openssl", "ocsp", "-issuer", pki.Path("int.cert.pem"),
                                            "-cert", pki.Path("leafR.cert.pem"), "-url",
                                            P().RawUrl("front.http", "/ocsp/" + route.Name()),
                                            "-CAfile", pki.Path("root.cert.pem"), "-verify_other",
                                            pki.Path("int.cert.pem"), "-resp_text"});
    EXPECT_NE(std::string::npos, r.output.find(": revoked")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Next Update: Jun 15 12:05")) << r.output;
}

// One server start. `cert` is a file stem: "tls-expired" stands for tls-expired.cert.pem and
// tls-expired.key.pem.
struct HandshakeRow
{
    const char* cert;
    std::vector<std::string> serverArgs;
    const char* verifyError;  // in s_client's output; nullptr: verifies
};

TEST(LocalPeers, TlsServersFailTheHandshakeForEachCertificateFault)
{
    const TestPki& pki = P().Pki();
    // The first row is the control: with the same client arguments it must verify, so the failures
    // after it point to the certificates.
    const HandshakeRow rows[] = {
        {"tls-server", {}, nullptr},
        {"tls-expired", {}, "certificate has expired"},
        {"tls-notyet", {}, "certificate is not yet valid"},
        {"tls-wrongname", {}, "hostname mismatch"},
        {"tls-otherca", {}, "unable to get local issuer certificate"},
        // A SHA-1 server starts only at security level 0; clients refuse it.
        {"tls-sha1", {"-cipher", "DEFAULT@SECLEVEL=0"}, "CA signature digest algorithm too weak"},
    };
    for (const HandshakeRow& row : rows) {
        SCOPED_TRACE(row.cert);
        std::string c = row.cert;
        TlsServer server({pki.Path(c + ".cert.pem"), pki.Path(c + ".key.pem"),
                          c == "tls-otherca" ? "" : pki.Path("int.cert.pem"), "", row.serverArgs,
                          1});
        ToolResult r =
            RunToolIn(PerTestDir(), {"openssl", "s_client", "-connect",
                                     "127.0.0.1:" + std::to_string(server.Port()),
                                     "-verify_return_error", "-verify_hostname", "localhost",
                                     "-CAfile", pki.Path("root.cert.pem"), "-brief"});
        if (!row.verifyError) {
            EXPECT_EQ(0, r.exitCode) << r.output;
        } else {
            // Both checks are needed: a server that did not start would also give a non-zero exit
            // code, but not this text.
            EXPECT_NE(0, r.exitCode);
            EXPECT_NE(std::string::npos, r.output.find(row.verifyError)) << r.output;
        }
    }
}

TEST(LocalPeers, ASecondTinyproxyWithItsOwnCredentials)
{
    TARN_REQUIRE_PEER("tinyproxy");
    TinyproxyOptions o;
    o.binary = P().Binary("tinyproxy");
    o.user = "bob";
    o.password = "b0b-pw";
    // The one port listed is the port of the target below, so the three answers differ only by
    // credentials.
    o.connectPorts = {P().Port("front.https")};
    LocalTinyproxy proxy(o);
    const std::string target = "127.0.0.1:" + std::to_string(P().Port("front.https"));
    // `auth` is a whole header line with its own "\r\n"; the "\r\n" after it then makes the blank
    // line that ends the request.
    auto connectWith = [&](const std::string& auth) {
        std::string reply =
            RawExchange(proxy.Port(), "CONNECT " + target + " HTTP/1.1\r\n" + auth + "\r\n",
                        std::chrono::milliseconds(500));
        return reply.size() < 12 ? reply : reply.substr(9, 3);
    };
    EXPECT_EQ("407", connectWith(""));
    // Wrong credentials: tinyproxy answers 401, not 407.
    EXPECT_EQ("401", connectWith("Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"));  // alice
    EXPECT_EQ("200", connectWith("Proxy-Authorization: Basic Ym9iOmIwYi1wdw==\r\n"));  // bob
}

TEST(LocalPeers, APrivateFrontCountsFetchesOfCertificateUrls)
{
    // This front writes a log of its own, so requests of other tests do not add to the count.
    LocalFront front(P());
    LogCursor log(front.LogPath());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(200, CurlStatus(Curl(PerTestDir(), front.Url("http", "/files/crl/int.crl"))));
    // No token needed: this front serves this test alone.
    EXPECT_EQ(2u, log.AwaitRecords("", 2).size());
}

// A cursor made while a peer is half-way through a line skips that line
// whole (it belongs to an earlier request) and reads only lines written
// after it, each once it is complete.
TEST(LogCursorOnFile, SkipsTheLineBegunBeforeItAndWaitsForWholeLines)
{
    const std::string path = ::testing::TempDir() + "logcursor-" + std::to_string(getpid()) + ".log";
    // Leaves "b" without its newline, so the cursor starts inside a line and has to drop the rest
    // of it.
    std::ofstream(path, std::ios::binary) << "{\"token\": \"a\"}\n{\"token\": \"b\", \"pa";
    LogCursor cursor(path);
    {
        // This ends "b", adds "c" whole and leaves "d" open. NewLines drops the rest of "b",
        // returns "c" and stops at "d" with the offset at its start.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << "th\": \"/x\"}\n{\"token\": \"c\"}\n{\"token\": \"d";
    }
    EXPECT_EQ(std::vector<std::string>{"{\"token\": \"c\"}"}, cursor.NewLines());
    // Only the last bytes of "d" are added, yet the next call returns all of it, as the offset had
    // stayed where it begins.
    std::ofstream(path, std::ios::binary | std::ios::app) << "\"}\n";
    EXPECT_EQ(std::vector<std::string>{"{\"token\": \"d\"}"}, cursor.NewLines());

    LogCursor atLineEnd(path);  // made at the end of a whole line: nothing is skipped
    std::ofstream(path, std::ios::binary | std::ios::app) << "{\"token\": \"e\"}\n";
    // One record and not 0: the last byte before this cursor was a newline, so m_inLine is false
    // and the first new line counts.
    EXPECT_EQ(1u, atLineEnd.NewRecords("e").size());
    std::remove(path.c_str());
}
