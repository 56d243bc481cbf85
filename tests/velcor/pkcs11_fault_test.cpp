// X509Pkcs11Store against tokens that fail as SoftHSM2 never does: the
// tests' fault shim stands between the store (and OpenSSL's PKCS#11 engine)
// and SoftHSM2, and makes chosen calls answer a chosen CK_RV. Each case
// runs in a process of its own.
#include <gtest/gtest.h>

#include <velcor/CryptException.h>
#include <velcor/Pkcs11Manager.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Pkcs11Store.h>

#include <openssl/err.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <tarnpkcs11/PKCS11Exception.h>
#include <tarnpkcs11/PinEntry.h>

#include "common/tools.h"
#include "softhsm_tokens.h"

#define TARN_U16_(s) u##s
#define TARN_U16(s) TARN_U16_(s)

namespace {

using namespace VelcorLib;
using velcortest::CertificateDer;
using velcortest::SoftHsmTokens;

const char16_t kShim[] = TARN_U16(TARN_FAULT_SHIM);
const char16_t kEngine[] = TARN_U16(TARN_PKCS11_ENGINE);

// CK_RVs of the PKCS#11 standard the shim answers with.
constexpr unsigned long kFunctionFailed = 0x06;
constexpr unsigned long kDeviceRemoved = 0x32;
constexpr unsigned long kPinLenRange = 0xA2;
constexpr unsigned long kPinLocked = 0xA4;
constexpr unsigned long kTokenNotPresent = 0xE0;

int CorrectPin(const char*, char* buffer, std::size_t size, void* calls)
{
    ++*static_cast<int*>(calls);
    std::strncpy(buffer, SoftHsmTokens::kUserPin, size - 1);
    return 1;
}

X509Certificate Certificate(const std::string& role)
{
    const std::string der = tarntest::ReadFile(CertificateDer(role));
    return X509Certificate(reinterpret_cast<const unsigned char*>(der.data()),
                           static_cast<long>(der.size()));
}

class FaultyToken : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(1, Velcor_Initialize(0)); }
    void TearDown() override
    {
        TarnPKCS11Lib::SetPinEntryHandler(nullptr, nullptr);
        EXPECT_EQ(1, Velcor_UninitializePkcs11());
        Velcor_Uninitialize();
        ERR_clear_error();
    }

    // Starts the manager on the shim and finds its setter in the instance
    // the wrapper and the engine loaded.
    void StartOnShim(bool withEngine)
    {
        ASSERT_EQ(1, Velcor_InitializePkcs11(kShim, withEngine ? kEngine : nullptr));
        void* shim = dlopen(TARN_FAULT_SHIM, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(nullptr, shim) << "the manager did not load the shim";
        m_setFault = reinterpret_cast<SetFault>(dlsym(shim, "TarnShimSetFault"));
        dlclose(shim);  // the manager still holds it
        ASSERT_NE(nullptr, m_setFault);
    }

    void Fail(const char* function, unsigned long rv, const unsigned long* slot = nullptr)
    {
        ASSERT_EQ(1, m_setFault(function, slot ? *slot : 0, slot ? 0 : 1, rv, -1));
    }

    // A token with leafA's key and certificate under id 0abc.
    static unsigned long LeafToken(SoftHsmTokens& tokens, const std::string& label)
    {
        const unsigned long slot = tokens.AddToken(label);
        tokens.ImportKey(slot, "leafA", "0abc");
        tokens.WriteCertificate(slot, CertificateDer("leafA"), "0abc", "c1");
        return slot;
    }

    using SetFault = int (*)(const char*, unsigned long, int, unsigned long, int);
    SetFault m_setFault = nullptr;
};

// What the token answers at login decides the code; the caller's
// certificate stays without a key.
TEST_F(FaultyToken, LoginFailuresCarryTheirCodes)
{
    const struct
    {
        const char* name;
        unsigned long rv;
        int code;
    } rows[] = {
        {"PIN locked", kPinLocked, 129},
        {"token removed", kTokenNotPresent, 127},
        {"token failed the login", kFunctionFailed, 128},
        {"PIN of a length the token refuses", kPinLenRange, 128},
    };
    // No login ever succeeds here, so every row meets the token logged out.
    SoftHsmTokens tokens("login");
    LeafToken(tokens, "t1");
    StartOnShim(true);
    int calls = 0;
    TarnPKCS11Lib::SetPinEntryHandler(CorrectPin, &calls);
    X509Pkcs11Store store;
    ASSERT_EQ(1, store.Open());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fail("C_Login", row.rv);
        X509Certificate cert = Certificate("leafA");
        try {
            store.FindCertificate(cert, 1);
            ADD_FAILURE() << "a key loaded past the failed login";
        } catch (const CryptException& e) {
            EXPECT_EQ(row.code, e.GetErrorNumber());
        }
        EXPECT_EQ(nullptr, cert.GetPrivateKey());
        EXPECT_EQ(0u, ERR_peek_error());
    }
    EXPECT_GE(calls, 1);
}

// Without the fault the same path loads the key: the shim itself changes
// nothing.
TEST_F(FaultyToken, ShimWithoutFaultsPassesThrough)
{
    SoftHsmTokens tokens("clean");
    LeafToken(tokens, "t1");
    StartOnShim(true);
    int calls = 0;
    TarnPKCS11Lib::SetPinEntryHandler(CorrectPin, &calls);
    X509Pkcs11Store store;
    ASSERT_EQ(1, store.Open());
    X509Certificate cert = Certificate("leafA");
    ASSERT_EQ(1, store.FindCertificate(cert, 1));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(1, cert.HasPrivateKey());
}

// A token whose device went away while the store was open is passed over;
// the other token still answers.
TEST_F(FaultyToken, RemovedDeviceIsSkipped)
{
    SoftHsmTokens tokens("removed");
    const unsigned long gone = LeafToken(tokens, "gone");
    const unsigned long kept = tokens.AddToken("kept");
    tokens.WriteCertificate(kept, CertificateDer("root"), "01", "root");
    StartOnShim(false);
    X509Pkcs11Store store;
    ASSERT_EQ(1, store.Open());
    ASSERT_EQ(2u, store.GetCertificates().GetSize());

    Fail("C_FindObjectsInit", kDeviceRemoved, &gone);
    const auto certs = store.GetCertificates();
    ASSERT_EQ(1u, certs.GetSize());
    EXPECT_TRUE(certs.GetAt(0).Equals(Certificate("root")));
    X509Certificate leaf = Certificate("leafA");
    EXPECT_EQ(0, store.FindCertificate(leaf, 0));
    X509Certificate root = Certificate("root");
    EXPECT_EQ(1, store.FindCertificate(root, 0));
}

// Any other failure of the token is not the store's to hide: it reaches
// the caller as the wrapper's exception with the token's CK_RV.
TEST_F(FaultyToken, OtherSearchFailuresReachTheCaller)
{
    SoftHsmTokens tokens("failing");
    LeafToken(tokens, "t1");
    StartOnShim(false);
    X509Pkcs11Store store;
    ASSERT_EQ(1, store.Open());
    Fail("C_FindObjectsInit", kFunctionFailed);
    for (int withKey : {0, 1}) {
        SCOPED_TRACE(withKey);
        X509Certificate cert = Certificate("leafA");
        try {
            store.FindCertificate(cert, withKey);
            ADD_FAILURE() << "the failed search was hidden";
        } catch (const TarnPKCS11Lib::PKCS11Exception& e) {
            EXPECT_EQ(static_cast<int>(kFunctionFailed), e.GetCode());
        }
        EXPECT_EQ(nullptr, cert.GetPrivateKey());
    }
    try {
        store.GetCertificates();
        ADD_FAILURE() << "the failed search was hidden";
    } catch (const TarnPKCS11Lib::PKCS11Exception& e) {
        EXPECT_EQ(static_cast<int>(kFunctionFailed), e.GetCode());
    }
}

}  // namespace
