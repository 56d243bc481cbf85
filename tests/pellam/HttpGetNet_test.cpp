// The GET of libpellam's transports against the shared peers: the download
// route of the front, statuses the CRL download must refuse, redirects
// (followed within bounds by libcurl, refused by the raw-socket client),
// the reply Content-Type (compared by libcurl, never by the raw-socket GET)
// and a body that streams without end. POSTs are in the common transport
// table (tests/mirvan/transport_table_test.cpp).
#include <pellam/CrlException.h>
#include <pellam/CurlHttpClient.h>
#include <pellam/HttpClient.h>
#include <pellam/TarnHttpClient.h>
#include <pellam/X509CrlCertificate.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

struct Trust
{
    tarnstd::TarnVector<X509CrlCertificate> roots;
    Trust()
    {
        roots.Add(X509CrlCertificate(tarntest::ReadFile(P().Pki().Path("root.cert.pem")).c_str()));
    }
};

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

std::unique_ptr<HttpClient> MakeClient(bool curl, Trust& trust, const std::string& replyType)
{
    if (curl) {
        auto client = std::make_unique<CurlHttpClient>();
        client->SetCACertificates(&trust.roots);
        client->SetTimeout(20);
        client->SetContentTypeReply(W(replyType));
        return client;
    }
    auto client = std::make_unique<TarnHttpClient>();
    client->SetCACertificates(&trust.roots);
    client->SetTimeout(20);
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
    Expected curl;
    Expected tarn;
    std::string body;  // what a success must return; "" to skip
};

TEST(HttpGet, AnswersOfADownloadService)
{
    TARN_REQUIRE_PEER("nginx");
    const auto& pki = P().Pki();
    const std::string day = tarntest::ReadFile(pki.Path("crlday.dir") + "/after/11-01-2018.pem");
    const std::string intCrl = tarntest::ReadFile(pki.Path("files.dir") + "/crl/int.crl");
    // Seven redirects, each to a url that carries the next: more than the
    // five libcurl is allowed to follow.
    const std::string redirect = P().Url("hostile.http", "/status/302");
    std::string chain = P().Url("front.http", "/files/crl/int.crl");
    for (int i = 0; i < 7; ++i)
        chain = redirect + "?location=" + Escaped(chain);
    const std::string front = "http://127.0.0.1:" + std::to_string(P().Port("front.http"));
    const Row rows[] = {
        {"the day's CRL",
         P().Url("front.http", "/crl/after/dl?ca=t&_do=11-01-2018&_content=PEM"),
         "",
         {0, 200},
         {0, 200},
         day},
        {"no CRL for that day",
         P().Url("front.http", "/crl/after/dl?ca=t&_do=01-01-2000&_content=PEM"),
         "",
         {122, 404},
         {122, 404},
         ""},
        {"204", P().Url("nginx.plain", "/status/204"), "", {122, 204}, {122, 204}, ""},
        {"206", P().Url("hostile.http", "/status/206"), "", {122, 206}, {122, 206}, ""},
        {"503", P().Url("hostile.http", "/status/503"), "", {120, 503}, {120, 503}, ""},
        {"302 to the file",
         P().Url("nginx.plain", "/status/302"),
         "",
         {0, 200},
         {122, 302},
         intCrl},
        {"seven redirects", chain, "", {105, 0}, {122, 302}, ""},
        {"https redirected to http",
         P().Url("hostile.https", "/status/302?location=" + front + "/files/crl/int.crl"),
         "",
         {105, 0},
         {122, 302},
         ""},
        {"redirect to ftp",
         P().Url("hostile.http", "/status/302?location=ftp://127.0.0.1:9/int.crl"),
         "",
         {105, 0},
         {122, 302},
         ""},
        {"reply type with a charset parameter",
         P().Url("front.http", "/canned/xmlcrl-ok.xml?ct=text/xml;%20charset=utf-8"),
         "text/xml",
         {114, 200},
         {0, 200},
         ""},
        {"reply type as set",
         P().Url("front.http", "/canned/xmlcrl-ok.xml?ct=text/xml"),
         "text/xml",
         {0, 200},
         {0, 200},
         tarntest::ReadFile(pki.Path("xmlcrl.ok"))},
        {"a body past 64 MiB without Content-Length",
         P().Url("hostile.http", "/no-length-stream"),
         "",
         {105, 0},
         {105, 0},
         ""},
        {"an ftp url", "ftp://127.0.0.1:9/int.crl", "", {105, 0}, {102, 0}, ""},
    };
    Trust trust;
    for (const Row& row : rows) {
        for (bool curl : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (curl ? " (libcurl)" : " (raw socket)"));
            const Expected expected = curl ? row.curl : row.tarn;
            auto client = MakeClient(curl, trust, row.replyType);
            const Result result = Fetch(*client, row.url);
            EXPECT_EQ(expected.code, result.code);
            EXPECT_EQ(expected.status, result.status);
            if (expected.code == 0 && !row.body.empty()) {
                EXPECT_EQ(row.body, result.body);
            }
        }
    }
}

// libcurl sends a set ContentTypeQuery with a GET too; the raw-socket GET
// sends neither Content-Type nor Content-Encoding.
TEST(HttpGet, RequestHeaders)
{
    Trust trust;
    for (bool curl : {true, false}) {
        SCOPED_TRACE(curl ? "libcurl" : "raw socket");
        tarntest::LogCursor log(P().LogPath("front"));
        auto client = MakeClient(curl, trust, "");
        client->SetContentTypeQuery(u"application/pkix-crl");
        const Result result =
            Fetch(*client, P().Url("front.http", "/crl/after/dl?_do=11-01-2018&_content=PEM"));
        EXPECT_EQ(0, result.code);
        const auto records = log.AwaitRecords(tarntest::TestToken(), 1);
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ("GET", records[0].At("method").AsString());
        EXPECT_EQ(curl ? "HTTP/1.1" : "HTTP/1.0", records[0].At("version").AsString());
        EXPECT_EQ(curl ? std::optional<std::string>("application/pkix-crl") : std::nullopt,
                  Header(records[0], "Content-Type"));
        EXPECT_EQ(std::nullopt, Header(records[0], "Content-Encoding"));
        EXPECT_EQ(std::nullopt, Header(records[0], "Content-Length"));
        EXPECT_EQ(0, records[0].At("body_length").AsInt());
    }
}

}  // namespace
