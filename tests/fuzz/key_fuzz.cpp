// Private keys and PKCS#12 files from outside: TspKeyRSA and TspKeyEC PEM
// imports with and without a password, and the PKCS#12 imports of keys and
// of TspCertificate. The first byte chooses the import (bit 0 password,
// bit 1 PKCS#12, bit 2 TspCertificate, bit 3 EC rather than RSA); the rest
// is the file.
//
// Oracle: a key of the wrong type never stays in a concrete class; a
// failed certificate import leaves the certificate empty.
#include <mirvan/Mirvan.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspException.h>
#include <mirvan/TspKey.h>

#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "fuzz_common.h"

using MirvanLib::TspCertificate;
using MirvanLib::TspException;
using MirvanLib::TspKey;
using MirvanLib::TspKeyEC;
using MirvanLib::TspKeyRSA;

namespace {

// The password the seed generator (make-seeds.sh) encrypts with.
const char16_t kPassword[] = u"fuzz";

void Import(TspKey& key, bool pkcs12, bool password, const std::string& bytes)
{
    const char16_t* secret = password ? kPassword : nullptr;
    try {
        if (pkcs12)
            key.ImportPKCS12(reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<long>(bytes.size()), secret);
        else
            key.ImportPEM(bytes.c_str(), secret);
    } catch (const TspException&) {
        // a refusal by the library: a clean exit
    }
    key.GetKeyType();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Mirvan_Initialize(0);
    Mirvan_InitializeLogging(fuzzkit::ReadingLogTable());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const std::string bytes = fuzzkit::Text(data + 1, size - 1);
    const bool password = mode & 1;
    const bool pkcs12 = mode & 2;

    if (mode & 4) {
        TspCertificate certificate;
        try {
            certificate.ImportPKCS12(reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<long>(bytes.size()),
                                     password ? kPassword : nullptr);
            certificate.HasPrivateKey();
            certificate.GetSubjectStringX500(0);
        } catch (const TspException&) {
            FUZZ_CHECK(certificate.GetX509() == nullptr);
        }
    } else if (!(mode & 8)) {
        TspKeyRSA rsa;
        Import(rsa, pkcs12, password, bytes);
        FUZZ_CHECK(!rsa.GetKeyEVP() || EVP_PKEY_get_base_id(rsa.GetKeyEVP()) == EVP_PKEY_RSA);
        if (rsa.GetKeyEVP())
            rsa.GetLength();
    } else {
        TspKeyEC ec;
        Import(ec, pkcs12, password, bytes);
        FUZZ_CHECK(!ec.GetKeyEVP() || EVP_PKEY_get_base_id(ec.GetKeyEVP()) == EVP_PKEY_EC);
    }
    ERR_clear_error();
    return 0;
}
