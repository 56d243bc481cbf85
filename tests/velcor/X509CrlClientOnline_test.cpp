// The online CRL sources over libcurl and over the raw-socket layer,
// against the shared peers (white-box over libvelcor's objects: the tests
// lower the raw layer's wait and the download bound). The same tables run
// for both transports: distribution points, replies, bounds, proxies, and
// a chain that takes its CRL through a cache over the libcurl source.
#include <velcor/CryptException.h>
#include <velcor/Velcor.h>
#include <velcor/X509CacheCrlClient.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Crl.h>
#include <velcor/X509CurlCrlClientOnline.h>
#include <velcor/X509MemoryStore.h>
#include <velcor/X509TarnCrlClientOnline.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/printers.h"
#include "common/tools.h"
#include "crl_download.h"
#include "peers/LocalPeers.h"
#include "peers/Peers.h"
#include "support/tarn_http.h"
#include "velcor/velcor_log.h"

namespace {

using tarntest::ToUtf16;
using VelcorLib::CryptException;
using VelcorLib::X509Certificate;
using VelcorLib::X509Crl;
using VelcorLib::X509CrlClientOnline;
using VelcorLib::X509CurlCrlClientOnline;
using VelcorLib::X509TarnCrlClientOnline;

const tarntest::Peers& P()
{
    static const bool started = Velcor_Initialize(0) == 1;
    EXPECT_TRUE(started);
    return tarntest::Peers::ForThisRun();
}

X509Certificate Cert(const std::string& name)
{
    return X509Certificate(P().Pki().Text(name + ".cert.pem").c_str());
}

tarnstd::TarnStringW W(const std::string& text)
{
    return tarnstd::TarnStringW(ToUtf16(text).c_str());
}

std::vector<unsigned char> Der(const X509Crl& crl)
{
    const tarnstd::TarnArray<unsigned char> der = crl.Export();
    return std::vector<unsigned char>(der.GetData(), der.GetData() + der.GetSize());
}

std::vector<unsigned char> IntNow()
{
    return P().Pki().Bytes("crl.int-now.der");
}

// velcor's log with the views these tests read.
class VelcorLog : public tarntest::VelcorLog
{
public:
    bool Has(const std::string& needle) const { return All().find(needle) != std::string::npos; }
    // The Error and Warning lines (the Debug level also holds the version
    // line the install writes).
    std::string Complaints() const
    {
        std::string out;
        for (const char* slot : {"error", "warning"})
            for (const std::string& line : Lines(slot))
                out += line + "\n";
        return out;
    }
};

enum class Kind
{
    kCurl,
    kRaw,
};

const char* Name(Kind kind)
{
    return kind == Kind::kCurl ? "libcurl" : "raw socket";
}

std::unique_ptr<X509CrlClientOnline> Make(Kind kind)
{
    if (kind == Kind::kCurl)
        return std::make_unique<X509CurlCrlClientOnline>();
    return std::make_unique<X509TarnCrlClientOnline>();
}

constexpr Kind kBoth[] = {Kind::kCurl, Kind::kRaw};

// What GetCrl(url) did: a CRL's DER, null, or the number it threw.
struct Fetch
{
    bool crl = false;
    std::vector<unsigned char> der;
    int thrown = 0;
};

Fetch FetchUrl(X509CrlClientOnline& client, const std::string& url)
{
    Fetch fetch;
    try {
        if (X509Crl* crl = client.GetCrl(ToUtf16(url).c_str())) {
            fetch.crl = true;
            fetch.der = Der(*crl);
        }
    } catch (const CryptException& e) {
        fetch.thrown = e.GetErrorNumber();
    }
    return fetch;
}

// Resets the raw layer's settings and the download bound at the end of a
// test that lowered them.
struct LoweredBounds
{
    ~LoweredBounds()
    {
        TARN_HTTP_ResetSettings();
        VelcorLib::SetCrlDownloadCap(0);
    }
};

// ---- distribution points ------------------------------------------------------

TEST(X509CrlClientOnline, DistributionPointsInOrder)
{
    struct Row
    {
        const char* leaf;
        bool crl;
        const char* logged;  // a line the failing points leave; null: none expected
    };
    const Row rows[] = {
        {"leafNoCrldp", false, nullptr},
        {"leafCrldpLdapTls", false, nullptr},
        // ldap, https, 404, HTTP: in capitals, a relative name, the good one
        {"leafCrldpList", true, "Server HTTP reply contains HTTP status code 404"},
        {"leafFileCrldp", false, nullptr},
        {"leafCrldp503", true, "Server HTTP reply contains HTTP status code 503"},
    };
    for (Kind kind : kBoth) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(Name(kind)) + ", " + row.leaf);
            VelcorLog log;
            auto client = Make(kind);
            X509Crl* crl = client->GetCrl(Cert(row.leaf));
            ASSERT_EQ(row.crl, crl != nullptr);
            if (crl) {
                EXPECT_EQ(IntNow(), Der(*crl));
            }
            if (row.logged) {
                EXPECT_TRUE(log.Has(row.logged)) << log.All();
            } else {
                // Points the sources skip leave no line at all.
                EXPECT_EQ("", log.Complaints());
            }
        }
    }
}

TEST(X509CrlClientOnline, CertificateWithoutItsObjectIsAParameterError)
{
    P();
    for (Kind kind : kBoth) {
        SCOPED_TRACE(Name(kind));
        auto client = Make(kind);
        const X509Certificate empty;
        try {
            client->GetCrl(empty);
            ADD_FAILURE() << "no exception";
        } catch (const CryptException& e) {
            EXPECT_EQ(102, e.GetErrorNumber());
        }
        EXPECT_THROW(client->GetCrlAfterTime(empty, 0, nullptr), CryptException);
    }
}

// ---- replies ------------------------------------------------------------------

TEST(X509CrlClientOnline, Replies)
{
    enum Expect
    {
        kCrl,
        kNull,
        kThrows109,
    };
    struct Row
    {
        const char* name;
        std::string url;
        Expect expect;
        const char* logged;  // null: not checked
        std::optional<Kind> only;
    };
    const std::string front = P().Url("front.http", "/files/crl/int.crl");
    const Row rows[] = {
        {"200 DER", front, kCrl, nullptr, {}},
        {"200 PEM", P().Url("front.http", "/files/crl/int.pem"), kThrows109, nullptr, {}},
        {"200 PKCS#7", P().Url("front.http", "/files/crl/int.p7c"), kThrows109, nullptr, {}},
        {"200 empty", P().Url("hostile.http", "/status/200?empty=1"), kNull, nullptr, {}},
        {"404",
         P().Url("front.http", "/files/crl/missing.crl"),
         kNull,
         "Server HTTP reply contains HTTP status code 404",
         {}},
        {"503",
         P().Url("nginx.plain", "/status/503"),
         kNull,
         "Server HTTP reply contains HTTP status code 503",
         {}},
        {"302 not followed",
         P().Url("nginx.plain", "/status/302"),
         kNull,
         "Server HTTP reply contains HTTP status code 302",
         {}},
        {"short body", P().Url("hostile.http", "/short-body"), kNull, nullptr, {}},
        {"a blank in the URL", P().Url("front.http", "/files/crl/int .crl"), kNull, nullptr, {}},
        {"binary error body",
         P().Url("hostile.http", "/status/500?canned=tsa-default.token.der"),
         kNull,
         "HTTP body: ",
         {}},
        {"ftp", "ftp://127.0.0.1:9/int.crl", kNull, "FindOutURLSchema: Unsupported schema: FTP",
         Kind::kRaw},
        {"Http in mixed case", "Http" + front.substr(4), kCrl, nullptr, Kind::kRaw},
        {"ftp", "ftp://127.0.0.1:9/int.crl", kNull, "HTTP request failed. Result code=1.",
         Kind::kCurl},
    };
    for (Kind kind : kBoth) {
        for (const Row& row : rows) {
            if (row.only && *row.only != kind)
                continue;
            SCOPED_TRACE(std::string(Name(kind)) + ", " + row.name);
            VelcorLog log;
            auto client = Make(kind);
            const Fetch got = FetchUrl(*client, row.url);
            EXPECT_EQ(row.expect == kCrl, got.crl);
            EXPECT_EQ(row.expect == kThrows109 ? 109 : 0, got.thrown);
            if (row.expect == kCrl) {
                EXPECT_EQ(IntNow(), got.der);
            }
            if (row.logged) {
                EXPECT_TRUE(log.Has(row.logged)) << log.All();
            }
            // Remote bytes reach the log escaped only.
            for (char c : log.All())
                EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << log.All();
        }
    }
}

// A failed download keeps the previous CRL; an empty 200 body frees it.
TEST(X509CrlClientOnline, TheLastResultAcrossDownloads)
{
    for (Kind kind : kBoth) {
        SCOPED_TRACE(Name(kind));
        auto client = Make(kind);
        X509Crl* first =
            client->GetCrl(ToUtf16(P().Url("front.http", "/files/crl/int.crl")).c_str());
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(nullptr,
                  client->GetCrl(ToUtf16(P().Url("front.http", "/files/crl/missing.crl")).c_str()));
        // Still this client's (the sanitizer pass reads freed memory as a fault).
        EXPECT_EQ(IntNow(), Der(*first));
        EXPECT_EQ(nullptr,
                  client->GetCrl(ToUtf16(P().Url("hostile.http", "/status/200?empty=1")).c_str()));
        // A PEM body leaves no half-made CRL behind either.
        EXPECT_THROW(client->GetCrl(ToUtf16(P().Url("front.http", "/files/crl/int.pem")).c_str()),
                     CryptException);
    }
}

// The silent server and the trickling body end within the lowered wait:
// SetTimeout(1) for libcurl, the layer's default wait for the raw client.
TEST(X509CrlClientOnline, WaitsAreBounded)
{
    P();
    LoweredBounds reset;
    ASSERT_EQ(0, TARN_HTTP_SetDefaultWait(1000));
    for (Kind kind : kBoth) {
        for (const char* path : {"/silent", "/trickle-body"}) {
            SCOPED_TRACE(std::string(Name(kind)) + ", " + path);
            VelcorLog log;
            auto client = Make(kind);
            if (kind == Kind::kCurl)
                static_cast<X509CurlCrlClientOnline&>(*client).SetTimeout(1);
            const Fetch got = FetchUrl(*client, P().Url("hostile.http", path));
            EXPECT_FALSE(got.crl);
            EXPECT_TRUE(log.Has(kind == Kind::kCurl ? "Result code=28." : "Timeout expired."))
                << log.All();
        }
    }
}

TEST(X509CrlClientOnline, DownloadsAreBounded)
{
    P();
    LoweredBounds reset;
    VelcorLib::SetCrlDownloadCap(256 * 1024);
    for (Kind kind : kBoth) {
        for (const char* path : {"/no-length-stream", "/huge-length", "/chunked-stream"}) {
            SCOPED_TRACE(std::string(Name(kind)) + ", " + path);
            VelcorLog log;
            auto client = Make(kind);
            EXPECT_FALSE(FetchUrl(*client, P().Url("hostile.http", path)).crl);
            EXPECT_TRUE(log.Has("HTTP reply larger than 262144 bytes")) << log.All();
        }
    }
}

TEST(X509CrlClientOnline, HttpsTrustsTheCallersCas)
{
    VelcorLib::X509MemoryStore roots;
    roots.AddCertificate(Cert("root"));
    const std::string url = P().Url("nginx.tls", "/front/files/crl/int.crl");
    for (Kind kind : kBoth) {
        SCOPED_TRACE(Name(kind));
        auto client = Make(kind);
        EXPECT_FALSE(FetchUrl(*client, url).crl);  // the system store lacks the test root
        client->SetCACertificates(&roots);
        const Fetch got = FetchUrl(*client, url);
        EXPECT_TRUE(got.crl);
        EXPECT_EQ(IntNow(), got.der);
        // The host name check stays on.
        EXPECT_FALSE(
            FetchUrl(*client, P().Url("nginx.tls-nameonly", "/front/files/crl/int.crl")).crl);
    }
}

TEST(X509CrlClientOnline, RawRequestsNameTheirHost)
{
    tarntest::LogCursor front(P().LogPath("front"));
    X509TarnCrlClientOnline client;
    ASSERT_TRUE(FetchUrl(client, P().Url("front.http", "/files/crl/int.crl")).crl);
    const auto seen = front.AwaitRecords(tarntest::TestToken(), 1);
    ASSERT_EQ(1u, seen.size());
    bool host = false;
    for (const tarntest::JsonValue& pair : seen[0].At("headers").AsArray())
        if (pair.AsArray().at(0).AsString() == "Host")
            host = pair.AsArray().at(1).AsString() ==
                   "127.0.0.1:" + std::to_string(P().Port("front.http"));
    EXPECT_TRUE(host);
}

TEST(X509CrlClientOnline, GetCrlAfterTimeDropsOlderCrls)
{
    for (Kind kind : kBoth) {
        SCOPED_TRACE(Name(kind));
        auto client = Make(kind);
        const X509Certificate leaf = Cert("leafA");
        X509Crl* crl = client->GetCrl(leaf);
        ASSERT_NE(nullptr, crl);
        const int64_t thisUpdate = crl->GetThisUpdate();
        X509Crl* same = client->GetCrlAfterTime(leaf, thisUpdate, nullptr);
        ASSERT_NE(nullptr, same);
        EXPECT_EQ(thisUpdate, same->GetThisUpdate());
        // Later than thisUpdate: null, and the downloaded CRL is freed at
        // once (the sanitizer pass sees a leak otherwise).
        EXPECT_EQ(nullptr, client->GetCrlAfterTime(leaf, thisUpdate + 1, nullptr));
    }
}

// ---- proxies ------------------------------------------------------------------

TEST(X509TarnCrlClientOnline, ThroughTheProxy)
{
    TARN_REQUIRE_PEER("tinyproxy");
    const std::string proxy = "http://127.0.0.1:" + std::to_string(P().Port("tinyproxy.auth"));
    const std::string user = P().Credential("proxy.user");
    const std::string password = P().Credential("proxy.password");
    VelcorLib::X509MemoryStore roots;
    roots.AddCertificate(Cert("root"));
    struct Row
    {
        const char* name;
        std::string url;
        std::string user;
        std::string password;
        bool crl;
        const char* logged;
    };
    const Row rows[] = {
        {"http, absolute form", P().Url("front.http", "/files/crl/int.crl"), user, password, true,
         nullptr},
        {"https through CONNECT", P().Url("nginx.tls", "/front/files/crl/int.crl"), user, password,
         true, nullptr},
        {"no credentials", P().Url("front.http", "/files/crl/int.crl"), "", "", false,
         "Server HTTP reply contains HTTP status code 407"},
        {"wrong password", P().Url("front.http", "/files/crl/int.crl"), user, "wrong", false,
         "Server HTTP reply contains HTTP status code 401"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VelcorLog log;
        X509TarnCrlClientOnline client;
        client.SetCACertificates(&roots);
        client.SetUseProxy(1);
        client.SetProxyAddress(W(proxy));
        client.SetProxyUserName(W(row.user));
        client.SetProxyPassword(W(row.password));
        const Fetch got = FetchUrl(client, row.url);
        EXPECT_EQ(row.crl, got.crl);
        if (row.logged) {
            EXPECT_TRUE(log.Has(row.logged)) << log.All();
        }
        EXPECT_EQ(std::string::npos, log.All().find(password));
    }
}

TEST(X509TarnCrlClientOnline, ProxyAddressesThatNameNoProxy)
{
    struct Row
    {
        const char* address;
        const char* logged;
    };
    const Row rows[] = {
        {"", "GetCrlEncoded: UseProxy set true, but proxy server address not set"},
        {"http://127.0.0.1:70000", "GetCrlEncoded: Proxy address error"},
        {"http://127.0.0.1:abc", "GetCrlEncoded: Proxy address error"},
        {"http://127.0.0.1:0", "GetCrlEncoded: Proxy address error"},
        {"ftp://127.0.0.1:3128", "FindOutURLSchema: Unsupported schema: FTP"},
        {"127.0.0.1:3128", "FindOutURLSchema: Protocol identificator not found"},
        {"http://alice:s3cret@127.0.0.1:3128", "GetCrlEncoded: Proxy address error"},
        {"http://127.0.0.1:3128/path", "GetCrlEncoded: Proxy address error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        VelcorLog log;
        X509TarnCrlClientOnline client;
        client.SetUseProxy(1);
        client.SetProxyAddress(W(row.address));
        EXPECT_FALSE(FetchUrl(client, P().Url("front.http", "/files/crl/int.crl")).crl);
        EXPECT_TRUE(log.Has(row.logged)) << log.All();
        EXPECT_EQ(std::string::npos, log.All().find("s3cret"));
    }
}

// The raw-socket exchange reaches a proxy over plain TCP whatever its
// address's scheme says: an https:// proxy with a user name would receive
// the credentials in clear text on a port the user takes for TLS, so the
// download is refused before anything is sent. Without a user name, or as
// http://, the same proxy is used.
TEST(X509TarnCrlClientOnline, HttpsProxyWithUserNameIsRefused)
{
    TARN_REQUIRE_PEER("tinyproxy");
    tarntest::TinyproxyOptions o;
    o.binary = P().Binary("tinyproxy");
    tarntest::LocalTinyproxy proxy(o);
    const std::string port = std::to_string(proxy.Port());
    const std::string url = P().Url("front.http", "/files/crl/int.crl");
    struct Row
    {
        const char* name;
        std::string address;
        const char* user;
        bool crl;
    };
    const Row rows[] = {
        {"https proxy with a user name", "https://127.0.0.1:" + port, "alice", false},
        {"HTTPS proxy with a user name", "HTTPS://127.0.0.1:" + port, "alice", false},
        {"https proxy without a user name", "https://127.0.0.1:" + port, "", true},
        {"http proxy with a user name", "http://127.0.0.1:" + port, "alice", true},
    };
    auto requests = [&] {
        const std::string text = tarntest::ReadFile(proxy.LogPath());
        size_t count = 0;
        for (size_t at = text.find("int.crl"); at != std::string::npos;
             at = text.find("int.crl", at + 1))
            ++count;
        return count;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = requests();
        VelcorLog log;
        X509TarnCrlClientOnline client;
        client.SetUseProxy(1);
        client.SetProxyAddress(W(row.address));
        client.SetProxyUserName(W(row.user));
        client.SetProxyPassword(W("s3cret"));
        EXPECT_EQ(row.crl, FetchUrl(client, url).crl);
        if (row.crl) {
            EXPECT_LT(before, requests());
        } else {
            EXPECT_TRUE(log.Has("GetCrlEncoded: Proxy address error")) << log.All();
            EXPECT_EQ(before, requests());  // nothing reached the proxy
        }
        EXPECT_EQ(std::string::npos, log.All().find("s3cret"));
    }
}

// libcurl's transport goes through no proxy: with one set it refuses
// before anything is sent; the environment's proxies are ignored (ctest
// points them at a dead port for this executable).
TEST(X509CurlCrlClientOnline, RefusesProxies)
{
    TARN_REQUIRE_PEER("tinyproxy");
    tarntest::TinyproxyOptions o;
    o.binary = P().Binary("tinyproxy");
    tarntest::LocalTinyproxy proxy(o);
    const std::string url = P().Url("front.http", "/files/crl/int.crl");
    {
        VelcorLog log;
        X509CurlCrlClientOnline client;
        client.SetUseProxy(1);
        client.SetProxyAddress(W(proxy.Url()));
        EXPECT_FALSE(FetchUrl(client, url).crl);
        EXPECT_EQ("", log.Complaints());
        // Copies carry the proxy setting too.
        X509CurlCrlClientOnline copy(client);
        EXPECT_FALSE(FetchUrl(copy, url).crl);
        client.SetProxyAddress(W(""));
        EXPECT_FALSE(FetchUrl(client, url).crl);
        EXPECT_TRUE(log.Has("UseProxy set true, but proxy server address not set")) << log.All();
    }
    EXPECT_EQ(std::string::npos, tarntest::ReadFile(proxy.LogPath()).find("int.crl"));
    ASSERT_NE(nullptr, getenv("ALL_PROXY"));
    X509CurlCrlClientOnline direct;
    EXPECT_TRUE(FetchUrl(direct, url).crl);
}

// A copy starts without a last result: the original's CRL stays valid
// after the copy is gone, and the copy's own download is its own.
TEST(X509CrlClientOnline, CopiesShareNoResult)
{
    X509CurlCrlClientOnline original;
    original.SetTimeout(30);
    X509Crl* crl = original.GetCrl(Cert("leafA"));
    ASSERT_NE(nullptr, crl);
    {
        X509CurlCrlClientOnline copy(original);
        EXPECT_EQ(30, copy.GetTimeout());
        X509Crl* own = copy.GetCrl(Cert("leafA"));
        ASSERT_NE(nullptr, own);
        EXPECT_NE(crl, own);
        X509CurlCrlClientOnline assigned;
        X509Crl* kept = assigned.GetCrl(Cert("leafA"));
        assigned = original;
        EXPECT_EQ(IntNow(), Der(*kept));  // an assigned object keeps its own
    }
    EXPECT_EQ(IntNow(), Der(*crl));
}

}  // namespace
