// velcor's certificate class on the test PKI and on the edge certificates
// the openssl tool made at test time: parsed fields and algorithm names
// against the tool, extensions one feature per certificate, the kindel ID,
// loads from DER, PEM and PKCS#12 whose failures leave the object as it was
// (and the error queue empty), the attached key through copies, and the
// empty object.
#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/printers.h"
#include "common/tools.h"
#include "pki/TestPki.h"
#include "support/fake_log_host.h"
#include "support/ossl_ptr.h"
#include "velcor_start.h"

namespace {

using tarntest::TestPki;
using tarntest::ToUtf8;
using VelcorLib::CryptException;
using VelcorLib::CryptKey;
using VelcorLib::X509Certificate;

class CertificateTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { tarntest::StartVelcorForTests(); }
};

std::string Edge(const std::string& file)
{
    return std::string(TARN_EDGE_DIR) + "/" + file;
}

std::string Pki(const std::string& role)
{
    return TestPki::ForThisRun().Path(role);
}

// The code and detail a call throws; nullopt when it returns.
template <class F>
std::optional<int> CodeOf(F&& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const CryptException& e) {
        if (detail)
            *detail = ToUtf8(e.GetErrorMessage().c_str());
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

// "-----BEGIN" text through the PEM constructor, anything else as DER.
X509Certificate Load(const std::string& path)
{
    const std::string bytes = tarntest::ReadFile(path);
    if (bytes.find("-----BEGIN") != std::string::npos)
        return X509Certificate(bytes.c_str());
    return X509Certificate(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<long>(bytes.size()));
}

std::vector<std::string> Texts(const tarnstd::TarnVector<tarnstd::TarnString>& v)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < v.GetSize(); ++i)
        out.push_back(v.GetAt(i).c_str());
    return out;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value after "key=" on its own line of the tool's output.
std::string ToolValue(const std::string& output, const std::string& key)
{
    const size_t at = output.find(key + "=");
    EXPECT_NE(std::string::npos, at) << key << " in " << output;
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size() + 1;
    return output.substr(start, output.find('\n', start) - start);
}

// "2019-01-01 00:00:00Z" (the tool's -dateopt iso_8601) as seconds.
int64_t IsoSeconds(const std::string& text)
{
    std::tm tm{};
    EXPECT_TRUE(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) << text;
    return static_cast<int64_t>(timegm(&tm));
}

std::string Strip(std::string text, char c)
{
    std::string out;
    for (char k : text)
        if (k != c)
            out += k;
    return out;
}

// Serial, validity and SHA-1 fingerprint of each certificate against
// `openssl x509`.
TEST_F(CertificateTest, CommonFieldsAgreeWithTheTool)
{
    const std::vector<std::string> paths = {
        Pki("leafA.cert.pem"),    Pki("leafEC.cert.pem"),           Pki("leafPSS.cert.pem"),
        Pki("root.cert.der"),     Edge("long-serial.cert.pem"),     Edge("names.cert.der"),
        Edge("ed25519.cert.pem"), Edge("valid-2017-2019.cert.pem"), Edge("rsa-pss-key.cert.pem"),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string form = path.find(".der") != std::string::npos ? "DER" : "PEM";
        const std::string tool = tarntest::RunTool(
            "openssl x509 -noout -serial -startdate -enddate -fingerprint -sha1 -dateopt "
            "iso_8601 -inform " +
            form + " -in '" + path + "'");
        X509Certificate c = Load(path);
        EXPECT_EQ(ToolValue(tool, "serial"), c.GetSerialNumberStringHex().c_str());
        EXPECT_EQ(IsoSeconds(ToolValue(tool, "notBefore")), c.GetNotBefore());
        EXPECT_EQ(IsoSeconds(ToolValue(tool, "notAfter")), c.GetNotAfter());
        EXPECT_EQ(Lower(Strip(ToolValue(tool, "sha1 Fingerprint"), ':')),
                  c.GetSHA1HashHex().c_str());
        EXPECT_EQ(40u, std::string(c.GetSHA1HashHex().c_str()).size());
        // The DER goes out as it came in.
        X509Certificate again(c.Export().GetData(), static_cast<long>(c.Export().GetSize()));
        EXPECT_EQ(1, again.Equals(c));
    }
}

struct AlgorithmRow
{
    const char* name;
    std::string path;
    const char* signature;
    const char* hash;
    const char* key;
    int keyLength;
};

// ECDSA and RSASSA-PSS give the digest as hash name (digest signing looks it
// up by that name); Ed25519 has no digest of its own and keeps its whole
// name. Key length counts RSA keys only.
TEST_F(CertificateTest, AlgorithmNamesAndKeyLength)
{
    const AlgorithmRow rows[] = {
        {"RSA-2048", Pki("leafA.cert.pem"), "sha256WithRSAEncryption", "sha256", "RSAEncryption",
         2048},
        {"RSA-4096", Pki("leafRSA4096.cert.pem"), "sha256WithRSAEncryption", "sha256",
         "RSAEncryption", 4096},
        {"SHA-1", Pki("leafSHA1.cert.pem"), "sha1WithRSAEncryption", "sha1", "RSAEncryption", 2048},
        {"P-256", Edge("ec.cert.pem"), "ecdsa-with-SHA256", "sha256", "ecdsa-with-SHA256", 0},
        {"PSS signature", Edge("pss.cert.pem"), "rsassaPss", "sha256", "rsassaPss", 2048},
        {"RSA-PSS key", Edge("rsa-pss-key.cert.pem"), "rsassaPss", "sha256", "rsassaPss", 0},
        {"Ed25519", Edge("ed25519.cert.pem"), "ED25519", "ED25519", "ED25519", 0},
    };
    for (const AlgorithmRow& row : rows) {
        SCOPED_TRACE(row.name);
        X509Certificate c = Load(row.path);
        EXPECT_STREQ(row.signature, c.GetSignatureAlgorithmName().c_str());
        EXPECT_STREQ(row.hash, c.GetHashAlgorithmName().c_str());
        EXPECT_STREQ(row.key, c.GetKeyAlgorithmName().c_str());
        EXPECT_EQ(row.keyLength, c.GetKeyLength());
        EXPECT_EQ(OBJ_obj2nid(X509_get0_tbs_sigalg(c.GetX509())->algorithm),
                  c.GetSignatureAlgorithmNID());
    }
    EXPECT_STREQ("1.2.840.113549.1.1.11",
                 Load(Pki("leafA.cert.pem")).GetSignatureAlgorithmOID().c_str());
    EXPECT_STREQ("", X509Certificate().GetSignatureAlgorithmOID().c_str());
}

struct ExtensionRow
{
    const char* file;
    unsigned long keyUsage;
    std::vector<std::string> extendedKeyUsages;
    std::vector<std::string> policies;
    const char* ocspUrl;
};

TEST_F(CertificateTest, ExtensionsOneFeatureEach)
{
    const std::string serverAuth = "1.3.6.1.5.5.7.3.1", clientAuth = "1.3.6.1.5.5.7.3.2";
    const ExtensionRow rows[] = {
        // digitalSignature, nonRepudiation, decipherOnly; EKU serverAuth,
        // clientAuth (reversed here); two policies in order; OCSP a, b and
        // a caIssuers URI: the last OCSP URI.
        {"extensions.cert.pem",
         0x80C0,
         {clientAuth, serverAuth},
         {"1.2.3.4", "1.3.6.1.4.1.61094.9.1"},
         "http://b.test"},
        {"ku-sign.cert.pem", 0xC0, {}, {}, ""},
        {"ku-decipher.cert.pem", 0x8000, {}, {}, ""},
        {"ku-none.cert.pem", 0, {}, {}, ""},
        {"names.cert.pem", 0, {}, {}, ""},  // version 1: no extensions at all
    };
    for (const ExtensionRow& row : rows) {
        SCOPED_TRACE(row.file);
        X509Certificate c = Load(Edge(row.file));
        EXPECT_EQ(row.keyUsage, c.GetKeyUsage());
        EXPECT_EQ(row.extendedKeyUsages, Texts(c.GetExtendedKeyUsages()));
        EXPECT_EQ(row.policies, Texts(c.GetCertificatePolicies()));
        EXPECT_STREQ(row.ocspUrl, c.GetOcspResponderUrl().c_str());

        // The static readers on the raw certificate: the key-usage bits are
        // ORed into what the caller has.
        unsigned long usage = 0x1;
        EXPECT_EQ(row.keyUsage ? 1 : 0, X509Certificate::ParseKeyUsage(c.GetX509(), usage));
        EXPECT_EQ(row.keyUsage | 0x1, usage);
        tarnstd::TarnVector<tarnstd::TarnString> usages;
        EXPECT_EQ(row.extendedKeyUsages.empty() ? 0 : 1,
                  X509Certificate::ParseExtendedKeyUsage(c.GetX509(), usages));
        EXPECT_EQ(row.extendedKeyUsages, Texts(usages));
        tarnstd::TarnVector<tarnstd::TarnString> policies;
        EXPECT_EQ(row.policies.empty() ? 0 : 1,
                  X509Certificate::ParseCertificatePolicies(c.GetX509(), policies));
        EXPECT_EQ(row.policies, Texts(policies));
    }
    unsigned long usage = 0;
    EXPECT_EQ(0, X509Certificate::ParseKeyUsage(nullptr, usage));
    tarnstd::TarnVector<tarnstd::TarnString> none;
    EXPECT_EQ(0, X509Certificate::ParseExtendedKeyUsage(nullptr, none));
    EXPECT_EQ(0, X509Certificate::ParseCertificatePolicies(nullptr, none));
    EXPECT_EQ(0u, none.GetSize());

    X509Certificate c = Load(Edge("extensions.cert.pem"));
    EXPECT_STREQ("255", c.GetSerialNumberStringDec().c_str());
    EXPECT_STREQ("FF", c.GetSerialNumberStringHex().c_str());
    EXPECT_EQ(2u, c.GetVersion());
    EXPECT_EQ(0u, Load(Edge("names.cert.pem")).GetVersion());
    // The key identifiers against the tool's hex (colons, upper case).
    const std::string ski =
        tarntest::RunTool("openssl x509 -noout -ext subjectKeyIdentifier -in '" +
                          Edge("extensions.cert.pem") + "' | tail -1");
    EXPECT_EQ(Lower(Strip(Strip(Strip(ski, ':'), ' '), '\n')),
              c.GetSubjectKeyIdStringHex().c_str());
    EXPECT_EQ(20u, c.GetSubjectKeyId().GetSize());
    const std::string leaf = Pki("leafA.cert.pem");
    const std::string aki = tarntest::RunTool(
        "openssl x509 -noout -ext authorityKeyIdentifier -in '" + leaf + "' | tail -1");
    EXPECT_EQ(Lower(Strip(Strip(Strip(aki, ':'), ' '), '\n')),
              Load(leaf).GetAuthorityKeyIdStringHex().c_str());
}

TEST_F(CertificateTest, ValidityPeriods)
{
    X509Certificate c = Load(Edge("valid-2017-2019.cert.pem"));
    EXPECT_EQ(1483228800, c.GetNotBefore());
    EXPECT_EQ(1546300800, c.GetNotAfter());
    EXPECT_LT(c.GetTimeToExpiration(), 0.0);
    EXPECT_GT(Load(Edge("from-2040.cert.pem")).GetTimeToExpiration(), 0.0);
}

struct KindelRow
{
    const char* file;
    const char* id;
};

// The kindel ID is one character string; a zero byte inside or another
// type counts as undecodable, which reads as absent.
TEST_F(CertificateTest, KindelId)
{
    const KindelRow rows[] = {
        {"kindel.cert.pem", "ABC123"},
        {"kindel-zero.cert.pem", ""},
        {"kindel-octet.cert.pem", ""},
        {"extensions.cert.pem", ""},
    };
    for (const KindelRow& row : rows) {
        SCOPED_TRACE(row.file);
        X509Certificate c = Load(Edge(row.file));
        EXPECT_STREQ(row.id, c.GetTarnKindelId().c_str());
        EXPECT_EQ(*row.id ? 1 : 0, c.IsTarnKindels());
    }
}

// QC statements in certificate order with their information; a value that
// does not decode loads the certificate without statements.
TEST_F(CertificateTest, QcStatements)
{
    X509Certificate c = Load(Edge("qc.cert.pem"));
    const tarnstd::TarnVector<VelcorLib::QcStatement>& statements = c.GetQCStatements();
    ASSERT_EQ(2u, statements.GetSize());
    EXPECT_STREQ("0.4.0.1862.1.1", statements.GetAt(0).GetStatementId().c_str());
    EXPECT_STREQ("0.4.0.1862.1.6", statements.GetAt(1).GetStatementId().c_str());
    const auto* type =
        dynamic_cast<const VelcorLib::QcType*>(statements.GetAt(1).GetStatementInfo());
    ASSERT_NE(nullptr, type);
    EXPECT_EQ(VelcorLib::QcType::cptCertificateTypeESign, type->GetCertificateType());
    // Copies carry them; the static reader appends.
    X509Certificate copy(c);
    EXPECT_EQ(2u, copy.GetQCStatements().GetSize());
    tarnstd::TarnVector<VelcorLib::QcStatement> appended;
    EXPECT_EQ(1, X509Certificate::ParseQCStatements(c.GetX509(), appended));
    EXPECT_EQ(1, X509Certificate::ParseQCStatements(c.GetX509(), appended));
    EXPECT_EQ(4u, appended.GetSize());

    X509Certificate undecodable = Load(Edge("qc-undecodable.cert.pem"));
    EXPECT_EQ(0u, undecodable.GetQCStatements().GetSize());
    EXPECT_EQ(1, X509Certificate::ParseQCStatements(undecodable.GetX509(), appended));
    EXPECT_EQ(4u, appended.GetSize());
    EXPECT_EQ(
        0, X509Certificate::ParseQCStatements(Load(Edge("ku-none.cert.pem")).GetX509(), appended));
    EXPECT_EQ(0, X509Certificate::ParseQCStatements(nullptr, appended));
    EXPECT_EQ(0u, ERR_peek_error());
}

TEST_F(CertificateTest, CaAndSelfSigned)
{
    struct Row
    {
        std::string path;
        int ca;
        int selfSigned;
    } rows[] = {
        {Pki("root.cert.pem"), 1, 1},
        {Pki("int.cert.pem"), 1, 0},
        {Pki("leafA.cert.pem"), 0, 0},
        // Self-issued version 1, no extensions: its own issuer, and OpenSSL
        // takes a self-signed v1 certificate for a CA.
        {Edge("names.cert.pem"), 1, 1},
        // Self-issued, but keyUsage without keyCertSign: OpenSSL's issuer
        // test refuses it.
        {Edge("ku-sign.cert.pem"), 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        X509Certificate c = Load(row.path);
        EXPECT_EQ(row.ca, c.IsCA());
        EXPECT_EQ(row.selfSigned, c.IsSelfSigned());
        EXPECT_EQ(0u, ERR_peek_error());
    }
}

// An empty subject (DER 30 00) prints as the empty text, not as a failure;
// the issuer of the same certificate is empty too.
TEST_F(CertificateTest, EmptySubjectPrintsEmpty)
{
    X509Certificate c = Load(Edge("empty-subject.cert.pem"));
    EXPECT_EQ(2u, c.GetSubject().GetSize());
    EXPECT_EQ(std::u16string(), c.GetSubjectStringX500(0).c_str());
    EXPECT_EQ(std::u16string(), c.GetIssuerStringX500(0x1010008).c_str());
    X509Certificate a = Load(Pki("leafA.cert.pem"));
    EXPECT_NE(std::string::npos,
              ToUtf8(a.GetSubjectStringX500(0x1010008).c_str()).find("Tarn Leaf A"));
    EXPECT_STREQ(ToUtf8(a.GetSubjectName().GetCommonName().c_str()).c_str(), "Tarn Leaf A");
}

TEST_F(CertificateTest, EmptyObject)
{
    const X509Certificate c;
    EXPECT_EQ(0u, c.Export().GetSize());
    EXPECT_STREQ("", c.ExportPEM().c_str());
    EXPECT_STREQ("", c.GetSHA1HashHex().c_str());
    EXPECT_STREQ("", c.GetSerialNumberStringDec().c_str());
    EXPECT_EQ(std::u16string(), c.GetSubjectStringX500(0).c_str());
    EXPECT_EQ(0, c.HasPrivateKey());
    EXPECT_EQ(0u, c.ExportPrivateKey().GetSize());
    EXPECT_EQ(0, c.Equals(c));
    EXPECT_EQ(0, c.IsTarnKindels());
}

struct ImportErrorRow
{
    const char* name;
    std::function<void(X509Certificate&)> load;
    int code;
    const char* detail;  // null: not checked
};

// Every failed load leaves the loaded certificate as it was and the error
// queue empty.
TEST_F(CertificateTest, FailedLoadsKeepTheCertificate)
{
    const std::string der = tarntest::ReadFile(Pki("leafA.cert.der"));
    const std::string pem = tarntest::ReadFile(Pki("leafA.cert.pem"));
    std::string damaged = pem;
    damaged[pem.find('\n') + 40] = '!';
    std::string cutPem = pem;
    cutPem.erase(cutPem.find("-----END"));
    const std::string unknown = tarntest::ReadFile(Edge("unknown-algorithm.cert.der"));
    auto bytes = [](const std::string& s) {
        return reinterpret_cast<const unsigned char*>(s.data());
    };
    const ImportErrorRow rows[] = {
        {"null DER", [&](X509Certificate& c) { c.Import(nullptr, 10); }, 102, "pCert=NULL"},
        {"size 0", [&](X509Certificate& c) { c.Import(bytes(der), 0); }, 102, "nSize<=0"},
        {"negative size", [&](X509Certificate& c) { c.Import(bytes(der), -1); }, 102, "nSize<=0"},
        {"garbage", [&](X509Certificate& c) { c.Import(bytes(pem), 40); }, 109, ""},
        {"cut DER",
         [&](X509Certificate& c) { c.Import(bytes(der), static_cast<long>(der.size() - 1)); }, 109,
         ""},
        {"unknown algorithm",
         [&](X509Certificate& c) { c.Import(bytes(unknown), static_cast<long>(unknown.size())); },
         113, ""},
        {"null PEM", [&](X509Certificate& c) { c.ImportPEM(nullptr); }, 102, "pszCert=NULL"},
        {"empty PEM", [&](X509Certificate& c) { c.ImportPEM(""); }, 102, "nCertSize=0"},
        {"no PEM block", [&](X509Certificate& c) { c.ImportPEM("just text\n"); }, 111, ""},
        {"damaged PEM", [&](X509Certificate& c) { c.ImportPEM(damaged.c_str()); }, 111, nullptr},
        {"PEM without end line", [&](X509Certificate& c) { c.ImportPEM(cutPem.c_str()); }, 111,
         nullptr},
        {"null x509_st",
         [&](X509Certificate& c) { c = X509Certificate(static_cast<const x509_st*>(nullptr)); },
         102, "pCert=NULL"},
    };
    for (const ImportErrorRow& row : rows) {
        SCOPED_TRACE(row.name);
        X509Certificate c = Load(Pki("leafEC.cert.pem"));
        const std::string before = c.GetSHA1HashHex().c_str();
        std::string detail;
        EXPECT_EQ(row.code, CodeOf([&] { row.load(c); }, &detail));
        if (row.detail) {
            EXPECT_EQ(row.detail, detail);
        }
        EXPECT_EQ(0u, ERR_peek_error());
        EXPECT_EQ(before, c.GetSHA1HashHex().c_str());
        EXPECT_EQ(0, c.GetKeyLength());  // still the EC leaf
        EXPECT_STREQ(TestPki::ForThisRun().Cert("leafEC").serialHex.c_str(),
                     c.GetSerialNumberStringHex().c_str());
    }
    // Padding after the DER is ignored: tokens pad certificate data.
    std::string padded = der + std::string(16, '\0');
    X509Certificate c(bytes(padded), static_cast<long>(padded.size()));
    EXPECT_EQ(1, c.Equals(Load(Pki("leafA.cert.der"))));
}

struct Pkcs12Row
{
    const char* name;
    std::string path;
    std::optional<std::string> narrow;   // the narrow form when set
    std::optional<std::u16string> wide;  // else the wide form
    std::optional<int> code;
};

TEST_F(CertificateTest, Pkcs12Table)
{
    const TestPki& pki = TestPki::ForThisRun();
    const std::u16string right16 = u"right";
    const Pkcs12Row rows[] = {
        {"modern",
         pki.Path("leafA.p12.modern"),
         pki.Password("leafA.p12.modern"),
         {},
         std::nullopt},
        {"3DES",
         pki.Path("leafA.p12.3des"),
         {},
         tarntest::ToUtf16(pki.Password("leafA.p12.3des")),
         std::nullopt},
        {"RC2-40 (legacy)",
         pki.Path("leafA.p12.legacy"),
         pki.Password("leafA.p12.legacy"),
         {},
         std::nullopt},
        {"chain", pki.Path("leafA.p12.chain"), pki.Password("leafA.p12.chain"), {}, std::nullopt},
        {"wrong password", pki.Path("leafA.p12.modern"), std::string("wrong"), {}, 132},
        {"wrong password, wide", pki.Path("leafA.p12.3des"), {}, u"wrong", 132},
        {"no MAC, wrong password", Edge("nomac.p12"), std::string("wrong"), {}, 132},
        {"no MAC, right password", Edge("nomac.p12"), std::string("right"), {}, std::nullopt},
        {"wide Müller", Edge("muller.p12"), {}, u"Müller", 131},
        {"narrow Müller (UTF-8)", Edge("muller.p12"), std::string("Müller"), {}, std::nullopt},
        {"no certificates", Edge("nocerts.p12"), std::string("right"), {}, 133},
        {"no key: certificates only as further ones",
         Edge("nokeys.p12"),
         std::string("right"),
         {},
         133},
        {"DSA key", Edge("dsa.p12"), std::string("right"), {}, 107},
        {"Ed25519 key", Edge("ed25519.p12"), std::string("right"), {}, 107},
        {"truncated", pki.Path("leafA.p12.truncated"), pki.Password("leafA.p12.modern"), {}, 112},
        {"garbage", Pki("leafA.cert.pem"), std::string("right"), {}, 112},
    };
    X509Certificate ec = Load(pki.Path("leafEC.cert.pem"));
    {
        const std::string p12 = tarntest::ReadFile(pki.Path("leafEC.p12.modern"));
        ec.ImportPKCS12(reinterpret_cast<const unsigned char*>(p12.data()),
                        static_cast<long>(p12.size()), pki.Password("leafEC.p12.modern").c_str());
        ASSERT_EQ(1, ec.HasPrivateKey());
    }
    for (const Pkcs12Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string data = tarntest::ReadFile(row.path);
        X509Certificate c(ec);
        const EVP_PKEY* keyBefore = c.GetPrivateKey()->GetKeyEVP();
        auto load = [&] {
            const auto* p = reinterpret_cast<const unsigned char*>(data.data());
            if (row.narrow)
                c.ImportPKCS12(p, static_cast<long>(data.size()), row.narrow->c_str());
            else
                c.ImportPKCS12(p, static_cast<long>(data.size()), row.wide->c_str());
        };
        EXPECT_EQ(row.code, CodeOf(load));
        EXPECT_EQ(0u, ERR_peek_error());
        if (row.code) {
            // As it was: the EC certificate with the same key object's key.
            EXPECT_EQ(1, c.Equals(ec));
            ASSERT_NE(nullptr, c.GetPrivateKey());
            EXPECT_EQ(keyBefore, c.GetPrivateKey()->GetKeyEVP());
            EXPECT_EQ(1, c.HasPrivateKey());
        } else {
            EXPECT_EQ(1, c.Equals(Load(pki.Path("leafA.cert.pem"))));
            EXPECT_EQ(1, c.HasPrivateKey());
        }
    }
    const unsigned char byte = 0;
    std::string detail;
    EXPECT_EQ(102, CodeOf([&] { ec.ImportPKCS12(nullptr, 5, "x"); }, &detail));
    EXPECT_EQ("pData=NULL", detail);
    EXPECT_EQ(102, CodeOf([&] { ec.ImportPKCS12(&byte, 0, u"x"); }, &detail));
    EXPECT_EQ("nSize<=0", detail);
}

// The attached key survives the certificate it was copied from, and a
// certificate given its own key keeps a usable one.
TEST_F(CertificateTest, AttachedKeyThroughCopies)
{
    const TestPki& pki = TestPki::ForThisRun();
    const std::string p12 = tarntest::ReadFile(pki.Path("leafA.p12.modern"));
    auto original = std::make_unique<X509Certificate>();
    original->ImportPKCS12(reinterpret_cast<const unsigned char*>(p12.data()),
                           static_cast<long>(p12.size()), pki.Password("leafA.p12.modern").c_str());
    X509Certificate copy(*original);
    X509Certificate assigned;
    assigned = *original;
    original.reset();

    for (X509Certificate* c : {&copy, &assigned}) {
        ASSERT_EQ(1, c->HasPrivateKey());
        EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        const unsigned char data[] = "signed by the copy";
        size_t length = 0;
        ASSERT_EQ(1, EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr,
                                        c->GetPrivateKey()->GetKeyEVP()));
        ASSERT_EQ(1, EVP_DigestSign(ctx.get(), nullptr, &length, data, sizeof data));
        std::vector<unsigned char> signature(length);
        ASSERT_EQ(1, EVP_DigestSign(ctx.get(), signature.data(), &length, data, sizeof data));
        EvpMdCtxPtr verify(EVP_MD_CTX_new());
        ASSERT_EQ(1, EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha256(), nullptr,
                                          X509_get0_pubkey(c->GetX509())));
        EXPECT_EQ(1, EVP_DigestVerify(verify.get(), signature.data(), length, data, sizeof data));
    }

    // Its own key handed back, and self-assignment.
    copy.SetPrivateKey(copy.GetPrivateKey());
    EXPECT_EQ(1, copy.HasPrivateKey());
    X509Certificate& self = copy;
    copy = self;
    EXPECT_EQ(1, copy.HasPrivateKey());
    EXPECT_EQ(1, copy.Equals(Load(pki.Path("leafA.cert.pem"))));

    // The exported key is the file's key; a key of another certificate is
    // not exported, and a null key detaches.
    BioPtr bio(BIO_new_file(pki.Path("leafA.key.pem").c_str(), "r"));
    EvpPkeyPtr fileKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(fileKey.get(), &der);
    const std::vector<unsigned char> expected(der, der + length);
    OPENSSL_free(der);
    const tarnstd::TarnArray<unsigned char> exported = copy.ExportPrivateKey();
    EXPECT_EQ(expected, std::vector<unsigned char>(exported.GetData(),
                                                   exported.GetData() + exported.GetSize()));
    X509Certificate ec = Load(pki.Path("leafEC.cert.pem"));
    ec.SetPrivateKey(copy.GetPrivateKey());
    EXPECT_NE(nullptr, ec.GetPrivateKey());
    EXPECT_EQ(0, ec.HasPrivateKey());
    EXPECT_EQ(0u, ec.ExportPrivateKey().GetSize());
    EXPECT_EQ(0u, ERR_peek_error());
    ec.SetPrivateKey(nullptr);
    EXPECT_EQ(nullptr, ec.GetPrivateKey());

    // Reset empties; a copy of an empty certificate is empty.
    copy.Reset();
    EXPECT_EQ(nullptr, copy.GetX509());
    EXPECT_EQ(nullptr, copy.GetPrivateKey());
    assigned = copy;
    EXPECT_EQ(nullptr, assigned.GetX509());
    EXPECT_EQ(0u, assigned.GetSubject().GetSize());
}

// `openssl x509 -trustout` writes a "TRUSTED CERTIFICATE" block (the
// certificate followed by its trust settings): the PEM import reads the
// certificate from it as from a "CERTIFICATE" block, without the settings.
TEST_F(CertificateTest, PemImportReadsTrustedCertificates)
{
    const std::string pem = tarntest::ReadFile(Pki("leafA.cert.pem"));
    BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, cert);
    ASSERT_EQ(1, X509_add1_trust_object(cert.get(), OBJ_nid2obj(NID_email_protect)));
    BioPtr out(BIO_new(BIO_s_mem()));
    ASSERT_EQ(1, PEM_write_bio_X509_AUX(out.get(), cert.get()));
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    const std::string trusted(data, static_cast<size_t>(size));
    ASSERT_NE(std::string::npos, trusted.find("-----BEGIN TRUSTED CERTIFICATE-----"));

    X509Certificate c;
    EXPECT_EQ(std::nullopt, CodeOf([&] { c.ImportPEM(trusted.c_str()); }));
    EXPECT_EQ(1, c.Equals(Load(Pki("leafA.cert.der"))));
    EXPECT_EQ(0u, ERR_peek_error());
}

// OpenSSL's reuse idiom, `d2i_X509(&x, ...)`, decodes a second certificate
// into the caller's X509 structure, and a caller may also change its X509
// (here its notAfter, moved into the past). An object made from x before
// holds its own duplicate: its fields, its export, its comparison and its
// time check all keep to the first certificate.
TEST_F(CertificateTest, CallersX509IsDuplicated)
{
    const std::string a = tarntest::ReadFile(Pki("leafA.cert.der"));
    const std::string b = tarntest::ReadFile(Pki("leafEC.cert.der"));
    const X509Certificate expectedA = Load(Pki("leafA.cert.der"));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(a.size()));
    ASSERT_NE(nullptr, x);
    const X509Certificate fromA(x);
    const X509Certificate copy(fromA);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));  // inside leafA's validity
    p = reinterpret_cast<const unsigned char*>(b.data());
    ASSERT_EQ(x, d2i_X509(&x, &p, static_cast<long>(b.size())));  // x now holds leafEC
    const X509Ptr owned(x);
    ASSERT_NE(nullptr, X509_gmtime_adj(X509_getm_notAfter(x), -86400));

    for (const X509Certificate* c : {&fromA, &copy}) {
        EXPECT_NE(x, c->GetX509());
        EXPECT_EQ(1, c->Equals(expectedA));
        const tarnstd::TarnArray<unsigned char> exported = c->Export();
        EXPECT_EQ(
            a, std::string(reinterpret_cast<const char*>(exported.GetData()), exported.GetSize()));
        EXPECT_EQ(expectedA.GetSHA1HashHex(), c->GetSHA1HashHex());
        EXPECT_EQ(expectedA.GetNotAfter(), c->GetNotAfter());
        EXPECT_EQ(std::nullopt, CodeOf([&] {
                      c->Verify(X509Certificate::cptVerifyTimeValidity, now, nullptr, nullptr,
                                nullptr);
                  }));
        EXPECT_EQ(0, X509Certificate::CheckTimeValidity(c->GetX509(), now));
    }
}

}  // namespace

namespace {

// The Error lines name the failing step; a password never reaches the log.
TEST_F(CertificateTest, ErrorLinesNameTheStepWithoutSecrets)
{
    FakeLogHost host;
    ASSERT_EQ(1, Velcor_InitializeLogging(host.Table(), false));
    {
        X509Certificate c;  // its logger copies the table now
        const std::string p12 = tarntest::ReadFile(Pki("leafA.p12.modern"));
        EXPECT_EQ(132, CodeOf([&] {
                      c.ImportPKCS12(reinterpret_cast<const unsigned char*>(p12.data()),
                                     static_cast<long>(p12.size()), "secret-pw-4711");
                  }));
        EXPECT_EQ(102, CodeOf([&] { c.ImportPEM(""); }));
        EXPECT_EQ(109,
                  CodeOf([&] { c.Import(reinterpret_cast<const unsigned char*>("\x30\x03"), 2); }));
    }
    Velcor_UnInitializeLogging();
    Velcor_InitializeLogging(nullptr, false);
    std::vector<std::string> errors;
    for (const LogEvent& event : host.Of("error"))
        errors.push_back(ToUtf8(event.text.c_str()));
    EXPECT_EQ(
        (std::vector<std::string>{"ImportPKCS12: Incorrect password.", "ImportPEM: Invalid pszCert",
                                  "Import: d2i_X509() failed."}),
        errors);
    for (const LogEvent& event : host.events)
        EXPECT_EQ(std::string::npos, ToUtf8(event.text.c_str()).find("secret-pw")) << event.slot;
}

}  // namespace
