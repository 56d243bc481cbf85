// The CRL clients against the shared peers, over both transports: the XML
// service route of the front (every answer of xml_answers.h as a canned
// file, the request checked and logged by the front), and the day-CRL
// download route of the front and of nginx (the one retry a day later, the
// GETs the server saw, bodies that are no CRL, a body past the bound).
#include <pellam/CrlClientPostZozide.h>
#include <pellam/CrlClientTarn.h>
#include <pellam/CrlException.h>
#include <pellam/CrlResponse.h>
#include <pellam/CurlHttpClient.h>
#include <pellam/HttpClient.h>
#include <pellam/TarnHttpClient.h>
#include <pellam/X509Crl.h>
#include <pellam/X509CrlCertificate.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "common/tools.h"
#include "crl_fixtures.h"
#include "peers/Peers.h"
#include "pellam_test_util.h"
#include "support/ossl_ptr.h"
#include "xml_answers.h"

namespace {

using PellamLib::CrlClientPostZozide;
using PellamLib::CrlClientTarn;
using PellamLib::CrlResponse;
using PellamLib::CurlHttpClient;
using PellamLib::HttpClient;
using PellamLib::TarnHttpClient;
using PellamLib::X509CrlCertificate;
using pellamtest::Failure;
using pellamtest::FailureOf;
using pellamtest::W;
using tarntest::Peers;

constexpr int64_t kIssueTime = 1515663480;  // 2018-01-11 09:38:00 UTC

const Peers& P()
{
    return Peers::ForThisRun();
}

std::string Hex(const std::string& bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

struct Trust
{
    tarnstd::TarnVector<X509CrlCertificate> roots;
    Trust()
    {
        roots.Add(X509CrlCertificate(tarntest::ReadFile(P().Pki().Path("root.cert.pem")).c_str()));
    }
};

std::unique_ptr<HttpClient> MakeTransport(bool curl, Trust& trust)
{
    if (curl) {
        auto client = std::make_unique<CurlHttpClient>();
        client->SetCACertificates(&trust.roots);
        client->SetTimeout(20);
        return client;
    }
    auto client = std::make_unique<TarnHttpClient>();
    client->SetCACertificates(&trust.roots);
    client->SetTimeout(20);
    return client;
}

const char* Name(bool curl)
{
    return curl ? " (libcurl)" : " (raw socket)";
}

// A DN as velcor writes it: the Base64 of a DER name, an LF after every
// 76 characters. The name is long enough for three lines.
struct Base64Dn
{
    std::string der, text;
    Base64Dn()
    {
        X509NamePtr name(X509_NAME_new());
        for (const char* field : {"C", "O", "OU", "CN"})
            X509_NAME_add_entry_by_txt(
                name.get(), field, MBSTRING_UTF8,
                reinterpret_cast<const unsigned char*>(
                    std::string(field).size() == 1 ? "DE" : "Tarn Test Certification Services"),
                -1, -1, 0);
        unsigned char* out = nullptr;
        const int length = i2d_X509_NAME(name.get(), &out);
        der.assign(reinterpret_cast<const char*>(out), length);
        OPENSSL_free(out);
        std::string base64(4 * ((der.size() + 2) / 3), '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&base64[0]),
                        reinterpret_cast<const unsigned char*>(der.data()),
                        static_cast<int>(der.size()));
        for (size_t at = 0; at < base64.size(); at += 76)
            text += (at ? "\n" : "") + base64.substr(at, 76);
    }
};

TEST(CrlClientTarnNet, EveryAnswerOverBothTransports)
{
    const tarntest::TestPki& pki = P().Pki();
    const std::string crlDer = tarntest::ReadFile(pki.Path("crl.int-b.der"));
    const std::string certificateDer = tarntest::ReadFile(pki.Path("int.cert.der"));
    const std::vector<pellamtest::XmlCase> cases = pellamtest::XmlCases(pki);
    for (const pellamtest::XmlCase& c : cases)
        std::ofstream(P().CannedDir() + "/xmlcrl-pellam-" + c.name + ".xml", std::ios::binary)
            << c.bytes;
    const Base64Dn dn;
    ASSERT_GT(dn.text.size(), 2u * 76);
    Trust trust;
    for (bool curl : {true, false}) {
        auto transport = MakeTransport(curl, trust);
        for (const pellamtest::XmlCase& c : cases) {
            SCOPED_TRACE(c.name + Name(curl));
            tarntest::LogCursor log(P().LogPath("front"));
            CrlClientTarn client;
            client.SetHttpClient(transport.get());
            client.SetUrl(W(P().Url("front.http", "/xmlcrl/pellam-" + c.name)));
            client.SetIssueTime(kIssueTime);
            client.SetIssuerDN(tarnstd::TarnString(dn.text.c_str()));
            CrlResponse response;
            EXPECT_EQ(c.failure, FailureOf([&] { client.SendRequest(response); }));
            pellamtest::ExpectAnswerRead(c, response, crlDer, certificateDer);

            const auto records = log.AwaitRecords(tarntest::TestToken(), 1);
            ASSERT_EQ(1u, records.size());
            const tarntest::JsonValue& r = records[0];
            EXPECT_EQ(200, r.At("status").AsInt());
            EXPECT_EQ(curl ? "HTTP/1.1" : "HTTP/1.0", r.At("version").AsString());
            EXPECT_TRUE(r.At("xml_form").AsBool());
            EXPECT_TRUE(r.At("xml_wellformed").AsBool());
            EXPECT_EQ("2018-01-11T09:38:00Z", r.At("xml_issue_time").AsString());
            EXPECT_EQ(dn.text, r.At("xml_issuer").AsString());
            EXPECT_EQ(Hex(dn.der), r.At("xml_issuer_der").AsString());
        }
    }
}

// The reply type is compared byte for byte on both transports: a charset
// parameter is refused, although the document is fine.
TEST(CrlClientTarnNet, ReplyTypeWithACharsetParameterIs114)
{
    Trust trust;
    for (bool curl : {true, false}) {
        SCOPED_TRACE(Name(curl));
        auto transport = MakeTransport(curl, trust);
        CrlClientTarn client;
        client.SetHttpClient(transport.get());
        client.SetUrl(W(P().Url("front.http", "/xmlcrl/ok?ct=text/xml;%20charset=utf-8")));
        client.SetIssueTime(kIssueTime);
        client.SetIssuerDN(tarnstd::TarnString("ABC"));
        CrlResponse response;
        const auto failure = FailureOf([&] { client.SendRequest(response); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(114, failure->number);
        EXPECT_EQ(nullptr, response.GetCrl());
    }
}

struct DayRow
{
    const char* kase;
    std::vector<std::string> days;  // the _do of each GET, in order
    const char* kept;               // the day whose CRL the response holds; nullptr: none
    std::optional<Failure> failure;
};

const std::string kDay1 = "11-01-2018", kDay2 = "12-01-2018";
const Failure kFormat{102, "Format of CRL-PEM is invalid."};

std::string DayCrlDer(const std::string& kase, const std::string& day)
{
    PellamLib::X509Crl crl;
    crl.ImportPEM(tarnstd::TarnString(
        tarntest::ReadFile(P().Pki().Path("crlday.dir") + "/" + kase + "/" + day + ".pem")
            .c_str()));
    return pellamtest::Text(crl.Export());
}

// One SendRequest; `frontLogs`: the front serves the url, and its log
// shows the GETs.
void RunDay(HttpClient& transport, const std::string& url, const DayRow& row, bool frontLogs)
{
    tarntest::LogCursor log(P().LogPath("front"));
    CrlClientPostZozide client;
    client.SetHttpClient(&transport);
    client.SetUrl(W(url));
    client.SetIssueTime(kIssueTime);
    CrlResponse response;
    EXPECT_EQ(row.failure, FailureOf([&] { client.SendRequest(response); }));
    if (row.kept) {
        ASSERT_NE(nullptr, response.GetCrl());
        EXPECT_EQ(DayCrlDer(row.kase, row.kept), pellamtest::Text(response.GetCrl()->Export()));
    } else {
        EXPECT_EQ(nullptr, response.GetCrl());
    }
    EXPECT_EQ(nullptr, response.GetIssuerCert());
    if (!frontLogs)
        return;
    const auto records = log.AwaitRecords(tarntest::TestToken(), row.days.size());
    std::vector<std::string> days;
    for (const auto& r : records) {
        EXPECT_EQ("GET", r.At("method").AsString());
        EXPECT_EQ("PEM", r.At("crl_content").AsString());
        days.push_back(r.At("crl_do").AsString());
    }
    EXPECT_EQ(row.days, days);
}

TEST(CrlClientPostZozideNet, DayCrlsOverBothTransports)
{
    const DayRow rows[] = {
        {"after", {kDay1}, "11-01-2018", std::nullopt},
        {"before", {kDay1, kDay2}, "12-01-2018", std::nullopt},
        {"equal", {kDay1, kDay2}, "12-01-2018", std::nullopt},
        {"second-stale", {kDay1, kDay2}, "12-01-2018", std::nullopt},
        {"second-missing", {kDay1, kDay2}, "11-01-2018", Failure{122, ""}},
        {"empty", {kDay1}, nullptr, Failure{116, "Response is empty"}},
        {"html", {kDay1}, nullptr, kFormat},
    };
    Trust trust;
    for (bool curl : {true, false}) {
        auto transport = MakeTransport(curl, trust);
        for (const DayRow& row : rows) {
            SCOPED_TRACE(std::string(row.kase) + Name(curl));
            RunDay(*transport, P().Url("front.http", "/crl/" + std::string(row.kase) + "/dl?ca=t"),
                   row, true);
        }
    }
}

// nginx serves the same files by try_files on $arg__do.
TEST(CrlClientPostZozideNet, DayCrlsFromNginx)
{
    TARN_REQUIRE_PEER("nginx");
    Trust trust;
    for (bool curl : {true, false}) {
        SCOPED_TRACE(Name(curl));
        auto transport = MakeTransport(curl, trust);
        tarntest::LogCursor access(P().LogPath("nginx.access"));
        RunDay(*transport, P().Url("nginx.plain", "/crl/before/dl?ca=t"),
               {"before", {kDay1, kDay2}, "12-01-2018", std::nullopt}, false);
        const auto lines = access.AwaitLinesWith(tarntest::TestToken(), 2);
        ASSERT_EQ(2u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find("GET "));
        EXPECT_NE(std::string::npos, lines[0].find("?ca=t&_do=11-01-2018&_content=PEM"));
        EXPECT_NE(std::string::npos, lines[1].find("?ca=t&_do=12-01-2018&_content=PEM"));
    }
}

// A body that streams past the transports' 64 MiB bound without a
// Content-Length is refused (105), never read to the end.
TEST(CrlClientPostZozideNet, EndlessBodyIs105)
{
    Trust trust;
    for (bool curl : {true, false}) {
        SCOPED_TRACE(Name(curl));
        auto transport = MakeTransport(curl, trust);
        RunDay(*transport, P().Url("hostile.http", "/no-length-stream?x=1"),
               {"none", {kDay1}, nullptr, Failure{105, ""}}, false);
    }
}

// CrlClientTarn leaves "text/xml" on the transport; a download over the
// same transport afterwards still succeeds, and the XML exchange after it
// too.
TEST(CrlClientPostZozideNet, DownloadAfterAnXmlExchangeOnTheSameTransport)
{
    Trust trust;
    for (bool curl : {true, false}) {
        SCOPED_TRACE(Name(curl));
        auto transport = MakeTransport(curl, trust);
        CrlClientTarn tarn;
        tarn.SetHttpClient(transport.get());
        tarn.SetUrl(W(P().Url("front.http", "/xmlcrl/ok")));
        tarn.SetIssueTime(kIssueTime);
        CrlResponse response;
        tarn.SendRequest(response);
        ASSERT_NE(nullptr, response.GetCrl());
        RunDay(*transport, P().Url("front.http", "/crl/after/dl?ca=t"),
               {"after", {kDay1}, "11-01-2018", std::nullopt}, true);
        CrlResponse again;
        EXPECT_EQ(std::nullopt, FailureOf([&] { tarn.SendRequest(again); }));
        EXPECT_NE(nullptr, again.GetCrl());
    }
}

}  // namespace
