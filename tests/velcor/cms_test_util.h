#pragma once
// Helpers shared by the signed-data tests: bytes from text, the code and
// message of a CryptException, and a test PKI certificate with its key.
#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/X509Certificate.h>

#include <functional>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "common/tools.h"
#include "pki/TestPki.h"

namespace cmstest {

inline tarnstd::TarnArray<unsigned char> ToBytes(const std::string& s)
{
    return tarnstd::TarnArray<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                             s.size());
}

// What `f` threw: code 0 and no message when it returned.
struct Failure
{
    int code = 0;
    std::string message;
};

inline Failure FailureOf(const std::function<void()>& f)
{
    Failure out;
    try {
        f();
    } catch (const VelcorLib::CryptException& e) {
        out.code = e.GetErrorNumber();
        for (const char16_t* m = e.GetErrorMessage().c_str(); m && *m; ++m)
            out.message += static_cast<char>(*m);
    }
    return out;
}

// The test PKI's certificate of `role` with the private key `keyName`
// attached.
inline VelcorLib::X509Certificate CertWithKey(const std::string& role, const std::string& keyName)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    VelcorLib::X509Certificate cert(pki.Text(role + ".cert.pem").c_str());
    const std::string pem = tarntest::ReadFile(pki.Dir() + "/keys/" + keyName + ".key.pem");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    VelcorLib::CryptKey* wrapped = VelcorLib::CryptKey::CreateKey(key);
    cert.SetPrivateKey(wrapped);
    delete wrapped;
    EVP_PKEY_free(key);
    return cert;
}

}  // namespace cmstest
