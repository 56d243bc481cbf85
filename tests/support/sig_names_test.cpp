#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "support/ossl_ptr.h"
#include "support/sig_names.h"

namespace {

TEST(SignatureNames, ByNid)
{
    struct Row
    {
        int nid;
        const char* signature;
        const char* hash;
    };
    const Row rows[] = {
        {NID_sha256WithRSAEncryption, "sha256WithRSAEncryption", "sha256"},
        {NID_sha1WithRSAEncryption, "sha1WithRSAEncryption", "sha1"},
        // Names without "With": the hash comes from OpenSSL's signature table.
        {NID_ecdsa_with_SHA256, "ecdsa-with-SHA256", "sha256"},
        {NID_ecdsa_with_SHA384, "ecdsa-with-SHA384", "sha384"},
        {NID_dsa_with_SHA256, "dsa_with_SHA256", "sha256"},
        // No digest of its own: the whole name.
        {NID_ED25519, "ED25519", "ED25519"},
        {NID_rsassaPss, "rsassaPss", "rsassaPss"},
        {NID_undef, "undefined", "undefined"},
        {99999, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.signature);
        EXPECT_EQ(row.signature, SignatureAlgorithmName(row.nid));
        EXPECT_EQ(row.hash, HashAlgorithmName(row.nid));
    }
    EXPECT_EQ(0u, ERR_peek_error());
}

X509AlgorPtr PssAlgorithm(const EVP_MD* hash)
{
    OsslPtr<RSA_PSS_PARAMS, RSA_PSS_PARAMS_free> params(RSA_PSS_PARAMS_new());
    if (hash) {
        params->hashAlgorithm = X509_ALGOR_new();
        X509_ALGOR_set_md(params->hashAlgorithm, hash);
    }
    X509AlgorPtr algorithm(X509_ALGOR_new());
    ASN1_STRING* encoded = nullptr;
    ASN1_item_pack(params.get(), ASN1_ITEM_rptr(RSA_PSS_PARAMS), &encoded);
    X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_rsassaPss), V_ASN1_SEQUENCE, encoded);
    return algorithm;
}

TEST(SignatureNames, PssNamesItsHashFromTheParameters)
{
    EXPECT_EQ("sha256", HashAlgorithmName(PssAlgorithm(EVP_sha256()).get()));
    EXPECT_EQ("sha512", HashAlgorithmName(PssAlgorithm(EVP_sha512()).get()));
    EXPECT_EQ("sha1", HashAlgorithmName(PssAlgorithm(nullptr).get())) << "RFC 4055 default";

    X509AlgorPtr ecdsa(X509_ALGOR_new());
    X509_ALGOR_set0(ecdsa.get(), OBJ_nid2obj(NID_ecdsa_with_SHA256), V_ASN1_UNDEF, nullptr);
    EXPECT_EQ("sha256", HashAlgorithmName(ecdsa.get()));

    X509AlgorPtr broken(X509_ALGOR_new());
    ASN1_STRING* junk = ASN1_STRING_new();
    ASN1_STRING_set(junk, "\x30\x03\x02", 3);
    X509_ALGOR_set0(broken.get(), OBJ_nid2obj(NID_rsassaPss), V_ASN1_SEQUENCE, junk);
    EXPECT_EQ("rsassaPss", HashAlgorithmName(broken.get()));
    EXPECT_EQ("", HashAlgorithmName(static_cast<const X509_ALGOR*>(nullptr)));
    EXPECT_EQ(0u, ERR_peek_error());
}

TEST(SignatureNames, KeyIdHex)
{
    Asn1OctetStringPtr id(ASN1_OCTET_STRING_new());
    ASN1_OCTET_STRING_set(id.get(), reinterpret_cast<const unsigned char*>("\x00\xab\x10"), 3);
    EXPECT_EQ("00ab10", KeyIdHex(id.get()));
    Asn1OctetStringPtr empty(ASN1_OCTET_STRING_new());
    EXPECT_EQ("", KeyIdHex(empty.get()));
    EXPECT_EQ("", KeyIdHex(nullptr));
}

}  // namespace
