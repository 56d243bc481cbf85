#pragma once
// Signers of the size-estimate tests: a test-PKI role's certificate with
// its private key attached, or without one.
#include <velcor/CryptKey.h>
#include <velcor/X509Certificate.h>

#include <gtest/gtest.h>

#include <string>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include "common/tools.h"
#include "pki/TestPki.h"

namespace estimatetest {

inline VelcorLib::X509Certificate Plain(const tarntest::TestPki& pki, const std::string& role)
{
    return VelcorLib::X509Certificate(pki.Text(role + ".cert.pem").c_str());
}

inline VelcorLib::X509Certificate WithKey(const tarntest::TestPki& pki, const std::string& role)
{
    VelcorLib::X509Certificate cert = Plain(pki, role);
    const std::string pem = tarntest::ReadFile(pki.Dir() + "/keys/" + role + ".key.pem");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EXPECT_NE(nullptr, key) << role;
    VelcorLib::CryptKey* wrapped = VelcorLib::CryptKey::CreateKey(key);
    cert.SetPrivateKey(wrapped);
    delete wrapped;
    EVP_PKEY_free(key);
    EXPECT_EQ(1, cert.HasPrivateKey()) << role;
    return cert;
}

}  // namespace estimatetest
