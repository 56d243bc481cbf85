#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <openssl/err.h>

#include "support/tarn_x509cer.h"
#include "test_objects.h"

namespace {

TEST(CertificatePem, RoundTrip)
{
    EvpPkeyPtr key = MakeEcKey();
    X509Ptr certificate = MakeCertificate(key.get(), "M\xc3\xbcller");
    char* pem = nullptr;
    ASSERT_EQ(0, TARN_X509Cer_Int2PEM(certificate.get(), &pem));
    std::string text = pem;
    free(pem);
    EXPECT_EQ(PemOf(certificate.get()), text);

    struct Row
    {
        const char* name;
        std::string input;
        bool ok;
    };
    const Row rows[] = {
        {"the block alone", text, true},
        {"comment lines before the block", "# exported by a tool\nSubject: x\n\n" + text, true},
        {"no certificate block", "just some text\n", false},
        {"a key block only", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
         false},
        {"block cut short", text.substr(0, text.size() / 2), false},
        {"empty text", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ERR_clear_error();
        void* der = nullptr;
        size_t derLength = 0;
        X509* decoded = nullptr;
        int rc = TARN_X509Cer_PEM2DER(row.input.c_str(), &der, &derLength, &decoded);
        if (!row.ok) {
            EXPECT_EQ(-1, rc);
            EXPECT_EQ(nullptr, der);
            EXPECT_EQ(nullptr, decoded);
            continue;
        }
        ASSERT_EQ(0, rc);
        EXPECT_EQ(DerOf(certificate.get()), std::string(static_cast<char*>(der), derLength));
        EXPECT_EQ(0, static_cast<unsigned char*>(der)[derLength]);
        EXPECT_EQ(0, X509_cmp(decoded, certificate.get()));
        X509_free(decoded);
        free(der);
        // Either output may be left out.
        EXPECT_EQ(0, TARN_X509Cer_PEM2DER(row.input.c_str(), nullptr, nullptr, nullptr));
    }
    void* der = nullptr;
    EXPECT_EQ(-1, TARN_X509Cer_PEM2DER(text.c_str(), &der, nullptr, nullptr))
        << "der without length";
    EXPECT_EQ(-1, TARN_X509Cer_PEM2DER(nullptr, nullptr, nullptr, nullptr));
    char* none = nullptr;
    EXPECT_EQ(-1, TARN_X509Cer_Int2PEM(nullptr, &none));
    EXPECT_EQ(-1, TARN_X509Cer_Int2PEM(certificate.get(), nullptr));
}

TEST(CertificatePem, DerEncodeAlloc)
{
    EvpPkeyPtr key = MakeEcKey();
    X509Ptr certificate = MakeCertificate(key.get(), "der");
    size_t length = 0;
    unsigned char* der = X509DerEncodeAlloc(certificate.get(), &length);
    ASSERT_NE(nullptr, der);
    EXPECT_EQ(DerOf(certificate.get()), std::string(reinterpret_cast<char*>(der), length));
    free(der);
    EXPECT_EQ(nullptr, X509DerEncodeAlloc(nullptr, &length));
}

}  // namespace
