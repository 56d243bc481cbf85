#pragma once
// Helpers of the stand-in tests: certificates and keys of the test PKI as the
// stores take them, and a clean stand-in per test.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <tarnwin/CertStoreControl.h>
#include <tarnwin/CryptControl.h>
#include <tarnwin/InternetControl.h>

#include "common/printers.h"
#include "pki/TestPki.h"

namespace wintest {

struct PkeyFree
{
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The DER of a PEM certificate file.
inline std::vector<unsigned char> CertificateDer(const tarntest::TestPki& pki,
                                                 const std::string& name)
{
    const std::string pem = pki.Text(name + ".cert.pem");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    std::vector<unsigned char> der;
    if (!x509) {
        ADD_FAILURE() << "no certificate in " << name;
        return der;
    }
    unsigned char* raw = nullptr;
    const int length = i2d_X509(x509, &raw);
    der.assign(raw, raw + length);
    OPENSSL_free(raw);
    X509_free(x509);
    return der;
}

inline KeyPtr PrivateKey(const tarntest::TestPki& pki, const std::string& name)
{
    const std::string pem = pki.Text(name + ".key.pem");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    KeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (!key)
        ADD_FAILURE() << "no key in " << name;
    return key;
}

// Adds the PKI's certificate `name` (with its key when `withKey`) to a store
// of the current user.
inline void AddToStore(const tarntest::TestPki& pki, const char16_t* store, const std::string& name,
                       bool withKey)
{
    const std::vector<unsigned char> der = CertificateDer(pki, name);
    KeyPtr key = withKey ? PrivateKey(pki, name) : nullptr;
    ASSERT_TRUE(tarnwin::control::AddCertificateToStore(
        tarnwin::control::kCurrentUser, store, der.data(), der.size(), key.get(), nullptr));
}

// Every test starts and ends with the stand-ins' start values.
class StandInTest : public ::testing::Test
{
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    static void Clean()
    {
        tarnwin::control::ResetInternet();
        tarnwin::control::ResetCertStores();
        tarnwin::control::ResetCrypt();
    }
};

}  // namespace wintest
