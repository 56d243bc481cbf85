// The signing-certificate attribute against the one OpenSSL's CAdES
// signing makes for the same certificate, and its decoding.
#include <velcor/CryptException.h>
#include <velcor/SigningCertificateAttribute.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "pki/TestPki.h"
#include "velcor_start.h"

namespace {

using tarntest::TestPki;
using VelcorLib::CryptException;
using VelcorLib::CryptHash;
using VelcorLib::SigningCertificate;
using VelcorLib::SigningCertificateAttribute;
using Bytes = tarnstd::TarnArray<unsigned char>;

// Compares the signing-certificate attribute built by VelcorLib, byte for byte, with the one
// OpenSSL puts into a CAdES signer for the same certificate and digest, then decodes it again.
// Further tests cover equality of certificate identifiers, which rests on the serial octets, and
// refused input, which must leave a decoded attribute as it was. CodeOf turns a CryptException
// into its error number, with 0 for no exception; another exception type passes through and fails
// the test.
int CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CryptException& e) {
        return e.GetErrorNumber();
    }
    return 0;
}

// Copies by explicit length, so zero bytes inside the DER are kept and two encodings can be
// compared as strings.
std::string Str(const Bytes& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

// The signing-certificate attribute of `openssl cms -sign -cades
// -nosmimecap -md <md>` over leafA, as DER.
std::string OpenSslCadesAttribute(const EVP_MD* md)
{
    const TestPki& pki = TestPki::ForThisRun();
    // A failure here or further down leaves a null pointer that the later steps test for, so the
    // function ends with an empty string and the comparison in the calling test fails.
    BIO* in = BIO_new_file(pki.Path("leafA.cert.pem").c_str(), "r");
    X509* cert = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    in = BIO_new_file((pki.Dir() + "/keys/leafA.key.pem").c_str(), "r");
    EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    std::string out;
    BIO* data = BIO_new_mem_buf("x", 1);
    // CMS_PARTIAL leaves the structure open so that a signer can be added afterwards with a chosen
    // digest. The attribute is read without finalizing the message, and the one-byte content has
    // no influence on it.
    const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    CMS_ContentInfo* cms = cert && key ? CMS_sign(nullptr, nullptr, nullptr, data, flags) : nullptr;
    CMS_SignerInfo* si = cms ? CMS_add1_signer(cms, cert, key, md, flags | CMS_CADES) : nullptr;
    if (si) {
        // Version 2 is looked up first. With SHA-1 OpenSSL writes the version 1 attribute instead,
        // so the first search returns a negative index and the second one finds it.
        int at = CMS_signed_get_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, -1);
        if (at < 0)
            at = CMS_signed_get_attr_by_NID(si, NID_id_smime_aa_signingCertificate, -1);
        // The attribute still belongs to the signer info, which in turn belongs to cms. It is not
        // freed here and must be encoded before cms is released.
        X509_ATTRIBUTE* attr = at >= 0 ? CMS_signed_get_attr(si, at) : nullptr;
        // Starting from null makes i2d_X509_ATTRIBUTE allocate the buffer, which is why it is
        // released with OPENSSL_free after the copy.
        unsigned char* der = nullptr;
        int n = attr ? i2d_X509_ATTRIBUTE(attr, &der) : 0;
        if (n > 0)
            out.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
        OPENSSL_free(der);
    }
    // These free functions accept null, so the success and failure paths share one cleanup.
    CMS_ContentInfo_free(cms);
    BIO_free(data);
    EVP_PKEY_free(key);
    X509_free(cert);
    // Failed loads or lookups may leave entries in OpenSSL's thread-wide error queue; clearing it
    // keeps them from showing up in later calls.
    ERR_clear_error();
    return out;
}

TEST(SigningCertificateAttribute, BuildsWhatOpenSslCadesBuilds)
{
    tarntest::StartVelcorForTests();
    const VelcorLib::X509Certificate cert(TestPki::ForThisRun().Text("leafA.cert.pem").c_str());
    struct Row
    {
        const char* name;
        CryptHash::cptHashAlgorithm hash;
        const EVP_MD* md;
        const char* oid;
        // The comparison is case-sensitive. SHA-256 is the default that DER leaves out of the
        // attribute, and it is reported as "SHA256", while the algorithms written into the
        // attribute come back in lower case, such as "sha384".
        const char* reported;  // by Decode
        // Digest length in bytes: SHA-384 has 384 bits, so 384 / 8 = 48.
        size_t hashBytes;
    };
    const Row rows[] = {
        {"SHA-1: version 1", CryptHash::cptHashSHA1, EVP_sha1(), "1.2.840.113549.1.9.16.2.12",
         "sha1", 20},
        {"SHA-256: no hashAlgorithm", CryptHash::cptHashSHA256, EVP_sha256(),
         "1.2.840.113549.1.9.16.2.47", "SHA256", 32},
        {"SHA-224: named", CryptHash::cptHashSHA224, EVP_sha224(), "1.2.840.113549.1.9.16.2.47",
         "sha224", 28},
        {"SHA-384: named", CryptHash::cptHashSHA384, EVP_sha384(), "1.2.840.113549.1.9.16.2.47",
         "sha384", 48},
        {"SHA-512: named", CryptHash::cptHashSHA512, EVP_sha512(), "1.2.840.113549.1.9.16.2.47",
         "sha512", 64},
        {"none: the certificate's own hash", CryptHash::cptHashNone, EVP_sha256(),
         "1.2.840.113549.1.9.16.2.47", "SHA256", 32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SigningCertificateAttribute built(cert, nullptr, row.hash);
        EXPECT_STREQ(row.oid, built.GetOID().c_str());
        EXPECT_EQ(0u, built.GetCertificateIdentifiers().GetSize());  // filled by decoding
        // Whole encodings are compared, so a different type, an explicitly written default
        // algorithm or a different issuer and serial would show up here.
        EXPECT_EQ(OpenSslCadesAttribute(row.md), Str(built.Encode()));

        SigningCertificateAttribute decoded;
        decoded.Decode(built.Encode());
        // An assertion rather than an expectation, because GetAt(0) below needs an element.
        ASSERT_EQ(1u, decoded.GetCertificateIdentifiers().GetSize());
        const SigningCertificate& id = decoded.GetCertificateIdentifiers().GetAt(0);
        EXPECT_STREQ(row.reported, id.GetHashAlgorithm().c_str());
        EXPECT_EQ(row.hashBytes, id.GetHash().GetSize());
        EXPECT_NE(nullptr, id.GetSerial());
        SigningCertificateAttribute copy(decoded);
        // The equality operator yields an int, hence the comparison with 1. It also shows that the
        // identifiers were carried into the copy.
        EXPECT_EQ(1, copy.GetCertificateIdentifiers().GetAt(0) == id);
    }
}

TEST(SigningCertificateAttribute, SerialsAreToldApartByTheirOctets)
{
    // Two 16-byte serials that differ in the last octet: as unsigned long
    // both read ULONG_MAX.
    const unsigned char a[16] = {0x7A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    unsigned char b[16];
    std::copy(a, a + 16, b);
    b[15] = 16;
    SigningCertificate first;
    // The octets are passed together with the number they read as. Both serials carry ULONG_MAX,
    // so the number alone could not tell 15 from 16 in the last octet.
    first.SetSerialBytes(Bytes(a, 16), ULONG_MAX);
    SigningCertificate second;
    second.SetSerialBytes(Bytes(b, 16), ULONG_MAX);
    SigningCertificate same;
    same.SetSerialBytes(Bytes(a, 16), ULONG_MAX);
    same.SetHash(Bytes(a, 4));  // hashes are not compared
    EXPECT_EQ(0, first == second);
    EXPECT_EQ(1, first == same);
    // Two identifiers without a serial do not count as equal, since there is nothing to match on.
    EXPECT_EQ(0, SigningCertificate() == SigningCertificate());  // no serials
    EXPECT_EQ(1, SigningCertificate(42) == SigningCertificate(42));
    // A serial number of 0 given to the constructor means no serial, so the getter returns null.
    EXPECT_EQ(nullptr, SigningCertificate(0).GetSerial());
}

TEST(SigningCertificateAttribute, RefusalsKeepThePreviousState)
{
    tarntest::StartVelcorForTests();
    const VelcorLib::X509Certificate cert(TestPki::ForThisRun().Text("leafA.cert.pem").c_str());
    const Bytes good =
        SigningCertificateAttribute(cert, nullptr, CryptHash::cptHashSHA256).Encode();
    // The same attribute under another type: 06 0B ... 02 2F becomes ... 02 2E.
    Bytes otherType = good;
    // Writing the bound as i + 1 avoids subtracting from an unsigned size. The search stops at the
    // first match, because the same two bytes could also occur by chance in the hash further on.
    for (size_t i = 0; i + 1 < otherType.GetSize(); ++i) {
        if (otherType[i] == 0x02 && otherType[i + 1] == 0x2F) {
            otherType[i + 1] = 0x2E;
            break;
        }
    }
    // Well-formed DER, a SEQUENCE of three content bytes holding the INTEGER 0, so it is refused
    // for its structure and not for a broken length.
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    struct Row
    {
        const char* name;
        Bytes der;
        int code;
    };
    const Row rows[] = {
        {"empty", Bytes(), CryptException::kErrBadParameter},
        {"not an attribute", Bytes(garbage, sizeof garbage), CryptException::kErrAsn1Decoding},
        {"another type", otherType, CryptException::kErrAsn1Decoding},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SigningCertificateAttribute a;
        // A valid attribute is decoded first, so that a refused Decode has a state it could
        // damage; the count and the encoding are then compared with it.
        a.Decode(good);
        EXPECT_EQ(row.code, CodeOf([&] { a.Decode(row.der); }));
        EXPECT_EQ(1u, a.GetCertificateIdentifiers().GetSize());
        EXPECT_EQ(Str(good), Str(a.Encode()));
    }
    // An empty certificate is refused by the constructor itself, so no object comes into being.
    EXPECT_EQ(CryptException::kErrBadParameter, CodeOf([] {
                  SigningCertificateAttribute a(VelcorLib::X509Certificate(), nullptr,
                                                CryptHash::cptHashSHA256);
              }));
}

}  // namespace
