// The WinHTTP and WinINet transports against the shared peers, through the
// stand-in: WinHTTP's send loop (challenges, the client-certificate round,
// failures) counted on the stand-in's records, WinINet's resends, dialogs
// and certificate errors, the reply statuses and media types both accept,
// the request WinINet sends, and what they leave open.
#include <mirvan/TspCertificate.h>
#include <mirvan/TspException.h>
#include <mirvan/TspKey.h>
#include <mirvan/WinHttpClient.h>
#include <mirvan/WinINetHttpClient.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tarnwin/CertStoreControl.h>
#include <tarnwin/InternetControl.h>

#include "common/tools.h"
#include "http_test_util.h"
#include "peers/LocalPeers.h"
#include "peers/Peers.h"
#include "platform/kernel/kernel.h"
#include "platform/wininet/wininet.h"
#include "transport_kits.h"

namespace {

using MirvanLib::StlStringW;
using MirvanLib::TspArray;
using MirvanLib::TspCertificate;
using MirvanLib::TspException;
using MirvanLib::TspKeyRSA;
using MirvanLib::WinHttpClient;
using MirvanLib::WinINetHttpClient;
using tarntest::Peers;
using namespace httptest;
namespace control = tarnwin::control;

using transport::Codes;
using transport::Library;

// Numbers per library (mirvan / dostel / pellam); these classes are
// mirvan's.
constexpr Library kLibrary = Library::kMirvan;
constexpr Codes kOk{0, 0, 0};
constexpr Codes kCommunication{105, 105, 105};
constexpr Codes kNoCertificate{106, 106, 106};
// The numbering is not shared here: mirvan gives 125, the other two 121. Rows therefore hold a
// Codes triple and compare through Of, never with a bare number.
constexpr Codes kUnauthorized{125, 121, 121};
constexpr Codes kContentType{117, 114, 114};
constexpr Codes kUserAborted{137, 133, 133};

// Picks the column of kLibrary, so Of(kUserAborted) is 137 here, the number the comments on the
// dialog tests quote.
int Of(const Codes& codes)
{
    return codes.For(kLibrary);
}
constexpr char16_t kQueryType[] = u"application/timestamp-query";
constexpr char16_t kReplyType[] = u"application/timestamp-reply";

const Peers& P()
{
    return Peers::ForThisRun();
}

std::u16string U(const std::string& text)
{
    return tarntest::ToUtf16(text);
}

// Copies the exported bytes out, because the TspArray they come in dies with this function.
std::vector<unsigned char> Der(const TspCertificate& certificate)
{
    const TspArray<unsigned char> der = certificate.Export();
    return std::vector<unsigned char>(der.GetData(), der.GetData() + der.GetSize());
}

// The PKI's certificates as the transports and the stores take them.
struct Material
{
    // Declared before the certificates, so it is destroyed after them: client is given this
    // member's address.
    TspKeyRSA key;
    TspCertificate client;  // with its key
    TspCertificate other;   // "client-otherca"
    TspCertificate root;

    Material()
        : client(tarntest::ReadFile(P().Pki().Path("client.cert.pem")).c_str()),
          other(tarntest::ReadFile(P().Pki().Path("client-otherca.cert.pem")).c_str()),
          root(tarntest::ReadFile(P().Pki().Path("root.cert.pem")).c_str())
    {
        // The key has to be loaded before the next line hands it to the certificate.
        key.ImportPEM(tarntest::ReadFile(P().Pki().Path("client.key.pem")).c_str(), nullptr);
        client.SetPrivateKey(&key);
    }

    // A fatal assertion leaves only the function it stands in and needs a void return type. A
    // failed add is therefore reported as a test failure, but the caller carries on.
    void Add(const char16_t* store, const TspCertificate& certificate, EVP_PKEY* privateKey) const
    {
        const std::vector<unsigned char> der = Der(certificate);
        ASSERT_TRUE(control::AddCertificateToStore(control::kCurrentUser, store, der.data(),
                                                   der.size(), privateKey, nullptr));
    }
    void TrustRoot() const { Add(u"Root", root, nullptr); }
    // Unlike the root, this entry goes in with its private key, which the client needs to prove
    // that it owns the certificate. It stays in the store until the next ResetCertStores.
    void ClientInMy() { Add(u"MY", client, key.GetKeyEVP()); }
};

// A clean stand-in, the root trusted, for every test.
class WinNet : public ::testing::Test
{
protected:
    // Clean has to come before TrustRoot, since it empties the stores the root goes into. Running
    // it here as well as in TearDown keeps a test independent of whatever ran before it.
    void SetUp() override
    {
        TARN_REQUIRE_PEER("nginx");
        TARN_REQUIRE_PEER("tinyproxy");
        Clean();
        material = std::make_unique<Material>();
        material->TrustRoot();
    }
    void TearDown() override { Clean(); }
    static void Clean()
    {
        control::ResetInternet();
        control::ResetCertStores();
        tarnwin::SetLastError(0);
    }
    std::unique_ptr<Material> material;
};

// A snapshot of one Post, filled by Send on success and on failure alike, so a row can check the
// status and the message of a request that threw.
struct Result
{
    int code = 0;
    std::string detail;
    std::string body;
    unsigned long status = 0;
    std::string message;  // GetErrorMessage afterwards
    size_t sends = 0;     // exchange records of the stand-in
};

// Clears the exchange records first, so sends counts this request alone even when a client is used
// again. The records stay in place afterwards, and some tests read them through
// control::Exchanges() for more than their number.
template <class Client>
Result Send(Client& client, const std::string& url, const TspArray<unsigned char>& query)
{
    control::ClearExchanges();
    Result r;
    // The lambda assigns the body only if Post returns; when it throws, the body stays empty and
    // detail takes the text. An empty optional, meaning no exception code, becomes 0 and so equals
    // kOk.
    std::optional<int> code =
        CodeOf([&] { r.body = Text(client.Post(StlStringW(U(url).c_str()), query)); }, &r.detail);
    r.code = code ? *code : 0;
    r.status = client.GetStatusCode();
    r.message = tarntest::ToUtf8(client.GetErrorMessage().c_str());
    r.sends = control::Exchanges().size();
    return r;
}

// For the requests that must reach a real time-stamp service. Tests against the hostile server
// mostly get by with the bytes "query", since its answer is chosen by the path.
TspArray<unsigned char> TsaQuery()
{
    return Bytes(tarntest::ReadFile(P().Pki().Path("tsa.sha256.tsq")));
}

// Searching backwards from position 0 can match only at position 0, so a prefix found further
// inside the text does not count.
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The size test comes first because the subtraction is unsigned: a text of 3 characters and a
// suffix of 5 would wrap to a huge offset.
bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One case of the send loop. The setup runs after the stores are reset and the root is trusted
// again, so it may change the client, the stores or both.
struct LoopRow
{
    const char* name;
    std::string url;
    std::function<void(WinHttpClient&, Material&)> setup;
    Codes code;
    // An exact count that includes the refused exchanges, not a limit.
    size_t sends;
    unsigned long status;
    // Only the beginning is compared, which leaves the wording that may follow, such as a system
    // error text, free.
    const char* message;  // GetErrorMessage begins so
};

// Stands in the table in place of an empty std::function, which would throw when the loop calls
// it.
void NoSetup(WinHttpClient&, Material&) {}

// WinHTTP's loop of at most three sends, each row counted on the
// stand-in's exchange records.
TEST_F(WinNet, WinHttpSendLoop)
{
    const StlStringW user(U(P().Credential("http.user")).c_str());
    const StlStringW password(U(P().Credential("http.password")).c_str());
    // The inner lambda outlives this call, so it keeps its own copy of the secret. The user name
    // is a local of the test and lives as long as the rows, so a reference is enough.
    auto withCredentials = [&](const StlStringW& secret) {
        return [&user, secret](WinHttpClient& c, Material&) {
            c.SetAuthUserName(user);
            c.SetAuthPassword(secret);
        };
    };
    // Right credentials take two sends, a 401 and then the 200. Wrong ones use up all three and
    // end as kUnauthorized, while a 401 without a challenge stops after one as a plain
    // communication error. A status of 0 marks the rows where the exchange broke before any HTTP
    // answer.
    const LoopRow rows[] = {
        {"200", P().Url("front.http", "/tsa/tsa_default"), NoSetup, kOk, 1, 200, "Status: 0\nOK"},
        {"auth_basic, right credentials: 401, then 200",
         P().Url("nginx.plain", "/auth/tsa/tsa_default"), withCredentials(password), kOk, 2, 200,
         "Status: 0\nOK"},
        {"wrong credentials: three 401s", P().Url("nginx.plain", "/auth/tsa/tsa_default"),
         withCredentials(StlStringW(u"wrong")), kUnauthorized, 3, 401,
         "Status: -14\nINT_SERVER_AUTH_REQUIRED - wrong username or password"},
        {"401 without a challenge", P().Url("nginx.plain", "/status/401"), NoSetup, kCommunication,
         1, 401, "Status: -6\nINT_SEND_REQ_ERR"},
        {"tinyproxy 407, then proxy credentials", P().Url("front.http", "/tsa/tsa_default"),
         [](WinHttpClient& c, Material&) {
             c.SetUseProxy(1);
             // The proxy address is host and port without a scheme.
             c.SetProxyAddress(
                 U("127.0.0.1:" + std::to_string(P().Port("tinyproxy.auth"))).c_str());
             c.SetProxyUserName(U(P().Credential("proxy.user")).c_str());
             c.SetProxyPassword(U(P().Credential("proxy.password")).c_str());
         },
         kOk, 2, 200, "Status: 0\nOK"},
        // tinyproxy answers wrong credentials with 401 and a Basic
        // challenge, which WinHTTP answers as a server's.
        {"proxy credentials refused", P().Url("front.http", "/tsa/tsa_default"),
         [](WinHttpClient& c, Material&) {
             c.SetUseProxy(1);
             c.SetProxyAddress(
                 U("127.0.0.1:" + std::to_string(P().Port("tinyproxy.auth"))).c_str());
             c.SetProxyUserName(u"mallory");
         },
         kUnauthorized, 3, 401, "Status: -14\nINT_SERVER_AUTH_REQUIRED"},
        {"certificate asked for, in MY with key: 12044, then 200",
         P().Url("nginx.tls-client-on", "/front/tsa/tsa_default"),
         [](WinHttpClient& c, Material& m) {
             // Both halves are needed: the certificate with its key in MY, and the same
             // certificate set on the client. The three rows after this one each lack a half or a
             // match between them, and stop after one send with kNoCertificate.
             m.ClientInMy();
             c.SetAuthCertificate(&m.client);
         },
         kOk, 2, 200, "Status: 0\nOK"},
        {"certificate asked for, none set",
         P().Url("nginx.tls-client-on", "/front/tsa/tsa_default"),
         [](WinHttpClient&, Material& m) { m.ClientInMy(); }, kNoCertificate, 1, 0,
         "Status: -9\nINT_NO_CERT"},
        {"certificate asked for, not in MY",
         P().Url("nginx.tls-client-on", "/front/tsa/tsa_default"),
         [](WinHttpClient& c, Material& m) {
             // MY exists and holds a certificate here, but not the one set on the client, so the
             // client must not fall back on what it finds.
             m.ClientInMy();
             c.SetAuthCertificate(&m.other);
         },
         kNoCertificate, 1, 0, "Status: -9\nINT_NO_CERT"},
        {"certificate asked for, MY absent",
         P().Url("nginx.tls-client-on", "/front/tsa/tsa_default"),
         [](WinHttpClient& c, Material& m) { c.SetAuthCertificate(&m.client); }, kNoCertificate, 1,
         0, "Status: -9\nINT_NO_CERT"},
        {"untrusted server", P().Url("nginx.tls", "/front/tsa/tsa_default"),
         [](WinHttpClient&, Material&) { control::ResetCertStores(); }, kCommunication, 1, 0,
         "Status: -1\nINT_LAST_ERR, 0x00002F8F (12175)"},
        {"closed port", "http://127.0.0.1:9/tsa", NoSetup, kCommunication, 1, 0,
         "Status: -1\nINT_LAST_ERR, 0x00002EFD (12029)"},
        {"status 500", P().Url("front.http", "/tsa/tsa_default/status/500"), NoSetup,
         kCommunication, 1, 500, "Status: -3\nHTTP status: 500"},
        {"status 204 is no reply", P().Url("hostile.http", "/status/204"), NoSetup, kCommunication,
         1, 204, "Status: -3\nHTTP status: 204"},
        {"a redirect handed back",
         P().Url("hostile.https", "/status/302?location=http://127.0.0.1:9/"), NoSetup,
         kCommunication, 1, 302, "Status: -3\nHTTP status: 302"},
    };
    const TspArray<unsigned char> query = TsaQuery();
    for (const LoopRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Setups add to the stores or empty them, so each row starts from the root alone. The
        // order matters: the "untrusted server" setup removes the root again and has to run after
        // this.
        control::ResetCertStores();
        material->TrustRoot();
        tarnwin::SetLastError(0);
        // A new client for each row, so proxy settings, credentials and certificates do not carry
        // over to the next.
        WinHttpClient client;
        client.SetContentTypeQuery(kQueryType);
        client.SetContentTypeReply(kReplyType);
        row.setup(client, *material);
        const Result r = Send(client, row.url, query);
        EXPECT_EQ(Of(row.code), r.code) << r.detail;
        EXPECT_EQ(row.sends, r.sends);
        EXPECT_EQ(row.status, r.status);
        EXPECT_TRUE(StartsWith(r.message, row.message)) << r.message;
        // Only a success has a body to look at. The first byte must be 0x30, the DER tag of a
        // SEQUENCE, which tells a time-stamp response from an HTML error page.
        if (Of(row.code) == Of(kOk)) {
            ASSERT_GT(r.body.size(), 2u);
            EXPECT_EQ('\x30', r.body[0]);  // a DER TimeStampResp
        }
    }
}

// Offered Basic and Digest, WinHTTP answers with the stronger; the hostile
// server refuses every answer.
TEST_F(WinNet, WinHttpChoosesDigestOverBasic)
{
    WinHttpClient client;
    client.SetContentTypeQuery(kQueryType);
    client.SetAuthUserName(u"alice");
    client.SetAuthPassword(u"s3cret");
    const Result r =
        Send(client, P().Url("hostile.http", "/status/401?www-auth=both"), Bytes("query"));
    EXPECT_EQ(Of(kUnauthorized), r.code);
    const std::vector<control::ExchangeRecord> records = control::Exchanges();
    ASSERT_EQ(3u, records.size());
    // Starts at 1 because the first send goes out before any challenge has been seen, so it has no
    // scheme to choose yet.
    for (size_t i = 1; i < records.size(); ++i) {
        // One record can hold several requests, and one with the Digest header is enough. The
        // whole recorded line is compared, so it must end after the scheme name.
        bool digest = false;
        for (const control::SentRequest& request : records[i].requests)
            for (const std::string& header : request.headers)
                digest = digest || header == "Authorization: Digest";
        EXPECT_TRUE(digest) << "send " << i;
    }
}

// Handles a failure left open are closed by the next request; a client
// that is asked for its certificate on every request holds one context,
// not one per request.
TEST_F(WinNet, LeavesNothingBehind)
{
    material->ClientInMy();
    const TspArray<unsigned char> query = TsaQuery();
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "WinHTTP" : "WinINet");
        // Held by pointer so that the client can be destroyed at a chosen point and the counters
        // read after it. Only the pointer for the current kind is set, and post uses only that
        // one.
        std::unique_ptr<WinHttpClient> winHttp;
        std::unique_ptr<WinINetHttpClient> winInet;
        auto post = [&](const std::string& url) {
            return kind == 0 ? Send(*winHttp, url, query) : Send(*winInet, url, query);
        };
        if (kind == 0) {
            winHttp = std::make_unique<WinHttpClient>();
            winHttp->SetContentTypeQuery(kQueryType);
            winHttp->SetAuthCertificate(&material->client);
        } else {
            winInet = std::make_unique<WinINetHttpClient>();
            winInet->SetContentTypeQuery(kQueryType);
            winInet->SetAuthCertificate(&material->client);
        }
        // The failure comes first on purpose: it leaves handles open, and the requests that follow
        // have to clear them away.
        EXPECT_EQ(Of(kCommunication),
                  post(P().Url("front.http", "/tsa/tsa_default/status/500")).code);
        EXPECT_EQ(3u, control::LiveInternetHandles());  // until the next request
        // Each round takes two sends, one that meets the request for a certificate and one that
        // brings it. After three rounds the certificate was asked for three times, yet the count
        // below must be one context.
        for (int i = 0; i < 3; ++i) {
            const Result r = post(P().Url("nginx.tls-client-on", "/front/tsa/tsa_default"));
            EXPECT_EQ(Of(kOk), r.code) << r.detail;
            EXPECT_EQ(2u, r.sends);
        }
        // Covers the handles of the failed request as well as those of the three good ones: a
        // successful Post closes its own.
        EXPECT_EQ(0u, control::LiveInternetHandles());
        EXPECT_EQ(1u, control::LiveCertificateContexts());
        // Resetting the pointer that is already null does nothing. The one context left belongs to
        // the client and must go with it.
        winHttp.reset();
        winInet.reset();
        EXPECT_EQ(0u, control::LiveCertificateContexts());
    }
}

// Adds nothing to WinNet; typed tests need a fixture template, and the client class arrives in
// them as TypeParam.
template <class Client>
class WinBoth : public WinNet
{};

// Gives the typed tests readable names in place of 0 and 1. Any type other than WinHttpClient gets
// the WinINet name, so a third client would need a branch of its own.
struct Names
{
    template <class T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, WinHttpClient> ? "WinHttpClient" : "WinINetHttpClient";
    }
};
using Clients = ::testing::Types<WinHttpClient, WinINetHttpClient>;
TYPED_TEST_SUITE(WinBoth, Clients, Names);

// Only 200 carries a reply; the status of any other stays readable.
TYPED_TEST(WinBoth, AcceptsStatus200Only)
{
    struct Row
    {
        std::string path;
        Codes code;
        // In the redirect row this is 0: the target is a closed port, and no status is left to
        // read.
        unsigned long status;
    };
    const Row rows[] = {
        {"/ok", kOk, 200},
        {"/status/201", kCommunication, 201},
        {"/status/204", kCommunication, 204},
        {"/status/302?location=http://127.0.0.1:9/", kCommunication, 0},  // not followed: 12029
        {"/status/404", kCommunication, 404},
        {"/status/500", kCommunication, 500},
        {"/status/503", kCommunication, 503},
        {"/status/505", kCommunication, 505},
        {"/status/507", kCommunication, 507},
        {"/status/511", kCommunication, 511},
        {"/status/600", kCommunication, 600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        TypeParam client;
        client.SetContentTypeQuery(kQueryType);
        const Result r = Send(client, P().Url("hostile.http", row.path), Bytes("query"));
        EXPECT_EQ(Of(row.code), r.code) << r.message;
        EXPECT_EQ(row.status, r.status);
        // A row with status 0 has no HTTP status to look for in the message. For the others the
        // text is built from the number, so 404 must begin "Status: -3", then "HTTP status: 404"
        // on the next line.
        if (Of(row.code) != Of(kOk) && row.status != 0) {
            EXPECT_TRUE(
                StartsWith(r.message, "Status: -3\nHTTP status: " + std::to_string(row.status)))
                << r.message;
        }
    }
}

// The reply's media type, before any parameter and without regard to case;
// a Content-Type that is missing is a wrong one.
TYPED_TEST(WinBoth, ComparesTheReplyMediaType)
{
    struct Row
    {
        const char* path;
        const char16_t* expected;
        Codes code;
    };
    // The "-x" row shows that the whole type is compared and not just a prefix, and the last row
    // that the case of the expected type does not matter either.
    const Row rows[] = {
        {"/ok", kReplyType, kOk},
        {"/ct/params", kReplyType, kOk},
        {"/ct/upper", kReplyType, kOk},
        {"/ct/long", kReplyType, kOk},
        {"/ct/decoy", kReplyType, kContentType},
        {"/ct/missing", kReplyType, kContentType},
        {"/ct/missing", u"", kOk},
        {"/ok?type=application/timestamp-reply-x", kReplyType, kContentType},
        {"/ok?type=text/plain", u"Text/Plain", kOk},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // Created before the client and destroyed after it, so it is there for all the client may
        // log.
        LogCapture log;
        TypeParam client;
        client.SetContentTypeQuery(kQueryType);
        client.SetContentTypeReply(row.expected);
        const Result r = Send(client, P().Url("hostile.http", row.path), Bytes("query"));
        EXPECT_EQ(Of(row.code), r.code) << r.message;
        // Holds for the refused types too: the answer itself was a 200, and a wrong media type
        // does not hide that.
        EXPECT_EQ(200u, r.status);
        if (Of(row.code) == Of(kContentType)) {
            // The refusal must be logged once and only once. The fatal size check also protects
            // the access to the first element below.
            const std::vector<std::string> errors = log.Lines("error");
            ASSERT_EQ(1u, errors.size());
            EXPECT_TRUE(StartsWith(errors[0], "Post Status: -8\nWrong Content-Type in HTTP reply."))
                << errors[0];
        }
    }
}

// The URL is logged without its user name and password; credentials never
// reach the log at any level.
TYPED_TEST(WinBoth, NeverLogsCredentials)
{
    LogCapture log;
    TypeParam client;
    client.SetContentTypeQuery(kQueryType);
    client.SetAuthUserName(U(P().Credential("http.user")).c_str());
    client.SetAuthPassword(U(P().Credential("http.password")).c_str());
    const std::string base = P().Url("nginx.plain", "/auth/tsa/tsa_default");
    const std::string withUser = "http://bob:hunter2@" + base.substr(7);
    const Result r = Send(client, withUser, TsaQuery());
    EXPECT_EQ(Of(kOk), r.code) << r.message;
    // The line must carry the address in full apart from the user part; logging no address at all
    // would fail as well.
    EXPECT_TRUE(log.HasLine("debug", "Connect (Address:" + base + " UseProxy:FALSE)")) << log.All();
    EXPECT_TRUE(log.HasLine("debug", "Post:Disconnect()"));
    // Looking for the header name matters because Basic credentials travel in base64, where a
    // search for the plain password would find nothing.
    for (const std::string& secret : {P().Credential("http.password"), std::string("hunter2"),
                                      std::string("bob:"), std::string("Authorization")})
        EXPECT_EQ(std::string::npos, log.All().find(secret)) << secret;
}

// A failure to reach the server ends the message with the Windows error.
TYPED_TEST(WinBoth, NamesTheWindowsErrorOfAFailure)
{
    // Keeps the silent server's row short, which would otherwise wait on the clients' own timeouts
    // or the server's 20 seconds.
    control::SetTimeoutCeiling(500);
    struct Row
    {
        std::string url;
        // The same error in hexadecimal and decimal: 0x2EFD is 12029.
        const char* ending;
    };
    const Row rows[] = {
        {"http://tsa.invalid/tsa", "0x00002EE7 (12007)"},
        {"http://127.0.0.1:9/tsa", "0x00002EFD (12029)"},
        {P().Url("hostile.http", "/silent?seconds=20"), "0x00002EE2 (12002)"},
        {P().Url("hostile.http", "/short-body"), "0x00002EFE (12030)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        TypeParam client;
        client.SetContentTypeQuery(kQueryType);
        const Result r = Send(client, row.url, Bytes("query"));
        EXPECT_EQ(Of(kCommunication), r.code);
        // Only the ending is common to both clients. For the closed port WinHTTP's message begins
        // with "Status: -1" and WinINet's with "Status: -6".
        EXPECT_TRUE(EndsWith(r.message, row.ending)) << r.message;
        // The text does not change when read again (FormatMessageW's own
        // failure must not replace the error).
        EXPECT_EQ(r.message, tarntest::ToUtf8(client.GetErrorMessage().c_str()));
    }
}

struct DialogCall
{
    void* window;
    uint32_t error;
    uint32_t flags;
};

// The stand-in's dialog answered as a user would; the calls are counted.
class Dialog
{
public:
    using Answer = std::function<uint32_t(void* request, uint32_t error)>;
    // The handler captures this object's address, so a Dialog has to stay where it was built for
    // as long as it is registered.
    explicit Dialog(Answer answer)
    {
        control::SetInternetErrorDlgHandler(
            [this, answer](void* window, void* request, uint32_t error, uint32_t flags) {
                // Recorded before the answer is worked out, so the call counts whatever the answer
                // is.
                calls.push_back({window, error, flags});
                return answer(request, error);
            });
    }
    // Takes the handler away before the vector it writes to is destroyed, and leaves none behind
    // for the next row.
    ~Dialog() { control::SetInternetErrorDlgHandler(nullptr); }
    std::vector<DialogCall> calls;
};

// What WinINet's dialog does with what the user typed.
void SetText(void* request, uint32_t option, const std::string& text)
{
    const std::u16string wide = U(text);
    // The length is in characters and includes the terminating zero, so a name of 5 letters is
    // passed as 6. The cast is there because the call takes a pointer to non-const; the buffer has
    // to last only for the call.
    EXPECT_TRUE(tarnwin::InternetSetOptionW(request, option, const_cast<char16_t*>(wide.c_str()),
                                            static_cast<tarnwin::DWORD>(wide.size() + 1)));
}

struct DialogRow
{
    const char* name;
    std::string url;
    bool viaProxy;
    std::function<uint32_t(void*, uint32_t)> answer;  // null: no handler
    Codes code;
    size_t sends;
    size_t dialogs;
};

// A 401 or 407 opens WinINet's dialog: a retry that fixed the credentials
// costs no counted send; a cancel (1223, or 0) is 137; a dialog that keeps
// saying retry ends after three free and three counted sends.
TEST_F(WinNet, WinInetAuthenticationDialog)
{
    const std::string user = P().Credential("http.user");
    const std::string password = P().Credential("http.password");
    const std::string proxyUser = P().Credential("proxy.user");
    const std::string proxyPassword = P().Credential("proxy.password");
    const std::string protectedUrl = P().Url("nginx.plain", "/auth/tsa/tsa_default");
    const DialogRow rows[] = {
        {"the user types the right credentials", protectedUrl, false,
         [&](void* request, uint32_t) {
             // The typed text goes into the request handle the dialog was given: options 28 and 29
             // for the server's user name and password, 43 and 44 for the proxy's.
             SetText(request, 28, user);
             SetText(request, 29, password);
             // Asks the client to send again. The first send met the 401 and the second carries
             // the typed credentials, which makes two sends and one dialog.
             return 12032u;
         },
         kOk, 2, 1},
        {"the user cancels (1223)", protectedUrl, false, [](void*, uint32_t) { return 1223u; },
         kUserAborted, 1, 1},
        {"the dialog answers 0", protectedUrl, false, [](void*, uint32_t) { return 0u; },
         kUserAborted, 1, 1},
        {"no desktop, no handler", protectedUrl, false, nullptr, kUserAborted, 1, 0},
        {"retry without fixing anything", protectedUrl, false,
         [](void*, uint32_t) { return 12032u; }, kCommunication, 6, 6},
        {"proxy 407, the user types the proxy credentials",
         P().Url("front.http", "/tsa/tsa_default"), true,
         [&](void* request, uint32_t) {
             SetText(request, 43, proxyUser);
             SetText(request, 44, proxyPassword);
             return 12032u;
         },
         kOk, 2, 1},
    };
    const TspArray<unsigned char> query = TsaQuery();
    for (const DialogRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared before the client, so the handler is still registered while the client is
        // destroyed. It stays null for the row without an answer, and the previous row's handler
        // is already gone by then.
        std::unique_ptr<Dialog> dialog;
        if (row.answer)
            dialog = std::make_unique<Dialog>(row.answer);
        WinINetHttpClient client;
        client.SetContentTypeQuery(kQueryType);
        client.SetContentTypeReply(kReplyType);
        if (row.viaProxy) {
            client.SetUseProxy(1);
            client.SetProxyAddress(
                U("127.0.0.1:" + std::to_string(P().Port("tinyproxy.auth"))).c_str());
        }
        const Result r = Send(client, row.url, query);
        EXPECT_EQ(Of(row.code), r.code) << r.message;
        EXPECT_EQ(row.sends, r.sends);
        if (Of(row.code) == Of(kUserAborted)) {
            EXPECT_TRUE(StartsWith(r.message, "Status: -15\nINT_USER_CANCEL")) << r.message;
        }
        // Without a handler nothing records calls, so the row's dialog count is not compared.
        if (!dialog)
            continue;
        ASSERT_EQ(row.dialogs, dialog->calls.size());
        for (const DialogCall& call : dialog->calls) {
            // The same error number is expected for a server's 401 and a proxy's 407.
            EXPECT_EQ(12014u, call.error);
            EXPECT_EQ(7u, call.flags);
            EXPECT_EQ(static_cast<void*>(tarnwin::GetDesktopWindow()), call.window);
        }
    }
}

struct CertificateRow
{
    const char* certificate;
    uint32_t error;
};

// Each fault must show up under its own number both in the dialog and in the exchange records, so
// one kind of bad certificate cannot pass for another.
const CertificateRow kCertificateFaults[] = {
    {"tls-expired", 12037},
    {"tls-wrongname", 12038},
    {"tls-otherca", 12045},
};

// The certificate and key files are found by name. The intermediate certificate goes with the two
// that belong to the PKI's own chain and is left out for the one from another CA.
std::unique_ptr<tarntest::TlsServer> StartTlsServer(const std::string& name)
{
    tarntest::TlsServer::Options o;
    o.cert = P().Pki().Path(name + ".cert.pem");
    o.key = P().Pki().Path(name + ".key.pem");
    o.chain = name == "tls-otherca" ? "" : P().Pki().Path("int.cert.pem");
    return std::make_unique<tarntest::TlsServer>(o);
}

// A bad server certificate is never accepted: with GuiFlags bit 0 set no
// dialog opens and three sends fail, whatever SecurityFlags say (one Warning
// line when they would ignore errors); with bit 0 clear the dialog sees the
// error, a retry still fails after three counted sends, a cancel is 137.
TEST_F(WinNet, WinInetNeverAcceptsABadServerCertificate)
{
    struct Mode
    {
        const char* name;
        WinINetHttpClient::tspGuiFlags gui;
        unsigned long securityFlags;
        // In the two modes without a dialog this value is never used, as the handler must not be
        // called at all.
        uint32_t answer;  // of the dialog
        Codes code;
        size_t sends;
        bool dialog;
        // With the dialog there is one warning for each time it opens, so three retries give 3 and
        // a cancel gives 1. Without it, only the flags that would ignore errors give one.
        size_t warnings;
    };
    const Mode modes[] = {
        {"no dialog, no flags", WinINetHttpClient::tspGuiFlagsNoCertificateDialog, 0, 0,
         kCommunication, 3, false, 0},
        {"no dialog, flags that ignore everything",
         WinINetHttpClient::tspGuiFlagsNoCertificateDialog, 0x3180, 0, kCommunication, 3, false, 1},
        {"dialog, the user retries", WinINetHttpClient::tspGuiFlagsNone, 0, 12032, kCommunication,
         3, true, 3},
        {"dialog, the user cancels", WinINetHttpClient::tspGuiFlagsNone, 0, 1223, kUserAborted, 1,
         true, 1},
    };
    for (const CertificateRow& fault : kCertificateFaults) {
        // One server serves all four modes of a fault, which makes twelve runs in all.
        auto server = StartTlsServer(fault.certificate);
        const std::string url = "https://127.0.0.1:" + std::to_string(server->Port()) + "/tsa";
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(fault.certificate) + ", " + mode.name);
            LogCapture log;
            // Installed in the modes without a dialog too, so that one opening by mistake is
            // counted instead of passing unseen.
            Dialog dialog([&](void*, uint32_t) { return mode.answer; });
            WinINetHttpClient client;
            client.SetContentTypeQuery(kQueryType);
            client.SetGuiFlags(mode.gui);
            client.SetSecurityFlags(mode.securityFlags);
            const Result r = Send(client, url, Bytes("query"));
            EXPECT_EQ(Of(mode.code), r.code) << r.message;
            EXPECT_EQ(mode.sends, r.sends);
            // Each failed send opens the dialog once, so the two counts agree: 3 and 3 for
            // retries, 1 and 1 for a cancel.
            EXPECT_EQ(mode.dialog ? mode.sends : 0u, dialog.calls.size());
            for (const DialogCall& call : dialog.calls)
                EXPECT_EQ(fault.error, call.error);
            // Checks each send, not just the last. With flags set to ignore errors, the exchange
            // must still have failed on the certificate.
            for (const control::ExchangeRecord& record : control::Exchanges())
                EXPECT_EQ(fault.error, record.tlsError);
            EXPECT_EQ(mode.warnings, log.Lines("warning").size()) << log.All();
        }
    }
}

// The request WinINet sends: HTTP/1.0 with "Accept: */*", the body's full
// length (70000, past an unsigned short) and the agent; WinHTTP sends
// HTTP/1.1 without Accept.
TEST_F(WinNet, SendsTheRequestsOfTheirInterfaces)
{
    // Opened before either request goes out, so neither record can be written ahead of it.
    tarntest::LogCursor front(P().LogPath("front"));
    // Past 65535, so a length squeezed into 16 bits would show: 70000 would turn into 4464.
    const TspArray<unsigned char> body = Bytes(std::string(70000, 'q'));
    {
        WinINetHttpClient client;
        client.SetContentTypeQuery(kQueryType);
        EXPECT_EQ(Of(kOk), Send(client, P().Url("front.http", "/capture/wininet"), body).code);
    }
    {
        WinHttpClient client;
        client.SetContentTypeQuery(kQueryType);
        EXPECT_EQ(Of(kOk), Send(client, P().Url("front.http", "/capture/winhttp"), body).code);
    }
    const auto seen = front.AwaitRecords(tarntest::TestToken(), 2);
    ASSERT_EQ(2u, seen.size());
    auto header = [](const tarntest::JsonValue& record, const std::string& name) {
        std::string value = "<none>";
        for (const tarntest::JsonValue& h : record.At("headers").AsArray())
            if (h.AsArray()[0].AsString() == name)
                value = h.AsArray()[1].AsString();
        return value;
    };
    for (const tarntest::JsonValue& record : seen) {
        // The records are told apart by the path each client posted to, so the order in which they
        // were logged does not matter.
        const bool winInet = record.At("path").AsString().find("wininet") != std::string::npos;
        SCOPED_TRACE(winInet ? "WinINet" : "WinHTTP");
        EXPECT_EQ("POST", record.At("method").AsString());
        EXPECT_EQ(winInet ? "HTTP/1.0" : "HTTP/1.1", record.At("version").AsString());
        EXPECT_EQ(winInet ? "*/*" : "<none>", header(record, "Accept"));
        EXPECT_EQ("70000", header(record, "Content-Length"));
        // The header above is what the client announced; this is the length the server logged for
        // the body, and both must be whole.
        EXPECT_EQ(70000, record.At("body_length").AsInt());
        EXPECT_EQ("application/timestamp-query", header(record, "Content-Type"));
        EXPECT_EQ("Mozilla/4.0 (compatible; )", header(record, "User-Agent"));
    }
}

// WinINet resends after a refused connection, three counted sends in all;
// a URL without path is refused before any traffic, one with "/" is sent.
TEST_F(WinNet, WinInetResendsAndCracksAsWinInet)
{
    // One client makes all three requests, so a refused connection and a refused URL must not
    // spoil the request after them.
    WinINetHttpClient client;
    client.SetContentTypeQuery(kQueryType);
    Result r = Send(client, "http://127.0.0.1:9/tsa", Bytes("query"));
    EXPECT_EQ(Of(kCommunication), r.code);
    // WinHTTP gives up on the same closed port after a single send, as its own table shows.
    EXPECT_EQ(3u, r.sends);
    EXPECT_TRUE(StartsWith(r.message, "Status: -6\nINT_SEND_REQ_ERR, 0x00002EFD (12029)"))
        << r.message;

    // No slash after the port: the URL has no path at all, which is what the next request turns
    // on.
    const std::string origin = "https://127.0.0.1:" + std::to_string(P().Port("nginx.tls"));
    r = Send(client, origin, Bytes("query"));
    EXPECT_EQ(Of(kCommunication), r.code);
    // No exchange was recorded, so the URL was turned down before any connection was tried.
    EXPECT_EQ(0u, r.sends);
    EXPECT_TRUE(StartsWith(r.message, "Status: -11\nINT_CRACK_URL_ERR")) << r.message;
    r = Send(client, origin + "/", Bytes("query"));
    // One send only: a 404 is an answer, and unlike a refused connection it is not tried again.
    EXPECT_EQ(1u, r.sends);
    EXPECT_EQ(404u, r.status);  // nginx has nothing at "/"
}

}  // namespace
