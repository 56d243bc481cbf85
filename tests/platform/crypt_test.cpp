// The CryptoAPI stand-in behind our capi engine: providers and containers
// filled through the control API, opened and used as the engine does.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "platform/crypt/crypt.h"
#include "platform/kernel/kernel.h"
#include "win_test_util.h"

namespace {

using namespace tarnwin;
using tarntest::TestPki;
using wintest::KeyPtr;
using wintest::PrivateKey;

class Crypt : public wintest::StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        m_key = PrivateKey(TestPki::ForThisRun(), "leafA");
        ASSERT_TRUE(control::AddCryptProvider(u"Full CSP", PROV_RSA_FULL));
        ASSERT_TRUE(control::AddCryptProvider(u"AES CSP", PROV_RSA_AES));
        ASSERT_TRUE(control::AddKeyContainer(u"Full CSP", u"cont1", AT_SIGNATURE, m_key.get()));
        ASSERT_TRUE(control::AddKeyContainer(u"AES CSP", u"cont1", AT_SIGNATURE, m_key.get()));
        ASSERT_TRUE(control::AddKeyContainer(u"AES CSP", u"cont1", AT_KEYEXCHANGE, m_key.get()));
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, control::LiveCryptHandles());
        StandInTest::TearDown();
    }

    HCRYPTPROV Open(const char16_t* provider, DWORD type, const char16_t* container = u"cont1")
    {
        HCRYPTPROV h = 0;
        EXPECT_TRUE(CryptAcquireContextW(&h, container, provider, type, 0))
            << std::hex << GetLastError();
        return h;
    }

    // Verifies a PKCS#1 v1.5 signature over `digest` with the test key.
    bool Verifies(int nid, const std::vector<unsigned char>& digest,
                  const std::vector<unsigned char>& signature)
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_key.get(), nullptr);
        const bool ok = ctx && EVP_PKEY_verify_init(ctx) > 0 &&
                        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                        EVP_PKEY_CTX_set_signature_md(ctx, EVP_get_digestbynid(nid)) > 0 &&
                        EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(),
                                        digest.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        return ok;
    }

    KeyPtr m_key;
};

std::vector<unsigned char> DigestOf(int nid, const std::string& data)
{
    const EVP_MD* md = EVP_get_digestbynid(nid);
    std::vector<unsigned char> out(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int n = 0;
    EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr));
    return out;
}

struct AcquireRow
{
    const char* name;
    const char16_t* provider;
    DWORD type;
    const char16_t* container;
    DWORD flags;
    DWORD error;  // 0: success
};

const AcquireRow kAcquireRows[] = {
    {"named container", u"Full CSP", PROV_RSA_FULL, u"cont1", 0, 0},
    {"names fold ASCII case", u"full csp", PROV_RSA_FULL, u"CONT1", 0, 0},
    {"default provider of the type", nullptr, PROV_RSA_AES, u"cont1", 0, 0},
    {"verify context without container", u"AES CSP", PROV_RSA_AES, nullptr, CRYPT_VERIFYCONTEXT, 0},
    {"unknown provider", u"No CSP", PROV_RSA_FULL, u"cont1", 0, NTE_KEYSET_NOT_DEF},
    {"wrong provider type", u"Full CSP", PROV_RSA_AES, u"cont1", 0, NTE_PROV_TYPE_NO_MATCH},
    {"no provider of the type", nullptr, 12, u"cont1", 0, NTE_PROV_TYPE_NOT_DEF},
    {"unknown container", u"Full CSP", PROV_RSA_FULL, u"cont2", 0, NTE_BAD_KEYSET},
    {"no container without verify context", u"Full CSP", PROV_RSA_FULL, nullptr, 0, NTE_BAD_KEYSET},
    {"container with verify context", u"Full CSP", PROV_RSA_FULL, u"cont1", CRYPT_VERIFYCONTEXT,
     NTE_BAD_FLAGS},
    {"unknown flag", u"Full CSP", PROV_RSA_FULL, u"cont1", 0x8, NTE_BAD_FLAGS},
};

TEST_F(Crypt, AcquireContextFindsProviderAndContainer)
{
    for (const AcquireRow& row : kAcquireRows) {
        SCOPED_TRACE(row.name);
        SetLastError(0x1234);
        HCRYPTPROV h = 0;
        const BOOL ok = CryptAcquireContextW(&h, row.container, row.provider, row.type, row.flags);
        if (row.error == 0) {
            ASSERT_TRUE(ok) << std::hex << GetLastError();
            EXPECT_EQ(0x1234u, GetLastError()) << "success leaves the last error alone";
            EXPECT_TRUE(CryptReleaseContext(h, 0));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(row.error, GetLastError());
        }
    }
}

TEST_F(Crypt, ReleasedOrUnknownHandleIsRefused)
{
    HCRYPTPROV h = Open(u"Full CSP", PROV_RSA_FULL);
    EXPECT_TRUE(CryptReleaseContext(h, 0));
    EXPECT_FALSE(CryptReleaseContext(h, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(nullptr, capi::ContainerPublicKey(h, AT_SIGNATURE));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    const std::vector<unsigned char> digest = DigestOf(NID_sha1, "abc");
    unsigned char sig[512];
    DWORD size = sizeof sig;
    EXPECT_FALSE(capi::SignDigest(h, AT_SIGNATURE, NID_sha1, digest.data(), 20, sig, &size));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(capi::SignDigest(0xdead, AT_SIGNATURE, NID_sha1, digest.data(), 20, sig, &size));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(Crypt, ContainerGivesOnlyThePublicHalf)
{
    HCRYPTPROV h = Open(u"Full CSP", PROV_RSA_FULL);
    EVP_PKEY* pub = capi::ContainerPublicKey(h, AT_SIGNATURE);
    ASSERT_NE(nullptr, pub);
    EXPECT_EQ(1, EVP_PKEY_eq(pub, m_key.get()));
    BIGNUM* d = nullptr;
    EXPECT_EQ(0, EVP_PKEY_get_bn_param(pub, "d", &d));
    BN_free(d);
    EVP_PKEY_free(pub);
    // This container holds no key exchange key.
    EXPECT_EQ(nullptr, capi::ContainerPublicKey(h, AT_KEYEXCHANGE));
    EXPECT_EQ(NTE_NO_KEY, GetLastError());
    EXPECT_TRUE(CryptReleaseContext(h, 0));

    HCRYPTPROV verify = 0;
    ASSERT_TRUE(
        CryptAcquireContextW(&verify, nullptr, u"AES CSP", PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(nullptr, capi::ContainerPublicKey(verify, AT_SIGNATURE));
    EXPECT_EQ(NTE_BAD_KEYSET, GetLastError());
    EXPECT_TRUE(CryptReleaseContext(verify, 0));
}

struct SignRow
{
    const char16_t* provider;
    DWORD type;
    int nid;
    DWORD error;  // 0: signs
};

const SignRow kSignRows[] = {
    {u"Full CSP", PROV_RSA_FULL, NID_sha1, 0},
    {u"Full CSP", PROV_RSA_FULL, NID_md5, 0},
    {u"Full CSP", PROV_RSA_FULL, NID_md5_sha1, 0},
    {u"Full CSP", PROV_RSA_FULL, NID_sha256, NTE_BAD_ALGID},
    {u"Full CSP", PROV_RSA_FULL, NID_sha512, NTE_BAD_ALGID},
    {u"AES CSP", PROV_RSA_AES, NID_sha1, 0},
    {u"AES CSP", PROV_RSA_AES, NID_sha256, 0},
    {u"AES CSP", PROV_RSA_AES, NID_sha384, 0},
    {u"AES CSP", PROV_RSA_AES, NID_sha512, 0},
    {u"AES CSP", PROV_RSA_AES, NID_sha224, NTE_BAD_ALGID},
    {u"AES CSP", PROV_RSA_AES, NID_sha3_256, NTE_BAD_ALGID},
};

TEST_F(Crypt, ProviderTypeDecidesWhichDigestsSign)
{
    for (const SignRow& row : kSignRows) {
        SCOPED_TRACE(std::string(OBJ_nid2sn(row.nid)) + " with type " + std::to_string(row.type));
        HCRYPTPROV h = Open(row.provider, row.type);
        const std::vector<unsigned char> digest = DigestOf(row.nid, "abc");
        std::vector<unsigned char> sig(512);
        DWORD size = static_cast<DWORD>(sig.size());
        const BOOL ok = capi::SignDigest(h, AT_SIGNATURE, row.nid, digest.data(),
                                         static_cast<DWORD>(digest.size()), sig.data(), &size);
        if (row.error == 0) {
            ASSERT_TRUE(ok) << std::hex << GetLastError();
            sig.resize(size);
            EXPECT_TRUE(Verifies(row.nid, digest, sig));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(row.error, GetLastError());
        }
        EXPECT_TRUE(CryptReleaseContext(h, 0));
    }
}

TEST_F(Crypt, SignRefusesWrongDigestLengthAndSmallBuffer)
{
    HCRYPTPROV h = Open(u"AES CSP", PROV_RSA_AES);
    const std::vector<unsigned char> digest = DigestOf(NID_sha256, "abc");
    unsigned char sig[512];
    DWORD size = sizeof sig;
    EXPECT_FALSE(capi::SignDigest(h, AT_SIGNATURE, NID_sha256, digest.data(), 20, sig, &size));
    EXPECT_EQ(NTE_BAD_DATA, GetLastError());
    size = 16;
    EXPECT_FALSE(capi::SignDigest(h, AT_SIGNATURE, NID_sha256, digest.data(), 32, sig, &size));
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    EXPECT_EQ(256u, size) << "the size a 2048-bit key needs";
    EXPECT_TRUE(CryptReleaseContext(h, 0));
}

// The card failures a signer reports through the thread's last error.
const DWORD kFaults[] = {NTE_PERM, SCARD_E_INVALID_CHV, SCARD_W_CHV_BLOCKED,
                         SCARD_W_CANCELLED_BY_USER};

TEST_F(Crypt, InjectedFaultFailsTheNextPrivateOperationOnce)
{
    const std::vector<unsigned char> digest = DigestOf(NID_sha256, "abc");
    for (DWORD fault : kFaults) {
        SCOPED_TRACE(fault);
        HCRYPTPROV h = Open(u"AES CSP", PROV_RSA_AES);
        ASSERT_TRUE(control::FailNextKeyOperation(u"AES CSP", u"cont1", fault));
        unsigned char sig[512];
        DWORD size = sizeof sig;
        EXPECT_FALSE(capi::SignDigest(h, AT_SIGNATURE, NID_sha256, digest.data(), 32, sig, &size));
        EXPECT_EQ(fault, GetLastError());
        size = sizeof sig;
        EXPECT_TRUE(capi::SignDigest(h, AT_SIGNATURE, NID_sha256, digest.data(), 32, sig, &size));
        EXPECT_TRUE(CryptReleaseContext(h, 0));
    }
    EXPECT_FALSE(control::FailNextKeyOperation(u"AES CSP", u"nobody", NTE_PERM));
}

TEST_F(Crypt, DecryptsWhatThePublicKeyEncrypted)
{
    const std::string secret = "a session key of sixteen bytes!";
    EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new(m_key.get(), nullptr);
    ASSERT_NE(nullptr, enc);
    ASSERT_EQ(1, EVP_PKEY_encrypt_init(enc));
    ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(enc, RSA_PKCS1_PADDING));
    std::vector<unsigned char> block(256);
    size_t blockSize = block.size();
    ASSERT_EQ(1, EVP_PKEY_encrypt(enc, block.data(), &blockSize,
                                  reinterpret_cast<const unsigned char*>(secret.data()),
                                  secret.size()));
    EVP_PKEY_CTX_free(enc);

    HCRYPTPROV h = Open(u"AES CSP", PROV_RSA_AES);
    unsigned char out[256];
    DWORD size = sizeof out;
    ASSERT_TRUE(capi::DecryptPkcs1(h, AT_KEYEXCHANGE, block.data(), 256, out, &size));
    EXPECT_EQ(secret, std::string(reinterpret_cast<char*>(out), size));

    block[5] ^= 0x40;  // no longer a valid PKCS#1 v1.5 block under this key
    size = sizeof out;
    EXPECT_FALSE(capi::DecryptPkcs1(h, AT_KEYEXCHANGE, block.data(), 256, out, &size));
    EXPECT_EQ(NTE_BAD_DATA, GetLastError());
    EXPECT_TRUE(CryptReleaseContext(h, 0));
}

TEST_F(Crypt, ContainersTakeOnlyRsaPrivateKeys)
{
    KeyPtr ec = PrivateKey(TestPki::ForThisRun(), "leafEC");
    EVP_PKEY* pub = nullptr;
    {
        HCRYPTPROV h = Open(u"Full CSP", PROV_RSA_FULL);
        pub = capi::ContainerPublicKey(h, AT_SIGNATURE);
        EXPECT_TRUE(CryptReleaseContext(h, 0));
    }
    ASSERT_NE(nullptr, pub);
    EXPECT_FALSE(control::AddKeyContainer(u"Full CSP", u"c", AT_SIGNATURE, ec.get()));
    EXPECT_FALSE(control::AddKeyContainer(u"Full CSP", u"c", AT_SIGNATURE, pub));
    EXPECT_FALSE(control::AddKeyContainer(u"Full CSP", u"c", 3, m_key.get()));
    EXPECT_FALSE(control::AddKeyContainer(u"Full CSP", u"", AT_SIGNATURE, m_key.get()));
    EXPECT_FALSE(control::AddKeyContainer(u"No CSP", u"c", AT_SIGNATURE, m_key.get()));
    EXPECT_FALSE(control::AddCryptProvider(u"", PROV_RSA_FULL));
    EVP_PKEY_free(pub);
}

TEST_F(Crypt, OpenHandleOutlivesReset)
{
    HCRYPTPROV h = Open(u"AES CSP", PROV_RSA_AES);
    control::ResetCrypt();
    HCRYPTPROV again = 0;
    EXPECT_FALSE(CryptAcquireContextW(&again, u"cont1", u"AES CSP", PROV_RSA_AES, 0));
    const std::vector<unsigned char> digest = DigestOf(NID_sha256, "abc");
    unsigned char sig[512];
    DWORD size = sizeof sig;
    EXPECT_TRUE(capi::SignDigest(h, AT_SIGNATURE, NID_sha256, digest.data(), 32, sig, &size));
    EXPECT_TRUE(CryptReleaseContext(h, 0));
}

// The engine's control commands as the stand-in records them.
TEST_F(Crypt, EngineSettingsRecordCommandsUntilKeyLoad)
{
    EXPECT_TRUE(capi::EngineCtrl(208, 24, nullptr));
    EXPECT_TRUE(capi::EngineCtrl(207, 0, "AES CSP"));
    EXPECT_TRUE(capi::EngineCtrl(204, 2, nullptr));
    EXPECT_FALSE(capi::EngineCtrl(205, 1, nullptr)) << "not one of the five commands";
    control::CapiEngineSettings s = control::LastCapiEngineSettings();
    EXPECT_EQ((std::vector<int>{208, 207, 204}), s.pendingCommands);
    EXPECT_EQ(0u, s.keyLoads);

    char name[4];  // too small: cut, still terminated
    DWORD type = 0, keyType = 0, lookup = 0;
    capi::BeginKeyLoad(name, sizeof name, &type, &keyType, &lookup);
    EXPECT_STREQ("AES", name);
    EXPECT_EQ(24u, type);
    EXPECT_EQ(2u, keyType);
    EXPECT_EQ(1u, lookup) << "the default lookup method";
    s = control::LastCapiEngineSettings();
    EXPECT_EQ((std::vector<int>{208, 207, 204}), s.commandsOfLastLoad);
    EXPECT_TRUE(s.pendingCommands.empty());
    EXPECT_EQ(1u, s.keyLoads);
    EXPECT_EQ("AES CSP", s.cspName);
}

}  // namespace
