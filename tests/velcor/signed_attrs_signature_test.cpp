// The signature over the signed attributes, on signatures OpenSSL makes
// with the test PKI's keys.
#include "velcor/src/cms/signed_attrs_signature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <string>

#include "pki/TestPki.h"

namespace {

using VelcorLib::cms::SignedAttrsCheck;
using VelcorLib::cms::VerifySignedAttributes;

struct Keyed
{
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    ~Keyed()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

void Load(const std::string& role, Keyed& k)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    BIO* in = BIO_new_file(pki.Path(role + ".cert.pem").c_str(), "r");
    ASSERT_NE(nullptr, in);
    k.cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    in = BIO_new_file((pki.Dir() + "/keys/" + role + ".key.pem").c_str(), "r");
    ASSERT_NE(nullptr, in);
    k.key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    ASSERT_NE(nullptr, k.cert);
    ASSERT_NE(nullptr, k.key);
}

enum class Fault
{
    None,
    FlippedSignature,     // one bit of the signature value changed
    SecondContentType,    // the content-type attribute gets a second value
    SecondMessageDigest,  // the message-digest attribute gets a second value
    ThreeSigningTimes,    // the signing-time attribute gets two more values
};

// Appends a value to the signed attribute `nid` of `si` (after signing:
// the rows fail before the signature is looked at).
void AddValue(CMS_SignerInfo* si, int nid, int type, const void* data, int len)
{
    const int at = CMS_signed_get_attr_by_NID(si, nid, -1);
    ASSERT_GE(at, 0);
    ASSERT_EQ(1, X509_ATTRIBUTE_set1_data(CMS_signed_get_attr(si, at), type, data, len));
}

void ApplyFault(CMS_SignerInfo* si, Fault fault)
{
    static const unsigned char kDigest[32] = {0x5a};
    static const char kTime[] = "250101000000Z";
    switch (fault) {
    case Fault::None:
        break;
    case Fault::FlippedSignature: {
        ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
        sig->data[sig->length / 2] ^= 0x01;
        break;
    }
    case Fault::SecondContentType:
        AddValue(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1);
        break;
    case Fault::SecondMessageDigest:
        AddValue(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, kDigest, sizeof kDigest);
        break;
    case Fault::ThreeSigningTimes:
        AddValue(si, NID_pkcs9_signingTime, V_ASN1_UTCTIME, kTime, sizeof kTime - 1);
        AddValue(si, NID_pkcs9_signingTime, V_ASN1_UTCTIME, kTime, sizeof kTime - 1);
        break;
    }
}

struct Row
{
    const char* name;
    const char* role;
    const EVP_MD* (*md)();
    bool pss;
    bool noAttributes;
    Fault fault;
    SignedAttrsCheck expected;
};

TEST(SignedAttributesSignature, OwnSignatures)
{
    const Row rows[] = {
        {"RSA SHA-256", "leafA", EVP_sha256, false, false, Fault::None, SignedAttrsCheck::Intact},
        {"RSA SHA-384", "leafA", EVP_sha384, false, false, Fault::None, SignedAttrsCheck::Intact},
        {"RSA PSS", "leafA", EVP_sha256, true, false, Fault::None, SignedAttrsCheck::Intact},
        {"EC P-256", "leafEC", EVP_sha256, false, false, Fault::None, SignedAttrsCheck::Intact},
        {"RSA flipped", "leafA", EVP_sha256, false, false, Fault::FlippedSignature,
         SignedAttrsCheck::Broken},
        {"PSS flipped", "leafA", EVP_sha256, true, false, Fault::FlippedSignature,
         SignedAttrsCheck::Broken},
        {"EC flipped", "leafEC", EVP_sha256, false, false, Fault::FlippedSignature,
         SignedAttrsCheck::Broken},
        {"no signed attributes", "leafA", EVP_sha256, false, true, Fault::None,
         SignedAttrsCheck::BadAttributes},
        // RFC 5652 §11.1-11.3: each of the three attributes has one value.
        {"two content-type values", "leafA", EVP_sha256, false, false, Fault::SecondContentType,
         SignedAttrsCheck::BadAttributes},
        {"two message-digest values", "leafA", EVP_sha256, false, false, Fault::SecondMessageDigest,
         SignedAttrsCheck::BadAttributes},
        {"three signing-time values", "leafA", EVP_sha256, false, false, Fault::ThreeSigningTimes,
         SignedAttrsCheck::BadAttributes},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Keyed k;
        Load(row.role, k);
        static const char kContent[] = "content that is signed";
        BIO* data = BIO_new_mem_buf(kContent, sizeof kContent - 1);
        CMS_ContentInfo* cms =
            CMS_sign(nullptr, nullptr, nullptr, data, CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP);
        ASSERT_NE(nullptr, cms);
        unsigned flags =
            CMS_BINARY | (row.noAttributes ? CMS_NOATTR : 0u) | (row.pss ? CMS_KEY_PARAM : 0u);
        CMS_SignerInfo* si = CMS_add1_signer(cms, k.cert, k.key, row.md(), flags);
        ASSERT_NE(nullptr, si);
        if (row.pss) {
            ASSERT_GT(EVP_PKEY_CTX_set_rsa_padding(CMS_SignerInfo_get0_pkey_ctx(si),
                                                   RSA_PKCS1_PSS_PADDING),
                      0);
        }
        ASSERT_EQ(1, CMS_final(cms, data, nullptr, CMS_BINARY));
        BIO_free(data);
        ApplyFault(si, row.fault);
        EXPECT_EQ(row.expected, VerifySignedAttributes(si, X509_get0_pubkey(k.cert)));
        CMS_ContentInfo_free(cms);
    }
}

}  // namespace
