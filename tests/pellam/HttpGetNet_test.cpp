// The GET of libpellam's transports against the shared peers: the download
// route of the front, statuses the CRL download must refuse, redirects
// (followed within bounds by libcurl and the Windows stand-ins, refused by
// the raw-socket client), the reply Content-Type (compared by libcurl,
// never by the other GETs) and a body that streams without end. POSTs are
// in the common transport table (tests/mirvan/transport_table_test.cpp).
#include <pellam/CrlException.h>
#include <pellam/CurlHttpClient.h>
#include <pellam/HttpClient.h>
#include <pellam/TarnHttpClient.h>
#include <pellam/WinHttpClient.h>
#include <pellam/WinINetHttpClient.h>
#include <pellam/X509CrlCertificate.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tarnwin/CertStoreControl.h>
#include <tarnwin/InternetControl.h>

#include "common/tools.h"
#include "peers/Peers.h"
#include "pellam_test_util.h"

namespace {

using PellamLib::CrlException;
using PellamLib::CurlHttpClient;
using PellamLib::HttpClient;
using PellamLib::TarnHttpClient;
using PellamLib::X509CrlCertificate;
using pellamtest::Text;
using pellamtest::W;
using tarntest::Peers;

const Peers& P()
{
    return Peers::ForThisRun();
}

struct Result
{
    int code = 0;  // 0: Get returned
    unsigned long status = 0;
    std::string body;
};

// The test PKI's root, trusted by libcurl and the raw-socket client through
// CACertificates and by the Windows stand-ins through their "Root" store
// (process-wide: cleared again when the test is done).
struct Trust
{
    tarnstd::TarnVector<X509CrlCertificate> roots;
    Trust()
    {
        roots.Add(X509CrlCertificate(tarntest::ReadFile(P().Pki().Path("root.cert.pem")).c_str()));
        Clear();
        const tarnstd::TarnArray<unsigned char> der = roots.GetAt(0).Export();
        tarnwin::control::AddCertificateToStore(tarnwin::control::kCurrentUser, u"Root",
                                                der.GetData(), der.GetSize(), nullptr, nullptr);
        // The Windows classes wait 180 s and have no setter.
        tarnwin::control::SetTimeoutCeiling(20000);
    }
    ~Trust() { Clear(); }
    Trust(const Trust&) = delete;
    Trust& operator=(const Trust&) = delete;
    static void Clear()
    {
        tarnwin::control::ResetCertStores();
        tarnwin::control::ResetInternet();
    }
};

enum class Kind
{
    kCurl,
    kTarn,
    kWinHttp,
    kWinINet,
};
constexpr Kind kKinds[] = {Kind::kCurl, Kind::kTarn, Kind::kWinHttp, Kind::kWinINet};

const char* NameOf(Kind kind)
{
    switch (kind) {
    case Kind::kCurl:
        return "libcurl";
    case Kind::kTarn:
        return "raw socket";
    case Kind::kWinHttp:
        return "WinHTTP";
    case Kind::kWinINet:
        return "WinINet";
    }
    return "?";
}

Result Fetch(HttpClient& client, const std::string& url)
{
    Result r;
    try {
        r.body = Text(client.Get(tarntest::ToUtf16(url).c_str()));
    } catch (const CrlException& e) {
        r.code = e.GetErrorNumber();
    }
    r.status = client.GetStatusCode();
    return r;
}

std::unique_ptr<HttpClient> MakeClient(Kind kind, Trust& trust, const std::string& replyType)
{
    std::unique_ptr<HttpClient> client;
    switch (kind) {
    case Kind::kCurl: {
        auto curl = std::make_unique<CurlHttpClient>();
        curl->SetCACertificates(&trust.roots);
        curl->SetTimeout(20);
        client = std::move(curl);
        break;
    }
    case Kind::kTarn: {
        auto tarn = std::make_unique<TarnHttpClient>();
        tarn->SetCACertificates(&trust.roots);
        tarn->SetTimeout(20);
        client = std::move(tarn);
        break;
    }
    case Kind::kWinHttp:
        client = std::make_unique<PellamLib::WinHttpClient>();
        break;
    case Kind::kWinINet:
        client = std::make_unique<PellamLib::WinINetHttpClient>();
        break;
    }
    client->SetContentTypeReply(W(replyType));
    return client;
}

// A request header the front logged ([name, value] pairs), by name in any
// case.
std::optional<std::string> Header(const tarntest::JsonValue& record, const std::string& name)
{
    for (const tarntest::JsonValue& pair : record.At("headers").AsArray()) {
        const std::string& key = pair.AsArray().at(0).AsString();
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return pair.AsArray().at(1).AsString();
    }
    return std::nullopt;
}

// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string Escaped(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

struct Expected
{
    int code;
    unsigned long status;
};

struct Row
{
    const char* name;
    std::string url;
    std::string replyType;
    Expected expected[4];  // libcurl, raw socket, WinHTTP, WinINet
    std::string body;      // what a success must return; "" to skip
};

TEST(HttpGet, AnswersOfADownloadService)
{
    TARN_REQUIRE_PEER("nginx");
    const auto& pki = P().Pki();
    const std::string day = tarntest::ReadFile(pki.Path("crlday.dir") + "/after/11-01-2018.pem");
    const std::string intCrl = tarntest::ReadFile(pki.Path("files.dir") + "/crl/int.crl");
    // Seven redirects, each to a url that carries the next: more than the
    // five libcurl is allowed to follow, fewer than WinHTTP's ten.
    const std::string redirect = P().Url("hostile.http", "/status/302");
    std::string chain = P().Url("front.http", "/files/crl/int.crl");
    for (int i = 0; i < 7; ++i)
        chain = redirect + "?location=" + Escaped(chain);
    const std::string front = "http://127.0.0.1:" + std::to_string(P().Port("front.http"));
    // Only 200 carries a CRL: the Windows transports refuse every other
    // status with 105 (their answer to a failing status), the status kept.
    const Row rows[] = {
        {"the day's CRL",
         P().Url("front.http", "/crl/after/dl?ca=t&_do=11-01-2018&_content=PEM"),
         "",
         {{0, 200}, {0, 200}, {0, 200}, {0, 200}},
         day},
        {"no CRL for that day",
         P().Url("front.http", "/crl/after/dl?ca=t&_do=01-01-2000&_content=PEM"),
         "",
         {{122, 404}, {122, 404}, {105, 404}, {105, 404}},
         ""},
        {"204",
         P().Url("nginx.plain", "/status/204"),
         "",
         {{122, 204}, {122, 204}, {105, 204}, {105, 204}},
         ""},
        {"206",
         P().Url("hostile.http", "/status/206"),
         "",
         {{122, 206}, {122, 206}, {105, 206}, {105, 206}},
         ""},
        {"503",
         P().Url("hostile.http", "/status/503"),
         "",
         {{120, 503}, {120, 503}, {105, 503}, {105, 503}},
         ""},
        {"507",
         P().Url("hostile.http", "/status/507"),
         "",
         {{122, 507}, {122, 507}, {105, 507}, {105, 507}},
         ""},
        {"302 to the file",
         P().Url("nginx.plain", "/status/302"),
         "",
         {{0, 200}, {122, 302}, {0, 200}, {0, 200}},
         intCrl},
        {"seven redirects", chain, "", {{105, 0}, {122, 302}, {0, 200}, {0, 200}}, intCrl},
        // WinHTTP hands the redirect back; WinINet fails the send (12040).
        {"https redirected to http",
         P().Url("hostile.https", "/status/302?location=" + front + "/files/crl/int.crl"),
         "",
         {{105, 0}, {122, 302}, {105, 302}, {105, 0}},
         ""},
        {"redirect to ftp",
         P().Url("hostile.http", "/status/302?location=ftp://127.0.0.1:9/int.crl"),
         "",
         {{105, 0}, {122, 302}, {105, 302}, {105, 302}},
         ""},
        {"reply type with a charset parameter",
         P().Url("front.http", "/canned/xmlcrl-ok.xml?ct=text/xml;%20charset=utf-8"),
         "text/xml",
         {{114, 200}, {0, 200}, {0, 200}, {0, 200}},
         ""},
        {"reply type as set",
         P().Url("front.http", "/canned/xmlcrl-ok.xml?ct=text/xml"),
         "text/xml",
         {{0, 200}, {0, 200}, {0, 200}, {0, 200}},
         tarntest::ReadFile(pki.Path("xmlcrl.ok"))},
        {"a body past 64 MiB without Content-Length",
         P().Url("hostile.http", "/no-length-stream"),
         "",
         {{105, 0}, {105, 0}, {105, 200}, {105, 200}},
         ""},
        {"an ftp url",
         "ftp://127.0.0.1:9/int.crl",
         "",
         {{105, 0}, {102, 0}, {105, 0}, {105, 0}},
         ""},
    };
    Trust trust;
    for (const Row& row : rows) {
        for (Kind kind : kKinds) {
            SCOPED_TRACE(std::string(row.name) + " (" + NameOf(kind) + ")");
            const Expected expected = row.expected[static_cast<int>(kind)];
            auto client = MakeClient(kind, trust, row.replyType);
            const Result result = Fetch(*client, row.url);
            EXPECT_EQ(expected.code, result.code);
            EXPECT_EQ(expected.status, result.status);
            if (expected.code == 0 && !row.body.empty()) {
                EXPECT_EQ(row.body, result.body);
            }
        }
    }
}

// libcurl sends a set ContentTypeQuery with a GET too; the other GETs send
// neither Content-Type nor Content-Encoding, and none a Content-Length or a
// body. The url's query reaches the server as it was given.
TEST(HttpGet, RequestHeaders)
{
    struct Shape
    {
        const char* version;
        std::optional<std::string> contentType;
        std::optional<std::string> accept;
    };
    const Shape shapes[] = {
        {"HTTP/1.1", "application/pkix-crl", "*/*"},
        {"HTTP/1.0", std::nullopt, std::nullopt},
        {"HTTP/1.1", std::nullopt, std::nullopt},
        {"HTTP/1.0", std::nullopt, "*/*"},
    };
    Trust trust;
    for (Kind kind : kKinds) {
        SCOPED_TRACE(NameOf(kind));
        const Shape& shape = shapes[static_cast<int>(kind)];
        tarntest::LogCursor log(P().LogPath("front"));
        auto client = MakeClient(kind, trust, "");
        client->SetContentTypeQuery(u"application/pkix-crl");
        const Result result =
            Fetch(*client, P().Url("front.http", "/crl/after/dl?ca=t&_do=11-01-2018&_content=PEM"));
        EXPECT_EQ(0, result.code);
        const auto records = log.AwaitRecords(tarntest::TestToken(), 1);
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ("GET", records[0].At("method").AsString());
        EXPECT_EQ(shape.version, records[0].At("version").AsString());
        EXPECT_EQ(shape.contentType, Header(records[0], "Content-Type"));
        EXPECT_EQ(shape.accept, Header(records[0], "Accept"));
        EXPECT_EQ(std::nullopt, Header(records[0], "Content-Encoding"));
        EXPECT_EQ(std::nullopt, Header(records[0], "Content-Length"));
        EXPECT_EQ(0, records[0].At("body_length").AsInt());
        const tarntest::JsonValue& query = records[0].At("query");
        EXPECT_EQ("t", query.At("ca").AsArray().at(0).AsString());
        EXPECT_EQ("11-01-2018", query.At("_do").AsArray().at(0).AsString());
        EXPECT_EQ("PEM", query.At("_content").AsArray().at(0).AsString());
    }
}

}  // namespace

namespace {

struct WinFailureRow
{
    const char* name;
    std::string url;
    std::function<void(HttpClient&, bool winHttp)> setup;
    Expected expected[2];    // WinHTTP, WinINet
    const char* message[2];  // GetErrorMessage begins so; null: not checked
};

template <class Client>
void CheckWinFailure(const WinFailureRow& row, int column)
{
    Client client;
    row.setup(client, column == 0);
    tarnwin::control::ClearExchanges();
    const Result result = Fetch(client, row.url);
    EXPECT_EQ(row.expected[column].code, result.code);
    EXPECT_EQ(row.expected[column].status, result.status);
    if (row.message[column]) {
        const std::string message = tarntest::ToUtf8(client.GetErrorMessage().c_str());
        EXPECT_EQ(0u, message.rfind(row.message[column], 0)) << message;
    }
    if (row.expected[column].code == CrlException::kErrBadParameter) {
        EXPECT_EQ(0u, tarnwin::control::LiveInternetHandles());
        EXPECT_TRUE(tarnwin::control::Exchanges().empty());
    }
}

// The failures of a Windows GET with the CRL library's numbers: a setting
// refused before any handle (102), credentials refused on every send (121
// after three sends on WinHTTP; WinINet's dialog, unanswered without a
// desktop, is a cancel: 133), a request handle that cannot be opened (101).
TEST(HttpGet, FailuresOfTheWindowsTransports)
{
    TARN_REQUIRE_PEER("nginx");
    const std::string file = P().Url("front.http", "/files/crl/int.crl");
    const WinFailureRow rows[] = {
        {"UseProxy without address",
         file,
         [](HttpClient& c, bool) { c.SetUseProxy(1); },
         {{102, 0}, {102, 0}},
         {nullptr, nullptr}},
        {"credentials refused",
         P().Url("hostile.http", "/status/401"),
         [](HttpClient& c, bool) {
             c.SetAuthUserName(u"alice");
             c.SetAuthPassword(u"wrong");
         },
         {{121, 401}, {133, 401}},
         {"Status: -14\nINT_SERVER_AUTH_REQUIRED", "Status: -15\nINT_USER_CANCEL"}},
        {"request not opened",
         file,
         [](HttpClient&, bool winHttp) {
             tarnwin::control::FailNextCall(winHttp ? "WinHttpOpenRequest" : "HttpOpenRequestW", 8);
         },
         {{101, 0}, {101, 0}},
         {"Status: -5\nINT_OPEN_REQ_ERR", "Status: -5\nINT_OPEN_REQ_ERR"}},
    };
    Trust trust;
    for (const WinFailureRow& row : rows) {
        {
            SCOPED_TRACE(std::string(row.name) + " (WinHTTP)");
            CheckWinFailure<PellamLib::WinHttpClient>(row, 0);
        }
        {
            SCOPED_TRACE(std::string(row.name) + " (WinINet)");
            CheckWinFailure<PellamLib::WinINetHttpClient>(row, 1);
        }
    }
}

}  // namespace
