// The client key family (clientkit/Key.ipp) over every library that has
// it: which keys each class takes, PEM and PKCS#12 imports against the test
// PKI's files in every encryption with right, wrong, missing and non-ASCII
// passwords, shared references, and that a failed import keeps the key
// held before. OpenSSL's "default" and "legacy" providers are loaded first,
// as the libraries' start-up does.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <openssl/err.h>
#include <openssl/evperr.h>
#include <openssl/pem.h>
#include <openssl/proverr.h>
#include <openssl/x509.h>

#include "common/printers.h"
#include "kits.h"
#include "pki/TestPki.h"
#include "support/ossl_ptr.h"

namespace {

using tarntest::TestPki;
using tarntest::ToUtf16;
using tarntest::ToUtf8;

template <class E, class F>
std::optional<int> NumberOf(F&& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const E& e) {
        if (detail)
            *detail = kit::DetailOf(e, "");
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

EvpPkeyPtr ReadKey(const std::string& path)
{
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    EvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    EXPECT_TRUE(key) << path;
    return key;
}

EvpPkeyPtr PublicKeyOf(const std::string& path)
{
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    EXPECT_TRUE(cert) << path;
    return EvpPkeyPtr(cert ? X509_get_pubkey(cert.get()) : nullptr);
}

const std::string kRight = "tarn-test-pw";  // the test PKI's password

// The traditional PEM key with its DEK-Info naming a cipher no one offers.
std::string UnknownCipher(std::string pem)
{
    const size_t at = pem.find("DES-EDE3-CBC");
    EXPECT_NE(std::string::npos, at);
    if (at != std::string::npos)
        pem.replace(at, 12, "TARN-NONE-CBC");
    return pem;
}

// A wrong password under which `pem` decrypts to bytes that pass the CBC
// padding check (about one password in 256): OpenSSL then reports the
// garbage as a key that does not decode, with no "bad decrypt" in the
// queue. Found by trying "wrong-0", "wrong-1", ...; 10,000 tries miss one
// with a chance of e^-39.
std::string WrongPasswordPastThePadding(const std::string& pem)
{
    for (int i = 0; i < 10000; ++i) {
        std::string password = "wrong-" + std::to_string(i);
        BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        ERR_clear_error();
        EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr,
                                               const_cast<char*>(password.c_str())));
        bool badDecrypt = false;
        for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error())
            badDecrypt =
                badDecrypt || ERR_GET_REASON(code) == EVP_R_BAD_DECRYPT ||
                (ERR_GET_LIB(code) == ERR_LIB_PROV && ERR_GET_REASON(code) == PROV_R_BAD_DECRYPT);
        if (!key && !badDecrypt)
            return password;
    }
    ADD_FAILURE() << "no wrong password passed the padding check";
    return "wrong-pw";
}

// A password column: nullopt passes a null password.
using Pw = std::optional<std::u16string>;
const char16_t* PwArg(const Pw& pw)
{
    return pw ? pw->c_str() : nullptr;
}

enum class After
{
    Kept,  // the key held before the failed import
    Type,  // a new key of the row's type
};

template <class Kit>
class ClientKey : public ::testing::Test
{
protected:
    using Key = typename Kit::Key;
    using Rsa = typename Kit::KeyRSA;
    using Ec = typename Kit::KeyEC;
    using E = typename Kit::Exception;

    static void SetUpTestSuite() { kit::LoadProviders(); }
    static const TestPki& Pki() { return TestPki::ForThisRun(); }

    // A key object of the row's class holding a key of its own type, so a
    // failed import can be seen to keep it.
    static std::unique_ptr<Key> Preloaded(bool ec)
    {
        EvpPkeyPtr key = ReadKey(Pki().Path(ec ? "leafEC384.key.pem" : "leafRSA4096.key.pem"));
        if (ec)
            return std::make_unique<Ec>(key.get());
        return std::make_unique<Rsa>(key.get());
    }
    static void Check(const Key& key, const EVP_PKEY* before, After after, int type)
    {
        EXPECT_EQ(0u, ERR_peek_error()) << "the error queue is left clean";
        switch (after) {
        case After::Kept:
            EXPECT_EQ(before, key.GetKeyEVP());
            break;
        case After::Type:
            EXPECT_NE(before, key.GetKeyEVP());
            EXPECT_EQ(type, key.GetKeyType());
            break;
        }
    }
};
using Kits = ::testing::Types<kit::Mirvan, kit::Dostel, kit::Pellam>;
TYPED_TEST_SUITE(ClientKey, Kits, kit::Names);

TYPED_TEST(ClientKey, CreateKeyTakesRsaAndEcOnly)
{
    using Key = typename TestFixture::Key;
    using Rsa = typename TestFixture::Rsa;
    using Ec = typename TestFixture::Ec;
    const TestPki& pki = TestFixture::Pki();
    struct Row
    {
        const char* name;
        EvpPkeyPtr key;
        const char* kind;  // "rsa", "ec" or nullptr
        int type;
        unsigned length;  // RSA only
    };
    Row rows[] = {
        {"RSA private", ReadKey(pki.Path("leafA.key.pem")), "rsa", 3, 256},
        {"RSA 4096 private", ReadKey(pki.Path("leafRSA4096.key.pem")), "rsa", 3, 512},
        {"RSA public", PublicKeyOf(pki.Path("leafA.cert.pem")), "rsa", 1, 256},
        {"EC private", ReadKey(pki.Path("leafEC.key.pem")), "ec", 6, 0},
        {"EC public", PublicKeyOf(pki.Path("leafEC.cert.pem")), "ec", 4, 0},
        {"DSA", ReadKey(pki.Path("leafDSA.key.pem")), nullptr, 0, 0},
        {"Ed25519", ReadKey(kit::EdgeDir() + "ed25519.key.pem"), nullptr, 0, 0},
        {"RSA-PSS", ReadKey(kit::EdgeDir() + "rsa-pss.key.pem"), nullptr, 0, 0},
        {"null", nullptr, nullptr, 0, 0},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Key> key(Key::CreateKey(row.key.get()));
        if (!row.kind) {
            EXPECT_EQ(nullptr, key);
            continue;
        }
        ASSERT_NE(nullptr, key);
        EXPECT_EQ(row.key.get(), key->GetKeyEVP());  // shared, not copied
        EXPECT_EQ(row.type, key->GetKeyType());
        if (std::string(row.kind) == "rsa") {
            auto* rsa = dynamic_cast<Rsa*>(key.get());
            ASSERT_NE(nullptr, rsa);
            EXPECT_EQ(row.length, rsa->GetLength());
            EXPECT_NE(nullptr, rsa->GetRSA());
        } else {
            auto* ec = dynamic_cast<Ec*>(key.get());
            ASSERT_NE(nullptr, ec);
            EXPECT_NE(nullptr, ec->GetKeyEC());
        }
        // The caller's reference may go first; the object keeps its own,
        // and deleting it frees the key (the sanitizer build reports a
        // leak otherwise).
        row.key.reset();
        EXPECT_EQ(row.type, key->GetKeyType());
        EXPECT_LT(0, EVP_PKEY_get_size(key->GetKeyEVP()));
    }
}

TYPED_TEST(ClientKey, ConcreteClassesRefuseOtherTypes)
{
    using Rsa = typename TestFixture::Rsa;
    using Ec = typename TestFixture::Ec;
    const TestPki& pki = TestFixture::Pki();
    EvpPkeyPtr rsaKey = ReadKey(pki.Path("leafA.key.pem"));
    EvpPkeyPtr ecKey = ReadKey(pki.Path("leafEC.key.pem"));

    Rsa rsaOfEc(ecKey.get());
    EXPECT_EQ(nullptr, rsaOfEc.GetKeyEVP());
    EXPECT_EQ(0, rsaOfEc.GetKeyType());
    EXPECT_EQ(0u, rsaOfEc.GetLength());
    EXPECT_EQ(nullptr, rsaOfEc.GetRSA());
    Ec ecOfRsa(rsaKey.get());
    EXPECT_EQ(nullptr, ecOfRsa.GetKeyEVP());
    EXPECT_EQ(nullptr, ecOfRsa.GetKeyEC());
    Rsa none(nullptr);
    EXPECT_EQ(0, none.GetKeyType());

    // Copies and assignments share the key; self-assignment keeps it.
    Rsa rsa(rsaKey.get());
    Rsa copy(rsa);
    EXPECT_EQ(rsa.GetKeyEVP(), copy.GetKeyEVP());
    Rsa& alias = copy;
    copy = alias;
    EXPECT_EQ(rsaKey.get(), copy.GetKeyEVP());
    EvpPkeyPtr other = ReadKey(pki.Path("leafRSA4096.key.pem"));
    copy = Rsa(other.get());  // releases its reference to the first key
    EXPECT_EQ(other.get(), copy.GetKeyEVP());
    copy = rsaOfEc;
    EXPECT_EQ(nullptr, copy.GetKeyEVP());
}

TYPED_TEST(ClientKey, ImportPem)
{
    using Key = typename TestFixture::Key;
    using E = typename TestFixture::E;
    const TestPki& pki = TestFixture::Pki();
    const Pw right = ToUtf16(kRight);
    const Pw wrong = std::u16string(u"wrong-pw");
    const std::string clearRsa = pki.Text("leafA.key.pem");
    struct Row
    {
        const char* name;
        std::string pem;
        Pw password;
        bool ec;  // imported into the EC class
        std::optional<int> error;
        After after;
        int type;
    };
    const Row rows[] = {
        {"clear PKCS#8 RSA", clearRsa, std::nullopt, false, {}, After::Type, 3},
        {"clear PKCS#8 RSA, password ignored", clearRsa, wrong, false, {}, After::Type, 3},
        {"clear traditional EC",
         pki.Text("leafEC.key.trad.pem"),
         std::nullopt,
         true,
         {},
         After::Type,
         6},
        {"DES3 traditional RSA",
         pki.Text("leafA.key.trad-des3.pem"),
         right,
         false,
         {},
         After::Type,
         3},
        {"DES3 traditional RSA, wrong password", pki.Text("leafA.key.trad-des3.pem"), wrong, false,
         TypeParam::kWrongPassword, After::Kept, 0},
        {"DES3 traditional RSA, no password", pki.Text("leafA.key.trad-des3.pem"), std::nullopt,
         false, TypeParam::kWrongPassword, After::Kept, 0},
        {"DES3 traditional RSA, empty password", pki.Text("leafA.key.trad-des3.pem"),
         std::u16string(), false, TypeParam::kWrongPassword, After::Kept, 0},
        {"AES traditional EC",
         pki.Text("leafEC.key.trad-aes256.pem"),
         right,
         true,
         {},
         After::Type,
         6},
        {"AES traditional EC, wrong password", pki.Text("leafEC.key.trad-aes256.pem"), wrong, true,
         TypeParam::kWrongPassword, After::Kept, 0},
        {"AES traditional EC, no password", pki.Text("leafEC.key.trad-aes256.pem"), std::nullopt,
         true, TypeParam::kWrongPassword, After::Kept, 0},
        {"AES-256 PKCS#8 RSA", pki.Text("leafA.key.enc.pem"), right, false, {}, After::Type, 3},
        {"AES-256 PKCS#8 RSA, wrong password", pki.Text("leafA.key.enc.pem"), wrong, false,
         TypeParam::kWrongPassword, After::Kept, 0},
        {"AES-256 PKCS#8 RSA, no password", pki.Text("leafA.key.enc.pem"), std::nullopt, false,
         TypeParam::kWrongPassword, After::Kept, 0},
        {"AES-256 PKCS#8 RSA, wrong password past the padding check", pki.Text("leafA.key.enc.pem"),
         ToUtf16(WrongPasswordPastThePadding(pki.Text("leafA.key.enc.pem"))), false,
         TypeParam::kWrongPassword, After::Kept, 0},
        {"traditional RSA under a cipher OpenSSL does not know",
         UnknownCipher(pki.Text("leafA.key.trad-des3.pem")), right, false,
         TypeParam::kKeyUnreadable, After::Kept, 0},
        {"DES3 traditional RSA, wrong password past the padding check",
         pki.Text("leafA.key.trad-des3.pem"),
         ToUtf16(WrongPasswordPastThePadding(pki.Text("leafA.key.trad-des3.pem"))), false,
         TypeParam::kWrongPassword, After::Kept, 0},
        {"AES-256 PKCS#8 EC", pki.Text("leafEC.key.enc.pem"), right, true, {}, After::Type, 6},
        {"password outside ASCII", pki.Text("leafA.key.enc.pem"), std::u16string(u"M\u00fcller"),
         false, TypeParam::kPasswordCharacters, After::Kept, 0},
        {"RSA key into the EC class", clearRsa, std::nullopt, true, TypeParam::kKeyUnreadable,
         After::Kept, 0},
        {"EC key into the RSA class", pki.Text("leafEC.key.pem"), std::nullopt, false,
         TypeParam::kKeyUnreadable, After::Kept, 0},
        {"DSA key", pki.Text("leafDSA.key.pem"), std::nullopt, false, TypeParam::kKeyUnreadable,
         After::Kept, 0},
        {"a certificate", pki.Text("leafA.cert.pem"), std::nullopt, false,
         TypeParam::kKeyUnreadable, After::Kept, 0},
        {"half a key", clearRsa.substr(0, clearRsa.size() / 2), std::nullopt, false,
         TypeParam::kKeyUnreadable, After::Kept, 0},
        {"text", "not a key", std::nullopt, false, TypeParam::kKeyUnreadable, After::Kept, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Key> key = TestFixture::Preloaded(row.ec);
        const EVP_PKEY* before = key->GetKeyEVP();
        EXPECT_EQ(row.error,
                  NumberOf<E>([&] { key->ImportPEM(row.pem.c_str(), PwArg(row.password)); }));
        TestFixture::Check(*key, before, row.after, row.type);
    }

    const std::string prefix = TypeParam::kKeyPrefix;
    std::unique_ptr<Key> key = TestFixture::Preloaded(false);
    std::string detail;
    EXPECT_EQ(TypeParam::kBadParameter,
              NumberOf<E>([&] { key->ImportPEM(nullptr, nullptr); }, &detail));
    EXPECT_EQ(prefix + "pszKey=NULL", detail);
    EXPECT_EQ(TypeParam::kBadParameter, NumberOf<E>([&] { key->ImportPEM("", nullptr); }, &detail));
    EXPECT_EQ(prefix + "nKeyLength=0", detail);
    EXPECT_NE(nullptr, key->GetKeyEVP());
}

TYPED_TEST(ClientKey, ImportPkcs12)
{
    using Key = typename TestFixture::Key;
    using E = typename TestFixture::E;
    const TestPki& pki = TestFixture::Pki();
    const std::string edge = kit::EdgeDir();
    const Pw right = ToUtf16(kRight);
    const Pw own = std::u16string(u"right");  // the edge files' password
    const Pw wrong = std::u16string(u"wrong-pw");
    const std::string modern = kit::ReadFile(pki.Path("leafA.p12.modern"));
    struct Row
    {
        const char* name;
        std::string bytes;
        Pw password;
        bool ec;
        std::optional<int> error;
        After after;
        int type;
    };
    const Row rows[] = {
        {"AES (PBES2)", modern, right, false, {}, After::Type, 3},
        {"3DES", kit::ReadFile(pki.Path("leafA.p12.3des")), right, false, {}, After::Type, 3},
        {"RC2-40 (legacy provider)",
         kit::ReadFile(pki.Path("leafA.p12.legacy")),
         right,
         false,
         {},
         After::Type,
         3},
        {"EC", kit::ReadFile(pki.Path("leafEC.p12.modern")), right, true, {}, After::Type, 6},
        {"empty password",
         kit::ReadFile(pki.Path("leafA.p12.emptypass")),
         std::u16string(),
         false,
         {},
         After::Type,
         3},
        {"empty password given as none",
         kit::ReadFile(pki.Path("leafA.p12.emptypass")),
         std::nullopt,
         false,
         {},
         After::Type,
         3},
        {"no encryption, no MAC",
         kit::ReadFile(pki.Path("leafA.p12.unprotected")),
         std::nullopt,
         false,
         {},
         After::Type,
         3},
        {"key only", kit::ReadFile(edge + "nocerts.p12"), own, false, {}, After::Type, 3},
        {"no MAC", kit::ReadFile(edge + "nomac.p12"), own, false, {}, After::Type, 3},
        {"wrong password", modern, wrong, false, TypeParam::kWrongPassword, After::Kept, 0},
        {"no password", modern, std::nullopt, false, TypeParam::kWrongPassword, After::Kept, 0},
        {"RC2-40, wrong password", kit::ReadFile(pki.Path("leafA.p12.legacy")), wrong, false,
         TypeParam::kWrongPassword, After::Kept, 0},
        {"no MAC, wrong password", kit::ReadFile(edge + "nomac.p12"), wrong, false,
         TypeParam::kWrongPassword, After::Kept, 0},
        {"its non-ASCII password", kit::ReadFile(pki.Path("leafA.p12.nonascii")),
         ToUtf16(pki.Password("leafA.p12.nonascii")), false, TypeParam::kPasswordCharacters,
         After::Kept, 0},
        {"M\xc3\xbcller", kit::ReadFile(edge + "muller.p12"), std::u16string(u"M\u00fcller"), false,
         TypeParam::kPasswordCharacters, After::Kept, 0},
        {"certificate only", kit::ReadFile(edge + "nokeys.p12"), own, false,
         TypeParam::kKeyUnreadable, After::Kept, 0},
        {"truncated", kit::ReadFile(pki.Path("leafA.p12.truncated")), right, false,
         TypeParam::kPkcs12Decode, After::Kept, 0},
        {"not DER", std::string("0123456789"), right, false, TypeParam::kPkcs12Decode, After::Kept,
         0},
        {"EC key into the RSA class", kit::ReadFile(pki.Path("leafEC.p12.modern")), right, false,
         TypeParam::kKeyUnreadable, After::Kept, 0},
        {"DSA key", kit::ReadFile(edge + "dsa.p12"), own, false, TypeParam::kKeyUnreadable,
         After::Kept, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Key> key = TestFixture::Preloaded(row.ec);
        const EVP_PKEY* before = key->GetKeyEVP();
        EXPECT_EQ(row.error, NumberOf<E>([&] {
                      key->ImportPKCS12(reinterpret_cast<const unsigned char*>(row.bytes.data()),
                                        static_cast<long>(row.bytes.size()), PwArg(row.password));
                  }));
        TestFixture::Check(*key, before, row.after, row.type);
    }

    const std::string prefix = TypeParam::kKeyPrefix;
    std::unique_ptr<Key> key = TestFixture::Preloaded(false);
    std::string detail;
    EXPECT_EQ(TypeParam::kBadParameter,
              NumberOf<E>([&] { key->ImportPKCS12(nullptr, 10, nullptr); }, &detail));
    EXPECT_EQ(prefix + "pData=NULL", detail);
    const auto* bytes = reinterpret_cast<const unsigned char*>(modern.data());
    EXPECT_EQ(TypeParam::kBadParameter,
              NumberOf<E>([&] { key->ImportPKCS12(bytes, 0, nullptr); }, &detail));
    EXPECT_EQ(prefix + "nSize<=0", detail);
    EXPECT_EQ(TypeParam::kBadParameter,
              NumberOf<E>([&] { key->ImportPKCS12(bytes, -5, nullptr); }));
    EXPECT_NE(nullptr, key->GetKeyEVP());
}

}  // namespace
