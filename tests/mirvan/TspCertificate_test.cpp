// TspCertificate's parsed fields and read access, held against the openssl
// tool's view of the same files: the test PKI, the edge certificates made
// for this run, and real-world certificates read in place.
#include <mirvan/TspCertificate.h>
#include <mirvan/TspException.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "certificate_files.h"
#include "common/tools.h"

namespace {

using MirvanLib::StlString;
using MirvanLib::TspCertificate;
using MirvanLib::TspException;
using namespace certtest;

std::vector<std::string> Texts(const MirvanLib::TspVector<StlString>& v)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < v.GetSize(); ++i)
        out.push_back(v.GetAt(i).c_str());
    return out;
}

// Every field the tool prints, for certificates of every kind.
void ExpectFieldsMatchTheTool(const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const ToolView tool = AskTool(file);
        const TspCertificate c = Load(file);
        ASSERT_NE(nullptr, c.GetX509());
        EXPECT_EQ(tool.version, c.GetVersion());
        EXPECT_EQ(tool.serialHex, c.GetSerialNumberStringHex().c_str());
        EXPECT_EQ(tool.notBefore, c.GetNotBefore());
        EXPECT_EQ(tool.notAfter, c.GetNotAfter());
        EXPECT_EQ(tool.signatureAlgorithm, c.GetSignatureAlgorithmName().c_str());
        EXPECT_EQ(tool.subjectKeyId, c.GetSubjectKeyIdStringHex().c_str());
        EXPECT_EQ(tool.authorityKeyId, c.GetAuthorityKeyIdStringHex().c_str());
        EXPECT_EQ(tool.subject, Utf8(c.GetSubjectStringX500(0)));
        EXPECT_EQ(tool.issuer, Utf8(c.GetIssuerStringX500(0)));
        EXPECT_EQ(Utf8(c.GetSubjectName().GetStringX500()), Utf8(c.GetSubjectStringX500(0)));
        EXPECT_EQ(Utf8(c.GetIssuerName().GetStringX500()), Utf8(c.GetIssuerStringX500(0)));
    }
}

TEST(TspCertificateFields, MatchTheOpensslTool)
{
    ExpectFieldsMatchTheTool({
        Pki("leafA.cert.pem"),          Pki("leafEC.cert.pem"),
        Pki("leafPSS.cert.pem"),        Pki("leafSHA1.cert.der"),
        Pki("root.cert.pem"),           Pki("tsa.cert.pem"),
        Pki("ocsp.cert.pem"),           Pki("leafRSA4096.cert.pem"),
        Pki("leafDSA.cert.pem"),        Edge("names.cert.pem"),
        Edge("names-bmp.cert.pem"),     Edge("extensions.cert.pem"),
        Edge("long-serial.cert.pem"),   Edge("ec.cert.pem"),
        Edge("pss.cert.pem"),           Edge("ed25519.cert.pem"),
        Edge("empty-subject.cert.pem"), Edge("valid-2017-2019.cert.pem"),
        Edge("from-2040.cert.pem"),
    });
}

TEST(TspCertificateFields, MatchTheOpensslToolOnRealWorldCertificates)
{
    if (!HaveInterop())
        GTEST_SKIP() << "the real-world samples were not found at configure time";
    ExpectFieldsMatchTheTool({
        Interop("cades/validation/signCert.cer"),
        Interop("crl/D-TRUST_Root_CA_1_2017.crt"),
        Interop("crl/EE-GovCA2018.pem.crt"),
        Interop("crl/ESTEID-SK_2011.der.crt"),
        Interop("crl/belgiumrs2.crt"),
        Interop("crl/CA-Justice-ECDSA-261217.cer"),
        Interop("crl/citizen_ca.cer"),
        Interop("crl/realts2019.crt"),
        Interop("crl/root_CRL_issuer.pem"),
        Interop("crl/DSS-2039/cert.pem"),
    });
}

TEST(TspCertificateFields, Extensions)
{
    const TspCertificate c = Load(Edge("extensions.cert.pem"));
    // serverAuth then clientAuth in the extension: the last one first.
    EXPECT_EQ((std::vector<std::string>{"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.1"}),
              Texts(c.GetExtendedKeyUsages()));
    EXPECT_EQ((std::vector<std::string>{"1.2.3.4", "1.3.6.1.4.1.61094.9.1"}),
              Texts(c.GetCertificatePolicies()));
    // caIssuers, OCSP a, OCSP b: the last OCSP URI.
    EXPECT_STREQ("http://b.test", c.GetOcspResponderUrl().c_str());
    // digitalSignature, nonRepudiation, decipherOnly.
    EXPECT_EQ(0x80C0u, c.GetKeyUsage());
    EXPECT_STREQ("255", c.GetSerialNumberStringDec().c_str());
    EXPECT_STREQ("FF", c.GetSerialNumberStringHex().c_str());
    EXPECT_EQ(2u, c.GetVersion());
    EXPECT_EQ(20u, c.GetSubjectKeyId().GetSize());

    // A version 1 certificate has no version field and no extensions.
    const TspCertificate v1 = Load(Edge("names.cert.pem"));
    EXPECT_EQ(0u, v1.GetVersion());
    EXPECT_EQ(0u, v1.GetKeyUsage());
    EXPECT_EQ(0u, v1.GetExtendedKeyUsages().GetSize());
    EXPECT_EQ(0u, v1.GetSubjectKeyId().GetSize());
    EXPECT_STREQ("", v1.GetSubjectKeyIdStringHex().c_str());
    EXPECT_STREQ("", v1.GetOcspResponderUrl().c_str());

    const TspCertificate leaf = Load(Pki("leafA.cert.pem"));
    EXPECT_EQ(0x00C0u, leaf.GetKeyUsage());
    EXPECT_EQ((std::vector<std::string>{"1.3.6.1.5.5.7.3.4"}), Texts(leaf.GetExtendedKeyUsages()));
    EXPECT_EQ(0u,
              std::string(leaf.GetOcspResponderUrl().c_str()).rfind("http://127.0.0.1:9/ocsp/", 0));

    const TspCertificate serial = Load(Edge("long-serial.cert.pem"));
    EXPECT_STREQ("7F0102030405060708090A0B0C0D0E0F10111213",
                 serial.GetSerialNumberStringHex().c_str());
    EXPECT_STREQ("725064303890588110203033396814564464046290047507",
                 serial.GetSerialNumberStringDec().c_str());

    EXPECT_EQ(1483228800, Load(Edge("valid-2017-2019.cert.pem")).GetNotBefore());
    EXPECT_EQ(1546300800, Load(Edge("valid-2017-2019.cert.pem")).GetNotAfter());
    EXPECT_LT(Load(Edge("valid-2017-2019.cert.pem")).GetTimeToExpiration(), 0.0);
    // Before 1970 the time is stored as -1.
    EXPECT_EQ(-1, Load(Edge("from-1950.cert.pem")).GetNotBefore());
}

TEST(TspCertificateFields, AlgorithmNames)
{
    struct Row
    {
        std::string file;
        const char* signature;
        const char* key;
        const char* hash;
    };
    const Row rows[] = {
        {Pki("leafA.cert.pem"), "sha256WithRSAEncryption", "RSAEncryption", "sha256"},
        {Pki("leafSHA1.cert.pem"), "sha1WithRSAEncryption", "RSAEncryption", "sha1"},
        {Edge("ec.cert.pem"), "ecdsa-with-SHA256", "ecdsa-with-SHA256", "sha256"},
        {Edge("pss.cert.pem"), "rsassaPss", "rsassaPss", "sha256"},
        {Pki("leafPSS.cert.pem"), "rsassaPss", "rsassaPss", "sha256"},
        {Edge("ed25519.cert.pem"), "ED25519", "ED25519", "ED25519"},
        {Interop("crl/EE-GovCA2018.pem.crt"), "ecdsa-with-SHA512", "ecdsa-with-SHA512", "sha512"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const TspCertificate c = Load(row.file);
        EXPECT_STREQ(row.signature, c.GetSignatureAlgorithmName().c_str());
        EXPECT_STREQ(row.key, c.GetKeyAlgorithmName().c_str());
        EXPECT_STREQ(row.hash, c.GetHashAlgorithmName().c_str());
    }
}

TEST(TspCertificateFields, EmptyCertificate)
{
    const TspCertificate c;
    EXPECT_EQ(nullptr, c.GetX509());
    EXPECT_EQ(nullptr, c.GetPrivateKey());
    EXPECT_EQ(0u, c.GetVersion());
    EXPECT_EQ(0, c.GetNotBefore());
    EXPECT_STREQ("", c.GetSerialNumberStringDec().c_str());
    EXPECT_STREQ("", c.GetSerialNumberStringHex().c_str());
    EXPECT_EQ("", Utf8(c.GetSubjectStringX500(0)));
    EXPECT_EQ("", Utf8(c.GetIssuerStringX500(0)));
    EXPECT_STREQ("", c.GetSubjectKeyIdStringHex().c_str());
    EXPECT_STREQ("", c.GetOcspResponderUrl().c_str());
    EXPECT_EQ(0u, c.GetSubject().GetSize());
    EXPECT_EQ(nullptr, c.GetSubjectName().GetX509Name());
    // OpenSSL's long name of NID 0.
    EXPECT_STREQ("undefined", c.GetSignatureAlgorithmName().c_str());
    EXPECT_STREQ("undefined", c.GetKeyAlgorithmName().c_str());
    EXPECT_STREQ("undefined", c.GetHashAlgorithmName().c_str());

    // A certificate whose subject has no attributes prints it as "".
    const TspCertificate named = Load(Edge("empty-subject.cert.pem"));
    EXPECT_EQ("", Utf8(named.GetSubjectStringX500(0)));
    EXPECT_EQ(2u, named.GetSubject().GetSize());  // 30 00
}

// Unknown signature algorithms, truncated and random DER: the load fails
// with its number and the certificate held before stays.
TEST(TspCertificateFields, BadDerLeavesTheCertificate)
{
    const std::string leaf = tarntest::ReadFile(Pki("leafA.cert.der"));
    const std::string unknown = tarntest::ReadFile(Edge("unknown-algorithm.cert.der"));
    struct Row
    {
        const char* name;
        std::string der;
        int number;
    };
    const Row rows[] = {
        {"unknown signature algorithm", unknown, TspException::kErrAlgorithmNotSupported},
        {"truncated", leaf.substr(0, leaf.size() / 2), TspException::kErrAsn1Decoding},
        {"one byte short", leaf.substr(0, leaf.size() - 1), TspException::kErrAsn1Decoding},
        {"random bytes", std::string("\x30\x82\x01\x02\x03\x04\x05\x06\x07\x08", 10),
         TspException::kErrAsn1Decoding},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TspCertificate c = Load(Pki("root.cert.pem"));
        const X509* before = c.GetX509();
        const std::string subject = Utf8(c.GetSubjectStringX500(0));
        std::string detail;
        EXPECT_EQ(row.number,
                  NumberOf(
                      [&] {
                          c.Import(reinterpret_cast<const unsigned char*>(row.der.data()),
                                   static_cast<long>(row.der.size()));
                      },
                      &detail));
        EXPECT_EQ("(null)", detail);
        EXPECT_EQ(before, c.GetX509());
        EXPECT_EQ(subject, Utf8(c.GetSubjectStringX500(0)));
        // A fresh object stays empty.
        TspCertificate fresh;
        EXPECT_EQ(row.number, NumberOf([&] {
                      fresh.Import(reinterpret_cast<const unsigned char*>(row.der.data()),
                                   static_cast<long>(row.der.size()));
                  }));
        EXPECT_EQ(nullptr, fresh.GetX509());
    }
    // The PEM form of the unknown algorithm gives the same number and detail.
    const std::string pem = tarntest::ReadFile(Edge("unknown-algorithm.cert.pem"));
    std::string detail;
    EXPECT_EQ(TspException::kErrAlgorithmNotSupported,
              NumberOf([&] { TspCertificate c(pem.c_str()); }, &detail));
    EXPECT_EQ("(null)", detail);
}

// OpenSSL's reuse idiom, `d2i_X509(&x, ...)`, decodes a second certificate
// into the caller's X509 structure, and a caller may also change its X509
// (here its notAfter, moved into the past). A certificate made from x
// before holds its own duplicate and keeps to the first certificate.
TEST(TspCertificateFields, CallersX509IsDuplicated)
{
    const std::string a = tarntest::ReadFile(Pki("leafA.cert.der"));
    const std::string b = tarntest::ReadFile(Pki("leafEC.cert.der"));
    const TspCertificate expectedA = Load(Pki("leafA.cert.der"));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(a.size()));
    ASSERT_NE(nullptr, x);
    const TspCertificate fromA(x);
    const TspCertificate copy(fromA);
    p = reinterpret_cast<const unsigned char*>(b.data());
    ASSERT_EQ(x, d2i_X509(&x, &p, static_cast<long>(b.size())));  // x now holds leafEC
    std::unique_ptr<X509, decltype(&X509_free)> owned(x, &X509_free);
    ASSERT_NE(nullptr, X509_gmtime_adj(X509_getm_notAfter(x), -86400));

    for (const TspCertificate* c : {&fromA, &copy}) {
        EXPECT_NE(x, c->GetX509());
        EXPECT_EQ(1, c->Equals(expectedA));
        const MirvanLib::TspArray<unsigned char> exported = c->Export();
        EXPECT_EQ(
            a, std::string(reinterpret_cast<const char*>(exported.GetData()), exported.GetSize()));
        EXPECT_EQ(expectedA.GetNotAfter(), c->GetNotAfter());
        EXPECT_EQ(std::nullopt,
                  NumberOf([&] { c->Verify(TspCertificate::tspVerifyValidity, nullptr); }));
    }
}

TEST(TspCertificateFields, CopiesShareTheKey)
{
    TspCertificate first;
    const std::string p12 = tarntest::ReadFile(Pki("leafA.p12.modern"));
    first.ImportPKCS12(reinterpret_cast<const unsigned char*>(p12.data()),
                       static_cast<long>(p12.size()), u"tarn-test-pw");
    ASSERT_NE(nullptr, first.GetPrivateKey());
    auto copy = std::make_unique<TspCertificate>(first);
    EXPECT_EQ(first.GetX509(), copy->GetX509());  // shared by reference
    EXPECT_EQ(1, copy->Equals(first));
    EXPECT_NE(first.GetPrivateKey(), copy->GetPrivateKey());
    EXPECT_EQ(first.GetPrivateKey()->GetKeyEVP(), copy->GetPrivateKey()->GetKeyEVP());
    EXPECT_EQ(Texts(first.GetExtendedKeyUsages()), Texts(copy->GetExtendedKeyUsages()));
    EXPECT_STREQ(first.GetSerialNumberStringDec().c_str(),
                 copy->GetSerialNumberStringDec().c_str());
    first.Reset();  // the first certificate lets its key go
    EXPECT_EQ(nullptr, first.GetPrivateKey());
    EXPECT_EQ(1, copy->HasPrivateKey());
    EXPECT_LT(0, EVP_PKEY_get_size(copy->GetPrivateKey()->GetKeyEVP()));

    TspCertificate& alias = *copy;
    *copy = alias;
    EXPECT_EQ(1, copy->HasPrivateKey());
    *copy = TspCertificate();
    EXPECT_EQ(nullptr, copy->GetX509());
    EXPECT_EQ(nullptr, copy->GetPrivateKey());
}

// The vector of certificates: copies, Find by operator==.
TEST(TspCertificateFields, VectorOfCertificates)
{
    MirvanLib::TspVector<TspCertificate> v;
    for (const char* role : {"root.cert.pem", "int.cert.pem", "leafA.cert.pem", "leafEC.cert.pem"})
        v.Add(Load(Pki(role)));
    v.InsertAt(v.GetAt(3), 0);
    MirvanLib::TspVector<TspCertificate> copy(v);
    size_t index = 0;
    EXPECT_EQ(1, copy.Find(Load(Pki("leafA.cert.pem")), index, 0));
    EXPECT_EQ(3u, index);
    EXPECT_EQ(0, copy.Find(Load(Pki("other.cert.pem"))));
    EXPECT_EQ(0, copy.Find(TspCertificate()));
    v.RemoveAt(0);
    EXPECT_EQ(4u, v.GetSize());
    EXPECT_EQ(1, v.GetAt(3).Equals(copy.GetAt(0)));
}

}  // namespace
