// Parameter records over the files of the test PKI, which the openssl tool
// wrote in every form other tools meet: PKCS#8 and traditional keys, clear
// and encrypted, DER, PKCS#12 in the 3.0 default, 3DES and RC2-40, bundles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "pki/TestPki.h"
#include "support/ossl_errors.h"
#include "support/ossl_ptr.h"
#include "support/tarn_init_crypto.h"
#include "support/tarn_param.h"
#include "support/tarn_x509cer.h"

namespace {

using tarntest::TestPki;

enum class Outcome
{
    Ok,
    WrongPassword,
    Malformed
};

const char* Name(Outcome o)
{
    return o == Outcome::Ok ? "ok" : o == Outcome::WrongPassword ? "wrong password" : "malformed";
}

// The encrypted PKCS#8 key of `role` (PBES2 with AES-256-CBC) with its
// cipher OID turned into 2.16.840.1.101.3.4.1.99, an arc of the AES family
// that no one assigned and so no provider offers, written beside the
// test's other temporary files. Read with the right password it still
// asks for one and then cannot decrypt.
std::string UnknownCipherKey(const TestPki& pki, const std::string& role)
{
    BioPtr in(BIO_new_file(pki.Path(role).c_str(), "r"));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    EXPECT_EQ(1, PEM_read_bio(in.get(), &name, &header, &data, &length));
    const unsigned char aes256cbc[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x01, 0x2A};
    unsigned char* end = data + length;
    unsigned char* at = std::search(data, end, std::begin(aes256cbc), std::end(aes256cbc));
    EXPECT_NE(end, at);
    if (at != end)
        at[sizeof aes256cbc - 1] = 0x63;
    const std::string path = ::testing::TempDir() + "unknown-cipher." + role;
    BioPtr out(BIO_new_file(path.c_str(), "w"));
    EXPECT_LT(0, PEM_write_bio(out.get(), name, header, data, length));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return path;
}

X509Ptr CertificateOf(const TestPki& pki, const std::string& name)
{
    std::string path = pki.Path(name + ".cert.pem");
    TARN_Param param{const_cast<char*>(path.c_str()), 0, TARN_PARAM_FILE | TARN_PARAM_PEM};
    return X509Ptr(TARN_Param_X509Open(&param, TARN_PARAM_READ));
}

class ParamPki : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0, TARN_OpenSSL_Providers_Startup()); }
    const TestPki& pki = TestPki::ForThisRun();
};

TEST_F(ParamPki, PrivateKeysInEveryForm)
{
    enum class Password
    {
        None,
        Right,
        Wrong,
        Empty
    };
    struct Row
    {
        const char* role;
        const char* owner;  // certificate whose public key the key must match
        int encoding;
        Password password;
        Outcome expected;
        std::string file = std::string();  // read instead of the role's file
    };
    const std::string unknownCipher = UnknownCipherKey(pki, "leafA.key.enc.pem");
    const Row rows[] = {
        {"leafA.key.pem", "leafA", TARN_PARAM_PEM, Password::None, Outcome::Ok},
        {"leafA.key.der", "leafA", TARN_PARAM_DER, Password::None, Outcome::Ok},
        {"leafA.key.trad.pem", "leafA", TARN_PARAM_PEM, Password::None, Outcome::Ok},
        {"leafA.key.enc.pem", "leafA", TARN_PARAM_PEM, Password::Right, Outcome::Ok},
        {"leafA.key.enc.pem", "leafA", TARN_PARAM_PEM, Password::Wrong, Outcome::WrongPassword},
        // No password must fail as a wrong password, never prompt.
        {"leafA.key.enc.pem", "leafA", TARN_PARAM_PEM, Password::None, Outcome::WrongPassword},
        // No provider offers the cipher: no password can help, so it is no
        // wrong password.
        {"leafA.key.enc.pem", "leafA", TARN_PARAM_PEM, Password::Right, Outcome::Malformed,
         unknownCipher},
        {"leafA.key.trad-aes256.pem", "leafA", TARN_PARAM_PEM, Password::Right, Outcome::Ok},
        {"leafA.key.trad-aes256.pem", "leafA", TARN_PARAM_PEM, Password::Wrong,
         Outcome::WrongPassword},
        {"leafA.key.trad-des3.pem", "leafA", TARN_PARAM_PEM, Password::Right, Outcome::Ok},
        {"leafA.key.trad-des3.pem", "leafA", TARN_PARAM_PEM, Password::None,
         Outcome::WrongPassword},
        {"leafEC.key.pem", "leafEC", TARN_PARAM_PEM, Password::None, Outcome::Ok},
        {"leafEC.key.der", "leafEC", TARN_PARAM_DER, Password::None, Outcome::Ok},
        {"leafEC.key.trad.pem", "leafEC", TARN_PARAM_PEM, Password::None, Outcome::Ok},
        {"leafEC.key.enc.pem", "leafEC", TARN_PARAM_PEM, Password::Right, Outcome::Ok},
        {"leafEC.key.enc.pem", "leafEC", TARN_PARAM_PEM, Password::Wrong, Outcome::WrongPassword},
        {"leafEC384.key.der", "leafEC384", TARN_PARAM_DER, Password::None, Outcome::Ok},
        {"leafRSA4096.key.der", "leafRSA4096", TARN_PARAM_DER, Password::None, Outcome::Ok},
        {"leafDSA.key.der", "leafDSA", TARN_PARAM_DER, Password::None, Outcome::Ok},
        {"leafA.key.pem", "leafA", TARN_PARAM_DER, Password::None, Outcome::Malformed},
        {"leafA.p12.modern", "leafA", TARN_PARAM_PKCS12, Password::Right, Outcome::Ok},
        {"leafA.p12.modern", "leafA", TARN_PARAM_PKCS12, Password::Wrong, Outcome::WrongPassword},
        {"leafA.p12.modern", "leafA", TARN_PARAM_PKCS12, Password::None, Outcome::WrongPassword},
        {"leafA.p12.3des", "leafA", TARN_PARAM_PKCS12, Password::Right, Outcome::Ok},
        {"leafA.p12.legacy", "leafA", TARN_PARAM_PKCS12, Password::Right, Outcome::Ok},
        {"leafA.p12.legacy", "leafA", TARN_PARAM_PKCS12, Password::Wrong, Outcome::WrongPassword},
        {"leafA.p12.emptypass", "leafA", TARN_PARAM_PKCS12, Password::Empty, Outcome::Ok},
        {"leafA.p12.emptypass", "leafA", TARN_PARAM_PKCS12, Password::None, Outcome::Ok},
        {"leafA.p12.unprotected", "leafA", TARN_PARAM_PKCS12, Password::None, Outcome::Ok},
        {"leafA.p12.chain", "leafA", TARN_PARAM_PKCS12, Password::Right, Outcome::Ok},
        {"leafA.p12.nonascii", "leafA", TARN_PARAM_PKCS12, Password::Right, Outcome::Ok},
        {"leafA.p12.truncated", "leafA", TARN_PARAM_PKCS12, Password::Right, Outcome::Malformed},
        {"leafEC.p12.modern", "leafEC", TARN_PARAM_PKCS12, Password::Right, Outcome::Ok},
        {"leafEC.p12.3des", "leafEC", TARN_PARAM_PKCS12, Password::Right, Outcome::Ok},
        {"leafEC.p12.legacy", "leafEC", TARN_PARAM_PKCS12, Password::Right, Outcome::Ok},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.role) + (row.file.empty() ? "" : " (" + row.file + ")") +
                     " expecting " + Name(row.expected));
        ERR_clear_error();
        std::string path = row.file.empty() ? pki.Path(row.role) : row.file;
        std::string password;
        if (row.password == Password::Right)
            password = pki.Password(row.role);
        else if (row.password == Password::Wrong)
            password = "not the password";
        char* data = row.password == Password::None ? nullptr : &password[0];
        TARN_Param param{&path[0], 0, TARN_PARAM_FILE | row.encoding};
        EvpPkeyPtr key(TARN_Param_EvpOpen(&param, TARN_PARAM_READ, nullptr, data));
        if (row.expected == Outcome::Ok) {
            ASSERT_TRUE(key);
            X509Ptr owner = CertificateOf(pki, row.owner);
            ASSERT_TRUE(owner);
            EXPECT_EQ(1, X509_check_private_key(owner.get(), key.get()));
            continue;
        }
        EXPECT_FALSE(key);
        EXPECT_NE(0u, ERR_peek_error());
        EXPECT_EQ(row.expected == Outcome::WrongPassword, ErrorQueueShowsWrongPassword());
    }
    ERR_clear_error();
}

TEST_F(ParamPki, CertificatesFromFilesStreamsAndPkcs12)
{
    X509Ptr leafA = CertificateOf(pki, "leafA");
    ASSERT_TRUE(leafA);
    struct Row
    {
        const char* role;
        int kind;
        int encoding;
        bool ok;
    };
    const Row rows[] = {
        {"leafA.cert.pem", TARN_PARAM_FILE, TARN_PARAM_PEM, true},
        {"leafA.cert.der", TARN_PARAM_FILE, TARN_PARAM_DER, true},
        {"leafA.cert.der", TARN_PARAM_STREAM, TARN_PARAM_DER, true},
        {"leafA.cert.pem", TARN_PARAM_STREAM, TARN_PARAM_PEM, true},
        // PKCS#12 certificates are read without a password.
        {"leafA.p12.unprotected", TARN_PARAM_FILE, TARN_PARAM_PKCS12, true},
        {"leafA.p12.emptypass", TARN_PARAM_FILE, TARN_PARAM_PKCS12, true},
        {"leafA.p12.modern", TARN_PARAM_FILE, TARN_PARAM_PKCS12, false},
        {"leafA.cert.pem", TARN_PARAM_FILE, TARN_PARAM_DER, false},
        {"leafA.key.pem", TARN_PARAM_FILE, TARN_PARAM_PEM, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.role);
        ERR_clear_error();
        std::string path = pki.Path(row.role);
        FILE* stream = row.kind == TARN_PARAM_STREAM ? fopen(path.c_str(), "rb") : nullptr;
        TARN_Param param{row.kind == TARN_PARAM_STREAM ? static_cast<void*>(stream) : &path[0], 0,
                         row.kind | row.encoding};
        X509Ptr certificate(TARN_Param_X509Open(&param, TARN_PARAM_READ));  // closes the stream
        EXPECT_EQ(row.ok, certificate != nullptr);
        if (certificate) {
            EXPECT_EQ(0, X509_cmp(certificate.get(), leafA.get()));
        }
    }
    ERR_clear_error();
}

TEST_F(ParamPki, CertificateStacks)
{
    struct Row
    {
        const char* role;
        int encoding;
        int expected;  // -1: null
    };
    const Row rows[] = {
        {"bundle.certs3.pem", TARN_PARAM_PEM, 3},
        {"bundle.cert-key-cert.pem", TARN_PARAM_PEM, 2},
        {"bundle.certs3-corrupt.pem", TARN_PARAM_PEM, -1},
        {"ca.bundle.pem", TARN_PARAM_PEM, 2},
        {"leafA.key.pem", TARN_PARAM_PEM, 0},
        {"leafA.cert.der", TARN_PARAM_DER, 1},
        {"leafA.p12.unprotected", TARN_PARAM_PKCS12, 1},
        {"leafA.p12.modern", TARN_PARAM_PKCS12, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.role);
        ERR_clear_error();
        ERR_raise(ERR_LIB_USER, 5);  // the caller's earlier error stays alone
        std::string path = pki.Path(row.role);
        TARN_Param param{&path[0], 0, TARN_PARAM_FILE | row.encoding};
        X509StackPtr stack(TARN_Param_X509StackOpen(&param, TARN_PARAM_READ));
        if (row.expected < 0) {
            EXPECT_FALSE(stack);
            continue;
        }
        ASSERT_TRUE(stack);
        EXPECT_EQ(row.expected, sk_X509_num(stack.get()));
        EXPECT_EQ(ERR_PACK(ERR_LIB_USER, 0, 5), ERR_get_error());
        EXPECT_EQ(0u, ERR_peek_error());
    }
    ERR_clear_error();
}

// The PEM the tool wrote, with text before the block, gives the DER the
// tool wrote, and our PEM of it is the tool's PEM again.
TEST_F(ParamPki, CertificatePemAndDerAgreeWithTheTool)
{
    for (const char* name : {"leafA", "leafEC", "root", "tsa"}) {
        SCOPED_TRACE(name);
        std::string pem = pki.Text(std::string(name) + ".cert.pem");
        std::vector<unsigned char> der = pki.Bytes(std::string(name) + ".cert.der");
        std::string commented = "Subject: written by a tool\n# comment\n\n" + pem;
        void* out = nullptr;
        size_t outLength = 0;
        X509* certificate = nullptr;
        ASSERT_EQ(0, TARN_X509Cer_PEM2DER(commented.c_str(), &out, &outLength, &certificate));
        EXPECT_EQ(der, std::vector<unsigned char>(static_cast<unsigned char*>(out),
                                                  static_cast<unsigned char*>(out) + outLength));
        free(out);
        char* again = nullptr;
        ASSERT_EQ(0, TARN_X509Cer_Int2PEM(certificate, &again));
        EXPECT_EQ(pem, again);
        free(again);
        X509_free(certificate);
    }
}

}  // namespace
