// The certificate-store queries of the system store class: duplicated
// handles, search by encoded subject, contexts of DER, issuers without
// checks and the key-provider property, each with its Windows errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include <tarnwin/CertQueryControl.h>

#include "platform/certstore/certquery.h"
#include "platform/certstore/certstore.h"
#include "platform/crypt/crypt.h"
#include "platform/kernel/kernel.h"
#include "win_test_util.h"

namespace {

using namespace tarnwin;
using tarntest::TestPki;
using wintest::AddToStore;
using wintest::CertificateDer;
using wintest::StandInTest;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

std::vector<unsigned char> SubjectDer(const std::vector<unsigned char>& certDer)
{
    const unsigned char* p = certDer.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
    unsigned char* raw = nullptr;
    const int n = i2d_X509_NAME(X509_get_subject_name(x509), &raw);
    std::vector<unsigned char> out(raw, raw + n);
    OPENSSL_free(raw);
    X509_free(x509);
    return out;
}

std::vector<unsigned char> Bytes(PCCERT_CONTEXT c)
{
    return std::vector<unsigned char>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
}

class CertQuery : public StandInTest
{
protected:
    HCERTSTORE OpenMy()
    {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
    }
    const TestPki& pki = TestPki::ForThisRun();
};

// Each reference of a duplicated handle is closed once; the last close
// ends the handle.
TEST_F(CertQuery, DuplicatedHandlesAreCountedReferences)
{
    AddToStore(pki, u"MY", "root", false);
    HCERTSTORE store = OpenMy();
    ASSERT_NE(nullptr, store);
    EXPECT_EQ(store, CertDuplicateStore(store));
    EXPECT_EQ(1u, control::LiveCertStoreHandles());
    EXPECT_TRUE(CertCloseStore(store, 0));
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(nullptr, c);  // still open through the second reference
    EXPECT_TRUE(CertFreeCertificateContext(c));
    EXPECT_TRUE(CertCloseStore(store, 0));
    EXPECT_EQ(0u, control::LiveCertStoreHandles());

    SetLastError(0);
    EXPECT_EQ(nullptr, CertDuplicateStore(store));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(CertCloseStore(store, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(CertQuery, FindsSubjectsByTheirEncodedBytes)
{
    for (const char* role : {"leafA", "int-samedn", "int", "int"})
        AddToStore(pki, u"MY", role, false);
    HCERTSTORE store = OpenMy();
    ASSERT_NE(nullptr, store);
    std::vector<unsigned char> name = SubjectDer(CertificateDer(pki, "int"));
    CERT_NAME_BLOB blob{static_cast<DWORD>(name.size()), name.data()};

    // int-samedn, int, int: every certificate of the subject in order.
    std::vector<std::vector<unsigned char>> hits;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_NAME, &blob,
                                           c)) != nullptr)
        hits.push_back(Bytes(c));
    EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
    ASSERT_EQ(3u, hits.size());
    EXPECT_EQ(CertificateDer(pki, "int-samedn"), hits[0]);
    EXPECT_EQ(CertificateDer(pki, "int"), hits[2]);

    // One byte more is another name.
    name.push_back(0);
    blob = CERT_NAME_BLOB{static_cast<DWORD>(name.size()), name.data()};
    EXPECT_EQ(nullptr, CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_NAME,
                                                  &blob, nullptr));
    EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
    // Other search types and no blob are refused.
    EXPECT_EQ(nullptr, CertFindCertificateInStore(store, kEncoding, 0, 0, &blob, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(nullptr, CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_NAME,
                                                  nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_TRUE(CertCloseStore(store, 0));
    EXPECT_EQ(nullptr, CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_NAME,
                                                  &blob, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(0u, control::LiveCertificateContexts());
}

TEST_F(CertQuery, ContextsOfDer)
{
    std::vector<unsigned char> der = CertificateDer(pki, "leafA");
    PCCERT_CONTEXT c =
        CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(nullptr, c->hCertStore);
    EXPECT_EQ(der, Bytes(c));
    EXPECT_TRUE(CertFreeCertificateContext(c));

    // A card's zero padding after the certificate is not part of it.
    std::vector<unsigned char> padded = der;
    padded.resize(der.size() + 64, 0);
    c = CertCreateCertificateContext(kEncoding, padded.data(), static_cast<DWORD>(padded.size()));
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(der, Bytes(c));
    EXPECT_TRUE(CertFreeCertificateContext(c));

    const struct
    {
        const char* name;
        std::vector<unsigned char> bytes;
        DWORD error;
    } rows[] = {
        {"truncated", std::vector<unsigned char>(der.begin(), der.begin() + 100), 0x8009310B},
        {"zeros", std::vector<unsigned char>(32, 0), 0x8009310B},
        {"empty", {}, ERROR_INVALID_PARAMETER},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetLastError(0);
        EXPECT_EQ(nullptr, CertCreateCertificateContext(kEncoding, row.bytes.data(),
                                                        static_cast<DWORD>(row.bytes.size())));
        EXPECT_EQ(row.error, GetLastError());
    }
    EXPECT_EQ(0u, control::LiveCertificateContexts());
}

TEST_F(CertQuery, IssuerByNameAndKeyIdentifierWithoutChecks)
{
    for (const char* role : {"int-samedn", "int", "root"})
        AddToStore(pki, u"MY", role, false);
    HCERTSTORE store = OpenMy();
    ASSERT_NE(nullptr, store);
    const struct
    {
        const char* subject;
        const char* issuer;  // null: none
        DWORD error;
    } rows[] = {
        {"leafA", "int", 0},  // int-samedn has the name but another key
        {"int", "root", 0},
        {"root", nullptr, CRYPT_E_SELF_SIGNED},
        {"leafX", nullptr, CRYPT_E_NOT_FOUND},  // int2 is not in the store
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.subject);
        const std::vector<unsigned char> der = CertificateDer(pki, row.subject);
        PCCERT_CONTEXT subject =
            CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size()));
        ASSERT_NE(nullptr, subject);
        DWORD flags = 0;
        PCCERT_CONTEXT issuer = CertGetIssuerCertificateFromStore(store, subject, nullptr, &flags);
        if (row.issuer) {
            ASSERT_NE(nullptr, issuer);
            EXPECT_EQ(CertificateDer(pki, row.issuer), Bytes(issuer));
        } else {
            EXPECT_EQ(nullptr, issuer);
            EXPECT_EQ(row.error, GetLastError());
        }
        CertFreeCertificateContext(issuer);
        CertFreeCertificateContext(subject);
    }
    // Misuse: verification flags, a dead subject, a closed store.
    const std::vector<unsigned char> der = CertificateDer(pki, "int");
    PCCERT_CONTEXT subject =
        CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size()));
    DWORD flags = 0x1;
    EXPECT_EQ(nullptr, CertGetIssuerCertificateFromStore(store, subject, nullptr, &flags));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    flags = 0;
    EXPECT_TRUE(CertCloseStore(store, 0));
    EXPECT_EQ(nullptr, CertGetIssuerCertificateFromStore(store, subject, nullptr, &flags));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    CertFreeCertificateContext(subject);
    EXPECT_EQ(nullptr, CertGetIssuerCertificateFromStore(store, subject, nullptr, &flags));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(0u, control::LiveCertificateContexts());
}

TEST_F(CertQuery, KeyProviderPropertyWithTheSizeProtocol)
{
    ASSERT_TRUE(control::AddCryptProvider(u"CardvellCSP", 24));
    const std::vector<unsigned char> der = CertificateDer(pki, "leafA");
    wintest::KeyPtr key = wintest::PrivateKey(pki, "leafA");
    control::KeyProviderInfo info{u"cont1", u"CardvellCSP", 24, 2};
    ASSERT_TRUE(control::AddCertificateWithContainer(control::kCurrentUser, u"MY", der.data(),
                                                     der.size(), key.get(), info));
    // Another certificate's key is refused, and nothing is added.
    wintest::KeyPtr other = wintest::PrivateKey(pki, "leafR");
    EXPECT_FALSE(control::AddCertificateWithContainer(control::kCurrentUser, u"MY", der.data(),
                                                      der.size(), other.get(), info));
    AddToStore(pki, u"MY", "root", false);

    HCERTSTORE store = OpenMy();
    ASSERT_NE(nullptr, store);
    PCCERT_CONTEXT withInfo = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(nullptr, withInfo);
    DWORD size = 0;
    ASSERT_TRUE(
        CertGetCertificateContextProperty(withInfo, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    ASSERT_GE(size, sizeof(CRYPT_KEY_PROV_INFO));
    std::vector<unsigned char> block(size + 16, 0xEE);
    DWORD small = size - 1;
    SetLastError(0);
    EXPECT_FALSE(CertGetCertificateContextProperty(withInfo, CERT_KEY_PROV_INFO_PROP_ID,
                                                   block.data(), &small));
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    EXPECT_EQ(size, small);
    EXPECT_EQ(0xEE, block[0]);

    DWORD full = static_cast<DWORD>(block.size());
    ASSERT_TRUE(CertGetCertificateContextProperty(withInfo, CERT_KEY_PROV_INFO_PROP_ID,
                                                  block.data(), &full));
    EXPECT_EQ(size, full);
    const auto* got = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(block.data());
    EXPECT_EQ(u"cont1", std::u16string(got->pwszContainerName));
    EXPECT_EQ(u"CardvellCSP", std::u16string(got->pwszProvName));
    EXPECT_EQ(24u, got->dwProvType);
    EXPECT_EQ(2u, got->dwKeySpec);
    EXPECT_EQ(0u, got->cProvParam);
    EXPECT_EQ(nullptr, got->rgProvParam);
    // The strings lie inside the block.
    const auto* begin = reinterpret_cast<const char16_t*>(block.data());
    const auto* end = reinterpret_cast<const char16_t*>(block.data() + size);
    EXPECT_TRUE(got->pwszContainerName > begin && got->pwszContainerName < end);
    EXPECT_TRUE(got->pwszProvName > begin && got->pwszProvName < end);

    // The root has no such property; other properties are not kept.
    PCCERT_CONTEXT plain =
        CertEnumCertificatesInStore(store, CertDuplicateCertificateContext(withInfo));
    ASSERT_NE(nullptr, plain);
    size = 0;
    EXPECT_FALSE(
        CertGetCertificateContextProperty(plain, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
    EXPECT_FALSE(CertGetCertificateContextProperty(withInfo, 3, nullptr, &size));
    EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
    CertFreeCertificateContext(plain);
    CertFreeCertificateContext(withInfo);
    EXPECT_FALSE(
        CertGetCertificateContextProperty(withInfo, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_TRUE(CertCloseStore(store, 0));
}

TEST_F(CertQuery, LocalAllocZeroesAndLocalFreeReleases)
{
    auto* block = static_cast<unsigned char*>(LocalAlloc(LMEM_ZEROINIT, 64));
    ASSERT_NE(nullptr, block);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(0, block[i]);
    EXPECT_EQ(nullptr, LocalFree(block));
}

}  // namespace
