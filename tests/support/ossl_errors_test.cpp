#include <gtest/gtest.h>

#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/proverr.h>

#include "common/garbage_pem.h"
#include "support/ossl_errors.h"
#include "support/ossl_ptr.h"
#include "support/tarn_init_crypto.h"
#include "support/tarn_param.h"
#include "test_objects.h"

namespace {

std::string QueueDump()
{
    // ERR_print_errors empties the queue.
    BioPtr bio(BIO_new(BIO_s_mem()));
    ERR_print_errors(bio.get());
    return BioBytes(bio.get());
}

struct KeyFiles
{
    std::string pkcs8;        // "ENCRYPTED PRIVATE KEY", AES-256
    std::string traditional;  // "Proc-Type: 4,ENCRYPTED", DES-EDE3
    std::string pkcs12;
};

KeyFiles MakeKeyFiles(EVP_PKEY* key, X509* certificate)
{
    KeyFiles files;
    char password[] = "right";
    BioPtr a(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(a.get(), key, EVP_aes_256_cbc(), nullptr, 0, nullptr, password);
    files.pkcs8 = BioBytes(a.get());
    BioPtr b(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey_traditional(b.get(), key, EVP_des_ede3_cbc(), nullptr, 0, nullptr,
                                         password);
    files.traditional = BioBytes(b.get());
    Pkcs12Ptr p12(PKCS12_create(password, nullptr, key, certificate, nullptr, 0, 0, 0, 0, 0));
    BioPtr c(BIO_new(BIO_s_mem()));
    i2d_PKCS12_bio(c.get(), p12.get());
    files.pkcs12 = BioBytes(c.get());
    return files;
}

TEST(WrongPassword, RecognisedInEveryContainer)
{
    ASSERT_EQ(0, TARN_OpenSSL_Providers_Startup());
    EvpPkeyPtr key = MakeEcKey();
    X509Ptr certificate = MakeCertificate(key.get(), "key");
    KeyFiles files = MakeKeyFiles(key.get(), certificate.get());
    ASSERT_NE(std::string::npos, files.pkcs8.find("ENCRYPTED PRIVATE KEY"));
    ASSERT_NE(std::string::npos, files.traditional.find("Proc-Type: 4,ENCRYPTED"));

    char wrong[] = "wrong";
    char right[] = "right";
    struct Row
    {
        const char* name;
        const std::string* bytes;
        int encoding;
        char* password;  // null: no password at all (must not prompt)
        bool wrongPassword;
    };
    const std::string garbage = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    const std::string garbled = tarntest::PemThatAWrongPasswordGarbles(key.get(), right, wrong);
    const Row rows[] = {
        {"PKCS#8, wrong password", &files.pkcs8, TARN_PARAM_PEM, wrong, true},
        {"PKCS#8, no password", &files.pkcs8, TARN_PARAM_PEM, nullptr, true},
        {"traditional, wrong password", &files.traditional, TARN_PARAM_PEM, wrong, true},
        {"traditional, no password", &files.traditional, TARN_PARAM_PEM, nullptr, true},
        {"traditional, wrong password decrypting to garbage", &garbled, TARN_PARAM_PEM, wrong,
         true},
        {"PKCS#12, wrong password", &files.pkcs12, TARN_PARAM_PKCS12, wrong, true},
        {"PKCS#12, no password", &files.pkcs12, TARN_PARAM_PKCS12, nullptr, true},
        {"damaged key", &garbage, TARN_PARAM_PEM, right, false},
        {"PKCS#12 read as PEM", &files.pkcs12, TARN_PARAM_PEM, right, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ERR_clear_error();
        BioPtr bio(NewReadOnlyMemBio(row.bytes->data(), row.bytes->size()));
        EvpPkeyPtr read(ReadPrivateKeyFromBio(bio.get(), row.encoding, nullptr, row.password));
        ASSERT_FALSE(read);
        unsigned long first = ERR_peek_error();
        unsigned long last = ERR_peek_last_error();
        ASSERT_NE(0u, first);
        EXPECT_EQ(row.wrongPassword, ErrorQueueShowsWrongPassword());
        // The queue is as it was: same first and last entries, same dump.
        EXPECT_EQ(first, ERR_peek_error());
        EXPECT_EQ(last, ERR_peek_last_error());
    }
    // The right password reads each of them.
    for (const std::string* bytes : {&files.pkcs8, &files.traditional, &files.pkcs12}) {
        BioPtr bio(NewReadOnlyMemBio(bytes->data(), bytes->size()));
        int encoding = bytes == &files.pkcs12 ? TARN_PARAM_PKCS12 : TARN_PARAM_PEM;
        EvpPkeyPtr read(ReadPrivateKeyFromBio(bio.get(), encoding, nullptr, right));
        ASSERT_TRUE(read);
        EXPECT_EQ(1, EVP_PKEY_eq(read.get(), key.get()));
    }
}

TEST(WrongPassword, QueueKeptEntryForEntry)
{
    auto raise = [] {
        ERR_raise_data(ERR_LIB_PEM, PEM_R_NO_START_LINE, "first %s", "data");
        ERR_raise(ERR_LIB_PROV, PROV_R_BAD_DECRYPT);
        ERR_raise_data(ERR_LIB_SYS, 2, "fopen");
    };
    ERR_clear_error();
    raise();
    std::string before = QueueDump();
    raise();
    EXPECT_TRUE(ErrorQueueShowsWrongPassword());
    EXPECT_EQ(before, QueueDump());
    EXPECT_FALSE(ErrorQueueShowsWrongPassword()) << "empty queue";
}

// The real files above decide PEM_R_BAD_DECRYPT and
// PKCS12_R_MAC_VERIFY_FAILURE. PROV_R_BAD_DECRYPT and
// PKCS12_R_PKCS12_CIPHERFINAL_ERROR never come alone from those files on
// OpenSSL 3.0 (the PEM layer's or the MAC's reason comes with them), so
// they have rows here; the same numbers in another library, and the other
// reasons of those libraries, are something else.
TEST(WrongPassword, ReasonTable)
{
    struct Row
    {
        int lib;
        int reason;
        bool expected;
    };
    const Row rows[] = {
        {ERR_LIB_PROV, PROV_R_BAD_DECRYPT, true},
        {ERR_LIB_PKCS12, PKCS12_R_PKCS12_CIPHERFINAL_ERROR, true},
        {ERR_LIB_PEM, PEM_R_NO_START_LINE, false},
        {ERR_LIB_EVP, PROV_R_BAD_DECRYPT, false},
        {ERR_LIB_PKCS12, PKCS12_R_DECODE_ERROR, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, IsWrongPasswordError(ERR_PACK(row.lib, 0, row.reason)))
            << row.lib << ":" << row.reason;
}

}  // namespace
