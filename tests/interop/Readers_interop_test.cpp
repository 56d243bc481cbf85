// The crl, cert and policy rows of MANIFEST.tsv through velcor's own
// readers (X509Crl, X509Certificate, SignaturePolicy), each with the
// outcome the manifest states: the issuer a CRL names and the signature
// over it, the algorithm, the CRL number and the entry count, PEM and DER
// twins, the lookup of a serial, and the reference policy's hash. Every
// such row of the manifest has its line here.
#include <velcor/SignaturePolicy.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>
#include <velcor/X509CrlItem.h>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/tools.h"
#include "interop/manifest.h"
#include "policy_test_util.h"
#include "velcor_start.h"

namespace {

using policytest::Bytes;
using policytest::Str;
using VelcorLib::SignaturePolicy;
using VelcorLib::X509Certificate;
using VelcorLib::X509Crl;

#define NEED_SAMPLES()                                                                             \
    if (interop::SampleDir().empty())                                                              \
    GTEST_SKIP() << "the interop samples were not found (TARN_INTEROP_DIR)"

std::string Sample(const std::string& path)
{
    return tarntest::ReadFile(interop::SampleDir() + "/" + path);
}

bool IsPem(const std::string& bytes)
{
    return bytes.rfind("-----BEGIN", 0) == 0;
}

// The DER of a file, PEM or DER: the PEM body as it stands.
std::string Der(const std::string& path)
{
    const std::string bytes = Sample(path);
    if (!IsPem(bytes))
        return bytes;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), BIO_free);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long size = 0;
    std::string out;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &size) == 1)
        out.assign(reinterpret_cast<char*>(data), static_cast<size_t>(size));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return out;
}

X509Crl LoadCrl(const std::string& path)
{
    // X509Crl reads DER alone.
    const std::string der = Der(path);
    return X509Crl(reinterpret_cast<const unsigned char*>(der.data()),
                   static_cast<long>(der.size()));
}

X509Certificate LoadCertificate(const std::string& path)
{
    const std::string bytes = Sample(path);
    if (IsPem(bytes))
        return X509Certificate(bytes.c_str());
    return X509Certificate(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<long>(bytes.size()));
}

class InteropReaders : public ::testing::Test
{
protected:
    void SetUp() override { tarntest::StartVelcorForTests(); }
};

struct CrlRow
{
    const char* crl;
    const char* issuer;  // the certificate the manifest pairs it with, or null
    bool issuerMatches;  // the CRL's issuer is the certificate's subject
    bool intact;         // the certificate's key verifies the CRL's signature
    int signatureNid;
    const char* hash;       // the digest of the signature algorithm
    const char* crlNumber;  // decimal; "" for none; null when the manifest is silent
    int entries;            // revoked certificates listed
};

const CrlRow kCrlRows[] = {
    {"crl/CA-5358AA45-Full.crl", "crl/CA-Justice-ECDSA-261217.cer", true, true,
     NID_ecdsa_with_SHA256, "sha256", nullptr, 246},
    {"crl/DSS-2039/crl.der", "crl/DSS-2039/ca.pem", true, true, NID_sha256WithRSAEncryption,
     "sha256", nullptr, 0},
    {"crl/DSS-2039/crl.pem", "crl/DSS-2039/ca.pem", true, true, NID_sha256WithRSAEncryption,
     "sha256", nullptr, 0},
    {"crl/DS_NA2_CA-B1.crl", nullptr, false, false, NID_sha256WithRSAEncryption, "sha256", nullptr,
     0},
    {"crl/EE-GovCA2018.crl", "crl/EE-GovCA2018.pem.crt", true, true, NID_ecdsa_with_SHA512,
     "sha512", nullptr, 1},
    {"crl/EE-GovCA2018.crl", "crl/citizen_ca.cer", false, false, NID_ecdsa_with_SHA512, "sha512",
     nullptr, 1},
    {"crl/LTGRCA.crl", "crl/citizen_ca.cer", false, false, NID_sha1WithRSAEncryption, "sha1",
     nullptr, 4},
    {"crl/LTRCA.crl", nullptr, false, false, NID_sha1WithRSAEncryption, "sha1", nullptr, 3},
    {"crl/belgium2.crl", "crl/belgiumrs2.crt", true, true, NID_sha1WithRSAEncryption, "sha1", "",
     0},
    {"crl/belgium2.crl", "crl/citizen_ca.cer", false, false, NID_sha1WithRSAEncryption, "sha1", "",
     0},
    {"crl/belgium2.pem.crl", "crl/belgiumrs2.crt", true, true, NID_sha1WithRSAEncryption, "sha1",
     "", 0},
    {"crl/crl_with_expiredCertsOnCRL_extension.crl", "crl/citizen_ca.cer", false, false,
     NID_sha256WithRSAEncryption, "sha256", nullptr, 367},
    {"crl/d-trust_root_ca_1_2017.crl", "crl/D-TRUST_Root_CA_1_2017.crt", true, true, NID_rsassaPss,
     "sha512", nullptr, 0},
    {"crl/eidc201631.crl", nullptr, false, false, NID_sha256WithRSAEncryption, "sha256", nullptr,
     9257},
    {"crl/root_issued_CRL.crl", "crl/root_CRL_issuer.pem", true, true, NID_rsassaPss, "sha512", "5",
     0},
};

TEST_F(InteropReaders, EveryCrlGivesTheManifestsClaims)
{
    NEED_SAMPLES();
    for (const CrlRow& row : kCrlRows) {
        SCOPED_TRACE(std::string(row.crl) + " with " + (row.issuer ? row.issuer : "no issuer"));
        X509Crl crl;
        ASSERT_NO_THROW(crl = LoadCrl(row.crl));
        ASSERT_NE(nullptr, crl.GetX509Crl());
        EXPECT_EQ(row.signatureNid, crl.GetSignatureAlgorithmNID());
        EXPECT_EQ(row.hash, std::string(crl.GetHashAlgorithmName().c_str()));
        if (row.crlNumber) {
            EXPECT_EQ(row.crlNumber, std::string(crl.GetCRLNumberDec().c_str()));
        }
        // A CRL without revokedCertificates has no list at all (-1).
        EXPECT_EQ(row.entries,
                  std::max(0, sk_X509_REVOKED_num(X509_CRL_get_REVOKED(crl.GetX509Crl()))));
        EXPECT_EQ(Der(row.crl), Str(crl.Export()));
        if (!row.issuer)
            continue;
        X509Certificate issuer;
        ASSERT_NO_THROW(issuer = LoadCertificate(row.issuer));
        EXPECT_EQ(row.issuerMatches, Str(crl.GetIssuer()) == Str(issuer.GetSubject()));
        EVP_PKEY* key = X509_get0_pubkey(issuer.GetX509());
        ASSERT_NE(nullptr, key);
        EXPECT_EQ(row.intact, X509_CRL_verify(crl.GetX509Crl(), key) == 1);
        ERR_clear_error();
    }
}

// The PEM files hold the very CRL of their DER twins.
TEST_F(InteropReaders, PemAndDerTwinsAreOneCrl)
{
    NEED_SAMPLES();
    const std::pair<const char*, const char*> twins[] = {
        {"crl/DSS-2039/crl.der", "crl/DSS-2039/crl.pem"},
        {"crl/belgium2.crl", "crl/belgium2.pem.crl"},
    };
    for (const auto& twin : twins) {
        SCOPED_TRACE(twin.second);
        EXPECT_EQ(1, LoadCrl(twin.first).Equals(LoadCrl(twin.second)));
    }
    // The certificate looked up in the DSS-2039 twins gets one answer from both.
    const X509Certificate cert = LoadCertificate("crl/DSS-2039/cert.pem");
    EXPECT_EQ(LoadCrl("crl/DSS-2039/crl.der").IsPresent(cert),
              LoadCrl("crl/DSS-2039/crl.pem").IsPresent(cert));
    // ... and differing CRLs are told apart.
    EXPECT_EQ(0, LoadCrl("crl/belgium2.crl").Equals(LoadCrl("crl/DSS-2039/crl.der")));
}

// A certificate that names `crl`'s issuer and carries `serial`, signed by
// a key of its own: what a CRL lookup reads of it is its issuer and serial.
X509Certificate CertificateOf(const X509Crl& crl, unsigned long long serial)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(x.get()), serial);
    X509_set_issuer_name(x.get(), X509_CRL_get_issuer(crl.GetX509Crl()));
    X509_set_subject_name(x.get(), X509_CRL_get_issuer(crl.GetX509Crl()));
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    X509_set_pubkey(x.get(), key.get());
    X509_sign(x.get(), key.get(), EVP_sha256());
    return X509Certificate(x.get());
}

TEST_F(InteropReaders, LuxTrustCrlListsSerial5203WithItsReason)
{
    NEED_SAMPLES();
    const X509Crl crl = LoadCrl("crl/LTGRCA.crl");
    VelcorLib::X509CrlItem item;
    EXPECT_EQ(1, crl.GetCrlItem(CertificateOf(crl, 5203), item));
    EXPECT_EQ(5, item.GetRevocationReason());  // cessationOfOperation
    EXPECT_EQ(1, crl.IsPresent(CertificateOf(crl, 5203)));
    EXPECT_EQ(0, crl.IsPresent(CertificateOf(crl, 52030000000ULL)));
}

// The extensions the manifest names: expiredCertsOnCRL (2.5.29.60) beside
// a critical issuing distribution point; none of them on the DocuSign CRL.
TEST_F(InteropReaders, CrlExtensionsAreTheManifests)
{
    NEED_SAMPLES();
    struct
    {
        const char* crl;
        const char* oid;
        int critical;  // -1: absent
    } rows[] = {
        {"crl/crl_with_expiredCertsOnCRL_extension.crl", "2.5.29.60", 0},
        {"crl/crl_with_expiredCertsOnCRL_extension.crl", "2.5.29.28", 1},
        {"crl/DS_NA2_CA-B1.crl", "2.5.29.60", -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.crl) + " " + row.oid);
        const X509Crl crl = LoadCrl(row.crl);
        std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(OBJ_txt2obj(row.oid, 1),
                                                                      ASN1_OBJECT_free);
        const int at = X509_CRL_get_ext_by_OBJ(crl.GetX509Crl(), oid.get(), -1);
        EXPECT_EQ(row.critical,
                  at < 0 ? -1
                         : X509_EXTENSION_get_critical(X509_CRL_get_ext(crl.GetX509Crl(), at)));
    }
    // The DocuSign CRL: extensions, none of them critical.
    const X509Crl docusign = LoadCrl("crl/DS_NA2_CA-B1.crl");
    const int count = X509_CRL_get_ext_count(docusign.GetX509Crl());
    EXPECT_LT(0, count);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(0, X509_EXTENSION_get_critical(X509_CRL_get_ext(docusign.GetX509Crl(), i)));
}

// The certificates the CRL rows name, and the others, read as they are.
const char* const kCertificates[] = {
    "cades/validation/signCert.cer",
    "crl/CA-Justice-ECDSA-261217.cer",
    "crl/D-TRUST_Root_CA_1_2017.crt",
    "crl/DSS-2039/ca.pem",
    "crl/DSS-2039/cert.pem",
    "crl/EE-GovCA2018.pem.crt",
    "crl/ESTEID-SK_2011.der.crt",
    "crl/belgiumrs2.crt",
    "crl/citizen_ca.cer",
    "crl/realts2019.crt",
    "crl/root_CRL_issuer.pem",
};

TEST_F(InteropReaders, EveryCertificateReadsAndExportsItsOwnBytes)
{
    NEED_SAMPLES();
    for (const char* path : kCertificates) {
        SCOPED_TRACE(path);
        X509Certificate cert;
        ASSERT_NO_THROW(cert = LoadCertificate(path));
        // A PEM file's body is the DER the certificate exports.
        EXPECT_EQ(Der(path), Str(cert.Export()));
    }
}

// The reference policy: its identifier and the hash it carries, which is the
// hash of what it says (the reader's full account is the policy tests').
TEST_F(InteropReaders, ReferencePolicyDecodesWithItsOwnHash)
{
    NEED_SAMPLES();
    const std::string der = Sample("spi/signature-policy-example.der");
    SignaturePolicy policy;
    ASSERT_NO_THROW(policy.Decode(Bytes(der)));
    EXPECT_EQ("1.2.3.4.5.1", std::string(policy.GetOID().c_str()));
    EXPECT_EQ(Str(policy.GetHashValue()),
              Str(policy.ComputePolicyHash(policy.GetHashAlgorithmNID())));
    EXPECT_EQ(der, Str(policy.Export()));
}

// Every crl, cert and policy row of the manifest is read above.
TEST_F(InteropReaders, EveryReaderRowOfTheManifestIsCovered)
{
    NEED_SAMPLES();
    std::set<std::string> covered = {"spi/signature-policy-example.der"};
    for (const CrlRow& row : kCrlRows)
        covered.insert(row.crl);
    for (const char* path : kCertificates)
        covered.insert(path);
    const auto rows = interop::RowsOfKinds(interop::ReadManifest(interop::SampleDir()),
                                           {"crl", "cert", "policy"});
    ASSERT_FALSE(rows.empty());
    std::set<std::string> named;
    for (const interop::ManifestRow& row : rows) {
        named.insert(row["path"]);
        EXPECT_TRUE(covered.count(row["path"])) << row["path"] << " has no row here";
    }
    for (const std::string& path : covered)
        EXPECT_TRUE(named.count(path)) << path << " is no crl, cert or policy row of the manifest";
}

}  // namespace
