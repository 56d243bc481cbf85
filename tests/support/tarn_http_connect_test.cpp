// TARN_HTTP_Connect against the shared peers: the request on the wire, the
// front server, tinyproxy, and every hostile behaviour that must end in a
// bounded, coded result.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

Reply Get(const std::string& url, int timeout = 5)
{
    Call call;
    call.http.url = url.c_str();
    call.http.timeout = timeout;
    return Exchange(call, false);
}

// The layer's settings for one test; restored when it ends.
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

// --- the request on the wire ----------------------------------------------------------

struct WireRow
{
    const char* name;
    bool viaProxy;
    void (*edit)(TARN_HTTP_Request&);
    const char* body;      // null: none
    const char* expected;  // the header block; {TARGET}, {HOST} and {AUTH} filled in
};

void Nothing(TARN_HTTP_Request&) {}

TEST(HttpConnect, SendsTheRequestTextTheRecordDescribes)
{
    const int capture = P().Port("hostile.proxy-capture");
    const std::string credential = "Basic <sha256:" + Sha256Hex("YWxpY2U6czNjcmV0") + ">";
    const WireRow rows[] = {
        {"1.0 direct", false, Nothing, nullptr,
         "GET {TARGET} HTTP/1.0\r\nHost: {HOST}\r\nFrom: anonymous@tarn.invalid\r\n"
         "User-Agent: TARN_HTTP_Client/13.03\r\n\r\n"},
        {"1.1 direct", false, [](TARN_HTTP_Request& r) { r.version = TARN_HTTP_VERSION_1_1; },
         nullptr,
         "GET {TARGET} HTTP/1.1\r\nHost: {HOST}\r\nFrom: anonymous@tarn.invalid\r\n"
         "User-Agent: TARN_HTTP_Client/13.03\r\n\r\n"},
        {"1.0 through a proxy", true, Nothing, nullptr,
         "GET {TARGET} HTTP/1.0\r\nHost: {HOST}\r\nFrom: anonymous@tarn.invalid\r\n"
         "User-Agent: TARN_HTTP_Client/13.03\r\n\r\n"},
        {"1.1 through a proxy", true,
         [](TARN_HTTP_Request& r) { r.version = TARN_HTTP_VERSION_1_1; }, nullptr,
         "GET {TARGET} HTTP/1.1\r\nHost: {HOST}\r\nFrom: anonymous@tarn.invalid\r\n"
         "User-Agent: TARN_HTTP_Client/13.03\r\n\r\n"},
        {"proxy credentials", true,
         [](TARN_HTTP_Request& r) {
             r.proxyUser = "alice";
             r.proxyPassword = "s3cret";
         },
         nullptr,
         "GET {TARGET} HTTP/1.0\r\nHost: {HOST}\r\nFrom: anonymous@tarn.invalid\r\n"
         "User-Agent: TARN_HTTP_Client/13.03\r\nProxy-Authorization: {AUTH}\r\n\r\n"},
        {"empty proxy credentials", true,
         [](TARN_HTTP_Request& r) {
             r.proxyUser = "";
             r.proxyPassword = "";
         },
         nullptr,
         "GET {TARGET} HTTP/1.0\r\nHost: {HOST}\r\nFrom: anonymous@tarn.invalid\r\n"
         "User-Agent: TARN_HTTP_Client/13.03\r\n\r\n"},
        {"credentials never go to an origin", false,
         [](TARN_HTTP_Request& r) {
             r.proxyUser = "alice";
             r.proxyPassword = "s3cret";
         },
         nullptr,
         "GET {TARGET} HTTP/1.0\r\nHost: {HOST}\r\nFrom: anonymous@tarn.invalid\r\n"
         "User-Agent: TARN_HTTP_Client/13.03\r\n\r\n"},
        {"POST of 10 bytes", false, [](TARN_HTTP_Request& r) { r.method = TARN_HTTP_POST; },
         "0123456789",
         "POST {TARGET} HTTP/1.0\r\nHost: {HOST}\r\nFrom: anonymous@tarn.invalid\r\n"
         "User-Agent: TARN_HTTP_Client/13.03\r\nContent-Type: application/octet-stream\r\n"
         "Content-Length: 10\r\n\r\n"},
        {"every optional line", true,
         [](TARN_HTTP_Request& r) {
             r.method = TARN_HTTP_POST;
             r.contentType = "text/xml";
             r.charset = "utf-8";
             r.contentEncoding = "binary";
             r.ifModifiedSince = "Sun, 06 Nov 1994 08:49:37 GMT";
             r.extraHeaders = "X-One: 1\r\nX-Two: 2";
         },
         "<a/>",
         "POST {TARGET} HTTP/1.0\r\nHost: {HOST}\r\nFrom: anonymous@tarn.invalid\r\n"
         "User-Agent: TARN_HTTP_Client/13.03\r\n"
         "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
         "Content-Type: text/xml;Charset=utf-8\r\nContent-Encoding: binary\r\n"
         "Content-Length: 4\r\nX-One: 1\r\nX-Two: 2\r\n\r\n"},
        {"encoding without body, extra lines with their CRLF", false,
         [](TARN_HTTP_Request& r) {
             r.contentEncoding = "binary";
             r.extraHeaders = "X-One: 1\r\n";
         },
         nullptr,
         "GET {TARGET} HTTP/1.0\r\nHost: {HOST}\r\nFrom: anonymous@tarn.invalid\r\n"
         "User-Agent: TARN_HTTP_Client/13.03\r\nContent-Encoding: binary\r\nX-One: 1\r\n\r\n"},
    };
    int index = 0;
    for (const WireRow& row : rows) {
        SCOPED_TRACE(row.name);
        LogCursor log(P().LogPath("hostile"));
        std::string path = "/wire" + std::to_string(index++);
        // As origin the capture port is the server; as proxy it stands for one
        // at 127.0.0.1:1, which nobody resolves or reaches.
        std::string url = row.viaProxy ? "http://127.0.0.1:1" + TokenPath(path)
                                       : P().Url("hostile.proxy-capture", path);
        Call call;
        call.http.url = url.c_str();
        call.http.timeout = 5;
        if (row.viaProxy) {
            call.http.proxyHost = "127.0.0.1";
            call.http.proxyPort = static_cast<uint16_t>(capture);
        }
        row.edit(call.http);
        std::string body = row.body ? row.body : "";
        call.body = row.body ? &body : nullptr;
        Reply reply = Exchange(call, false);
        ASSERT_EQ(0, reply.rc);
        EXPECT_EQ(200, reply.Status());
        EXPECT_EQ("captured\n", reply.Body());
        std::vector<JsonValue> seen = log.AwaitRecords(TestToken(), 1);
        ASSERT_EQ(1u, seen.size());
        std::string head = seen[0].At("head").AsString();
        head = head.substr(0, head.find("\r\n\r\n") + 4);
        std::string expected =
            Replace(row.expected, "{TARGET}", row.viaProxy ? url : TokenPath(path));
        expected = Replace(expected, "{HOST}",
                           row.viaProxy ? "127.0.0.1:1" : "127.0.0.1:" + std::to_string(capture));
        EXPECT_EQ(Replace(expected, "{AUTH}", credential), head);
    }
}

TEST(HttpConnect, RefusesUnsafeRequestsBeforeSendingAnything)
{
    LogCursor log(P().LogPath("hostile"));
    const std::string url = P().Url("hostile.proxy-capture", "/refused");
    const struct
    {
        const char* name;
        std::string url;
        void (*edit)(TARN_HTTP_Request&);
    } rows[] = {
        {"If-Modified-Since not a date", url,
         [](TARN_HTTP_Request& r) { r.ifModifiedSince = "yesterday"; }},
        {"CRLF in the url", url + "\r\nX-Injected: 1", Nothing},
        {"blank in the url", url + " HTTP/1.0\r\n", Nothing},
        {"control byte in the url", url + "\x01", Nothing},
        {"LF in the content type", url,
         [](TARN_HTTP_Request& r) { r.contentType = "a/b\nX-Injected: 1"; }},
        {"CR in the encoding", url,
         [](TARN_HTTP_Request& r) { r.contentEncoding = "b\rX-Injected: 1"; }},
        {"an empty line in extra headers", url,
         [](TARN_HTTP_Request& r) { r.extraHeaders = "X: 1\r\n\r\nGET /second HTTP/1.0"; }},
        {"a bare LF in extra headers", url,
         [](TARN_HTTP_Request& r) { r.extraHeaders = "X: 1\nX-Injected: 1"; }},
        {"version 3", url, [](TARN_HTTP_Request& r) { r.version = 3; }},
        {"method 9", url, [](TARN_HTTP_Request& r) { r.method = 9; }},
        {"port 0", "http://127.0.0.1:0" + TokenPath("/refused"), Nothing},
        {"port 99999", "http://127.0.0.1:99999" + TokenPath("/refused"), Nothing},
        {"IPv6 literal", "http://[::1]:80" + TokenPath("/refused"), Nothing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Call call;
        call.http.url = row.url.c_str();
        row.edit(call.http);
        EXPECT_EQ(-1, Exchange(call, false).rc);
        EXPECT_NE(0u, ERR_peek_error()) << "the reason is on the queue";
        ERR_clear_error();
    }
    EXPECT_TRUE(log.AwaitRecords(TestToken(), 1, std::chrono::milliseconds(500)).empty())
        << "nothing reached the port";
}

// --- origins and proxies ------------------------------------------------------------------

TEST(HttpConnect, FetchesFilesFromTheFront)
{
    const std::string crl = FileBytes(P().Pki().Path("files.dir") + "/crl/int.crl");
    ASSERT_FALSE(crl.empty());
    const std::string url = P().Url("front.http", "/files/crl/int.crl");

    Reply get = Get(url);
    ASSERT_EQ(0, get.rc);
    EXPECT_EQ(200, get.Status());
    EXPECT_EQ(crl, get.Body());
    EXPECT_NE(std::string::npos,
              get.out.find("Content-Length: " + std::to_string(crl.size()) + "\r\n"));

    Call head;
    head.http.url = url.c_str();
    head.http.method = TARN_HTTP_HEAD;
    Reply headReply = Exchange(head, false);
    ASSERT_EQ(0, headReply.rc);
    EXPECT_EQ(200, headReply.Status());
    EXPECT_EQ("", headReply.Body()) << "a HEAD answer ends with its header block";
    EXPECT_NE(std::string::npos,
              headReply.out.find("Content-Length: " + std::to_string(crl.size()) + "\r\n"));

    Call since;
    since.http.url = url.c_str();
    since.http.ifModifiedSince = "Fri, 01 Jan 2100 00:00:00 GMT";
    Reply notModified = Exchange(since, false);
    ASSERT_EQ(0, notModified.rc);
    EXPECT_EQ(304, notModified.Status());

    Reply missing = Get(P().Url("front.http", "/files/crl/none.crl"));
    ASSERT_EQ(0, missing.rc);
    EXPECT_EQ(404, missing.Status());
}

TEST(HttpConnect, PostsARealOcspRequest)
{
    const TestPki& pki = P().Pki();
    const std::string request = FileBytes(pki.Path("ocsp.leafA.req"));
    const std::string url = P().Url("front.http", "/ocsp/int");
    Call call;
    call.http.url = url.c_str();
    call.http.method = TARN_HTTP_POST;
    call.http.contentType = "application/ocsp-request";
    call.http.timeout = 20;
    call.body = &request;
    Reply reply = Exchange(call, false);
    ASSERT_EQ(0, reply.rc);
    ASSERT_EQ(200, reply.Status()) << reply.out;
    const std::string dir = PerTestDir();
    std::ofstream(dir + "/resp.der", std::ios::binary) << reply.Body();
    ToolResult check = RunToolIn(
        dir, {"openssl", "ocsp", "-respin", "resp.der", "-reqin", pki.Path("ocsp.leafA.req"),
              "-CAfile", pki.Path("root.cert.pem"), "-verify_other", pki.Path("int.chain.pem")});
    EXPECT_NE(std::string::npos, check.output.find("Response verify OK")) << check.output;
}

TEST(HttpConnect, GoesThroughTinyproxyWithAndWithoutCredentials)
{
    TARN_REQUIRE_PEER("tinyproxy");
    const std::string crl = FileBytes(P().Pki().Path("files.dir") + "/crl/int.crl");
    const std::string url = P().Url("front.http", "/files/crl/int.crl");
    const std::string user = P().Credential("proxy.user");
    const std::string password = P().Credential("proxy.password");
    const struct
    {
        const char* name;
        const char* proxy;
        const char* user;
        const char* password;
        int status;
    } rows[] = {
        {"open proxy", "tinyproxy.open", nullptr, nullptr, 200},
        {"no credentials", "tinyproxy.auth", nullptr, nullptr, 407},
        {"empty credentials", "tinyproxy.auth", "", "", 407},
        {"good credentials", "tinyproxy.auth", user.c_str(), password.c_str(), 200},
        {"wrong password", "tinyproxy.auth", user.c_str(), "wrong", 401},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Call call;
        call.http.url = url.c_str();
        call.http.timeout = 10;
        call.http.proxyHost = "127.0.0.1";
        call.http.proxyPort = static_cast<uint16_t>(P().Port(row.proxy));
        call.http.proxyUser = row.user;
        call.http.proxyPassword = row.password;
        Reply reply = Exchange(call, false);
        ASSERT_EQ(0, reply.rc) << "any answer of the proxy is a completed exchange";
        EXPECT_EQ(row.status, reply.Status());
        if (row.status == 200) {
            EXPECT_EQ(crl, reply.Body());
        }
    }
}

// --- hostile servers -----------------------------------------------------------------------

struct HostileRow
{
    const char* name;
    const char* role;
    const char* path;
    int timeout;  // the record's, in seconds (0: the layer's default)
    int expected;
    const char* body;  // expected body when not null
};

TEST(HttpConnect, EndsEveryHostileBehaviourWithABoundedResult)
{
    // Short waits and a small response maximum: each row ends in well
    // under a second, and a stream without end is cut at 1 MiB.
    ShortBounds bounds(400, 1500, size_t{1} << 20);
    const std::string der("\x30\x03\x02\x01\x00", 5);
    const HostileRow rows[] = {
        {"ok", "hostile.http", "/ok", 0, 0, "\x30\x03\x02\x01"},
        {"silent, record time-out", "hostile.http", "/silent?seconds=5", 1, -3, nullptr},
        {"silent, layer default", "hostile.http", "/silent?seconds=5", 0, -3, nullptr},
        {"accepted, never read", "hostile.accept-silent", "/", 0, -3, nullptr},
        {"closed at accept", "hostile.close-at-accept", "/", 0, 0, nullptr},
        {"short body", "hostile.http", "/short-body", 0, -1, nullptr},
        {"closed after the header", "hostile.http", "/close-after-headers", 0, -1, nullptr},
        {"chunked without last chunk", "hostile.http", "/chunked-truncated", 0, -1, nullptr},
        {"negative length", "hostile.http", "/bad-length/negative", 0, -1, nullptr},
        {"length 12abc", "hostile.http", "/bad-length/12abc", 0, -1, nullptr},
        {"two lengths", "hostile.http", "/bad-length/two", 0, -1, nullptr},
        {"header flood", "hostile.http", "/header-flood", 0, -1, nullptr},
        {"1 MiB header line", "hostile.http", "/long-line", 0, -1, nullptr},
        {"length of 10^12", "hostile.http", "/huge-length", 0, -1, nullptr},
        {"stream without length", "hostile.http", "/no-length-stream", 0, -1, nullptr},
        {"LF-only lines", "hostile.http", "/lf-only", 0, -1, nullptr},
        {"garbage status", "hostile.http", "/garbage-status", 0, -1, nullptr},
        {"reset", "hostile.http", "/reset", 0, -1, nullptr},
        {"trickled header", "hostile.http", "/trickle-header?interval=100", 0, -3, nullptr},
        {"line of 4094 bytes", "hostile.http", "/line-4094", 0, 0, "\x30\x03\x02\x01"},
        {"interim 100 first", "hostile.http", "/status/100", 0, 0, "\x30\x03\x02\x01"},
        {"204", "hostile.http", "/status/204", 0, 0, ""},
        {"NUL bytes in the body", "hostile.http", "/body-nul", 0, 0, "ab"},
    };
    for (const HostileRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto start = std::chrono::steady_clock::now();
        Reply reply = Get(P().Url(row.role, row.path), row.timeout);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(row.expected, reply.rc) << reply.out.substr(0, 200);
        // Bounded by the waits set above, well before the peer's 5 s of
        // silence end, with room for a loaded sanitizer run.
        EXPECT_LT(took, std::chrono::milliseconds(4000)) << "bounded by the waits set above";
        EXPECT_LE(reply.out.size(), (size_t{1} << 20) + 16384) << "memory stays bounded";
        if (row.body) {
            std::string body = reply.Body();
            EXPECT_EQ(row.body, body.substr(0, strlen(row.body)));
        }
        if (std::string(row.role) == "hostile.close-at-accept") {
            EXPECT_EQ("", reply.out);
        }
        ERR_clear_error();
    }
    Reply interim = Get(P().Url("hostile.http", "/status/100"));
    EXPECT_EQ(0u, interim.out.find("HTTP/1.1 200 OK\r\n")) << "the interim answer is left out";
    EXPECT_EQ(der, Get(P().Url("hostile.http", "/line-4094")).Body())
        << "the header line at the piece boundary does not move the body";
    EXPECT_EQ(std::string("ab\x00"
                          "cd\x01\x02\x1b[31m\xff\xfe\xc3(\x7f\x00",
                          18),
              Get(P().Url("hostile.http", "/body-nul")).Body());
}

// The record's own bounds: one for the whole exchange (a server that
// trickles passes every wait) and one for the body, which stops an
// announced length at the header and a body without one at the bound, and
// takes the place of the layer's response maximum (here 4 KiB, so a body of
// exactly the record's bound passes however small that maximum). A size
// failure is told apart from a malformed reply.
TEST(HttpConnect, HoldsTheRecordsExchangeAndBodyBounds)
{
    ShortBounds bounds(5000, 20000, 4096);
    struct BoundRow
    {
        const char* name;
        const char* path;
        int exchangeTimeout;
        size_t maxBody;
        int expected;
        int reason;      // errno of the last queued entry, 0: none looked at
        size_t maxSeen;  // most bytes `out` may hold
    };
    constexpr size_t kBlock = 16384;  // one receive
    const BoundRow rows[] = {
        {"trickle within the exchange bound", "/trickle-body?interval=100", 5, 0, 0, 0, 4096},
        {"trickle past the exchange bound", "/trickle-body?interval=1000", 1, 0, -3, 0, 4096},
        {"length at the body bound", "/huge-length?length=8192", 0, 8192, 0, 0, 16384},
        {"length past the layer's maximum", "/huge-length?length=8192", 0, 0, -1, EMSGSIZE, 4096},
        {"64 MiB announced, 1 MiB bound", "/huge-length?length=67108864", 0, 1 << 20, -1, EMSGSIZE,
         kBlock},
        {"stream past the body bound", "/no-length-stream", 0, 1 << 20, -1, EMSGSIZE,
         (1 << 20) + 2 * kBlock},
        {"chunks past the body bound", "/chunked-stream", 0, 1 << 20, -1, EMSGSIZE,
         (1 << 20) + 2 * kBlock},
        {"malformed, not too large", "/bad-length/two", 0, 1 << 20, -1, EBADMSG, 4096},
    };
    for (const BoundRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string url = P().Url("hostile.http", row.path);
        Call call;
        call.http.url = url.c_str();
        call.http.timeout = 5;
        call.http.exchangeTimeout = row.exchangeTimeout;
        call.http.maxBody = row.maxBody;
        Reply reply = Exchange(call, false);
        EXPECT_EQ(row.expected, reply.rc) << reply.out.substr(0, 200);
        EXPECT_LE(reply.out.size(), row.maxSeen);
        if (row.reason) {
            const unsigned long last = ERR_peek_last_error();
            EXPECT_EQ(ERR_LIB_SYS, ERR_GET_LIB(last));
            EXPECT_EQ(row.reason, ERR_GET_REASON(last));
        }
        ERR_clear_error();
    }
}

TEST(HttpConnect, EndsHttp11RepliesWithoutWaitingForTheClose)
{
    TARN_REQUIRE_PEER("nginx");
    // Servers keep HTTP/1.1 connections open after the reply; a client that
    // waited for the close would run into its 3 s wait here.
    ShortBounds bounds(3000);
    const struct
    {
        const char* name;
        std::string url;
        const char* body;
    } rows[] = {
        {"nginx, Content-Length", P().Url("nginx.plain", "/front/healthz"), nullptr},
        {"chunked", P().Url("hostile.http", "/chunked-open?seconds=10"), "5\r\nhello\r\n0\r\n\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Call call;
        call.http.url = row.url.c_str();
        call.http.version = TARN_HTTP_VERSION_1_1;
        auto start = std::chrono::steady_clock::now();
        Reply reply = Exchange(call, false);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        ASSERT_EQ(0, reply.rc);
        EXPECT_EQ(200, reply.Status());
        if (row.body) {
            EXPECT_EQ(row.body, reply.Body());
        }
    }
}

// --- progress, signals, descriptors --------------------------------------------------------

struct ProgressLog
{
    std::vector<std::vector<unsigned>> calls;
    int abortAt = -1;  // direction whose first call aborts
    static int Record(int direction, unsigned expected, unsigned done, void* data)
    {
        auto* log = static_cast<ProgressLog*>(data);
        log->calls.push_back({static_cast<unsigned>(direction), expected, done});
        return direction == log->abortAt ? 0 : 1;
    }
};

TEST(HttpConnect, ReportsProgressAndStopsWhenTheCallbackSaysSo)
{
    const std::string url = P().Url("front.http", "/capture/progress");
    const std::string body(10000, 'b');
    for (int abortAt : {-1, 0, 1}) {
        SCOPED_TRACE(abortAt);
        ProgressLog log;
        log.abortAt = abortAt;
        Call call;
        call.http.url = url.c_str();
        call.http.method = TARN_HTTP_POST;
        call.body = &body;
        call.progress = ProgressLog::Record;
        call.userData = &log;
        Reply reply = Exchange(call, false);
        ASSERT_FALSE(log.calls.empty());
        if (abortAt == 0) {
            EXPECT_EQ(-2, reply.rc);
            EXPECT_EQ(1u, log.calls.size());
            EXPECT_EQ("", reply.out);
            continue;
        }
        const std::vector<unsigned>& last = log.calls.back();
        if (abortAt == 1) {
            EXPECT_EQ(-2, reply.rc);
            EXPECT_EQ(1u, last[0]);
            EXPECT_FALSE(reply.out.empty()) << "the bytes so far stay in the output";
            EXPECT_EQ(last[2], reply.out.size());
            continue;
        }
        ASSERT_EQ(0, reply.rc);
        EXPECT_EQ(200, reply.Status());
        // Sending: chunks of at most 4096 bytes up to the request's size.
        unsigned size = log.calls.front()[1];
        EXPECT_GT(size, 10000u);
        EXPECT_EQ(std::vector<unsigned>({0, size, 4096}), log.calls.front());
        // Receiving: once the header is in, the total is header plus length.
        EXPECT_EQ(std::vector<unsigned>({1, static_cast<unsigned>(reply.out.size()),
                                         static_cast<unsigned>(reply.out.size())}),
                  last);
    }
}

int SleepAfterFirstChunk(int direction, unsigned, unsigned done, void*)
{
    if (direction == 0 && done == 4096)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 1;
}

TEST(HttpConnect, SurvivesAResetWhileSending)
{
    // With the default disposition a SIGPIPE would end this process.
    struct sigaction old
    {};
    struct sigaction dfl
    {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    const std::string body(1 << 20, 'p');
    const std::string url = P().Url("hostile.http", "/reset");
    Call call;
    call.http.url = url.c_str();
    call.http.method = TARN_HTTP_POST;
    call.http.timeout = 5;
    call.body = &body;
    // The server resets after reading the header; the pause lets the reset
    // arrive before the rest of the body is written.
    call.progress = SleepAfterFirstChunk;
    EXPECT_EQ(-1, Exchange(call, false).rc);
    ERR_clear_error();
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(HttpConnect, WorksWithDescriptorsAbove1024)
{
    rlimit limit{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    rlimit raised = limit;
    if (raised.rlim_cur < 2048)
        raised.rlim_cur = raised.rlim_max < 2048 ? raised.rlim_max : 2048;
    if (raised.rlim_cur < 1200)
        GTEST_SKIP() << "the hard descriptor limit is below 1200";
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));
    std::vector<int> held;
    int base = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(base, 0);
    while (held.size() < 1100) {
        int fd = dup(base);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    Reply reply = Get(P().Url("hostile.http", "/ok"));
    EXPECT_EQ(0, reply.rc);
    EXPECT_EQ(200, reply.Status());
    for (int fd : held)
        close(fd);
    close(base);
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(HttpConnect, IgnoresErrorsLeftOnTheQueueAndReportsItsOwn)
{
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    Reply reply = Get(P().Url("hostile.http", "/ok"));
    EXPECT_EQ(0, reply.rc);
    EXPECT_EQ(0u, ERR_peek_error()) << "the stale entry was cleared";
    // A refused connection: the reason (errno) is what the caller's dump shows.
    Reply refused = Get("http://127.0.0.1:9/none");
    EXPECT_EQ(-1, refused.rc);
    unsigned long e = ERR_peek_error();
    EXPECT_EQ(ERR_LIB_SYS, ERR_GET_LIB(e));
    EXPECT_EQ(ECONNREFUSED, ERR_GET_REASON(e));
    ERR_clear_error();
}

}  // namespace
