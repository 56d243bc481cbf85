#pragma once
// Helpers shared by the store tests: the test PKI's keys, and a signature
// made with a store's key that `openssl cms -verify` checks.
#include <velcor/CryptKey.h>
#include <velcor/X509Certificate.h>

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <string>

#include "common/tools.h"
#include "pki/TestPki.h"

namespace tarntest {

// The private key of `role` in the test PKI (the caller frees it), or null.
inline EVP_PKEY* ReadPkiKey(const std::string& role)
{
    const std::string pem = ReadFile(TestPki::ForThisRun().Path(role + ".key.pem"));
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

// Signs `data` with the certificate's attached key into a detached CMS
// signature and has `openssl cms -verify` check it against the test PKI.
// The files are named after `stem`.
inline void SignatureVerifies(const VelcorLib::X509Certificate& cert, const std::string& data,
                              const std::string& stem)
{
    ASSERT_NE(nullptr, cert.GetPrivateKey());
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    CMS_ContentInfo* cms = CMS_sign(cert.GetX509(), cert.GetPrivateKey()->GetKeyEVP(), nullptr, in,
                                    CMS_BINARY | CMS_DETACHED);
    BIO_free(in);
    ASSERT_NE(nullptr, cms) << ERR_error_string(ERR_get_error(), nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    ASSERT_EQ(1, i2d_CMS_bio(out, cms));
    char* bytes = nullptr;
    const long n = BIO_get_mem_data(out, &bytes);
    const std::string sig = WriteTempFile(stem + ".sig.der", std::string(bytes, bytes + n));
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    const std::string content = WriteTempFile(stem + ".data", data);
    RunTool("openssl cms -verify -binary -inform DER -in '" + sig + "' -content '" + content +
            "' -CAfile '" + TestPki::ForThisRun().Path("ca.bundle.pem") +
            "' -purpose any -out /dev/null 2>&1");
}

}  // namespace tarntest
