// The signing-certificate and size-estimate C functions enter the call
// trace: over libvelcor's objects and the test's own copy of the support
// layer, the one place a root record is made.
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "att_signcertv2.h"
#include "pki/TestPki.h"
#include "signed_cms_estimate.h"
#include "support/ossl_ptr.h"
#include "support/tarn_bt.h"
#include "support/tarn_bt_root.h"

namespace fs = std::filesystem;

namespace {

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(VelcorTrace, FailedCallsOfTheCFunctionsStay)
{
    const std::string pem = tarntest::TestPki::ForThisRun().Text("leafA.cert.pem");
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, cert);

    const fs::path dir = fs::temp_directory_path() / ("velcor-trace-" + std::to_string(getpid()));
    fs::create_directories(dir);
    ASSERT_EQ(0, tarn_bt_start(dir.c_str(), "velcor"));

    // One success, which leaves nothing, then a failure of each function.
    TARN_ESS_SIGNING_CERT_V2* made =
        TARN_Attr_SigningCertificateV2_Create(cert.get(), nullptr, EVP_sha384(), 1);
    EXPECT_NE(nullptr, made);
    TARN_ESS_SIGNING_CERT_V2_free(made);
    EXPECT_EQ(nullptr, TARN_Attr_SigningCertificateV2_Create(nullptr, nullptr, EVP_sha256(), 1));
    EXPECT_EQ(nullptr, TARN_ESS_CERT_ID_V2_new_init(nullptr, 1, nullptr));
    EXPECT_EQ(-1, TARN_PKCS7_GetSignSize(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                         nullptr));

    FILE* f = std::tmpfile();
    ASSERT_NE(nullptr, f);
    std::free(tarn_bt_write_dump(f));
    std::rewind(f);
    std::string dump;
    for (int c; (c = std::fgetc(f)) != EOF;)
        dump += static_cast<char>(c);
    std::fclose(f);
    tarn_bt_stop();
    fs::remove_all(dir);

    SCOPED_TRACE(dump);
    EXPECT_EQ(1u, Count(dump, "<TARN_Attr_SigningCertificateV2_Create @ att_signcertv2:"));
    EXPECT_EQ(1u, Count(dump, "TARN_Attr_SigningCertificateV2_Create: cert is NULL"));
    EXPECT_EQ(1u, Count(dump, "<TARN_ESS_CERT_ID_V2_new_init @ att_signcertv2:"));
    EXPECT_EQ(1u, Count(dump, "TARN_ESS_CERT_ID_V2_new_init: cert is NULL"));
    EXPECT_EQ(1u, Count(dump, "<TARN_PKCS7_GetSignSize @ signed_cms_estimate:"));
    EXPECT_EQ(1u, Count(dump, "TARN_PKCS7_GetSignSize: the size could not be estimated"));
    // Each failure also asks for the crypto library's errors, a source no
    // one registered here.
    EXPECT_EQ(3u, Count(dump, "unregistered extension"));
}

}  // namespace
