// velcor's key classes on the test PKI's keys in every PEM form and its
// PKCS#12 files: which class and key type CreateKey gives, imports whose
// failures keep the held key and leave the error queue empty, keys taken
// from certificates, and the per-key private-encrypt callback (each key
// signs through its own; a public-only key signs through a host's device),
// with openssl pkeyutl and cms as oracles.
#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/X509Certificate.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "common/printers.h"
#include "common/tools.h"
#include "pki/TestPki.h"
#include "support/ossl_ptr.h"
#include "velcor_start.h"

// The callbacks work on RSA structures, deprecated in OpenSSL 3.0.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using tarntest::TestPki;
using tarntest::ToUtf16;
using tarntest::ToUtf8;
using VelcorLib::CryptException;
using VelcorLib::CryptKey;
using VelcorLib::CryptKeyEC;
using VelcorLib::CryptKeyRSA;
using VelcorLib::X509Certificate;

class CryptKeyTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { tarntest::StartVelcorForTests(); }
};

std::string Edge(const std::string& file)
{
    return std::string(TARN_EDGE_DIR) + "/" + file;
}

const TestPki& Pki()
{
    return TestPki::ForThisRun();
}

template <class F>
std::optional<int> CodeOf(F&& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const CryptException& e) {
        if (detail)
            *detail = ToUtf8(e.GetErrorMessage().c_str());
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

// Any key file the tool can read (PEM or DER, clear).
EvpPkeyPtr ReadKeyFile(const std::string& path)
{
    const std::string bytes = tarntest::ReadFile(path);
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    EvpPkeyPtr key(bytes.find("-----BEGIN") != std::string::npos
                       ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                       : d2i_PrivateKey_bio(bio.get(), nullptr));
    EXPECT_TRUE(key) << path;
    return key;
}

EvpPkeyPtr PublicKeyOf(const std::string& certPath)
{
    X509Certificate c(tarntest::ReadFile(certPath).c_str());
    return EvpPkeyPtr(X509_get_pubkey(c.GetX509()));
}

X509Certificate CertWithKey(const std::string& p12Role)
{
    const std::string data = tarntest::ReadFile(Pki().Path(p12Role));
    X509Certificate c;
    c.ImportPKCS12(reinterpret_cast<const unsigned char*>(data.data()),
                   static_cast<long>(data.size()), Pki().Password(p12Role).c_str());
    return c;
}

struct CreateRow
{
    const char* name;
    std::function<EvpPkeyPtr()> key;
    int keyType;  // -1: CreateKey gives null
    bool rsa;
    unsigned int length;
};

TEST_F(CryptKeyTest, CreateKeyPicksTheClass)
{
    const CreateRow rows[] = {
        {"RSA private", [] { return ReadKeyFile(Pki().Path("leafA.key.pem")); }, 3, true, 256},
        {"RSA-4096 private", [] { return ReadKeyFile(Pki().Path("leafRSA4096.key.der")); }, 3, true,
         512},
        {"RSA public", [] { return PublicKeyOf(Pki().Path("leafA.cert.pem")); }, 1, true, 256},
        {"EC private", [] { return ReadKeyFile(Pki().Path("leafEC.key.pem")); }, 6, false, 0},
        {"EC public", [] { return PublicKeyOf(Pki().Path("leafEC.cert.pem")); }, 4, false, 0},
        {"DSA", [] { return ReadKeyFile(Pki().Path("leafDSA.key.der")); }, -1, false, 0},
        {"Ed25519", [] { return ReadKeyFile(Edge("ed25519.key.pem")); }, -1, false, 0},
        // A key restricted to RSASSA-PSS is an RSA key to the classes: it signs PSS only.
        {"RSA-PSS", [] { return ReadKeyFile(Edge("rsa-pss.key.pem")); }, 3, true, 128},
        {"null", [] { return EvpPkeyPtr(); }, -1, false, 0},
    };
    for (const CreateRow& row : rows) {
        SCOPED_TRACE(row.name);
        EvpPkeyPtr key = row.key();
        std::unique_ptr<CryptKey> made(CryptKey::CreateKey(key.get()));
        if (row.keyType < 0) {
            EXPECT_EQ(nullptr, made);
            continue;
        }
        ASSERT_NE(nullptr, made);
        EXPECT_EQ(key.get(), made->GetKeyEVP());  // shared, not copied
        EXPECT_EQ(row.keyType, made->GetKeyType());
        auto* rsa = dynamic_cast<CryptKeyRSA*>(made.get());
        EXPECT_EQ(row.rsa, rsa != nullptr);
        EXPECT_EQ(!row.rsa, dynamic_cast<CryptKeyEC*>(made.get()) != nullptr);
        if (rsa) {
            EXPECT_EQ(row.length, rsa->GetLength());
            EXPECT_NE(nullptr, rsa->GetRSA());
            EXPECT_EQ(nullptr, rsa->GetPrivateEncryptCallback());
        } else {
            EXPECT_NE(nullptr, static_cast<CryptKeyEC*>(made.get())->GetKeyEC());
        }
        made.reset();
        // The caller's reference outlives the object (the sanitizer build
        // sees a use after free otherwise).
        EXPECT_GT(EVP_PKEY_get_bits(key.get()), 0);
    }
    EXPECT_EQ(0, CryptKeyRSA().GetKeyType());
    EXPECT_EQ(0u, CryptKeyRSA().GetLength());
    EXPECT_EQ(0, CryptKeyEC().GetKeyType());
    // A concrete class holds its own algorithm only.
    EvpPkeyPtr ec = ReadKeyFile(Pki().Path("leafEC.key.pem"));
    EXPECT_EQ(nullptr, CryptKeyRSA(ec.get()).GetKeyEVP());
    EvpPkeyPtr rsa = ReadKeyFile(Pki().Path("leafA.key.pem"));
    EXPECT_EQ(nullptr, CryptKeyEC(rsa.get()).GetKeyEVP());
}

enum class Form
{
    NarrowText,
    WideText,
    NarrowBytes,
    WideBytes,
};

// One PEM import through the chosen form; `password` null passes none.
void ImportPem(CryptKey& key, Form form, const std::string& pem, const char* password)
{
    const std::u16string wide = password ? ToUtf16(password) : std::u16string();
    const char16_t* widePassword = password ? wide.c_str() : nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(pem.data());
    const int size = static_cast<int>(pem.size());
    switch (form) {
    case Form::NarrowText:
        key.ImportPEM(pem.c_str(), password);
        break;
    case Form::WideText:
        key.ImportPEM(pem.c_str(), widePassword);
        break;
    case Form::NarrowBytes:
        key.ImportPEM(bytes, size, password);
        break;
    case Form::WideBytes:
        key.ImportPEM(bytes, size, widePassword);
        break;
    }
}

struct PemFile
{
    const char* role;
    bool rsa;
    bool encrypted;
};

// Right, wrong and no password for every PEM form of leafA's and leafEC's
// keys, through all four import forms. Every failure keeps the key held
// before (another key of the same algorithm) and leaves the queue empty.
TEST_F(CryptKeyTest, ImportPemPasswords)
{
    const PemFile files[] = {
        {"leafA.key.pem", true, false},
        {"leafA.key.trad.pem", true, false},
        {"leafA.key.enc.pem", true, true},
        {"leafA.key.trad-aes256.pem", true, true},
        {"leafA.key.trad-des3.pem", true, true},
        {"leafEC.key.pem", false, false},
        {"leafEC.key.trad.pem", false, false},
        {"leafEC.key.enc.pem", false, true},
        {"leafEC.key.trad-aes256.pem", false, true},
        {"leafEC.key.trad-des3.pem", false, true},
    };
    const Form forms[] = {Form::NarrowText, Form::WideText, Form::NarrowBytes, Form::WideBytes};
    for (const PemFile& file : files) {
        const std::string pem = tarntest::ReadFile(Pki().Path(file.role));
        const std::string right = file.encrypted ? Pki().Password(file.role) : "";
        EvpPkeyPtr previous =
            ReadKeyFile(Pki().Path(file.rsa ? "leafR.key.pem" : "leafEC.key.der"));
        for (Form form : forms) {
            SCOPED_TRACE(std::string(file.role) + " form " +
                         std::to_string(static_cast<int>(form)));
            struct Attempt
            {
                const char* password;
                std::optional<int> code;
            } attempts[] = {
                {right.c_str(), std::nullopt},
                {"wrong-password", file.encrypted ? std::optional<int>(132) : std::nullopt},
                {nullptr, file.encrypted ? std::optional<int>(132) : std::nullopt},
            };
            for (const Attempt& attempt : attempts) {
                std::unique_ptr<CryptKey> key(
                    file.rsa ? static_cast<CryptKey*>(new CryptKeyRSA(previous.get()))
                             : new CryptKeyEC(previous.get()));
                EXPECT_EQ(attempt.code,
                          CodeOf([&] { ImportPem(*key, form, pem, attempt.password); }));
                EXPECT_EQ(0u, ERR_peek_error());
                if (attempt.code) {
                    EXPECT_EQ(previous.get(), key->GetKeyEVP());
                } else {
                    EXPECT_NE(previous.get(), key->GetKeyEVP());
                    EXPECT_EQ(file.rsa ? 3 : 6, key->GetKeyType());
                }
            }
        }
    }
}

struct ImportErrorRow
{
    const char* name;
    std::function<void(CryptKey&)> import;
    int code;
    const char* detail;  // null: not checked
};

// Errors of every import, on an RSA and an EC object that already hold a
// key: the key stays.
TEST_F(CryptKeyTest, FailedImportsKeepTheKey)
{
    const std::string rsaPem = tarntest::ReadFile(Pki().Path("leafA.key.pem"));
    const std::string ecPem = tarntest::ReadFile(Pki().Path("leafEC.key.pem"));
    const std::string p12 = tarntest::ReadFile(Pki().Path("leafA.p12.modern"));
    const std::string ecP12 = tarntest::ReadFile(Pki().Path("leafEC.p12.modern"));
    const std::string nokeys = tarntest::ReadFile(Edge("nokeys.p12"));
    const std::string dsa = tarntest::ReadFile(Edge("dsa.p12"));
    const std::string pw = Pki().Password("leafA.p12.modern");
    auto bytes = [](const std::string& s) {
        return reinterpret_cast<const unsigned char*>(s.data());
    };
    auto len = [](const std::string& s) { return static_cast<long>(s.size()); };
    const ImportErrorRow rows[] = {
        {"null text", [](CryptKey& k) { k.ImportPEM(static_cast<const char*>(nullptr), "x"); }, 102,
         "CryptKey - pszKey=NULL"},
        {"empty text", [](CryptKey& k) { k.ImportPEM("", static_cast<const char*>(nullptr)); }, 102,
         "CryptKey - nKeyLength=0"},
        {"empty text, wide", [](CryptKey& k) { k.ImportPEM("", u"x"); }, 102,
         "CryptKey - nKeyLength=0"},
        {"null bytes", [](CryptKey& k) { k.ImportPEM(nullptr, 5, "x"); }, 102,
         "CryptKey - pData=NULL"},
        {"size 0", [&](CryptKey& k) { k.ImportPEM(bytes(rsaPem), 0, "x"); }, 102,
         "CryptKey - nSize<=0"},
        {"no key in the text", [](CryptKey& k) { k.ImportPEM("no key here", "x"); }, 107, ""},
        {"certificate instead of key",
         [&](CryptKey& k) {
             k.ImportPEM(tarntest::ReadFile(Pki().Path("leafA.cert.pem")).c_str(), "x");
         },
         107, ""},
        {"cut key",
         [&](CryptKey& k) { k.ImportPEM(rsaPem.substr(0, rsaPem.size() / 2).c_str(), "x"); }, 107,
         ""},
        {"wide password outside ASCII",
         [&](CryptKey& k) { k.ImportPEM(rsaPem.c_str(), u"pässword"); }, 131, ""},
        {"PKCS#12 null", [&](CryptKey& k) { k.ImportPKCS12(nullptr, 4, "x"); }, 102,
         "CryptKey - pData=NULL"},
        {"PKCS#12 size 0", [&](CryptKey& k) { k.ImportPKCS12(bytes(p12), 0, u"x"); }, 102,
         "CryptKey - nSize<=0"},
        {"PKCS#12 garbage", [&](CryptKey& k) { k.ImportPKCS12(bytes(rsaPem), len(rsaPem), "x"); },
         112, ""},
        {"PKCS#12 truncated",
         [&](CryptKey& k) { k.ImportPKCS12(bytes(p12), len(p12) / 2, pw.c_str()); }, 112, ""},
        {"PKCS#12 wrong password",
         [&](CryptKey& k) { k.ImportPKCS12(bytes(p12), len(p12), "wrong"); }, 132, ""},
        {"PKCS#12 wrong password, wide",
         [&](CryptKey& k) { k.ImportPKCS12(bytes(p12), len(p12), u"wrong"); }, 132, ""},
        {"PKCS#12 wide password outside ASCII",
         [&](CryptKey& k) { k.ImportPKCS12(bytes(p12), len(p12), u"Müller"); }, 131, ""},
        {"PKCS#12 without key",
         [&](CryptKey& k) { k.ImportPKCS12(bytes(nokeys), len(nokeys), "right"); }, 107, ""},
        {"PKCS#12 with a DSA key",
         [&](CryptKey& k) { k.ImportPKCS12(bytes(dsa), len(dsa), "right"); }, 107, ""},
    };
    EvpPkeyPtr heldRsa = ReadKeyFile(Pki().Path("leafR.key.pem"));
    EvpPkeyPtr heldEc = ReadKeyFile(Pki().Path("leafEC.key.der"));
    for (const ImportErrorRow& row : rows) {
        SCOPED_TRACE(row.name);
        CryptKeyRSA rsa(heldRsa.get());
        CryptKeyEC ec(heldEc.get());
        for (CryptKey* key : {static_cast<CryptKey*>(&rsa), static_cast<CryptKey*>(&ec)}) {
            const EVP_PKEY* before = key->GetKeyEVP();
            std::string detail;
            EXPECT_EQ(row.code, CodeOf([&] { row.import(*key); }, &detail));
            if (row.detail) {
                EXPECT_EQ(row.detail, detail);
            }
            EXPECT_EQ(0u, ERR_peek_error());
            EXPECT_EQ(before, key->GetKeyEVP());
        }
    }

    // A key of the other algorithm: 107, the held key stays.
    struct WrongType
    {
        const char* name;
        std::function<void(CryptKey&)> import;
        bool intoRsa;
    } wrong[] = {
        {"EC PEM into RSA", [&](CryptKey& k) { k.ImportPEM(ecPem.c_str(), "x"); }, true},
        {"RSA PEM into EC", [&](CryptKey& k) { k.ImportPEM(rsaPem.c_str(), u"x"); }, false},
        {"EC PKCS#12 into RSA",
         [&](CryptKey& k) {
             k.ImportPKCS12(bytes(ecP12), len(ecP12), Pki().Password("leafEC.p12.modern").c_str());
         },
         true},
        {"RSA PKCS#12 into EC",
         [&](CryptKey& k) { k.ImportPKCS12(bytes(p12), len(p12), pw.c_str()); }, false},
    };
    for (const WrongType& row : wrong) {
        SCOPED_TRACE(row.name);
        CryptKeyRSA rsa(heldRsa.get());
        CryptKeyEC ec(heldEc.get());
        CryptKey& key = row.intoRsa ? static_cast<CryptKey&>(rsa) : static_cast<CryptKey&>(ec);
        const EVP_PKEY* before = key.GetKeyEVP();
        EXPECT_EQ(107, CodeOf([&] { row.import(key); }));
        EXPECT_EQ(before, key.GetKeyEVP());
        EXPECT_EQ(0u, ERR_peek_error());
    }

    // The PKCS#12 forms that load.
    CryptKeyRSA rsa;
    rsa.ImportPKCS12(bytes(p12), len(p12), ToUtf16(pw).c_str());
    EXPECT_EQ(3, rsa.GetKeyType());
    const std::string legacy = tarntest::ReadFile(Pki().Path("leafA.p12.legacy"));
    CryptKeyRSA fromLegacy;
    fromLegacy.ImportPKCS12(bytes(legacy), len(legacy), Pki().Password("leafA.p12.legacy").c_str());
    EXPECT_EQ(3, fromLegacy.GetKeyType());
    const std::string nocerts = tarntest::ReadFile(Edge("nocerts.p12"));
    CryptKeyRSA keyOnly;
    keyOnly.ImportPKCS12(bytes(nocerts), len(nocerts), "right");
    EXPECT_EQ(3, keyOnly.GetKeyType());
    CryptKeyEC ec;
    ec.ImportPKCS12(bytes(ecP12), len(ecP12), Pki().Password("leafEC.p12.modern").c_str());
    EXPECT_EQ(6, ec.GetKeyType());
}

struct X509Row
{
    const char* name;
    bool withKey;  // the certificate carries its private key
    bool rsaCert;
    bool rsaObject;
    CryptKey::cptKeyType type;
    std::optional<int> code;
    int keyType;  // after success
};

TEST_F(CryptKeyTest, ImportX509Table)
{
    const X509Row rows[] = {
        {"RSA public", false, true, true, CryptKey::cptKeyRSAPublic, std::nullopt, 1},
        {"RSA private, no key attached: public-only RSA", false, true, true,
         CryptKey::cptKeyRSAPrivate, std::nullopt, 1},
        {"RSA private, key attached", true, true, true, CryptKey::cptKeyRSAPrivate, std::nullopt,
         3},
        {"EC private on an RSA certificate without key", false, true, true,
         CryptKey::cptKeyECPrivate, 107, 0},
        {"EC public of an RSA certificate into RSA", false, true, true, CryptKey::cptKeyECPublic,
         std::nullopt, 1},
        {"RSA public into EC", false, true, false, CryptKey::cptKeyRSAPublic, 107, 0},
        {"RSA pair", false, true, true, CryptKey::cptKeyRSAPair, 102, 0},
        {"none", false, true, true, CryptKey::cptKeyNone, 102, 0},
        {"EC public", false, false, false, CryptKey::cptKeyECPublic, std::nullopt, 4},
        {"EC private, key attached", true, false, false, CryptKey::cptKeyECPrivate, std::nullopt,
         6},
        {"EC private, no key attached", false, false, false, CryptKey::cptKeyECPrivate, 107, 0},
        {"RSA private fallback on an EC certificate", false, false, false,
         CryptKey::cptKeyRSAPrivate, 107, 0},
    };
    for (const X509Row& row : rows) {
        SCOPED_TRACE(row.name);
        X509Certificate cert =
            row.withKey
                ? CertWithKey(row.rsaCert ? "leafA.p12.modern" : "leafEC.p12.modern")
                : X509Certificate(tarntest::ReadFile(Pki().Path(row.rsaCert ? "leafA.cert.pem"
                                                                            : "leafEC.cert.pem"))
                                      .c_str());
        std::unique_ptr<CryptKey> key(row.rsaObject ? static_cast<CryptKey*>(new CryptKeyRSA())
                                                    : new CryptKeyEC());
        std::string detail;
        EXPECT_EQ(row.code, CodeOf([&] { key->ImportX509(cert, row.type); }, &detail));
        EXPECT_EQ(0u, ERR_peek_error());
        if (row.code == 102) {
            EXPECT_EQ("CryptKey - eKeyType", detail);
        }
        EXPECT_EQ(row.keyType, key->GetKeyType());
    }
    CryptKeyRSA key;
    std::string detail;
    EXPECT_EQ(102, CodeOf([&] { key.ImportX509(X509Certificate(), CryptKey::cptKeyRSAPublic); },
                          &detail));
    EXPECT_EQ("CryptKey - cert.GetX509()=NULL", detail);
}

// A key restricted to RSASSA-PSS (id-RSASSA-PSS) is an RSA key to every
// import, as it is to CreateKey: PSS certificates exist and sign. The EC
// class still refuses it.
TEST_F(CryptKeyTest, RsaPssKeyImports)
{
    const std::string keyPath = Pki().Path("leafPSSKey.key.pem");
    const std::string certPath = Pki().Path("leafPSSKey.cert.pem");
    const std::string pem = tarntest::ReadFile(keyPath);
    const std::string p12Path = tarntest::WriteTempFile("pss.p12", "");
    tarntest::RunTool("openssl pkcs12 -export -passout pass:pss -inkey '" + keyPath + "' -in '" +
                      certPath + "' -out '" + p12Path + "'");
    const std::string p12 = tarntest::ReadFile(p12Path);
    const X509Certificate cert(tarntest::ReadFile(certPath).c_str());
    const auto* p12Bytes = reinterpret_cast<const unsigned char*>(p12.data());
    struct Row
    {
        const char* name;
        std::function<void(CryptKey&)> import;
        int keyType;
    };
    const Row rows[] = {
        {"PEM", [&](CryptKey& k) { k.ImportPEM(pem.c_str(), static_cast<const char*>(nullptr)); },
         3},
        {"PKCS#12",
         [&](CryptKey& k) { k.ImportPKCS12(p12Bytes, static_cast<long>(p12.size()), "pss"); }, 3},
        {"certificate", [&](CryptKey& k) { k.ImportX509(cert, CryptKey::cptKeyRSAPublic); }, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CryptKeyRSA rsa;
        EXPECT_EQ(std::nullopt, CodeOf([&] { row.import(rsa); }));
        ASSERT_NE(nullptr, rsa.GetKeyEVP());
        EXPECT_EQ(EVP_PKEY_RSA_PSS, EVP_PKEY_get_id(rsa.GetKeyEVP()));
        EXPECT_EQ(row.keyType, rsa.GetKeyType());
        EXPECT_EQ(256u, rsa.GetLength());
        EXPECT_EQ(0u, ERR_peek_error());
        CryptKeyEC ec;
        EXPECT_EQ(107, CodeOf([&] { row.import(ec); }));
        EXPECT_EQ(nullptr, ec.GetKeyEVP());
        ERR_clear_error();
    }
}

// Counting callbacks, one per key, each passing on to OpenSSL's own RSA
// private encryption.
int g_countA = 0;
int g_countB = 0;

int CallDefault(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    return RSA_meth_get_priv_enc(RSA_PKCS1_OpenSSL())(length, from, to, rsa, padding);
}

int CountA(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    ++g_countA;
    return CallDefault(length, from, to, rsa, padding);
}

int CountB(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    ++g_countB;
    return CallDefault(length, from, to, rsa, padding);
}

std::vector<unsigned char> SignSha256(EVP_PKEY* key, const std::string& data)
{
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    size_t length = 0;
    EXPECT_EQ(1, EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key));
    EXPECT_EQ(1, EVP_DigestSign(ctx.get(), nullptr, &length,
                                reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    std::vector<unsigned char> signature(length);
    EXPECT_EQ(1, EVP_DigestSign(ctx.get(), signature.data(), &length,
                                reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    signature.resize(length);
    return signature;
}

// `openssl pkeyutl -verify` of a SHA-256 PKCS#1 signature against the
// certificate's key.
bool ToolVerifies(const std::string& certPath, const std::string& data,
                  const std::vector<unsigned char>& signature, const std::string& name)
{
    const std::string digest = tarntest::WriteTempFile(name + ".data", data);
    const std::string sig =
        tarntest::WriteTempFile(name + ".sig", std::string(signature.begin(), signature.end()));
    const std::string out = tarntest::RunTool(
        "openssl dgst -sha256 -binary '" + digest + "' > '" + digest + ".sha256' && " +
        "openssl pkeyutl -verify -certin -inkey '" + certPath + "' -in '" + digest +
        ".sha256' -sigfile '" + sig + "' -pkeyopt digest:sha256");
    return out.find("Signature Verified Successfully") != std::string::npos;
}

// Each key has its own method: key A signs through A's callback and key B
// through B's, and both signatures verify.
TEST_F(CryptKeyTest, EachKeySignsThroughItsOwnCallback)
{
    EvpPkeyPtr fileA = ReadKeyFile(Pki().Path("leafA.key.pem"));
    EvpPkeyPtr fileR = ReadKeyFile(Pki().Path("leafR.key.pem"));
    CryptKeyRSA a(fileA.get());
    CryptKeyRSA b(fileR.get());
    a.SetPrivateEncryptCallback(CountA);
    b.SetPrivateEncryptCallback(CountB);
    EXPECT_EQ(&CountA, a.GetPrivateEncryptCallback());
    EXPECT_EQ(&CountB, b.GetPrivateEncryptCallback());
    EXPECT_EQ(3, a.GetKeyType());
    EXPECT_EQ(256u, a.GetLength());

    g_countA = g_countB = 0;
    const std::string data = "two keys, two devices";
    const std::vector<unsigned char> sigA = SignSha256(a.GetKeyEVP(), data);
    EXPECT_EQ(1, g_countA);
    EXPECT_EQ(0, g_countB);
    const std::vector<unsigned char> sigB = SignSha256(b.GetKeyEVP(), data);
    EXPECT_EQ(1, g_countA);
    EXPECT_EQ(1, g_countB);
    EXPECT_TRUE(ToolVerifies(Pki().Path("leafA.cert.pem"), data, sigA, "keyA"));
    EXPECT_TRUE(ToolVerifies(Pki().Path("leafR.cert.pem"), data, sigB, "keyR"));

    // The file's key itself was not changed: it signs without a callback.
    SignSha256(fileA.get(), data);
    EXPECT_EQ(1, g_countA);

    // Copies, CreateKey and a certificate's key object keep the route.
    CryptKeyRSA copy(a);
    std::unique_ptr<CryptKey> made(CryptKey::CreateKey(a.GetKeyEVP()));
    EXPECT_EQ(&CountA, copy.GetPrivateEncryptCallback());
    EXPECT_EQ(&CountA, static_cast<CryptKeyRSA*>(made.get())->GetPrivateEncryptCallback());
    SignSha256(made->GetKeyEVP(), data);
    EXPECT_EQ(2, g_countA);
    // Self-assignment keeps the key usable.
    CryptKeyRSA& self = copy;
    copy = self;
    SignSha256(copy.GetKeyEVP(), data);
    EXPECT_EQ(3, g_countA);
    EXPECT_EQ(0u, ERR_peek_error());

    // No RSA key: 107.
    CryptKeyRSA empty;
    EXPECT_EQ(107, CodeOf([&] { empty.SetPrivateEncryptCallback(CountA); }));
}

// The device the host signs with: the private key is only here.
RSA* g_device = nullptr;
int g_deviceCalls = 0;

int DeviceSign(int length, const unsigned char* from, unsigned char* to, RSA* /*rsa*/, int padding)
{
    ++g_deviceCalls;
    return RSA_private_encrypt(length, from, to, g_device, padding);
}

// A public-only key of the certificate (no key attached) signs through the
// host's callback; OpenSSL's CMS signing takes it, and the tool verifies
// the result against the test PKI.
TEST_F(CryptKeyTest, PublicOnlyKeySignsCmsThroughTheDevice)
{
    EvpPkeyPtr deviceKey = ReadKeyFile(Pki().Path("leafA.key.pem"));
    g_device = EVP_PKEY_get1_RSA(deviceKey.get());
    ASSERT_NE(nullptr, g_device);
    const std::string certPath = Pki().Path("leafA.cert.pem");
    X509Certificate cert(tarntest::ReadFile(certPath).c_str());
    CryptKeyRSA key;
    key.ImportX509(cert, CryptKey::cptKeyRSAPrivate);
    EXPECT_EQ(1, key.GetKeyType());
    key.SetPrivateEncryptCallback(DeviceSign);
    cert.SetPrivateKey(&key);

    const std::string content = "signed on the device";
    BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    g_deviceCalls = 0;
    OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free> cms(
        CMS_sign(cert.GetX509(), cert.GetPrivateKey()->GetKeyEVP(), nullptr, in.get(),
                 CMS_BINARY | CMS_DETACHED));
    ASSERT_TRUE(cms);
    EXPECT_EQ(1, g_deviceCalls);
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    ASSERT_GT(length, 0);
    const std::string sigPath = tarntest::WriteTempFile(
        "device.p7s", std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)));
    OPENSSL_free(der);
    const std::string contentPath = tarntest::WriteTempFile("device.txt", content);
    tarntest::RunTool("openssl cms -verify -binary -inform DER -in '" + sigPath + "' -content '" +
                      contentPath + "' -CAfile '" + Pki().Path("ca.bundle.pem") +
                      "' -purpose any -out /dev/null");
    RSA_free(g_device);
    g_device = nullptr;
}

}  // namespace
