// The CRL clients against the shared peers, over both transports: the XML
// service route of the front (every answer of xml_answers.h as a canned
// file, the request checked and logged by the front).
#include <pellam/CrlClientTarn.h>
#include <pellam/CrlException.h>
#include <pellam/CrlResponse.h>
#include <pellam/CurlHttpClient.h>
#include <pellam/HttpClient.h>
#include <pellam/TarnHttpClient.h>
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

std::string Der(const tarnstd::TarnArray<unsigned char>& a)
{
    return std::string(reinterpret_cast<const char*>(a.GetData()), a.GetSize());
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
            ASSERT_EQ(c.crl, response.GetCrl() != nullptr);
            if (c.crl) {
                EXPECT_EQ(crlDer, Der(response.GetCrl()->Export()));
            }
            ASSERT_EQ(c.certificate, response.GetIssuerCert() != nullptr);
            if (c.certificate) {
                EXPECT_EQ(certificateDer, Der(response.GetIssuerCert()->Export()));
            }
            EXPECT_EQ(c.code, response.GetErrorCode());
            EXPECT_EQ(c.message, tarntest::ToUtf8(response.GetErrorMessage().c_str()));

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

}  // namespace
