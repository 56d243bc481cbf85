// Each case runs in its own process (one CTest entry per case), so the
// process-wide OpenSSL tables start fresh every time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include "support/ossl_ptr.h"
#include "support/tarn_init_crypto.h"
#include "support/tarn_obj.h"
#include "support/tarn_param.h"
#include "test_objects.h"

namespace {

int NidOf(const char* oid)
{
    return OBJ_txt2nid(oid);
}

std::vector<int> OwnNids()
{
    std::vector<int> nids;
    for (const TarnOwnOid& row : kTarnOwnOids)
        nids.push_back(NidOf(row.oid));
    return nids;
}

TEST(OwnOids, RegisterOnceWithTheirNames)
{
    TARN_OpenSSL_Crypto_Startup();
    ASSERT_EQ(0, TARN_Obj_AddAll());
    EXPECT_EQ(1, TARN_Obj_Flag());
    EXPECT_EQ(0u, ERR_peek_error());
    for (const TarnOwnOid& row : kTarnOwnOids) {
        SCOPED_TRACE(row.oid);
        int nid = NidOf(row.oid);
        ASSERT_NE(NID_undef, nid);
        if (row.longName) {
            EXPECT_STREQ(row.longName, OBJ_nid2ln(nid));
        }
        if (row.shortName) {
            EXPECT_STREQ(row.shortName, OBJ_nid2sn(nid));
        }
    }
    // OpenSSL 3.0 has these two already; their NIDs are kept.
    EXPECT_EQ(NID_organizationIdentifier, NidOf("2.5.4.97"));
    EXPECT_EQ(NID_id_smime_aa_signingCertificateV2, NidOf("1.2.840.113549.1.9.16.2.47"));

    std::vector<int> first = OwnNids();
    int nextNid = OBJ_new_nid(0);
    TARN_Obj_ClearFlag();  // even without the flag nothing is created twice
    EXPECT_EQ(0, TARN_Obj_AddAll());
    EXPECT_EQ(first, OwnNids());
    EXPECT_EQ(nextNid, OBJ_new_nid(0));
    EXPECT_EQ(0u, ERR_peek_error());
}

TEST(OwnOids, NameTakenByAnotherObject)
{
    // Another component registered one of our names for a different OID.
    int foreign = OBJ_create("1.2.3.4.5.6.7", "foreignSn", "Tarn Kindel ID");
    ASSERT_NE(NID_undef, foreign);
    ASSERT_EQ(0, TARN_Obj_AddAll());
    EXPECT_EQ(0u, ERR_peek_error());
    int kindel = NidOf("1.3.6.1.4.1.61094.4.3");
    ASSERT_NE(NID_undef, kindel);
    EXPECT_NE(foreign, kindel);
    EXPECT_EQ(foreign, OBJ_ln2nid("Tarn Kindel ID"));
    for (const TarnOwnOid& row : kTarnOwnOids)
        EXPECT_NE(NID_undef, NidOf(row.oid)) << row.oid;
}

// A stand-in for the extension methods velcor's start-up registers on its
// own OIDs.
void RegisterExtensionMethod(int nid)
{
    if (!X509V3_EXT_get_nid(nid)) {
        ASSERT_EQ(1, X509V3_EXT_add_alias(nid, NID_subject_key_identifier));
    }
}

TEST(CryptoStartup, InitializeUninitializeInitialize)
{
    TARN_OpenSSL_Crypto_Startup();
    ASSERT_EQ(0, TARN_OpenSSL_Providers_Startup());
    ASSERT_EQ(0, TARN_Obj_AddAll());
    int statements = NidOf("1.3.6.1.4.1.61094.5");
    RegisterExtensionMethod(statements);
    std::vector<int> nids = OwnNids();

    TARN_OpenSSL_Crypto_Cleanup();
    EXPECT_EQ(0, TARN_Obj_Flag());
    TARN_OpenSSL_Crypto_Cleanup();  // safe on cleaned-up state

    TARN_OpenSSL_Crypto_Startup();
    ASSERT_EQ(0, TARN_OpenSSL_Providers_Startup());
    EXPECT_EQ(0, TARN_Obj_AddAll());
    EXPECT_EQ(nids, OwnNids());
    EXPECT_NE(nullptr, X509V3_EXT_get_nid(statements)) << "the method survived the clean-up";
    RegisterExtensionMethod(statements);
    EXPECT_EQ(0u, ERR_peek_error());
    // Digests and ciphers still work.
    EvpMdPtr sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    EXPECT_TRUE(sha256);
}

TEST(Providers, DefaultAndLegacyOnce)
{
    ERR_raise(ERR_LIB_USER, 7);  // an older error stays where it was
    ASSERT_EQ(0, TARN_OpenSSL_Providers_Startup());
    ASSERT_EQ(0, TARN_OpenSSL_Providers_Startup());
    EXPECT_EQ(ERR_PACK(ERR_LIB_USER, 0, 7), ERR_get_error());
    EXPECT_EQ(0u, ERR_peek_error());
    EXPECT_TRUE(TARN_OpenSSL_LegacyProviderLoaded());
    EvpMdPtr sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    EXPECT_TRUE(sha256) << "loading legacy must not switch default off";
    OsslPtr<EVP_CIPHER, EVP_CIPHER_free> rc2(EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr));
    EXPECT_TRUE(rc2);
}

std::string Pkcs12Bytes(EVP_PKEY* key, X509* certificate, const char* password, int keyPbe,
                        int certPbe)
{
    Pkcs12Ptr p12(
        PKCS12_create(password, "friendly", key, certificate, nullptr, keyPbe, certPbe, 0, 0, 0));
    if (!p12)
        return {};
    BioPtr bio(BIO_new(BIO_s_mem()));
    i2d_PKCS12_bio(bio.get(), p12.get());
    return BioBytes(bio.get());
}

TEST(Providers, OldAndNewPkcs12Open)
{
    ASSERT_EQ(0, TARN_OpenSSL_Providers_Startup());
    EvpPkeyPtr key = MakeEcKey();
    X509Ptr certificate = MakeCertificate(key.get(), "pkcs12");
    struct Row
    {
        const char* name;
        int keyPbe;
        int certPbe;
    };
    const Row rows[] = {
        {"3.0 default (AES-256, PBKDF2)", 0, 0},
        {"legacy RC2-40 certificates, 3DES key", NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
         NID_pbe_WithSHA1And40BitRC2_CBC},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string bytes =
            Pkcs12Bytes(key.get(), certificate.get(), "secret", row.keyPbe, row.certPbe);
        ASSERT_FALSE(bytes.empty());
        BioPtr bio(NewReadOnlyMemBio(bytes.data(), bytes.size()));
        char password[] = "secret";
        EvpPkeyPtr read(ReadPrivateKeyFromBio(bio.get(), TARN_PARAM_PKCS12, nullptr, password));
        ASSERT_TRUE(read);
        EXPECT_EQ(1, EVP_PKEY_eq(read.get(), key.get()));
    }
    EXPECT_EQ(0u, ERR_peek_error());
}

}  // namespace
