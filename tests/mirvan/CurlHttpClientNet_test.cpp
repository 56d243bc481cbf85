// CurlHttpClient against the shared peers: the front's TSA route over HTTP
// and TLS, the hostile server's faults, nginx for host names and client
// certificates, and the environment a host process may carry.
#include <mirvan/CurlHttpClient.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspKey.h>
#include <mirvan/TspVector.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "common/tools.h"
#include "http_test_util.h"
#include "peers/PeerTools.h"
#include "peers/Peers.h"

namespace {

using MirvanLib::CurlHttpClient;
using MirvanLib::StlStringW;
using MirvanLib::TspArray;
using MirvanLib::TspCertificate;
using MirvanLib::TspException;
using MirvanLib::TspKeyRSA;
using MirvanLib::TspVector;
using tarntest::Peers;
using tarntest::TokenPath;
using namespace httptest;

// Zero stands for "nothing was thrown": Exchange puts it where CodeOf reports no error code, so
// the tables can hold success and failure in one int column.
constexpr int kOk = 0;
constexpr int kCommunication = TspException::kErrCommunication;
constexpr int kContentType = TspException::kErrUnexpectedResponse;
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

// https://<host>:<port of role>/t/<token><path>
std::string UrlOn(const std::string& scheme, const std::string& host, const std::string& role,
                  const std::string& path)
{
    return scheme + "://" + host + ":" + std::to_string(P().Port(role)) + TokenPath(path);
}

TspCertificate PkiCertificate(const std::string& name)
{
    return TspCertificate(tarntest::ReadFile(P().Pki().Path(name + ".cert.pem")).c_str());
}

// Owns the CA list whose address goes to SetCACertificates. The tests declare it before the
// client, so it is destroyed after the client that was given the pointer.
struct Trust
{
    TspVector<TspCertificate> cas;
    explicit Trust(const std::vector<std::string>& names)
    {
        // An empty name adds a default-constructed certificate, which is how a row puts an entry
        // without a certificate into an otherwise usable list.
        for (const std::string& name : names)
            cas.Add(name.empty() ? TspCertificate() : PkiCertificate(name));
    }
};

// The code of one exchange (0 when it succeeds) and, on success, the body.
struct Result
{
    // A start value that is neither kOk nor a code the tables expect; Exchange overwrites it on
    // both outcomes.
    int code = -1;
    std::string detail;
    std::string body;
};

// Runs one Get or Post and turns an exception into a plain value, so a table can compare codes.
// The body is assigned only after the call has returned; when it throws, the body stays empty and
// detail holds the text for the failure message.
template <class F>
Result Exchange(F&& exchange)
{
    Result result;
    std::optional<int> code = CodeOf([&] { result.body = Text(exchange()); }, &result.detail);
    result.code = code ? *code : kOk;
    return result;
}

// A loopback port nobody listens on: bound, then closed before anyone
// could connect.
int DeadPort()
{
    // The zeroed address leaves the port at 0, so bind lets the kernel choose a free one and
    // getsockname reads back which it was. listen is not called, so the port does not accept
    // connections even before the close.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // ADD_FAILURE rather than an ASSERT macro, which can only be used in a function returning
        // void. The test is marked failed and the caller still gets a number to carry on with.
        ADD_FAILURE() << "no loopback port";
        return 9;
    }
    close(fd);
    return ntohs(address.sin_port);
}

// What RunRoutes checks of a body after a successful exchange. Anything means no check at all; it
// is also what the rows that expect a failure carry, since their body is not looked at.
enum class BodyIs
{
    Anything,
    Empty,
    TimeStampResp,   // a DER SEQUENCE, as `openssl ts -reply` writes it
    DefaultHostile,  // the hostile server's tiny DER value
};

// One exchange and its outcome. The expected code and the status are independent: a reply of the
// wrong type fails with kContentType and still leaves 200, while the rows that end in a
// communication error or a time-out expect status 0.
struct RouteRow
{
    const char* name;
    const char* role;
    const char* path;
    const char16_t* queryType;
    const char16_t* replyType;
    unsigned long timeout;  // seconds; every row is bounded
    int expected;
    unsigned long status;  // GetStatusCode afterwards
    BodyIs body;
};

// Each row POSTs a real TimeStampReq; TLS rows trust the PKI's root.
void RunRoutes(const std::vector<RouteRow>& rows)
{
    const TspArray<unsigned char> query = TsaQuery();
    Trust trust({"root"});
    for (const RouteRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new client for each row, so that neither a setting nor the status code of the row
        // before can make this one pass.
        CurlHttpClient client;
        client.SetContentTypeQuery(row.queryType);
        client.SetContentTypeReply(row.replyType);
        client.SetTimeout(row.timeout);
        // Both limits get the row's value, so a peer that stalls while connecting and one that
        // stalls later are held to the same number of seconds.
        client.SetConnectTimeout(row.timeout);
        client.SetCACertificates(&trust.cas);
        const StlStringW url(U(P().Url(row.role, row.path)).c_str());
        const Result r = Exchange([&] { return client.Post(url, query); });
        EXPECT_EQ(row.expected, r.code) << r.detail;
        EXPECT_EQ(row.status, client.GetStatusCode());
        // A failed exchange has no body to look at; its code and status have been checked by now.
        if (row.expected != kOk)
            continue;
        switch (row.body) {
        case BodyIs::Empty:
            EXPECT_EQ("", r.body);
            break;
        case BodyIs::TimeStampResp:
            // Guards the index below. A failure here returns from RunRoutes and skips the
            // remaining rows, unlike the EXPECT checks, which let the table run on.
            ASSERT_GT(r.body.size(), 2u);
            EXPECT_EQ('\x30', r.body[0]);
            break;
        case BodyIs::DefaultHostile:
            EXPECT_FALSE(r.body.empty());
            break;
        case BodyIs::Anything:
            break;
        }
    }
}

// The rows pin down two separate checks. Any 2xx status passes (200, 204 and 206 here), other
// statuses map to their own codes, and a redirect counts as an unexpected status. The reply type
// must then equal the requested one exactly: a parameter, upper case or a missing header is
// refused, even on a 204 without a body. An empty requested type turns that second check off.
TEST(CurlHttpClient, FollowsTheRouteTableOfTheTsaFront)
{
    RunRoutes({
        {"a real TSA", "front.http", "/tsa/tsa_default", kQueryType, kReplyType, 20, kOk, 200,
         BodyIs::TimeStampResp},
        {"415 for another query type", "front.http", "/tsa/tsa_default",
         u"application/octet-stream", kReplyType, 20, TspException::kErrHttpUnexpectedStatus, 415,
         BodyIs::Anything},
        {"wrong reply type", "front.http", "/tsa/tsa_default/wrongtype", kQueryType, kReplyType, 20,
         kContentType, 200, BodyIs::Anything},
        {"503", "front.http", "/tsa/tsa_default/status/503", kQueryType, kReplyType, 20,
         TspException::kErrHttpServiceUnavailable, 503, BodyIs::Anything},
        {"401", "front.http", "/tsa/tsa_default/status/401", kQueryType, kReplyType, 20,
         TspException::kErrHttpUnauthorized, 401, BodyIs::Anything},
        {"500", "front.http", "/tsa/tsa_default/status/500", kQueryType, kReplyType, 20,
         TspException::kErrHttpUnexpectedStatus, 500, BodyIs::Anything},
        {"200 with an empty body", "front.http", "/tsa/tsa_default/empty", kQueryType, kReplyType,
         20, kOk, 200, BodyIs::Empty},
        {"200 with garbage: the transport hands it on", "front.http", "/tsa/tsa_default/garbage",
         kQueryType, kReplyType, 20, kOk, 200, BodyIs::Anything},
        {"exact reply type", "hostile.http", "/ok", kQueryType, kReplyType, 10, kOk, 200,
         BodyIs::DefaultHostile},
        {"reply type with a parameter", "hostile.http", "/ct/params", kQueryType, kReplyType, 10,
         kContentType, 200, BodyIs::Anything},
        {"reply type in upper case", "hostile.http", "/ct/upper", kQueryType, kReplyType, 10,
         kContentType, 200, BodyIs::Anything},
        {"no reply type", "hostile.http", "/ct/missing", kQueryType, kReplyType, 10, kContentType,
         200, BodyIs::Anything},
        {"no reply type, none asked for", "hostile.http", "/ct/missing", kQueryType, u"", 10, kOk,
         200, BodyIs::DefaultHostile},
        {"204 without body, no reply type asked for", "hostile.http", "/status/204", kQueryType,
         u"", 10, kOk, 204, BodyIs::Empty},
        {"204 without Content-Type, reply type asked for", "hostile.http", "/status/204",
         kQueryType, kReplyType, 10, kContentType, 204, BodyIs::Anything},
        {"206 is a 2xx too", "hostile.http", "/status/206", kQueryType, u"", 10, kOk, 206,
         BodyIs::Anything},
        {"302 is not followed", "hostile.http", "/status/302?location=/ok", kQueryType, kReplyType,
         10, TspException::kErrHttpUnexpectedStatus, 302, BodyIs::Anything},
    });
}

// Here no complete reply arrives, so the status must read 0 even where the server did send a
// status line, as with a body cut short. Rows that wait for a silent peer use a limit of 1 second,
// well below the 20 seconds of silence, and expect kTimeout. The byte-a-second body shows that the
// limit covers the whole transfer and not only idle time. The endless stream must end in
// kCommunication, so it has to be stopped before its 10 seconds are over.
TEST(CurlHttpClient, FailsCleanlyOnHostileReplies)
{
    RunRoutes({
        {"body shorter than its Content-Length", "hostile.http", "/short-body", kQueryType,
         kReplyType, 10, kCommunication, 0, BodyIs::Anything},
        {"short body over TLS, closed cleanly", "hostile.https", "/short-body", kQueryType,
         kReplyType, 10, kCommunication, 0, BodyIs::Anything},
        {"short body over TLS, no close_notify", "hostile.https", "/tls-short-unclean", kQueryType,
         kReplyType, 10, kCommunication, 0, BodyIs::Anything},
        {"truncated chunked body", "hostile.http", "/chunked-truncated", kQueryType, kReplyType, 10,
         kCommunication, 0, BodyIs::Anything},
        {"closed after the headers", "hostile.http", "/close-after-headers", kQueryType, kReplyType,
         10, kCommunication, 0, BodyIs::Anything},
        {"connection reset", "hostile.http", "/reset", kQueryType, kReplyType, 10, kCommunication,
         0, BodyIs::Anything},
        {"no status line", "hostile.http", "/garbage-status", kQueryType, kReplyType, 10,
         kCommunication, 0, BodyIs::Anything},
        {"endless headers", "hostile.http", "/header-flood", kQueryType, kReplyType, 10,
         kCommunication, 0, BodyIs::Anything},
        {"1 MiB header line", "hostile.http", "/long-line", kQueryType, kReplyType, 10,
         kCommunication, 0, BodyIs::Anything},
        {"Content-Length of 10^12", "hostile.http", "/huge-length", kQueryType, kReplyType, 10,
         kCommunication, 0, BodyIs::Anything},
        {"endless body without length", "hostile.http", "/no-length-stream", kQueryType, kReplyType,
         10, kCommunication, 0, BodyIs::Anything},
        {"silent after the request", "hostile.http", "/silent?seconds=20", kQueryType, kReplyType,
         1, kTimeout, 0, BodyIs::Anything},
        {"body one byte a second", "hostile.http", "/trickle-body?interval=1000", kQueryType,
         kReplyType, 1, kTimeout, 0, BodyIs::Anything},
        {"accepts, never reads", "hostile.accept-silent", "/", kQueryType, kReplyType, 1, kTimeout,
         0, BodyIs::Anything},
        {"no ServerHello", "hostile.tls-silent", "/", kQueryType, kReplyType, 1, kTimeout, 0,
         BodyIs::Anything},
        {"closed at accept", "hostile.close-at-accept", "/", kQueryType, kReplyType, 10,
         kCommunication, 0, BodyIs::Anything},
    });
}

// The reply-size bound on both sides: a body of exactly 1 MiB passes; one
// byte more is refused, whether libcurl sees the size announced
// (Content-Length) or only the write callback counts it (a stream without
// length).
TEST(CurlHttpClient, BoundsTheReplySize)
{
    const std::string token = tarntest::TestToken();
    const size_t kBound = 1024 * 1024;
    // Writes 1048576 and 1048577 bytes into the folder the front serves canned bodies from. The
    // rows below spell these numbers out in their file names, so kBound and the names must change
    // together. Each stream is closed at the end of its pass, which puts the whole file on disk
    // before the first request.
    for (size_t size : {kBound, kBound + 1}) {
        const std::string file = token + "-" + std::to_string(size) + ".bin";
        std::ofstream out(P().CannedDir() + "/" + file, std::ios::binary);
        out << std::string(size, 'x');
    }
    struct Row
    {
        const char* name;
        std::string url;
        int expected;
        size_t size;
    };
    // Asks the front to label the file with the type the client insists on; otherwise the reply
    // within the bound would fail on its content type.
    const std::string canned = "?ct=application/timestamp-reply";
    const Row rows[] = {
        {"exactly the bound", P().Url("front.http", "/canned/" + token + "-1048576.bin" + canned),
         kOk, kBound},
        {"one byte past the bound, announced",
         P().Url("front.http", "/canned/" + token + "-1048577.bin" + canned), kCommunication, 0},
        {"no length, streaming", P().Url("hostile.http", "/no-length-stream"), kCommunication, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A capture for each row, so that the line about the size cannot come from an earlier row.
        LogCapture log;
        CurlHttpClient client;
        client.SetTimeout(20);
        client.SetContentTypeReply(kReplyType);
        const Result r = Exchange([&] { return client.Get(U(row.url).c_str()); });
        EXPECT_EQ(row.expected, r.code);
        if (row.expected == kOk) {
            EXPECT_EQ(row.size, r.body.size());
        } else {
            // kCommunication also covers resets and cut bodies, so the code alone would not show
            // that the size bound ended the exchange. The log line does, and it must be the same
            // for the announced and the counted case.
            EXPECT_NE(std::string::npos, log.All().find("HTTP reply larger than 1048576 bytes"));
        }
    }
}

TEST(CurlHttpClient, GetSendsContentTypeOnlyWhenSet)
{
    // Opened once, before the first request. Both passes expect exactly one record, so the cursor
    // must move past the record of the first pass.
    tarntest::LogCursor front(P().LogPath("front"));
    for (const char16_t* type : {u"", u"text/plain"}) {
        SCOPED_TRACE(tarntest::ToUtf8(type));
        CurlHttpClient client;
        client.SetContentTypeQuery(type);
        client.SetTimeout(20);
        const Result r =
            Exchange([&] { return client.Get(U(P().Url("front.http", "/capture/get")).c_str()); });
        ASSERT_EQ(kOk, r.code) << r.detail;
        EXPECT_EQ("captured\n", r.body);
        EXPECT_EQ(200u, client.GetStatusCode());
        const auto seen = front.AwaitRecords(tarntest::TestToken(), 1);
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ("GET", seen[0].At("method").AsString());
        // A marker that no real header value equals, so a header that is absent can be told from
        // one that was sent empty.
        std::string sent = "<none>";
        for (const tarntest::JsonValue& header : seen[0].At("headers").AsArray())
            if (header.AsArray()[0].AsString() == "Content-Type")
                sent = header.AsArray()[1].AsString();
        // The first character of u"" is the terminating zero, so the empty type selects the
        // marker: no header may have been sent at all.
        EXPECT_EQ(*type ? tarntest::ToUtf8(type) : "<none>", sent);
    }
}

// Lower-case hex of the digest, the form in which the front's log holds a credential. Each byte
// gives its high four bits first: 0xAF becomes "af".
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
    // Four characters for each started group of three bytes, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. Five bytes need 4 * 2 + 1 = 9; the call returns 8, and the resize
    // below drops the NUL.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The Authorization header carries the UTF-8 credentials; neither they nor
// the user name and password of a URL ever reach the log, at any level.
TEST(CurlHttpClient, SendsCredentialsAndNeverLogsThem)
{
    // Non-ASCII letters make the encoding visible: the first umlaut is the two bytes C3 BC in
    // UTF-8 but the single byte FC in Latin-1, so another encoding would change the hash compared
    // below.
    const std::string password = "s3cret-\xC3\xBCml\xC3\xA4ut";  // "s3cret-ümläut"
    tarntest::LogCursor front(P().LogPath("front"));
    // One capture spans both blocks. Each client is destroyed at the end of its block, so whatever
    // it logs on the way out is searched as well.
    LogCapture log;
    {
        CurlHttpClient client;
        client.SetContentTypeQuery(kQueryType);
        client.SetAuthUserName(u"alice");
        client.SetAuthPassword(U(password).c_str());
        client.SetTimeout(20);
        const Result r = Exchange([&] {
            return client.Post(StlStringW(U(P().Url("front.http", "/capture/auth")).c_str()),
                               Bytes("payload"));
        });
        ASSERT_EQ(kOk, r.code) << r.detail;
        const auto seen = front.AwaitRecords(tarntest::TestToken(), 1);
        ASSERT_EQ(1u, seen.size());
        std::string authorization;
        for (const tarntest::JsonValue& header : seen[0].At("headers").AsArray())
            if (header.AsArray()[0].AsString() == "Authorization")
                authorization = header.AsArray()[1].AsString();
        // The front records a hash in place of the credentials. The test builds the same value
        // from the UTF-8 user name and password, so a match proves the exact header without the
        // secret appearing in the front's log.
        EXPECT_EQ("Basic <sha256:" + Sha256Hex(Base64("alice:" + password)) + ">", authorization);
    }
    {
        // libcurl takes the URL's user name and password; the log shows the
        // URL without them.
        const std::string base = P().Url("front.http", "/capture/userinfo");
        const std::string withUser =
            "http://bob:hunter2@" + base.substr(std::string("http://").size());
        CurlHttpClient client;
        client.SetTimeout(20);
        const Result r = Exchange([&] { return client.Get(U(withUser).c_str()); });
        ASSERT_EQ(kOk, r.code) << r.detail;
        EXPECT_TRUE(log.HasLine("debug", "URL: " + base));
        // A failing exchange names the URL in its Error lines too.
        client.SetContentTypeReply(kReplyType);
        // The same client and URL as before; only the demand for a timestamp reply type is new,
        // and the capture route's answer does not meet it.
        EXPECT_EQ(kContentType, Exchange([&] { return client.Get(U(withUser).c_str()); }).code);
    }
    const std::string all = log.All();
    // Shows that the capture does hold the lines about headers. Without this, an empty log would
    // pass the search for secrets below.
    EXPECT_NE(std::string::npos,
              all.find("Adding header: 'Content-Type: application/timestamp-query'"));
    // The names are searched with their colon, which catches a user name joined to its password.
    // The Base64 form is listed as well because it decodes straight back to both, and the header's
    // name must not appear either.
    for (const std::string& secret :
         {password, std::string("alice:"), Base64("alice:" + password), std::string("hunter2"),
          std::string("bob:"), std::string("Authorization")})
        EXPECT_EQ(std::string::npos, all.find(secret)) << secret;
}

TEST(CurlHttpClient, StatusFailuresLogTheBodyExceptFor401)
{
    struct Row
    {
        const char* status;
        int expected;
        bool bodyLogged;
    };
    const Row rows[] = {
        {"503", TspException::kErrHttpServiceUnavailable, true},
        {"401", TspException::kErrHttpUnauthorized, false},
        {"500", TspException::kErrHttpUnexpectedStatus, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        LogCapture log;
        CurlHttpClient client;
        client.SetContentTypeQuery(kQueryType);
        client.SetTimeout(20);
        const std::string path = std::string("/tsa/tsa_default/status/") + row.status;
        const std::string url = P().Url("front.http", path);
        EXPECT_EQ(row.expected, Exchange([&] {
                                    return client.Post(StlStringW(U(url).c_str()), TsaQuery());
                                }).code);
        const std::vector<std::string> errors = log.Lines("error");
        // The complete list of error lines is compared, so an extra line fails too: two lines for
        // 503 and 500, just the first for 401. The double backslash stands for the two characters
        // the log writes in place of the body's line feed.
        std::vector<std::string> expected = {
            std::string("Server HTTP reply contains HTTP status code ") + row.status +
            " (URL=" + url + ")"};
        if (row.bodyLogged)
            expected.push_back(std::string("HTTP body: status ") + row.status + "\\n");
        EXPECT_EQ(expected, errors);
    }
}

// The front's redirect target must never see a request.
TEST(CurlHttpClient, DoesNotFollowRedirects)
{
    tarntest::LogCursor front(P().LogPath("front"));
    const std::string target = P().Url("front.http", "/capture/redirect-target");
    CurlHttpClient client;
    client.SetContentTypeQuery(kQueryType);
    client.SetTimeout(10);
    // The hostile server answers with a Location that points at the front, so a client that
    // followed it would leave a record under this test's token.
    const std::string url = P().Url("hostile.http", "/status/302?location=" + target);
    EXPECT_EQ(TspException::kErrHttpUnexpectedStatus,
              Exchange([&] { return client.Post(StlStringW(U(url).c_str()), TsaQuery()); }).code);
    EXPECT_EQ(302u, client.GetStatusCode());
    // That nothing comes can only be shown by waiting. The 1500 ms give a followed redirect time
    // to reach the front's log.
    EXPECT_TRUE(
        front.AwaitRecords(tarntest::TestToken(), 1, std::chrono::milliseconds(1500)).empty());
}

// One handshake and its outcome. Role picks the server and its port, host the name it is reached
// by; client chooses which of the two prepared certificates is presented, if one is.
struct TlsRow
{
    const char* name;
    const char* role;
    const char* host;
    std::vector<std::string> cas;  // "" adds an empty certificate
    const char* client;            // "", "with key", "without key"
    int expected;
    unsigned long status;
    const char* line;  // an Error line the failure must write, or ""
};

TEST(CurlHttpClient, VerifiesServersAndPresentsClientCertificates)
{
    TARN_REQUIRE_PEER("nginx");
    TspCertificate withKey = PkiCertificate("client");
    TspKeyRSA key;
    // The key object belongs to the test and is handed over by address, so it is declared outside
    // the loop and lives as long as the rows that use it.
    key.ImportPEM(tarntest::ReadFile(P().Pki().Path("client.key.pem")).c_str(), nullptr);
    withKey.SetPrivateKey(&key);
    // Checked up front: without the key, the row that must succeed would fail in the same way as
    // the row where the key is left out on purpose.
    ASSERT_TRUE(withKey.HasPrivateKey());
    TspCertificate withoutKey(tarntest::ReadFile(P().Pki().Path("client-nokey.cert.pem")).c_str());

    const TlsRow rows[] = {
        {"front by name, root given", "front.https", "localhost", {"root"}, "", kOk, 200, ""},
        {"front by address, root given", "front.https", "127.0.0.1", {"root"}, "", kOk, 200, ""},
        {"root among other CAs",
         "front.https",
         "127.0.0.1",
         {"other", "int", "root"},
         "",
         kOk,
         200,
         ""},
        {"no CA given: the system store alone",
         "front.https",
         "127.0.0.1",
         {},
         "",
         kCommunication,
         0,
         ""},
        {"an unrelated CA", "front.https", "127.0.0.1", {"other"}, "", kCommunication, 0, ""},
        {"a CA entry without certificate",
         "front.https",
         "127.0.0.1",
         {"root", ""},
         "",
         kCommunication,
         0,
         "InitSSLContext: CA certificate is NULL."},
        {"name-only certificate by name",
         "nginx.tls-nameonly",
         "localhost",
         {"root"},
         "",
         kOk,
         200,
         ""},
        {"name-only certificate by address",
         "nginx.tls-nameonly",
         "127.0.0.1",
         {"root"},
         "",
         kCommunication,
         0,
         ""},
        {"client certificate required, given with its key",
         "nginx.tls-client-on",
         "127.0.0.1",
         {"root"},
         "with key",
         kOk,
         200,
         ""},
        {"client certificate required, key missing",
         "nginx.tls-client-on",
         "127.0.0.1",
         {"root"},
         "without key",
         kCommunication,
         0,
         "InitSSLContext: Auth certificate private key is NULL."},
        {"client certificate required, none given",
         "nginx.tls-client-on",
         "127.0.0.1",
         {"root"},
         "",
         TspException::kErrHttpUnexpectedStatus,
         400,
         ""},
    };
    for (const TlsRow& row : rows) {
        SCOPED_TRACE(row.name);
        Trust trust(row.cas);
        LogCapture log;
        CurlHttpClient client;
        client.SetTimeout(20);
        client.SetCACertificates(&trust.cas);
        if (std::string(row.client) == "with key")
            client.SetAuthCertificate(&withKey);
        else if (std::string(row.client) == "without key")
            client.SetAuthCertificate(&withoutKey);
        // Through nginx the front's health page lies below /front. Searching backwards from
        // position 0 makes rfind a test for the prefix, and either path must give the same "ok"
        // body.
        const std::string path =
            std::string(row.role).rfind("nginx.", 0) == 0 ? "/front/healthz" : "/healthz";
        const Result r = Exchange(
            [&] { return client.Get(U(UrlOn("https", row.host, row.role, path)).c_str()); });
        EXPECT_EQ(row.expected, r.code) << r.detail;
        EXPECT_EQ(row.status, client.GetStatusCode());
        if (row.expected == kOk) {
            EXPECT_EQ("ok\n", r.body);
        }
        if (*row.line) {
            EXPECT_TRUE(log.HasLine("error", row.line)) << log.All();
        }
    }
}

// A proxy set through the API is refused before any traffic; the
// environment's proxy variables are ignored.
TEST(CurlHttpClient, NeverUsesAProxy)
{
    tarntest::LogCursor front(P().LogPath("front"));
    CurlHttpClient client;
    client.SetContentTypeQuery(kQueryType);
    client.SetTimeout(20);
    // Both the switch and the address of a working proxy are set, so the refusal cannot be put
    // down to an incomplete setting.
    client.SetUseProxy(1);
    client.SetProxyAddress(U(P().RawUrl("tinyproxy.open", "")).c_str());
    const StlStringW url(U(P().Url("front.http", "/capture/proxied")).c_str());
    EXPECT_EQ(TspException::kErrAlgorithmNotSupported,
              Exchange([&] { return client.Post(url, Bytes("x")); }).code);
    // No request may reach the front, neither through the proxy nor by a silent fallback to a
    // direct connection.
    EXPECT_TRUE(
        front.AwaitRecords(tarntest::TestToken(), 1, std::chrono::milliseconds(1500)).empty());

    // A proxy address alone, without UseProxy, changes nothing.
    client.SetUseProxy(0);
    // The same client goes on with the proxy address still set, so the switch is the only
    // difference from the refused request.
    EXPECT_EQ(kOk, Exchange([&] { return client.Post(url, Bytes("x")); }).code);
    EXPECT_EQ(1u, front.AwaitRecords(tarntest::TestToken(), 1).size());
}

TEST(CurlHttpClient, IgnoresProxyVariablesOfTheEnvironment)
{
    // A proxy at a port that refuses connections: if one of the variables were honoured, the
    // exchange would fail instead of reaching the front.
    const std::string dead = "http://127.0.0.1:" + std::to_string(DeadPort());
    // A no_proxy of the test's own environment would hide the fault.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    // Set before the client is built, so a variable read at construction is covered as well as one
    // read at transfer time. HTTP_PROXY is left out because libcurl itself ignores the upper-case
    // form.
    for (const char* name : {"ALL_PROXY", "all_proxy", "http_proxy", "HTTPS_PROXY", "https_proxy"})
        setenv(name, dead.c_str(), 1);
    Trust trust({"root"});
    CurlHttpClient client;
    client.SetContentTypeQuery(kQueryType);
    client.SetContentTypeReply(kReplyType);
    client.SetCACertificates(&trust.cas);
    client.SetTimeout(20);
    // Both schemes, because libcurl looks up a separate variable for each, http_proxy and
    // https_proxy.
    for (const char* role : {"front.http", "front.https"}) {
        SCOPED_TRACE(role);
        const Result r = Exchange([&] {
            return client.Post(StlStringW(U(P().Url(role, "/tsa/tsa_default")).c_str()),
                               TsaQuery());
        });
        EXPECT_EQ(kOk, r.code) << r.detail;
    }
    // Taken out again so that later tests in this process do not inherit the dead proxy. The list
    // must match the one that was set above.
    for (const char* name : {"ALL_PROXY", "all_proxy", "http_proxy", "HTTPS_PROXY", "https_proxy"})
        unsetenv(name);
}

// Only http and https: no file read, no FTP (whose 226 would pass as a 2xx),
// no other scheme libcurl knows. libcurl refuses them before it connects
// (result 1); an FTP or telnet exchange with the HTTP front would instead
// wait for a greeting until the time-out, and a file:// read would succeed
// without an HTTP status.
TEST(CurlHttpClient, RefusesSchemesOtherThanHttpAndHttps)
{
    // A port where a server does listen, so a client that tried one of these schemes would get a
    // connection and not a quick refusal that looks like the expected failure.
    const std::string port = std::to_string(P().Port("front.http"));
    const std::string rows[] = {
        "file:///etc/hostname",
        "ftp://127.0.0.1:" + port + "/x",
        "scp://127.0.0.1:" + port + "/x",
        "ldap://127.0.0.1:" + port + "/o=x",
        "dict://127.0.0.1:" + port + "/d:x",
        "gopher://127.0.0.1:" + port + "/x",
        "telnet://127.0.0.1:" + port,
    };
    for (const std::string& url : rows) {
        SCOPED_TRACE(url);
        LogCapture log;
        CurlHttpClient client;
        // Keeps a regression short. A scheme that got through and waited for a greeting would end
        // after 5 seconds in kTimeout, which differs from the kCommunication expected here.
        client.SetTimeout(5);
        client.SetConnectTimeout(5);
        EXPECT_EQ(kCommunication, Exchange([&] { return client.Get(U(url).c_str()); }).code);
        const std::vector<std::string> errors = log.Lines("error");
        ASSERT_FALSE(errors.empty());
        // The first error line must start with this text. Result 1 is libcurl's code for an
        // unsupported protocol; a failed connection would show 7, although both end in
        // kCommunication.
        EXPECT_EQ(0u, errors[0].rfind("HTTP request failed. Result code=1. ", 0)) << errors[0];
    }
}

}  // namespace
