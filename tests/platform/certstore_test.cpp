// The certificate-store stand-in: system stores filled through the control
// API, opened, walked and released as the transports do it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/err.h>

#include "platform/certstore/certstore.h"
#include "platform/kernel/kernel.h"
#include "win_test_util.h"

namespace {

using namespace tarnwin;
using tarntest::TestPki;
using wintest::AddToStore;
using wintest::CertificateDer;
using wintest::StandInTest;

constexpr DWORD kMyExisting = CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG;

// The DER of every certificate a walk of `store` meets, in order.
std::vector<std::vector<unsigned char>> Walk(HCERTSTORE store)
{
    std::vector<std::vector<unsigned char>> seen;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        EXPECT_EQ(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, context->dwCertEncodingType);
        EXPECT_EQ(store, context->hCertStore);
        seen.emplace_back(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
    }
    EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
    return seen;
}

using CertStore = StandInTest;

// A store never created and a store that exists but is empty differ: the
// transports open "MY" with the open-existing flag (0x14000).
TEST_F(CertStore, OpensExistingStoresOnlyWhenAsked)
{
    SetLastError(0);
    EXPECT_EQ(nullptr, CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, kMyExisting, u"MY"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());

    ASSERT_TRUE(control::CreateCertStore(control::kCurrentUser, u"MY"));
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, kMyExisting, u"my");
    ASSERT_NE(nullptr, store);
    EXPECT_TRUE(Walk(store).empty());
    EXPECT_TRUE(CertCloseStore(store, 0));

    // The machine's store is another one; without the flag it is made.
    EXPECT_EQ(nullptr, CertOpenStore(
                           CERT_STORE_PROV_SYSTEM_W, 0, 0,
                           CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG, u"MY"));
    store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"MY");
    ASSERT_NE(nullptr, store);
    EXPECT_TRUE(CertCloseStore(store, 0));
    EXPECT_EQ(0u, control::LiveCertStoreHandles());
}

TEST_F(CertStore, RefusesWhatItDoesNotServe)
{
    struct Row
    {
        const char* name;
        LPCSTR provider;
        DWORD flags;
        const char16_t* store;
    };
    const Row rows[] = {
        {"another provider", reinterpret_cast<LPCSTR>(uintptr_t{2}), CERT_SYSTEM_STORE_CURRENT_USER,
         u"MY"},
        {"no location", CERT_STORE_PROV_SYSTEM_W, 0, u"MY"},
        {"unknown location", CERT_STORE_PROV_SYSTEM_W, 0x30000, u"MY"},
        {"no name", CERT_STORE_PROV_SYSTEM_W, CERT_SYSTEM_STORE_CURRENT_USER, nullptr},
        {"empty name", CERT_STORE_PROV_SYSTEM_W, CERT_SYSTEM_STORE_CURRENT_USER, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetLastError(0);
        EXPECT_EQ(nullptr, CertOpenStore(row.provider, 0, 0, row.flags, row.store));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    }
    SetLastError(0);
    int notAStore = 0;
    EXPECT_FALSE(CertCloseStore(&notAStore, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(nullptr, CertEnumCertificatesInStore(&notAStore, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(CertStore, WalksInTheOrderCertificatesWereAdded)
{
    const TestPki& pki = TestPki::ForThisRun();
    AddToStore(pki, u"MY", "client", true);
    AddToStore(pki, u"my", "leafA", true);
    AddToStore(pki, u"My", "root", false);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, kMyExisting, u"MY");
    ASSERT_NE(nullptr, store);
    const std::vector<std::vector<unsigned char>> expected = {
        CertificateDer(pki, "client"), CertificateDer(pki, "leafA"), CertificateDer(pki, "root")};
    EXPECT_EQ(expected, Walk(store));
    EXPECT_EQ(0u, control::LiveCertificateContexts());  // the walk freed every context
    EXPECT_TRUE(CertCloseStore(store, 0));
}

// A context owns its certificate: it outlives the store's handle, a
// cleared store and a deleted store, until it is released.
TEST_F(CertStore, ContextsOutliveTheirStore)
{
    const TestPki& pki = TestPki::ForThisRun();
    AddToStore(pki, u"MY", "client", true);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, kMyExisting, u"MY");
    PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(nullptr, context);
    PCCERT_CONTEXT second = CertDuplicateCertificateContext(context);
    EXPECT_EQ(context, second);
    EXPECT_TRUE(CertCloseStore(store, 0));
    EXPECT_TRUE(control::ClearCertStore(control::kCurrentUser, u"MY"));
    EXPECT_TRUE(control::DeleteCertStore(control::kCurrentUser, u"MY"));
    const std::vector<unsigned char> der = CertificateDer(pki, "client");
    EXPECT_EQ(der, std::vector<unsigned char>(context->pbCertEncoded,
                                              context->pbCertEncoded + context->cbCertEncoded));
    EXPECT_EQ(1u, control::LiveCertificateContexts());
    EXPECT_TRUE(CertFreeCertificateContext(context));
    EXPECT_EQ(1u, control::LiveCertificateContexts());
    EXPECT_TRUE(CertFreeCertificateContext(second));
    EXPECT_EQ(0u, control::LiveCertificateContexts());

    // Released contexts are recognised without being read; null is fine.
    SetLastError(0);
    EXPECT_FALSE(CertFreeCertificateContext(context));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(nullptr, CertDuplicateCertificateContext(context));
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));
}

TEST_F(CertStore, WalkWithAStaleContextFails)
{
    const TestPki& pki = TestPki::ForThisRun();
    AddToStore(pki, u"MY", "client", true);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, kMyExisting, u"MY");
    PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_TRUE(CertFreeCertificateContext(context));
    SetLastError(0);
    EXPECT_EQ(nullptr, CertEnumCertificatesInStore(store, context));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_TRUE(CertCloseStore(store, 0));
}

// The control API takes whole certificates, and keys only with their own
// certificate.
TEST_F(CertStore, AddsOnlyWholeCertificatesAndMatchingKeys)
{
    const TestPki& pki = TestPki::ForThisRun();
    std::vector<unsigned char> der = CertificateDer(pki, "client");
    wintest::KeyPtr own = wintest::PrivateKey(pki, "client");
    wintest::KeyPtr foreign = wintest::PrivateKey(pki, "leafA");
    using control::AddCertificateToStore;
    const uint32_t user = control::kCurrentUser;
    EXPECT_TRUE(AddCertificateToStore(user, u"MY", der.data(), der.size(), own.get(), nullptr));
    EXPECT_TRUE(AddCertificateToStore(user, u"MY", der.data(), der.size(), nullptr, nullptr));
    EXPECT_FALSE(
        AddCertificateToStore(user, u"MY", der.data(), der.size(), foreign.get(), nullptr));
    EXPECT_FALSE(AddCertificateToStore(user, u"MY", der.data(), der.size() - 1, nullptr, nullptr));
    der.push_back(0);  // trailing bytes
    EXPECT_FALSE(AddCertificateToStore(user, u"MY", der.data(), der.size(), nullptr, nullptr));
    EXPECT_FALSE(AddCertificateToStore(user, u"MY", nullptr, 10, nullptr, nullptr));
    EXPECT_FALSE(
        AddCertificateToStore(0x30000, u"MY", der.data(), der.size() - 1, nullptr, nullptr));
    EXPECT_EQ(0u, ERR_peek_error());  // refusals leave the error queue clean
}

TEST_F(CertStore, ImportsAPkcs12FileWithItsKey)
{
    const TestPki& pki = TestPki::ForThisRun();
    const std::vector<unsigned char> p12 = pki.Bytes("client.p12.modern");
    const std::string password = pki.Password("client.p12.modern");
    EXPECT_FALSE(control::ImportPkcs12ToStore(control::kCurrentUser, u"MY", p12.data(), p12.size(),
                                              "wrong"));
    EXPECT_FALSE(control::ImportPkcs12ToStore(control::kCurrentUser, u"MY", p12.data(),
                                              p12.size() / 2, password.c_str()));
    ASSERT_TRUE(control::ImportPkcs12ToStore(control::kCurrentUser, u"MY", p12.data(), p12.size(),
                                             password.c_str()));
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, kMyExisting, u"MY");
    ASSERT_NE(nullptr, store);
    // The certificate alone: the file's CA certificates stay out of "MY".
    EXPECT_EQ(std::vector<std::vector<unsigned char>>{CertificateDer(pki, "client")}, Walk(store));
    EXPECT_TRUE(CertCloseStore(store, 0));
    EXPECT_EQ(0u, ERR_peek_error());
}

}  // namespace
