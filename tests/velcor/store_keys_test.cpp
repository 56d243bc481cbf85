// The stores' shared key routines (white-box: they are internal): attaching
// an engine's key to a certificate, and loading a CSP container's key
// through the capi engine.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>

#include <memory>
#include <string>

#include <tarnwin/CryptControl.h>
#include <tarnwin/StandInControl.h>

#include "common/tools.h"
#include "pki/TestPki.h"
#include "store_keys.h"
#include "velcor/store_test_util.h"

namespace {

using namespace VelcorLib;
using tarntest::ReadPkiKey;

X509Certificate WithOwnKey(const std::string& role)
{
    const std::string der =
        tarntest::ReadFile(tarntest::TestPki::ForThisRun().Path(role + ".cert.der"));
    X509Certificate cert(reinterpret_cast<const unsigned char*>(der.data()),
                         static_cast<long>(der.size()));
    EVP_PKEY* key = ReadPkiKey(role);
    std::unique_ptr<CryptKey> wrapped(CryptKey::CreateKey(key));
    EVP_PKEY_free(key);
    cert.SetPrivateKey(wrapped.get());
    return cert;
}

template <class F>
int CodeOf(F f, std::u16string* message = nullptr)
{
    try {
        f();
    } catch (const CryptException& e) {
        if (message)
            *message = e.GetErrorMessage().c_str() ? e.GetErrorMessage().c_str() : u"";
        return e.GetErrorNumber();
    }
    return 0;
}

// A key type velcor has no class for must not take the certificate's key
// away: SetPrivateKey(nullptr) would drop it silently.
TEST(StoreKeys, AttachKeepsTheOldKeyForAnUnusableKeyType)
{
    X509Certificate cert = WithOwnKey("leafA");
    const EVP_PKEY* before = cert.GetPrivateKey()->GetKeyEVP();

    EVP_PKEY* ed25519 = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    ASSERT_NE(nullptr, ed25519);
    EXPECT_EQ(107, CodeOf([&] { AttachEngineKey(cert, ed25519); }));  // adopts the reference
    ASSERT_NE(nullptr, cert.GetPrivateKey());
    EXPECT_EQ(before, cert.GetPrivateKey()->GetKeyEVP());

    EVP_PKEY* rsa = ReadPkiKey("leafA");
    ASSERT_NE(nullptr, rsa);
    AttachEngineKey(cert, rsa);
    ASSERT_NE(nullptr, cert.GetPrivateKey());
    EXPECT_NE(before, cert.GetPrivateKey()->GetKeyEVP());
    EXPECT_EQ(1, cert.HasPrivateKey());
}

TEST(StoreKeys, CapiKeyLoadFailuresCarryTheirCodes)
{
    tarnwin::control::Reset();
    ASSERT_TRUE(tarnwin::control::AddCryptProvider(u"CardvellCSP", 24));
    EVP_PKEY* key = ReadPkiKey("leafA");
    ASSERT_TRUE(tarnwin::control::AddKeyContainer(u"CardvellCSP", u"cont1", 2, key));
    EVP_PKEY_free(key);

    // Without start-up the set-up, which comes first, fails.
    std::u16string message;
    EXPECT_EQ(
        101, CodeOf([] { EVP_PKEY_free(LoadCapiKey(u"CardvellCSP", 24, 2, u"cont1")); }, &message));
    EXPECT_EQ(u"Cannot set up engine.", message);

    ASSERT_EQ(1, Velcor_Initialize(0));
    const struct
    {
        const char* name;
        const char16_t* csp;
        uint32_t keySpec;
        const char16_t* container;
        int code;
        const char16_t* message;
    } rows[] = {
        {"loads", u"CardvellCSP", 2, u"cont1", 0, u""},
        {"empty CSP name", u"", 2, u"cont1", 101, u"Cannot set up engine."},
        {"no CSP name", nullptr, 2, u"cont1", 101, u"Cannot set up engine."},
        {"missing container", u"CardvellCSP", 2, u"none", 107, u""},
        {"missing key slot", u"CardvellCSP", 1, u"cont1", 107, u""},
        {"no container name", u"CardvellCSP", 2, nullptr, 107, u""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        message.clear();
        EXPECT_EQ(row.code, CodeOf(
                                [&] {
                                    EVP_PKEY* loaded =
                                        LoadCapiKey(row.csp, 24, row.keySpec, row.container);
                                    EXPECT_NE(nullptr, loaded);
                                    EVP_PKEY_free(loaded);
                                },
                                &message));
        EXPECT_EQ(std::u16string(row.message), message);
        EXPECT_EQ(0u, ERR_peek_error());
    }
    Velcor_Uninitialize();
    tarnwin::control::Reset();
}

}  // namespace
