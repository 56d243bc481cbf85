#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <cstring>

#include "support/ossl_ptr.h"
#include "support/tarn_init_crypto.h"
#include "support/tarn_param.h"
#include "test_objects.h"

namespace {

TARN_Param Mem(const void* data, size_t length, int encoding)
{
    return TARN_Param{const_cast<void*>(data), length, TARN_PARAM_MEM | encoding};
}

TEST(ParamMemory, OpenAndClose)
{
    TARN_Param nullData = Mem(nullptr, 5, 0);
    EXPECT_EQ(nullptr, TARN_Param_BioOpen(&nullData, TARN_PARAM_READ));

    // "hello\0world" is read by its length, never by strlen.
    const char bytes[] = "hello\0world";
    TARN_Param input = Mem(bytes, 11, 0);
    BIO* bio = TARN_Param_BioOpen(&input, TARN_PARAM_READ);
    ASSERT_NE(nullptr, bio);
    EXPECT_EQ(std::string(bytes, 11), BioBytes(bio));
    EXPECT_EQ(0, TARN_Param_BioClose(&input, TARN_PARAM_READ, bio));

    TARN_Param empty = Mem(bytes, 0, 0);
    bio = TARN_Param_BioOpen(&empty, TARN_PARAM_READ);
    ASSERT_NE(nullptr, bio);
    EXPECT_EQ(nullptr, ReadX509FromBio(bio, TARN_PARAM_DER));
    EXPECT_EQ(0, TARN_Param_BioClose(&empty, TARN_PARAM_READ, bio));

    TARN_Param huge = Mem(bytes, size_t{1} << 31, 0);
    EXPECT_EQ(nullptr, TARN_Param_BioOpen(&huge, TARN_PARAM_READ)) << "above INT_MAX";

    TARN_Param output = Mem(nullptr, 0, 0);
    bio = TARN_Param_BioOpen(&output, TARN_PARAM_WRITE);
    ASSERT_NE(nullptr, bio);
    BIO_write(bio, "abc", 3);
    EXPECT_EQ(0, TARN_Param_BioClose(&output, TARN_PARAM_WRITE, bio));
    EXPECT_EQ("abc", std::string(static_cast<char*>(output.data), output.length));
    EXPECT_EQ(0, TARN_Param_MemFree(&output));
    EXPECT_EQ(nullptr, output.data);
    EXPECT_EQ(0u, output.length);
    EXPECT_EQ(0, TARN_Param_MemFree(&output)) << "a second free finds nothing";

    TARN_Param nothing = Mem(nullptr, 0, 0);
    bio = TARN_Param_BioOpen(&nothing, TARN_PARAM_WRITE);
    EXPECT_EQ(0, TARN_Param_BioClose(&nothing, TARN_PARAM_WRITE, bio));
    EXPECT_EQ(nullptr, nothing.data);
    EXPECT_EQ(0u, nothing.length);
    EXPECT_EQ(0, TARN_Param_MemFree(&nothing));
}

TEST(ParamRecords, RefusedCombinations)
{
    TARN_Param file{const_cast<char*>("/nonexistent/x"), 0, TARN_PARAM_FILE};
    EXPECT_EQ(nullptr, TARN_Param_BioOpen(&file, TARN_PARAM_READ));
    EXPECT_EQ(nullptr, TARN_Param_BioOpen(nullptr, TARN_PARAM_READ));
    TARN_Param mem = Mem("x", 1, 0);
    EXPECT_EQ(nullptr, TARN_Param_BioOpen(&mem, TARN_PARAM_EXTERNAL));
    EXPECT_EQ(nullptr, TARN_Param_BioOpen(&mem, 9));
    TARN_Param object{nullptr, 0, TARN_PARAM_X509};
    EXPECT_EQ(nullptr, TARN_Param_BioOpen(&object, TARN_PARAM_READ));
    EXPECT_EQ(-1, TARN_Param_BioClose(&mem, TARN_PARAM_READ, nullptr));
    EXPECT_EQ(-1, TARN_Param_MemFree(&object));
    EXPECT_EQ(-1, TARN_Param_MemFree(nullptr));
    EXPECT_EQ(nullptr, TARN_Param_X509Open(&mem, TARN_PARAM_EXTERNAL));
    EXPECT_EQ(nullptr, TARN_Param_EvpOpen(nullptr, TARN_PARAM_READ, nullptr, nullptr));
    EXPECT_EQ(-1, TARN_Param_X509Close(nullptr, TARN_PARAM_READ, nullptr));
    ERR_clear_error();
}

TEST(ParamObjects, CallersObjectsAreNeverFreed)
{
    // Under ASan a free of the caller's object shows up as a use after free.
    EvpPkeyPtr key = MakeEcKey();
    X509Ptr certificate = MakeCertificate(key.get(), "owned");
    X509StackPtr stack(sk_X509_new_null());
    X509_up_ref(certificate.get());
    sk_X509_push(stack.get(), certificate.get());

    TARN_Param keyParam{key.get(), 0, TARN_PARAM_EVP};
    EXPECT_EQ(key.get(), TARN_Param_EvpOpen(&keyParam, TARN_PARAM_READ, nullptr, nullptr));
    EXPECT_EQ(0, TARN_Param_EvpClose(&keyParam, TARN_PARAM_READ, nullptr, nullptr, key.get()));
    TARN_Param certParam{certificate.get(), 0, TARN_PARAM_X509};
    EXPECT_EQ(certificate.get(), TARN_Param_X509Open(&certParam, TARN_PARAM_READ));
    EXPECT_EQ(0, TARN_Param_X509Close(&certParam, TARN_PARAM_READ, certificate.get()));
    TARN_Param stackParam{stack.get(), 0, TARN_PARAM_X509STACK};
    EXPECT_EQ(stack.get(), TARN_Param_X509StackOpen(&stackParam, TARN_PARAM_READ));
    EXPECT_EQ(0, TARN_Param_X509StackClose(&stackParam, TARN_PARAM_READ, stack.get()));
    EXPECT_EQ(1, sk_X509_num(stack.get()));
    EXPECT_EQ(1, EVP_PKEY_get_bits(key.get()) > 0);

    // Hand-back of an object made elsewhere.
    TARN_Param out{nullptr, 0, TARN_PARAM_X509};
    EXPECT_EQ(nullptr, TARN_Param_X509Open(&out, TARN_PARAM_EXTERNAL));
    X509* handed = X509_dup(certificate.get());
    EXPECT_EQ(0, TARN_Param_X509Close(&out, TARN_PARAM_EXTERNAL, handed));
    EXPECT_EQ(handed, out.data);
    EXPECT_NE(0u, out.length);
    X509_free(handed);
}

TEST(ParamObjects, CertificateThroughMemoryInEachEncoding)
{
    EvpPkeyPtr key = MakeEcKey();
    X509Ptr certificate = MakeCertificate(key.get(), "memory");
    for (int encoding : {TARN_PARAM_PEM, TARN_PARAM_DER}) {
        SCOPED_TRACE(encoding);
        TARN_Param out = Mem(nullptr, 0, encoding);
        X509* copy = X509_dup(certificate.get());
        ASSERT_EQ(0, TARN_Param_X509Close(&out, TARN_PARAM_WRITE, copy));  // frees copy
        TARN_Param in = Mem(out.data, out.length, encoding);
        X509Ptr read(TARN_Param_X509Open(&in, TARN_PARAM_READ));
        ASSERT_TRUE(read);
        EXPECT_EQ(0, X509_cmp(read.get(), certificate.get()));
        EXPECT_EQ(0, TARN_Param_MemFree(&out));
    }
    // An encoding that is neither writes nothing, and the close reports it.
    TARN_Param out = Mem(nullptr, 0, 0x70);
    EXPECT_EQ(-1, TARN_Param_X509Close(&out, TARN_PARAM_WRITE, X509_dup(certificate.get())));
    TARN_Param_MemFree(&out);
}

TEST(ParamObjects, KeyWrittenWithPasswordReadsBack)
{
    EvpPkeyPtr key = MakeEcKey();
    char password[] = "pass phrase";
    TARN_Param out = Mem(nullptr, 0, TARN_PARAM_PEM);
    EVP_PKEY_up_ref(key.get());
    ASSERT_EQ(0, TARN_Param_EvpClose(&out, TARN_PARAM_WRITE, nullptr, password, key.get()));
    std::string pem(static_cast<char*>(out.data), out.length);
    EXPECT_NE(std::string::npos, pem.find("ENCRYPTED PRIVATE KEY"));
    TARN_Param in = Mem(out.data, out.length, TARN_PARAM_PEM);
    EvpPkeyPtr read(TARN_Param_EvpOpen(&in, TARN_PARAM_READ, nullptr, password));
    ASSERT_TRUE(read);
    EXPECT_EQ(1, EVP_PKEY_eq(read.get(), key.get()));
    EXPECT_EQ(nullptr, TARN_Param_EvpOpen(&in, TARN_PARAM_READ, nullptr, nullptr))
        << "no password: fails without prompting";
    ERR_clear_error();

    // The openssl tool reads it with the same password.
    char path[] = "/tmp/tarn_key_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(out.length), write(fd, out.data, out.length));
    close(fd);
    std::string command =
        std::string("openssl pkey -in ") + path + " -passin 'pass:pass phrase' -noout 2>/dev/null";
    EXPECT_EQ(0, system(command.c_str()));
    command = std::string("openssl pkey -in ") + path + " -passin pass:wrong -noout 2>/dev/null";
    EXPECT_NE(0, system(command.c_str()));
    unlink(path);
    TARN_Param_MemFree(&out);
}

std::string Pkcs12With(const std::string& password)
{
    EvpPkeyPtr key = MakeEcKey();
    X509Ptr certificate = MakeCertificate(key.get(), "p12");
    Pkcs12Ptr p12(PKCS12_create(password.c_str(), nullptr, key.get(), certificate.get(), nullptr, 0,
                                0, 0, 0, 0));
    BioPtr bio(BIO_new(BIO_s_mem()));
    i2d_PKCS12_bio(bio.get(), p12.get());
    return BioBytes(bio.get());
}

TEST(ParamPkcs12, KeylessContainerGivesItsCertificates)
{
    // Without a key PKCS12_parse hands back no "certificate", only others.
    EvpPkeyPtr key = MakeEcKey();
    X509Ptr a = MakeCertificate(key.get(), "a");
    X509Ptr b = MakeCertificate(key.get(), "b");
    X509StackPtr others(sk_X509_new_null());
    sk_X509_push(others.get(), X509_dup(b.get()));
    Pkcs12Ptr p12(
        PKCS12_create(nullptr, nullptr, nullptr, a.get(), others.get(), -1, -1, 0, -1, 0));
    ASSERT_TRUE(p12);
    BioPtr bio(BIO_new(BIO_s_mem()));
    i2d_PKCS12_bio(bio.get(), p12.get());
    std::string bytes = BioBytes(bio.get());

    TARN_Param in = Mem(bytes.data(), bytes.size(), TARN_PARAM_PKCS12);
    X509Ptr first(TARN_Param_X509Open(&in, TARN_PARAM_READ));
    ASSERT_TRUE(first);
    EXPECT_EQ(0, X509_cmp(first.get(), a.get()));
    X509StackPtr all(TARN_Param_X509StackOpen(&in, TARN_PARAM_READ));
    ASSERT_TRUE(all);
    ASSERT_EQ(2, sk_X509_num(all.get()));
    EXPECT_EQ(0, X509_cmp(sk_X509_value(all.get(), 0), a.get()));
    EXPECT_EQ(0, X509_cmp(sk_X509_value(all.get(), 1), b.get()));
    EXPECT_EQ(0u, ERR_peek_error());
}

struct CallbackPassword
{
    int result;  // what the callback reports
    std::string text;
};

int ReportPassword(char* buffer, int size, int rwflag, void* data)
{
    auto* p = static_cast<CallbackPassword*>(data);
    EXPECT_EQ(256, size);
    EXPECT_EQ(0, rwflag);
    memcpy(buffer, p->text.data(), std::min<size_t>(p->text.size(), static_cast<size_t>(size)));
    return p->result;
}

TEST(ParamPkcs12, PasswordLengths)
{
    ASSERT_EQ(0, TARN_OpenSSL_Providers_Startup());
    const std::string p255(255, 'p');
    const std::string p256(256, 'p');
    const std::string of255 = Pkcs12With(p255);
    const std::string of256 = Pkcs12With(p256);
    struct Row
    {
        const char* name;
        const std::string* file;
        std::string data;  // password data, zero-terminated
        bool ok;
    };
    const Row rows[] = {
        {"300 characters are cut to 255", &of255, p255 + std::string(45, 'q'), true},
        {"exactly 255", &of255, p255, true},
        {"a 256-character password cannot be given as data", &of256, p256, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ERR_clear_error();
        TARN_Param in = Mem(row.file->data(), row.file->size(), TARN_PARAM_PKCS12);
        EvpPkeyPtr key(
            TARN_Param_EvpOpen(&in, TARN_PARAM_READ, nullptr, const_cast<char*>(row.data.c_str())));
        EXPECT_EQ(row.ok, key != nullptr);
    }
    // Through a callback: up to 256 bytes; a negative result means none,
    // a result past the room is clamped.
    struct CallbackRow
    {
        const char* name;
        const std::string* file;
        CallbackPassword password;
        bool ok;
    };
    const CallbackRow callbackRows[] = {
        {"256 bytes from the callback", &of256, {256, p256}, true},
        {"result past the room is clamped", &of256, {100000, p256}, true},
        {"negative result: no password", &of255, {-1, p255}, false},
        {"short count", &of255, {254, p255}, false},
    };
    for (const CallbackRow& row : callbackRows) {
        SCOPED_TRACE(row.name);
        ERR_clear_error();
        CallbackPassword password = row.password;
        TARN_Param in = Mem(row.file->data(), row.file->size(), TARN_PARAM_PKCS12);
        EvpPkeyPtr key(TARN_Param_EvpOpen(&in, TARN_PARAM_READ, ReportPassword, &password));
        EXPECT_EQ(row.ok, key != nullptr);
    }
    ERR_clear_error();
}

std::string Bundle(const std::vector<X509*>& certificates, const std::string& between)
{
    std::string text;
    for (X509* c : certificates)
        text += PemOf(c) + between;
    return text;
}

TEST(ParamStacks, PemAndDerLists)
{
    EvpPkeyPtr key = MakeEcKey();
    X509Ptr a = MakeCertificate(key.get(), "a");
    X509Ptr b = MakeCertificate(key.get(), "b");
    X509Ptr c = MakeCertificate(key.get(), "c");
    std::string three = Bundle({a.get(), b.get(), c.get()}, "garbage between blocks\n");
    std::string damaged = three;
    damaged[PemOf(a.get()).size() + 40 + 100] = '*';  // inside b's Base64
    std::string der = DerOf(a.get()) + DerOf(b.get());
    std::string cut = der.substr(0, der.size() - 10);
    struct Row
    {
        const char* name;
        std::string bytes;
        int encoding;
        int expected;  // -1: null
    };
    const Row rows[] = {
        {"three PEM certificates", three, TARN_PARAM_PEM, 3},
        {"no certificate at all", "nothing here\n", TARN_PARAM_PEM, 0},
        {"a damaged block fails", damaged, TARN_PARAM_PEM, -1},
        {"two DER certificates", der, TARN_PARAM_DER, 2},
        {"cut DER fails", cut, TARN_PARAM_DER, -1},
        {"empty DER", "", TARN_PARAM_DER, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ERR_clear_error();
        ERR_raise(ERR_LIB_USER, 3);  // the caller's earlier error
        TARN_Param in = Mem(row.bytes.data(), row.bytes.size(), row.encoding);
        STACK_OF(X509)* stack = TARN_Param_X509StackOpen(&in, TARN_PARAM_READ);
        if (row.expected < 0) {
            EXPECT_EQ(nullptr, stack);
            continue;
        }
        ASSERT_NE(nullptr, stack);
        EXPECT_EQ(row.expected, sk_X509_num(stack));
        // The queue is as it was before the read.
        EXPECT_EQ(ERR_PACK(ERR_LIB_USER, 0, 3), ERR_get_error());
        EXPECT_EQ(0u, ERR_peek_error());
        EXPECT_EQ(0, TARN_Param_X509StackClose(&in, TARN_PARAM_READ, stack));
    }
    ERR_clear_error();
}

TEST(ParamStacks, WriteInOrder)
{
    EvpPkeyPtr key = MakeEcKey();
    X509Ptr a = MakeCertificate(key.get(), "a");
    X509Ptr b = MakeCertificate(key.get(), "b");
    X509StackPtr stack(sk_X509_new_null());
    sk_X509_push(stack.get(), X509_dup(a.get()));
    sk_X509_push(stack.get(), X509_dup(b.get()));
    TARN_Param out = Mem(nullptr, 0, TARN_PARAM_PEM);
    ASSERT_EQ(0, TARN_Param_X509StackClose(&out, TARN_PARAM_WRITE, stack.release()));
    EXPECT_EQ(Bundle({a.get(), b.get()}, ""),
              std::string(static_cast<char*>(out.data), out.length));
    TARN_Param_MemFree(&out);

    X509StackPtr holed(sk_X509_new_null());
    sk_X509_push(holed.get(), nullptr);
    BioPtr bio(BIO_new(BIO_s_mem()));
    EXPECT_EQ(0, WriteX509StackToBio(holed.get(), bio.get(), TARN_PARAM_PEM));
    X509StackPtr empty(sk_X509_new_null());
    EXPECT_EQ(1, WriteX509StackToBio(empty.get(), bio.get(), TARN_PARAM_PEM));
}

}  // namespace
