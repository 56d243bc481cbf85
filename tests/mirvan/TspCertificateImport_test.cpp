// TspCertificate's loads from DER, PEM and PKCS#12, export, comparison, the
// validity and signature checks and the private key; every failing load
// leaves the certificate held before and an empty error queue.
#include <mirvan/Mirvan.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspException.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "certificate_files.h"
#include "common/tools.h"
#include "fake_log_host.h"
#include "pki/TestPki.h"
#include "support/ossl_ptr.h"

namespace {

using MirvanLib::TspCertificate;
using MirvanLib::TspException;
using MirvanLib::TspKey;
using namespace certtest;

const std::u16string kPkiPassword = u"tarn-test-pw";

class TspCertificateImport : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // As the libraries' start-up does: PKCS#12 in RC2-40 needs
        // "legacy". The handles stay reachable for the life of the process.
        static OSSL_PROVIDER* const kDefault = OSSL_PROVIDER_load(nullptr, "default");
        static OSSL_PROVIDER* const kLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
        ASSERT_NE(nullptr, kDefault);
        ASSERT_NE(nullptr, kLegacy);
    }
    static std::optional<int> ImportP12(TspCertificate& c, const std::string& bytes,
                                        const std::optional<std::u16string>& password)
    {
        return NumberOf([&] {
            c.ImportPKCS12(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<long>(bytes.size()), password ? password->c_str() : nullptr);
        });
    }
};

TEST_F(TspCertificateImport, Pkcs12)
{
    using Pw = std::optional<std::u16string>;
    const Pw pki = kPkiPassword;
    const Pw own = std::u16string(u"right");
    const Pw wrong = std::u16string(u"wrong");
    struct Row
    {
        const char* name;
        std::string file;
        Pw password;
        std::optional<int> error;
        const char* key;  // "rsa", "ec" or nullptr (none)
    };
    const Row rows[] = {
        {"AES (PBES2)", Pki("leafA.p12.modern"), pki, {}, "rsa"},
        {"3DES", Pki("leafA.p12.3des"), pki, {}, "rsa"},
        {"RC2-40", Pki("leafA.p12.legacy"), pki, {}, "rsa"},
        {"with a CA chain", Pki("leafA.p12.chain"), pki, {}, "rsa"},
        {"EC", Pki("leafEC.p12.modern"), pki, {}, "ec"},
        // PKCS12_parse hands out a certificate only together with its key.
        {"certificate only", Pki("leafA.p12.certonly"), pki, TspException::kErrPkcs12Parsing,
         nullptr},
        {"no MAC", Edge("nomac.p12"), own, {}, "rsa"},
        {"wrong password", Pki("leafA.p12.modern"), wrong, TspException::kErrIncorrectPassword,
         nullptr},
        {"no MAC, wrong password", Edge("nomac.p12"), wrong, TspException::kErrIncorrectPassword,
         nullptr},
        {"non-ASCII password", Pki("leafA.p12.nonascii"),
         tarntest::ToUtf16(tarntest::TestPki::ForThisRun().Password("leafA.p12.nonascii")),
         TspException::kErrPasswordCharacters, nullptr},
        {"M\xc3\xbcller", Edge("muller.p12"), std::u16string(u"M\u00fcller"),
         TspException::kErrPasswordCharacters, nullptr},
        {"key only", Edge("nocerts.p12"), own, TspException::kErrPkcs12Parsing, nullptr},
        {"DSA key", Edge("dsa.p12"), own, TspException::kErrPrivateKeyUnreadable, nullptr},
        {"truncated", Pki("leafA.p12.truncated"), pki, TspException::kErrPkcs12Decoding, nullptr},
        {"a certificate, not PKCS#12", Pki("leafA.cert.der"), pki, TspException::kErrPkcs12Decoding,
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TspCertificate c = Load(Pki("root.cert.pem"));
        const X509* before = c.GetX509();
        EXPECT_EQ(row.error, ImportP12(c, tarntest::ReadFile(row.file), row.password));
        EXPECT_EQ(0u, ERR_peek_error()) << "the error queue is left clean";
        if (row.error) {
            EXPECT_EQ(before, c.GetX509());  // the load failed as a whole
            EXPECT_EQ(nullptr, c.GetPrivateKey());
            continue;
        }
        EXPECT_NE(before, c.GetX509());
        EXPECT_NE("", Utf8(c.GetSubjectName().GetCommonName()));
        EXPECT_LT(0, c.GetNotAfter());
        EXPECT_NE(0u, c.GetSubject().GetSize());
        if (!row.key) {
            EXPECT_EQ(nullptr, c.GetPrivateKey());
            EXPECT_EQ(0, c.HasPrivateKey());
            continue;
        }
        ASSERT_NE(nullptr, c.GetPrivateKey());
        EXPECT_EQ(1, c.HasPrivateKey());
        if (std::string(row.key) == "ec")
            EXPECT_NE(nullptr, dynamic_cast<MirvanLib::TspKeyEC*>(c.GetPrivateKey()));
        else
            EXPECT_NE(nullptr, dynamic_cast<MirvanLib::TspKeyRSA*>(c.GetPrivateKey()));
    }

    TspCertificate c;
    std::string detail;
    EXPECT_EQ(TspException::kErrBadParameter,
              NumberOf([&] { c.ImportPKCS12(nullptr, 5, nullptr); }, &detail));
    EXPECT_EQ("pData=NULL", detail);
    const unsigned char byte = 0x30;
    EXPECT_EQ(TspException::kErrBadParameter,
              NumberOf([&] { c.ImportPKCS12(&byte, 0, nullptr); }, &detail));
    EXPECT_EQ("nSize<=0", detail);
}

namespace {

using Pkcs12Ptr = OsslPtr<PKCS12, PKCS12_free>;
struct SafeBagsFree
{
    void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const noexcept
    {
        sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
    }
};
using SafeBagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeBagsFree>;

// A PKCS#12 file of the bags `items` in that order ("key:<role>" for a
// shrouded key bag of the test PKI's key, "cert:<role>" for a certificate
// bag) in one unencrypted safe, under `password` with a MAC. `openssl
// pkcs12 -export` writes one key only.
std::string Pkcs12Of(const std::vector<std::string>& items, const char* password)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    for (const std::string& item : items) {
        const bool isKey = item.rfind("key:", 0) == 0;
        const std::string role = item.substr(isKey ? 4 : 5);
        BioPtr bio(BIO_new_file(pki.Path(role).c_str(), "r"));
        if (isKey) {
            EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
            EXPECT_NE(nullptr, PKCS12_add_key(&bags, key.get(), 0, PKCS12_DEFAULT_ITER,
                                              NID_aes_256_cbc, password))
                << role;
        } else {
            X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
            EXPECT_NE(nullptr, PKCS12_add_cert(&bags, cert.get())) << role;
        }
    }
    SafeBagsPtr owned(bags);
    STACK_OF(PKCS7)* safes = nullptr;
    EXPECT_NE(0, PKCS12_add_safe(&safes, bags, -1, 0, nullptr));
    Pkcs12Ptr p12(PKCS12_add_safes(safes, 0));
    sk_PKCS7_pop_free(safes, PKCS7_free);
    EXPECT_EQ(1, PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, PKCS12_DEFAULT_ITER, nullptr));
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12.get(), &der);
    EXPECT_LT(0, n);
    std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

}  // namespace

// A file with several keys: PKCS12_parse takes the first key in bag order
// and the first certificate, in bag order, whose public key matches it; a
// file whose first key matches no certificate gives none (133), whatever
// other keys and certificates it holds. TspKey takes that same key.
TEST_F(TspCertificateImport, Pkcs12WithSeveralKeysTakesTheFirstKey)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> bags;
        std::optional<int> error;
        const char* subjectOf;  // role of the certificate expected
        bool ec;                // the key expected
    };
    const Row rows[] = {
        {"EC key first",
         {"key:leafEC.key.pem", "key:leafA.key.pem", "cert:leafA.cert.pem", "cert:leafEC.cert.pem"},
         std::nullopt,
         "leafEC.cert.pem",
         true},
        {"RSA key first",
         {"key:leafA.key.pem", "key:leafEC.key.pem", "cert:leafEC.cert.pem", "cert:leafA.cert.pem"},
         std::nullopt,
         "leafA.cert.pem",
         false},
        {"the first key has no certificate",
         {"key:leafA.key.pem", "key:leafEC.key.pem", "cert:leafEC.cert.pem"},
         TspException::kErrPkcs12Parsing,
         nullptr,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string p12 = Pkcs12Of(row.bags, "right");
        TspCertificate c;
        EXPECT_EQ(row.error, ImportP12(c, p12, std::u16string(u"right")));
        std::unique_ptr<TspKey> key;
        if (row.ec)
            key = std::make_unique<MirvanLib::TspKeyEC>();
        else
            key = std::make_unique<MirvanLib::TspKeyRSA>();
        EXPECT_EQ(std::nullopt, NumberOf([&] {
                      key->ImportPKCS12(reinterpret_cast<const unsigned char*>(p12.data()),
                                        static_cast<long>(p12.size()), u"right");
                  }));
        if (row.error)
            continue;
        EXPECT_EQ(1, c.Equals(Load(Pki(row.subjectOf))));
        EXPECT_EQ(1, c.HasPrivateKey());
        ASSERT_NE(nullptr, c.GetPrivateKey());
        EXPECT_EQ(1, EVP_PKEY_eq(key->GetKeyEVP(), c.GetPrivateKey()->GetKeyEVP()));
    }
}

TEST_F(TspCertificateImport, DerAndPem)
{
    const TspCertificate leaf = Load(Pki("leafA.cert.pem"));
    // Round trips; the tool's own PEM and DER are what we write.
    const MirvanLib::TspArray<unsigned char> der = leaf.Export();
    EXPECT_EQ(tarntest::ReadFile(Pki("leafA.cert.der")),
              std::string(reinterpret_cast<const char*>(der.GetData()), der.GetSize()));
    EXPECT_EQ(1, TspCertificate(der.GetData(), static_cast<long>(der.GetSize())).Equals(leaf));
    EXPECT_EQ(tarntest::ReadFile(Pki("leafA.cert.pem")), leaf.ExportPEM().c_str());
    EXPECT_EQ(1, TspCertificate(leaf.ExportPEM().c_str()).Equals(leaf));
    EXPECT_EQ(0u, TspCertificate().Export().GetSize());
    EXPECT_STREQ("", TspCertificate().ExportPEM().c_str());

    // Bytes after the certificate are ignored.
    std::string trailing = tarntest::ReadFile(Pki("leafA.cert.der")) + "trailing";
    TspCertificate withTrailer(reinterpret_cast<const unsigned char*>(trailing.data()),
                               static_cast<long>(trailing.size()));
    EXPECT_EQ(1, withTrailer.Equals(leaf));

    struct Row
    {
        const char* name;
        std::function<void(TspCertificate&)> load;
        int number;
        std::string detail;
    };
    const Row rows[] = {
        {"Import null", [](TspCertificate& c) { c.Import(nullptr, 10); },
         TspException::kErrBadParameter, "pCert=NULL"},
        {"Import size 0", [&](TspCertificate& c) { c.Import(der.GetData(), 0); },
         TspException::kErrBadParameter, "nSize<=0"},
        {"Import negative size", [&](TspCertificate& c) { c.Import(der.GetData(), -1); },
         TspException::kErrBadParameter, "nSize<=0"},
        {"ImportPEM null", [](TspCertificate& c) { c.ImportPEM(nullptr); },
         TspException::kErrBadParameter, "pszCert=NULL"},
        {"ImportPEM empty", [](TspCertificate& c) { c.ImportPEM(""); },
         TspException::kErrBadParameter, "nCertSize=0"},
        {"ImportPEM without a block", [](TspCertificate& c) { c.ImportPEM("MIIB plain text"); },
         TspException::kErrBase64Decoding, "(null)"},
        {"ImportPEM of a key",
         [](TspCertificate& c) { c.ImportPEM(tarntest::ReadFile(Pki("leafA.key.pem")).c_str()); },
         TspException::kErrBase64Decoding, "(null)"},
        {"ImportPEM of a damaged block",
         [](TspCertificate& c) {
             std::string pem = tarntest::ReadFile(Pki("leafA.cert.pem"));
             pem[pem.size() / 2] = '!';
             c.ImportPEM(pem.c_str());
         },
         TspException::kErrBase64Decoding, "(null)"},
        {"ImportX509 null", [](TspCertificate& c) { c.ImportX509(nullptr); },
         TspException::kErrBadParameter, "pCert=NULL"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TspCertificate c = Load(Pki("root.cert.pem"));
        const X509* before = c.GetX509();
        std::string detail;
        EXPECT_EQ(row.number, NumberOf([&] { row.load(c); }, &detail));
        EXPECT_EQ(row.detail, detail);
        EXPECT_EQ(before, c.GetX509());
        EXPECT_EQ(0u, ERR_peek_error());
    }
    std::string detail;
    EXPECT_EQ(TspException::kErrBadParameter,
              NumberOf([] { TspCertificate c(static_cast<const X509*>(nullptr)); }, &detail));
    EXPECT_EQ("pCert=NULL", detail);

    TspCertificate fromX509;
    fromX509.ImportX509(leaf.GetX509());
    EXPECT_NE(leaf.GetX509(), fromX509.GetX509());  // its own duplicate
    EXPECT_EQ(1, fromX509.Equals(leaf));
}

TEST_F(TspCertificateImport, ComparisonAndChecks)
{
    const TspCertificate leaf = Load(Pki("leafA.cert.pem"));
    TspCertificate copy(leaf);
    const TspCertificate sibling = Load(Pki("leafR.cert.pem"));  // same issuer
    const TspCertificate root = Load(Pki("root.cert.pem"));
    TspCertificate empty, empty2;
    EXPECT_TRUE(copy == leaf);
    EXPECT_FALSE(copy != leaf);
    EXPECT_TRUE(empty != empty2);
    EXPECT_FALSE(empty == empty2);
    EXPECT_EQ(0, empty.Equals(empty2));
    struct Row
    {
        int option;
        const TspCertificate* a;
        const TspCertificate* b;
        int expected;
    };
    const Row rows[] = {
        {0, &leaf, &copy, 1}, {0, &leaf, &sibling, 0}, {1, &leaf, &sibling, 1},
        {1, &leaf, &root, 0}, {2, &leaf, &copy, 1},    {2, &leaf, &sibling, 0},
        {5, &leaf, &copy, 0}, {2, &leaf, &empty, 0},   {0, &empty, &leaf, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.option);
        EXPECT_EQ(
            row.expected,
            row.a->Compare(static_cast<TspCertificate::tspCompareOption>(row.option), *row.b));
    }

    EXPECT_EQ(1, root.IsCA());
    EXPECT_EQ(1, root.IsSelfSigned());
    EXPECT_EQ(0, leaf.IsCA());
    EXPECT_EQ(0, leaf.IsSelfSigned());
    EXPECT_EQ(0, empty.IsCA());
    EXPECT_EQ(0u, ERR_peek_error());
}

// A certificate whose notAfter is a past GeneralizedTime with a fraction of
// a second, which X509_cmp_current_time cannot compare (it answers 0) and
// the command-line tool cannot issue.
X509Ptr ExpiredWithFraction()
{
    BioPtr bio(BIO_new_file(Pki("leafA.key.pem").c_str(), "r"));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    X509Ptr cert(X509_new());
    Asn1TimePtr notBefore(ASN1_TIME_new());
    Asn1TimePtr notAfter(ASN1_TIME_new());
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (!key || !cert || !notBefore || !notAfter || !X509_set_version(cert.get(), 2) ||
        !ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7) ||
        !X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>("Fraction"), -1, -1,
                                    0) ||
        !X509_set_issuer_name(cert.get(), name) ||
        !ASN1_TIME_set_string(notBefore.get(), "20170101000000Z") ||
        !ASN1_TIME_set_string(notAfter.get(), "20170525123456.5Z") ||
        !X509_set1_notBefore(cert.get(), notBefore.get()) ||
        !X509_set1_notAfter(cert.get(), notAfter.get()) ||
        !X509_set_pubkey(cert.get(), key.get()) || !X509_sign(cert.get(), key.get(), EVP_sha256()))
        return nullptr;
    EXPECT_EQ(0, X509_cmp_current_time(X509_get0_notAfter(cert.get())));
    return cert;
}

TEST_F(TspCertificateImport, Verify)
{
    FakeLogHost host;
    ASSERT_EQ(1, Mirvan_InitializeLogging(host.Table()));
    const TspCertificate current = Load(Edge("current.cert.pem"));  // issued by int
    const TspCertificate expired = Load(Pki("leafExpired.cert.pem"));
    const TspCertificate future = Load(Edge("from-2040.cert.pem"));
    X509Ptr fractionCert = ExpiredWithFraction();
    ASSERT_TRUE(fractionCert);
    const TspCertificate fraction(fractionCert.get());
    TspCertificate intCa = Load(Pki("int.cert.pem"));
    TspCertificate root = Load(Pki("root.cert.pem"));
    TspCertificate empty;
    struct Row
    {
        const char* name;
        const TspCertificate* cert;
        int option;
        TspCertificate* issuer;
        std::optional<int> error;
        std::string detail;
    };
    const Row rows[] = {
        {"within validity", &current, 0, nullptr, {}, ""},
        {"unknown option acts as 0", &current, 7, nullptr, {}, ""},
        {"expired", &expired, 0, nullptr, TspException::kErrCertificateNotTimeValid, "(null)"},
        {"not yet valid", &future, 0, nullptr, TspException::kErrCertificateNotTimeValid, "(null)"},
        {"expired with a fraction of a second", &fraction, 0, nullptr,
         TspException::kErrCertificateNotTimeValid, "(null)"},
        {"no issuer", &current, 1, nullptr, TspException::kErrBadParameter, "pIssuer=NULL"},
        {"right issuer", &current, 1, &intCa, {}, ""},
        {"wrong issuer", &current, 1, &root, TspException::kErrCertificateSignature, "(null)"},
        {"issuer without certificate", &current, 1, &empty, TspException::kErrAsn1Decoding,
         "(null)"},
        {"empty certificate", &empty, 1, nullptr, {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string detail;
        EXPECT_EQ(row.error,
                  NumberOf(
                      [&] {
                          row.cert->Verify(static_cast<TspCertificate::tspVerifyOption>(row.option),
                                           row.issuer);
                      },
                      &detail));
        if (row.error) {
            EXPECT_EQ(row.detail, detail);
        }
        EXPECT_EQ(0u, ERR_peek_error());
    }
    // The signature failure is logged with OpenSSL's reasons.
    bool logged = false;
    for (const LogEvent& e : host.Of("error"))
        logged =
            logged || tarntest::ToUtf8(e.text.c_str())
                              .rfind("Verify: X509_verify() failed. openssl errors:\n", 0) == 0;
    EXPECT_TRUE(logged);
    Mirvan_InitializeLogging(nullptr);
}

TEST_F(TspCertificateImport, PrivateKeys)
{
    TspCertificate c;
    const std::string p12 = tarntest::ReadFile(Pki("leafA.p12.modern"));
    ASSERT_EQ(std::nullopt, ImportP12(c, p12, kPkiPassword));
    // Setting the key the certificate holds itself.
    c.SetPrivateKey(c.GetPrivateKey());
    ASSERT_NE(nullptr, c.GetPrivateKey());
    EXPECT_EQ(1, c.HasPrivateKey());

    // A key of another certificate attaches, and does not match.
    TspCertificate other;
    ASSERT_EQ(std::nullopt,
              ImportP12(other, tarntest::ReadFile(Pki("leafEC.p12.modern")), kPkiPassword));
    c.SetPrivateKey(other.GetPrivateKey());
    EXPECT_EQ(other.GetPrivateKey()->GetKeyEVP(), c.GetPrivateKey()->GetKeyEVP());
    EXPECT_EQ(0, c.HasPrivateKey());
    EXPECT_EQ(0u, ERR_peek_error());

    c.SetPrivateKey(nullptr);
    EXPECT_EQ(nullptr, c.GetPrivateKey());
    EXPECT_EQ(0, c.HasPrivateKey());
    MirvanLib::TspKeyRSA none;
    c.SetPrivateKey(&none);
    EXPECT_EQ(nullptr, c.GetPrivateKey());
    EXPECT_EQ(0, TspCertificate().HasPrivateKey());
}

// Failing loads write their Error line, with the method's name first.
TEST_F(TspCertificateImport, FailuresAreLogged)
{
    FakeLogHost host;
    ASSERT_EQ(1, Mirvan_InitializeLogging(host.Table()));
    TspCertificate c;
    const unsigned char junk[] = {1, 2, 3, 4};
    EXPECT_EQ(TspException::kErrAsn1Decoding, NumberOf([&] { c.Import(junk, 4); }));
    EXPECT_EQ(TspException::kErrIncorrectPassword,
              ImportP12(c, tarntest::ReadFile(Pki("leafA.p12.modern")), std::u16string(u"x")));
    std::vector<std::string> lines;
    for (const LogEvent& e : host.Of("error"))
        lines.push_back(tarntest::ToUtf8(e.text.c_str()));
    EXPECT_EQ((std::vector<std::string>{"Import: d2i_X509() failed.",
                                        "ImportPKCS12: Incorrect password."}),
              lines);
    EXPECT_EQ(u"Mirvan.TspCertificate", host.Opened().at(0));
    Mirvan_InitializeLogging(nullptr);
}

}  // namespace
