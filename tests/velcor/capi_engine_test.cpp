// Our capi engine as velcor takes it and sets it up for a key: keys from
// the CryptoAPI stand-in's containers sign through OpenSSL (CMS included),
// decrypt, and report card failures through the thread's last error. Each
// case runs in a process of its own (the engine list is process-wide).
#define OPENSSL_SUPPRESS_DEPRECATED  // the ENGINE and RSA_METHOD API
#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/rsa.h>
#include <velcor/Velcor.h>

#include <fstream>
#include <mutex>
#include <vector>

#include <tarnwin/CryptControl.h>

#include "capi_startup.h"
#include "engine_test_util.h"
#include "peers/PeerTools.h"
#include "platform/crypt/crypt.h"
#include "platform/kernel/kernel.h"

namespace {

using namespace velcortest;
namespace control = tarnwin::control;
using tarnwin::AT_KEYEXCHANGE;
using tarnwin::AT_SIGNATURE;
using tarnwin::PROV_RSA_AES;
using tarnwin::PROV_RSA_FULL;

const char16_t kAesCsp[] = u"Tarn AES CSP";
const char16_t kFullCsp[] = u"Tarn Full CSP";

class CapiEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        control::ResetCrypt();
        m_key = PrivateKey("leafA");
        m_cert = Certificate("leafA");
        ASSERT_TRUE(control::AddCryptProvider(kAesCsp, PROV_RSA_AES));
        ASSERT_TRUE(control::AddCryptProvider(kFullCsp, PROV_RSA_FULL));
        ASSERT_TRUE(control::AddKeyContainer(kAesCsp, u"cont1", AT_SIGNATURE, m_key.get()));
        ASSERT_TRUE(control::AddKeyContainer(kFullCsp, u"cont1", AT_SIGNATURE, m_key.get()));
        ASSERT_TRUE(control::AddKeyContainer(kAesCsp, u"kx", AT_KEYEXCHANGE, m_key.get()));
        ASSERT_EQ(1, Velcor_Initialize(0));
    }
    void TearDown() override
    {
        Velcor_Uninitialize();
        ERR_clear_error();
    }

    // Set-up and load as one sequence, as velcor's key loading does it.
    static KeyPtr Load(const char16_t* csp, uint32_t type, uint32_t keySpec, const char* container)
    {
        std::lock_guard<std::mutex> lock(VelcorLib::CapiKeyLoadMutex());
        if (!VelcorLib::CapiSetUpForKey(csp, type, keySpec))
            return nullptr;
        ENGINE* e = VelcorLib::CapiEngine();
        if (!e)
            return nullptr;
        KeyPtr key(ENGINE_load_private_key(e, container, nullptr, nullptr));
        ENGINE_free(e);
        return key;
    }

    KeyPtr m_key;
    CertPtr m_cert;
};

TEST_F(CapiEngine, SetUpSendsTheFiveCommandsBeforeTheLoad)
{
    KeyPtr key = Load(kAesCsp, PROV_RSA_AES, AT_SIGNATURE, "cont1");
    ASSERT_TRUE(key);
    EXPECT_EQ(1, X509_check_private_key(m_cert.get(), key.get()));
    const control::CapiEngineSettings s = control::LastCapiEngineSettings();
    EXPECT_EQ((std::vector<int>{208, 207, 204, 211, 213}), s.commandsOfLastLoad);
    EXPECT_EQ(PROV_RSA_AES, s.cspType);
    EXPECT_EQ("Tarn AES CSP", s.cspName);
    EXPECT_EQ(AT_SIGNATURE, s.keyType);
    EXPECT_EQ(3u, s.lookupMethod);
    EXPECT_EQ(0u, s.storeFlags);
    EXPECT_EQ(1u, s.keyLoads);
}

TEST_F(CapiEngine, SetUpRefusesAnEmptyOrUnconvertibleProviderName)
{
    const char16_t lone[] = {0xD800, 0};
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"", lone}) {
        EXPECT_FALSE(VelcorLib::CapiSetUpForKey(name, PROV_RSA_AES, AT_SIGNATURE));
        EXPECT_TRUE(control::LastCapiEngineSettings().pendingCommands.empty())
            << "nothing reaches the engine";
    }
    EXPECT_EQ(0u, ERR_peek_error());
}

TEST_F(CapiEngine, SetUpNeedsAStartedEngine)
{
    Velcor_Uninitialize();
    EXPECT_FALSE(VelcorLib::CapiSetUpForKey(kAesCsp, PROV_RSA_AES, AT_SIGNATURE));
    EXPECT_EQ(nullptr, VelcorLib::CapiEngine());
    ASSERT_EQ(1, Velcor_Initialize(0));
    EXPECT_TRUE(VelcorLib::CapiSetUpForKey(kAesCsp, PROV_RSA_AES, AT_SIGNATURE));
}

struct LoadFailureRow
{
    const char* name;
    const char16_t* csp;
    uint32_t type;
    uint32_t keySpec;
    const char* container;
    uint32_t lastError;
};

const LoadFailureRow kLoadFailures[] = {
    {"unknown container", kAesCsp, PROV_RSA_AES, AT_SIGNATURE, "cont9", tarnwin::NTE_BAD_KEYSET},
    {"no key of that type", kAesCsp, PROV_RSA_AES, AT_KEYEXCHANGE, "cont1", tarnwin::NTE_NO_KEY},
    {"unknown provider", u"No CSP", PROV_RSA_AES, AT_SIGNATURE, "cont1",
     tarnwin::NTE_KEYSET_NOT_DEF},
    {"wrong provider type", kAesCsp, PROV_RSA_FULL, AT_SIGNATURE, "cont1",
     tarnwin::NTE_PROV_TYPE_NO_MATCH},
    {"empty container name", kAesCsp, PROV_RSA_AES, AT_SIGNATURE, "",
     tarnwin::ERROR_INVALID_PARAMETER},
    {"container name not UTF-8", kAesCsp, PROV_RSA_AES, AT_SIGNATURE, "cont\xC0\xB1",
     tarnwin::ERROR_INVALID_PARAMETER},
};

TEST_F(CapiEngine, LoadFailuresGiveNoKeyAndTheLastError)
{
    for (const LoadFailureRow& row : kLoadFailures) {
        SCOPED_TRACE(row.name);
        tarnwin::SetLastError(0);
        EXPECT_FALSE(Load(row.csp, row.type, row.keySpec, row.container));
        EXPECT_EQ(row.lastError, tarnwin::GetLastError());
        ERR_clear_error();
    }
    EXPECT_EQ(0u, control::LiveCryptHandles()) << "a failed load keeps no context";
}

TEST_F(CapiEngine, OnlyLookupByContainerNameIsServed)
{
    std::lock_guard<std::mutex> lock(VelcorLib::CapiKeyLoadMutex());
    ASSERT_TRUE(VelcorLib::CapiSetUpForKey(kAesCsp, PROV_RSA_AES, AT_SIGNATURE));
    ENGINE* e = VelcorLib::CapiEngine();
    ASSERT_NE(nullptr, e);
    ASSERT_EQ(1, ENGINE_ctrl_cmd_string(e, "lookup_method", "1", 0));  // by subject substring
    EXPECT_EQ(nullptr, ENGINE_load_private_key(e, "cont1", nullptr, nullptr));
    ENGINE_free(e);
}

TEST_F(CapiEngine, CmsSignatureVerifiesWithOpenssl)
{
    KeyPtr key = Load(kAesCsp, PROV_RSA_AES, AT_SIGNATURE, "cont1");
    ASSERT_TRUE(key);
    const std::string content = "signed through a stand-in container\n";
    BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    CertPtr intermediate = Certificate("int");
    STACK_OF(X509)* chain = sk_X509_new_null();
    ASSERT_TRUE(chain && sk_X509_push(chain, intermediate.get()));
    CMS_ContentInfo* cms = CMS_sign(m_cert.get(), key.get(), chain, in, CMS_BINARY);
    sk_X509_free(chain);
    BIO_free(in);
    ASSERT_NE(nullptr, cms) << ERR_error_string(ERR_get_error(), nullptr);
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms, &der);
    CMS_ContentInfo_free(cms);
    ASSERT_GT(length, 0);
    const std::string dir = ::testing::TempDir();
    const std::string file = dir + "/capi-signed-" + std::to_string(getpid()) + ".p7m";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<char*>(der), length);
    OPENSSL_free(der);

    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    const tarntest::ToolResult r =
        tarntest::RunToolIn(dir, {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                  file, "-CAfile", pki.Path("root.cert.pem")});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(content)) << r.output;
    std::remove(file.c_str());
}

struct DigestRow
{
    const char16_t* csp;
    uint32_t type;
    const EVP_MD* (*md)();
    uint32_t lastError;  // 0: signs
};

// A PROV_RSA_FULL provider signs SHA-1 only; PROV_RSA_AES also SHA-2.
const DigestRow kDigestRows[] = {
    {kFullCsp, PROV_RSA_FULL, EVP_sha1, 0},
    {kFullCsp, PROV_RSA_FULL, EVP_sha256, tarnwin::NTE_BAD_ALGID},
    {kAesCsp, PROV_RSA_AES, EVP_sha256, 0},
    {kAesCsp, PROV_RSA_AES, EVP_sha512, 0},
};

TEST_F(CapiEngine, ProviderTypeDecidesTheDigestsASignatureMayUse)
{
    const std::string data = "data";
    for (const DigestRow& row : kDigestRows) {
        SCOPED_TRACE(EVP_MD_get0_name(row.md()));
        KeyPtr key = Load(row.csp, row.type, AT_SIGNATURE, "cont1");
        ASSERT_TRUE(key);
        tarnwin::SetLastError(0);
        const std::string sig = SignSha256(key.get(), data, row.md());
        if (row.lastError == 0) {
            EXPECT_TRUE(VerifiesWith(m_cert.get(), data, sig, row.md()));
        } else {
            EXPECT_TRUE(sig.empty());
            EXPECT_EQ(row.lastError, tarnwin::GetLastError());
        }
        ERR_clear_error();
    }
}

TEST_F(CapiEngine, FullProviderFailsCmsWithSha256)
{
    KeyPtr key = Load(kFullCsp, PROV_RSA_FULL, AT_SIGNATURE, "cont1");
    ASSERT_TRUE(key);
    BIO* in = BIO_new_mem_buf("x", 1);
    tarnwin::SetLastError(0);
    CMS_ContentInfo* cms = CMS_sign(m_cert.get(), key.get(), nullptr, in, CMS_BINARY);
    BIO_free(in);
    EXPECT_EQ(nullptr, cms);
    CMS_ContentInfo_free(cms);
    EXPECT_EQ(tarnwin::NTE_BAD_ALGID, tarnwin::GetLastError());
}

TEST_F(CapiEngine, CardFailuresReachTheSignerAsTheLastError)
{
    KeyPtr key = Load(kAesCsp, PROV_RSA_AES, AT_SIGNATURE, "cont1");
    ASSERT_TRUE(key);
    for (uint32_t fault : {tarnwin::NTE_PERM, tarnwin::SCARD_E_INVALID_CHV,
                           tarnwin::SCARD_W_CHV_BLOCKED, tarnwin::SCARD_W_CANCELLED_BY_USER}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(control::FailNextKeyOperation(kAesCsp, u"cont1", fault));
        EXPECT_TRUE(SignSha256(key.get(), "data").empty());
        EXPECT_EQ(fault, tarnwin::GetLastError());
        ERR_clear_error();
        EXPECT_TRUE(VerifiesWith(m_cert.get(), "data", SignSha256(key.get(), "data")));
    }
}

TEST_F(CapiEngine, DecryptsThroughTheContainer)
{
    KeyPtr key = Load(kAesCsp, PROV_RSA_AES, AT_KEYEXCHANGE, "kx");
    ASSERT_TRUE(key);
    const std::string secret = "a content-encryption key";
    EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new(X509_get0_pubkey(m_cert.get()), nullptr);
    std::vector<unsigned char> block(256);
    size_t size = block.size();
    ASSERT_TRUE(enc && EVP_PKEY_encrypt_init(enc) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(enc, RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_encrypt(enc, block.data(), &size,
                                 reinterpret_cast<const unsigned char*>(secret.data()),
                                 secret.size()) == 1);
    EVP_PKEY_CTX_free(enc);

    EVP_PKEY_CTX* dec = EVP_PKEY_CTX_new(key.get(), nullptr);
    std::vector<unsigned char> out(256);
    size_t outSize = out.size();
    ASSERT_TRUE(dec && EVP_PKEY_decrypt_init(dec) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(dec, RSA_PKCS1_PADDING) == 1);
    EXPECT_EQ(1, EVP_PKEY_decrypt(dec, out.data(), &outSize, block.data(), size));
    EXPECT_EQ(secret, std::string(out.begin(), out.begin() + static_cast<long>(outSize)));
    // Raw private encryption would sign anything without a digest rule.
    EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(dec, RSA_NO_PADDING));
    EVP_PKEY_CTX_free(dec);
    EXPECT_GT(0, RSA_private_encrypt(32, block.data(), out.data(),
                                     const_cast<RSA*>(EVP_PKEY_get0_RSA(key.get())),
                                     RSA_PKCS1_PADDING));
}

TEST_F(CapiEngine, KeyHoldsItsContainerUntilFreed)
{
    EXPECT_EQ(0u, control::LiveCryptHandles());
    KeyPtr key = Load(kAesCsp, PROV_RSA_AES, AT_SIGNATURE, "cont1");
    ASSERT_TRUE(key);
    EXPECT_EQ(1u, control::LiveCryptHandles());
    key.reset();
    EXPECT_EQ(0u, control::LiveCryptHandles());
}

TEST_F(CapiEngine, KeysOutliveShutDownAndLoadAfterRestarts)
{
    KeyPtr first = Load(kAesCsp, PROV_RSA_AES, AT_SIGNATURE, "cont1");
    ASSERT_TRUE(first);
    ASSERT_EQ(1, Velcor_Uninitialize());
    EXPECT_TRUE(VerifiesWith(m_cert.get(), "after", SignSha256(first.get(), "after")));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(1, Velcor_Initialize(0));
        ASSERT_EQ(1, Velcor_Initialize(0)) << "a second start-up takes nothing more";
        KeyPtr key = Load(kAesCsp, PROV_RSA_AES, AT_SIGNATURE, "cont1");
        ASSERT_TRUE(key);
        EXPECT_TRUE(VerifiesWith(m_cert.get(), "again", SignSha256(key.get(), "again")));
        ASSERT_EQ(1, Velcor_Uninitialize());
        EXPECT_EQ(nullptr, VelcorLib::CapiEngine());
    }
    EXPECT_EQ(1, ListedCount("capi")) << "loaded once, listed once";
    ASSERT_EQ(1, Velcor_Initialize(0));  // for TearDown
}

// A host that registers every listed engine as a default must not get our
// engine for its own RSA keys.
TEST_F(CapiEngine, NeverBecomesTheDefaultRsaMethod)
{
    ASSERT_EQ(1, ENGINE_register_all_complete());
    ENGINE* def = ENGINE_get_default_RSA();
    if (def) {
        EXPECT_STRNE("capi", ENGINE_get_id(def));
    }
    ENGINE_free(def);
    RSA* rsa = RSA_new();
    ASSERT_NE(nullptr, rsa);
    EXPECT_EQ(nullptr, RSA_get0_engine(rsa));
    RSA_free(rsa);
}

}  // namespace
