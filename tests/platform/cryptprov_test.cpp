// The CSP layer of the smart-card store: installed providers, a provider's
// name, type and containers, container keys and the certificates stored
// with them, each with its Windows errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tarnwin/CryptCardControl.h>

#include "platform/crypt/crypt.h"
#include "platform/crypt/cryptprov.h"
#include "platform/kernel/kernel.h"
#include "win_test_util.h"

namespace {

using namespace tarnwin;
using tarntest::TestPki;
using wintest::CertificateDer;
using wintest::StandInTest;

class CryptProv : public StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        ASSERT_TRUE(control::AddCryptProvider(u"CardvellCSP", PROV_RSA_AES));
        ASSERT_TRUE(control::AddCryptProvider(u"Brellin CSP", PROV_RSA_FULL));
        key = wintest::PrivateKey(pki, "leafA");
        for (const char16_t* name : {u"zeta", u"alpha", u"mid"})
            ASSERT_TRUE(control::AddKeyContainer(u"CardvellCSP", name, AT_KEYEXCHANGE, key.get()));
        ASSERT_TRUE(control::AddKeyContainer(u"CardvellCSP", u"alpha", AT_SIGNATURE, key.get()));
    }

    HCRYPTPROV Verify(const char16_t* provider, DWORD type)
    {
        HCRYPTPROV h = 0;
        EXPECT_TRUE(CryptAcquireContextW(&h, nullptr, provider, type, CRYPT_VERIFYCONTEXT));
        return h;
    }

    const TestPki& pki = TestPki::ForThisRun();
    wintest::KeyPtr key;
};

TEST_F(CryptProv, ProvidersListInTheOrderAdded)
{
    std::vector<std::pair<std::u16string, DWORD>> seen;
    DWORD i = 0;
    for (;; ++i) {
        DWORD type = 0;
        DWORD bytes = 0;
        if (!CryptEnumProvidersW(i, nullptr, 0, &type, nullptr, &bytes))
            break;
        std::vector<char16_t> name(bytes / sizeof(char16_t));
        DWORD small = bytes - 2;
        EXPECT_FALSE(CryptEnumProvidersW(i, nullptr, 0, &type, name.data(), &small));
        EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
        EXPECT_EQ(bytes, small);
        ASSERT_TRUE(CryptEnumProvidersW(i, nullptr, 0, &type, name.data(), &bytes));
        seen.emplace_back(name.data(), type);
    }
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, GetLastError());
    EXPECT_EQ(
        (std::vector<std::pair<std::u16string, DWORD>>{{u"CardvellCSP", 24}, {u"Brellin CSP", 1}}),
        seen);
    ASSERT_TRUE(control::RemoveCryptProvider(u"cardvellcsp"));
    DWORD type = 0;
    DWORD bytes = 0;
    ASSERT_TRUE(CryptEnumProvidersW(0, nullptr, 0, &type, nullptr, &bytes));
    EXPECT_EQ(1u, type);
    EXPECT_FALSE(control::RemoveCryptProvider(u"CardvellCSP"));
}

TEST_F(CryptProv, ProviderParameters)
{
    HCRYPTPROV h = Verify(u"CardvellCSP", PROV_RSA_AES);
    char name[64] = {};
    DWORD length = sizeof name;
    ASSERT_TRUE(CryptGetProvParam(h, PP_NAME, reinterpret_cast<BYTE*>(name), &length, 0));
    EXPECT_EQ("CardvellCSP", std::string(name));
    EXPECT_EQ(12u, length);  // with the terminator
    length = 4;
    EXPECT_FALSE(CryptGetProvParam(h, PP_NAME, reinterpret_cast<BYTE*>(name), &length, 0));
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    EXPECT_EQ(12u, length);

    DWORD type = 0;
    length = sizeof type;
    ASSERT_TRUE(CryptGetProvParam(h, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &length, 0));
    EXPECT_EQ(24u, type);
    EXPECT_FALSE(CryptGetProvParam(h, 99, reinterpret_cast<BYTE*>(&type), &length, 0));
    EXPECT_EQ(NTE_BAD_TYPE, GetLastError());

    // Containers in the order made, position kept per handle.
    std::vector<std::string> names;
    DWORD flags = CRYPT_FIRST;
    for (;;) {
        char buffer[261];
        length = sizeof buffer;
        if (!CryptGetProvParam(h, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(buffer), &length,
                               flags))
            break;
        names.emplace_back(buffer);
        flags = 0;
    }
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, GetLastError());
    EXPECT_EQ((std::vector<std::string>{"zeta", "alpha", "mid"}), names);
    length = 2;
    EXPECT_FALSE(CryptGetProvParam(h, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &length,
                                   CRYPT_FIRST));
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    EXPECT_EQ(6u, length);  // the longest name, "alpha", with its terminator

    EXPECT_TRUE(CryptReleaseContext(h, 0));
    length = sizeof type;
    EXPECT_FALSE(CryptGetProvParam(h, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &length, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(CryptProv, ContainerKeysAndTheirCertificates)
{
    const std::vector<unsigned char> der = CertificateDer(pki, "leafA");
    ASSERT_TRUE(control::SetContainerCertificate(u"CardvellCSP", u"zeta", AT_KEYEXCHANGE,
                                                 der.data(), der.size(), 0));
    ASSERT_TRUE(control::SetContainerCertificate(u"CardvellCSP", u"alpha", AT_KEYEXCHANGE,
                                                 der.data(), der.size(), 40));
    EXPECT_FALSE(control::SetContainerCertificate(u"CardvellCSP", u"zeta", AT_SIGNATURE, der.data(),
                                                  der.size(), 0));  // no such key
    EXPECT_FALSE(control::SetContainerCertificate(u"CardvellCSP", u"none", AT_KEYEXCHANGE,
                                                  der.data(), der.size(), 0));

    const struct
    {
        const char16_t* container;
        DWORD keySpec;
        DWORD keyError;   // CryptGetUserKey; 0: a key
        DWORD certError;  // CryptGetKeyParam; 0: a certificate
        size_t padding;
    } rows[] = {
        {u"zeta", AT_KEYEXCHANGE, 0, 0, 0},
        {u"alpha", AT_KEYEXCHANGE, 0, 0, 40},
        {u"alpha", AT_SIGNATURE, 0, SCARD_E_NO_SUCH_CERTIFICATE, 0},
        {u"zeta", AT_SIGNATURE, NTE_NO_KEY, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.container, row.container + 4) + std::to_string(row.keySpec));
        HCRYPTPROV h = 0;
        ASSERT_TRUE(CryptAcquireContextW(&h, row.container, u"CardvellCSP", PROV_RSA_AES, 0));
        HCRYPTKEY k = 0;
        if (row.keyError) {
            EXPECT_FALSE(CryptGetUserKey(h, row.keySpec, &k));
            EXPECT_EQ(row.keyError, GetLastError());
            EXPECT_TRUE(CryptReleaseContext(h, 0));
            continue;
        }
        ASSERT_TRUE(CryptGetUserKey(h, row.keySpec, &k));
        EXPECT_TRUE(CryptReleaseContext(h, 0));  // the key handle outlives it
        DWORD length = 0;
        if (row.certError) {
            EXPECT_FALSE(CryptGetKeyParam(k, KP_CERTIFICATE, nullptr, &length, 0));
            EXPECT_EQ(row.certError, GetLastError());
        } else {
            ASSERT_TRUE(CryptGetKeyParam(k, KP_CERTIFICATE, nullptr, &length, 0));
            EXPECT_EQ(der.size() + row.padding, length);
            std::vector<unsigned char> got(length);
            DWORD small = length - 1;
            EXPECT_FALSE(CryptGetKeyParam(k, KP_CERTIFICATE, got.data(), &small, 0));
            EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
            ASSERT_TRUE(CryptGetKeyParam(k, KP_CERTIFICATE, got.data(), &length, 0));
            EXPECT_TRUE(std::equal(der.begin(), der.end(), got.begin()));
            EXPECT_EQ(
                std::vector<unsigned char>(row.padding, 0),
                std::vector<unsigned char>(got.begin() + static_cast<long>(der.size()), got.end()));
        }
        EXPECT_TRUE(CryptDestroyKey(k));
        EXPECT_FALSE(CryptDestroyKey(k));
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
        EXPECT_FALSE(CryptGetKeyParam(k, KP_CERTIFICATE, nullptr, &length, 0));
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    }

    // A context without container has no keys.
    HCRYPTPROV v = Verify(u"CardvellCSP", PROV_RSA_AES);
    HCRYPTKEY k = 0;
    EXPECT_FALSE(CryptGetUserKey(v, AT_KEYEXCHANGE, &k));
    EXPECT_EQ(NTE_BAD_KEYSET, GetLastError());
    EXPECT_TRUE(CryptReleaseContext(v, 0));
    EXPECT_FALSE(CryptGetUserKey(v, AT_KEYEXCHANGE, &k));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(0u, control::LiveCryptHandles());
}

}  // namespace
