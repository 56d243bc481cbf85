// One table of cases that every HTTP transport answers, run against each
// transport's kit (transport_kits.h) over the shared peers: the front's TSA
// directly, through tinyproxy (open, with credentials, CONNECT tunnel), over
// TLS, behind nginx's client-certificate and Basic-auth blocks, and the
// failures every caller must be able to tell apart, among them a reply too
// slow for the time-out and one past the library's size bound. Numbers are
// per library (mirvan / dostel / pellam); a kit names the cases where its
// transport answers otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <openssl/ts.h>

#include "common/tools.h"
#include "peers/Peers.h"
#include "transport_kits.h"

namespace {

using namespace transport;
using tarntest::Peers;

const Peers& P()
{
    return Peers::ForThisRun();
}

struct Row
{
    Case id;
    const char* name;
    const char* role;  // where the url points
    const char* path;
    Setup setup;
    Expected expected;     // the common column
    bool timeStamp;        // a success carries a granted TimeStampResp
    const char* proxyLog;  // the proxy whose log must show the request, or ""
};

constexpr Codes kOk{0, 0, 0};

Setup Direct()
{
    return Setup();
}

Setup ThroughProxy(const std::string& role, bool credentials)
{
    Setup s;
    s.proxy = P().RawUrl(role, "");
    if (!s.proxy.empty() && s.proxy.back() == '/')
        s.proxy.pop_back();
    if (credentials) {
        s.proxyUser = P().Credential("proxy.user");
        s.proxyPassword = P().Credential("proxy.password");
    }
    return s;
}

Setup WithClientCertificate()
{
    Setup s;
    s.clientCertificate = true;
    return s;
}

Setup WithCredentials(const std::string& user, const std::string& password)
{
    Setup s;
    s.user = user;
    s.password = password;
    return s;
}

// Replies past the bound end at the bound, which for pellam (64 MiB) can take
// longer than the usual wait on a loaded machine under the sanitizers; the
// wait only keeps the row from hanging.
Setup BoundOnly()
{
    Setup s;
    s.timeoutSeconds = 120;
    return s;
}

Setup ShortTimeout(long seconds = 1)
{
    Setup s;
    s.timeoutSeconds = seconds;
    return s;
}

std::vector<Row> Rows()
{
    const std::string user = P().Credential("http.user");
    const std::string password = P().Credential("http.password");
    return {
        {Case::kDirect, "direct", "front.http", "/tsa/tsa_default", Direct(), {kOk, 200}, true, ""},
        {Case::kProxy,
         "through a proxy",
         "front.http",
         "/tsa/tsa_default",
         ThroughProxy("tinyproxy.open", false),
         {kOk, 200},
         true,
         "tinyproxy.open"},
        {Case::kProxyWithCredentials,
         "through a proxy with credentials",
         "front.http",
         "/tsa/tsa_default",
         ThroughProxy("tinyproxy.auth", true),
         {kOk, 200},
         true,
         "tinyproxy.auth"},
        // The raw-socket client sends the absolute form inside the tunnel
        // too, which nginx takes and the front does not.
        {Case::kProxyTunnelWithCredentials,
         "https through a proxy tunnel with credentials",
         "nginx.tls",
         "/front/tsa/tsa_default",
         ThroughProxy("tinyproxy.auth", true),
         {kOk, 200},
         true,
         "tinyproxy.auth"},
        {Case::kHttps, "https", "front.https", "/tsa/tsa_default", Direct(), {kOk, 200}, true, ""},
        {Case::kClientCertificateGiven,
         "client certificate asked for and given",
         "nginx.tls-client-on",
         "/front/tsa/tsa_default",
         WithClientCertificate(),
         {kOk, 200},
         true,
         ""},
        // nginx finishes the handshake and answers 400 itself.
        {Case::kClientCertificateMissing,
         "client certificate asked for, none set",
         "nginx.tls-client-on",
         "/front/tsa/tsa_default",
         Direct(),
         {{126, 122, 122}, 400},
         false,
         ""},
        {Case::kWrongHost,
         "certificate for another host",
         "nginx.tls-nameonly",
         "/front/tsa/tsa_default",
         Direct(),
         {{105, 105, 105}, 0},
         false,
         ""},
        {Case::kServerCredentials,
         "server credentials accepted",
         "nginx.plain",
         "/auth/tsa/tsa_default",
         WithCredentials(user, password),
         {kOk, 200},
         true,
         ""},
        {Case::kUnauthorized,
         "401: server credentials refused",
         "nginx.plain",
         "/auth/tsa/tsa_default",
         WithCredentials(user, "wrong"),
         {{125, 121, 121}, 401},
         false,
         ""},
        {Case::kUnavailable,
         "503",
         "front.http",
         "/tsa/tsa_default/status/503",
         Direct(),
         {{124, 120, 120}, 503},
         false,
         ""},
        {Case::kTimeout,
         "silent server",
         "hostile.http",
         "/silent?seconds=20",
         ShortTimeout(),
         {{127, 123, 123}, 0},
         false,
         ""},
        // One byte a second passes every wait; the time-out is the whole
        // exchange's.
        {Case::kTrickle,
         "server trickling a byte a second",
         "hostile.http",
         "/trickle-body?interval=1000",
         ShortTimeout(2),
         {{127, 123, 123}, 0},
         false,
         ""},
        {Case::kWrongContentType,
         "wrong reply content type",
         "front.http",
         "/tsa/tsa_default/wrongtype",
         Direct(),
         {{117, 114, 114}, 200},
         false,
         ""},
        // Each library's reply bound ({PAST}: one byte past it), whatever
        // the framing: announced and sent whole, without length, chunked.
        {Case::kPastTheBound,
         "a whole reply one byte past the bound",
         "hostile.http",
         "/huge-length?length={PAST}",
         BoundOnly(),
         {{105, 105, 105}, 0},
         false,
         ""},
        {Case::kEndlessBody,
         "a reply without length and without end",
         "hostile.http",
         "/no-length-stream",
         BoundOnly(),
         {{105, 105, 105}, 0},
         false,
         ""},
        {Case::kEndlessChunks,
         "a chunked reply without end",
         "hostile.http",
         "/chunked-stream",
         BoundOnly(),
         {{105, 105, 105}, 0},
         false,
         ""},
    };
}

// A DER TimeStampResp whose status is granted (RFC 3161 section 2.4.2).
void ExpectGranted(const std::string& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    TS_RESP* response = d2i_TS_RESP(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, response) << "not a TimeStampResp";
    const ASN1_INTEGER* status = TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response));
    EXPECT_EQ(0, ASN1_INTEGER_get(status));
    EXPECT_NE(nullptr, TS_RESP_get_token(response));
    TS_RESP_free(response);
}

// "CONNECT 127.0.0.1:<port>" for a tunnel (tinyproxy logs no path for it),
// else the request line, which carries this test's token.
std::string ProxyNeedle(const Row& row)
{
    if (std::string(row.role).find("https") != std::string::npos ||
        std::string(row.role).find("tls") != std::string::npos)
        return "CONNECT 127.0.0.1:" + std::to_string(P().Port(row.role));
    return tarntest::TestToken();
}

struct Names
{
    template <class Kit>
    static std::string GetName(int)
    {
        return Kit::kName;
    }
};

template <class Kit>
class TransportTable : public ::testing::Test
{};

// The transports that run the table; each further one is one entry here.
using Transports = ::testing::Types<MirvanCurl, MirvanTarn, MirvanWinHttp, MirvanWinINet,
                                    DostelCurl, DostelTarn, DostelWinHttp, DostelWinINet,
                                    PellamCurl, PellamTarn, PellamWinHttp, PellamWinINet>;
TYPED_TEST_SUITE(TransportTable, Transports, Names);

TYPED_TEST(TransportTable, AnswersTheCommonCases)
{
    using Kit = TypeParam;
    TARN_REQUIRE_PEER("nginx");
    TARN_REQUIRE_PEER("tinyproxy");
    typename Kit::Material material(P().Pki());
    const std::string query = tarntest::ReadFile(P().Pki().Path("tsa.sha256.tsq"));
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        const Expected expected = Kit::Departure(row.id).value_or(row.expected);
        const int code = expected.code.For(Kit::kLibrary);
        tarntest::LogCursor front(P().LogPath("front"));
        std::optional<tarntest::LogCursor> proxy;
        if (*row.proxyLog)
            proxy.emplace(P().LogPath(row.proxyLog));

        std::string path = row.path;
        const size_t past = path.find("{PAST}");
        if (past != std::string::npos)
            path.replace(past, 6, std::to_string(Kit::kMaxReplyBytes + 1));
        const Outcome outcome = Kit::Run(material, row.setup, P().Url(row.role, path), query);
        EXPECT_EQ(code, outcome.code) << outcome.detail;
        EXPECT_EQ(expected.status, outcome.status);
        if (code != 0 || outcome.code != 0)
            continue;
        if (row.timeStamp) {
            ExpectGranted(outcome.body);
            EXPECT_EQ(1u, front.AwaitRecords(tarntest::TestToken(), 1).size());
        }
        if (proxy) {
            EXPECT_FALSE(proxy->AwaitLinesWith(ProxyNeedle(row), 1).empty())
                << "the request did not go through " << row.proxyLog;
        }
    }
}

}  // namespace
