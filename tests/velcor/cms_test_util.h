#pragma once
// Helpers shared by the signed-data tests: bytes from text, the code and
// message of a CryptException, and a test PKI certificate with its key.
#include <velcor/CryptException.h>
#include <velcor/CryptHash.h>
#include <velcor/CryptKey.h>
#include <velcor/SignerCades.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509MemoryStore.h>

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

// The stores of a signer made over the test PKI: its root as the trust
// anchor and its intermediate as the one extra certificate.
struct PkiSignerStores
{
    VelcorLib::X509MemoryStore trust;
    VelcorLib::X509MemoryStore extra;

    PkiSignerStores()
    {
        const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
        trust.AddCertificate(VelcorLib::X509Certificate(pki.Text("root.cert.pem").c_str()));
        extra.AddCertificate(VelcorLib::X509Certificate(pki.Text("int.cert.pem").c_str()));
    }
};

// A signer with SHA-256, the given certificates to include and attributes,
// and those stores.
inline void UsePkiSigner(VelcorLib::SignerCades& signer, PkiSignerStores& stores,
                         VelcorLib::SignerCms::cptIncludeOption include,
                         VelcorLib::SignerCms::cptAttributeOption attributes)
{
    signer.SetHashAlgorithm(VelcorLib::CryptHash::cptHashSHA256);
    signer.SetIncludeOption(include);
    signer.SetAttributeOption(attributes);
    signer.SetTrustStore(&stores.trust);
    signer.SetExtraStore(&stores.extra);
}

// The SHA-256 digest of `content`.
inline tarnstd::TarnArray<unsigned char> Sha256Of(const std::string& content)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        length = 0;
    return tarnstd::TarnArray<unsigned char>(digest, length);
}

}  // namespace cmstest
