// Helpers of velcor's engine tests: the test PKI's key and certificate in
// OpenSSL's types, a stand-in container holding that key, signing and
// verifying with a loaded key, and the engine list.
#pragma once

#include <openssl/bio.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "pki/TestPki.h"

namespace velcortest {

struct PkeyFree
{
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct X509Free
{
    void operator()(X509* p) const noexcept { X509_free(p); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;

inline KeyPtr PrivateKey(const std::string& name)
{
    const std::string pem = tarntest::TestPki::ForThisRun().Text(name + ".key.pem");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    KeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    EXPECT_TRUE(key) << name;
    return key;
}

inline CertPtr Certificate(const std::string& name)
{
    const std::string pem = tarntest::TestPki::ForThisRun().Text(name + ".cert.pem");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    CertPtr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    EXPECT_TRUE(cert) << name;
    return cert;
}

// An RSA PKCS#1 v1.5 SHA-256 signature of `data` with `key` (empty on
// failure), through whatever implementation the key carries.
inline std::string SignSha256(EVP_PKEY* key, const std::string& data,
                              const EVP_MD* md = EVP_sha256())
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig(1024, '\0');
    size_t size = sig.size();
    const bool ok =
        ctx && EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(&sig[0]), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    sig.resize(ok ? size : 0);
    return sig;
}

inline bool VerifiesWith(X509* cert, const std::string& data, const std::string& sig,
                         const EVP_MD* md = EVP_sha256())
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, X509_get0_pubkey(cert)) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// How many listed engines carry `id`.
inline int ListedCount(const char* id)
{
    int n = 0;
    for (ENGINE* e = ENGINE_get_first(); e; e = ENGINE_get_next(e))
        if (std::strcmp(ENGINE_get_id(e), id) == 0)
            ++n;
    return n;
}

// The listed engine `id` (a structural reference), or null; never loads.
inline ENGINE* Listed(const char* id)
{
    for (ENGINE* e = ENGINE_get_first(); e; e = ENGINE_get_next(e))
        if (std::strcmp(ENGINE_get_id(e), id) == 0)
            return e;
    return nullptr;
}

}  // namespace velcortest
