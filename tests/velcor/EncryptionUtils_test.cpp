// velcor's encryption helpers: the RFC 3394 section 4 vectors both ways,
// unwrapping under a wrong KEK or initial value, the length rules, and
// RSA PKCS#1 v1.5 against the openssl tool in both directions.
#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/EncryptionUtils.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/printers.h"
#include "common/tools.h"
#include "pki/TestPki.h"
#include "support/ossl_ptr.h"

namespace {

using Bytes = tarnstd::TarnArray<unsigned char>;
using tarntest::TestPki;
using VelcorLib::CryptException;
using VelcorLib::CryptKeyRSA;
using VelcorLib::EncryptionUtils;
using Failure = std::optional<std::pair<int, std::string>>;

Failure FailureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CryptException& e) {
        return std::make_pair(e.GetErrorNumber(), tarntest::ToUtf8(e.GetErrorMessage().c_str()));
    }
    return std::nullopt;
}

Failure Fails(int code, const char* message)
{
    return std::make_pair(code, std::string(message));
}

Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const unsigned char byte =
            static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        out.Append(&byte, 1);
    }
    return out;
}

std::string Hex(const Bytes& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.GetSize(); ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

const char kKek128[] = "000102030405060708090A0B0C0D0E0F";
const char kKek192[] = "000102030405060708090A0B0C0D0E0F1011121314151617";
const char kKek256[] = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
const char kData128[] = "00112233445566778899AABBCCDDEEFF";
const char kData192[] = "00112233445566778899AABBCCDDEEFF0001020304050607";
const char kData256[] = "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F";

// RFC 3394 section 4.1 to 4.6.
TEST(EncryptionUtils, Rfc3394Vectors)
{
    const struct
    {
        const char* name;
        const char* kek;
        const char* data;
        const char* wrapped;
    } rows[] = {
        {"4.1", kKek128, kData128, "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
        {"4.2", kKek192, kData128, "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
        {"4.3", kKek256, kData128, "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
        {"4.4", kKek192, kData192,
         "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2"},
        {"4.5", kKek256, kData192,
         "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1"},
        {"4.6", kKek256, kData256,
         "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.wrapped,
                  Hex(EncryptionUtils::AesWrapKey(FromHex(row.kek), FromHex(row.data))));
        EXPECT_EQ(row.data,
                  Hex(EncryptionUtils::AesUnwrapKey(FromHex(row.kek), FromHex(row.wrapped))));
        // The default initial value given explicitly is the same wrap.
        EXPECT_EQ(row.wrapped, Hex(EncryptionUtils::AesWrapKey(FromHex(row.kek), FromHex(row.data),
                                                               FromHex("A6A6A6A6A6A6A6A6"))));
    }
}

TEST(EncryptionUtils, UnwrapChecksKekAndInitialValue)
{
    const Bytes kek = FromHex(kKek128);
    const Bytes iv = FromHex("0123456789ABCDEF");
    const Bytes wrapped = EncryptionUtils::AesWrapKey(kek, FromHex(kData192), iv);
    EXPECT_EQ(32u, wrapped.GetSize());
    EXPECT_EQ(kData192, Hex(EncryptionUtils::AesUnwrapKey(kek, wrapped, iv)));

    Bytes flipped = wrapped;
    flipped[5] ^= 1;
    const Failure unwrapFailed = Fails(101, "AES_unwrap_key failed");
    EXPECT_EQ(unwrapFailed, FailureOf([&] { EncryptionUtils::AesUnwrapKey(kek, wrapped); }));
    EXPECT_EQ(unwrapFailed, FailureOf([&] {
                  EncryptionUtils::AesUnwrapKey(FromHex("0F0E0D0C0B0A09080706050403020100"),
                                                wrapped, iv);
              }));
    EXPECT_EQ(unwrapFailed, FailureOf([&] { EncryptionUtils::AesUnwrapKey(kek, flipped, iv); }));
    EXPECT_EQ(0u, ERR_peek_error());
}

TEST(EncryptionUtils, WrapLengthRules)
{
    const Bytes kek = FromHex(kKek128);
    const Failure badKek = Fails(102, "Key must have 128, 192 or 256 bits");
    const Failure badIv = Fails(102, "the IV must be 8 bytes long");
    const Failure badData =
        Fails(102, "Data to wrap must have a length that is a multiple of 64 bits");
    const Failure badWrapped = Fails(
        102, "Data to wrap must have a length that is a multiple of 64 bits and at least 128 bits");
    const Failure wrapFailed = Fails(101, "AES_wrap_key failed");
    const struct
    {
        const char* name;
        std::function<void()> call;
        Failure failure;
    } rows[] = {
        {"KEK of 15 bytes", [&] { EncryptionUtils::AesWrapKey(FromHex("00"), FromHex(kData128)); },
         badKek},
        {"KEK of 0 bytes", [&] { EncryptionUtils::AesUnwrapKey(Bytes(), FromHex(kData192)); },
         badKek},
        {"KEK of 33 bytes",
         [&] {
             EncryptionUtils::AesWrapKey(FromHex(std::string(kKek256) + "20"), FromHex(kData128));
         },
         badKek},
        {"wrap 12 bytes",
         [&] { EncryptionUtils::AesWrapKey(kek, FromHex("000102030405060708090A0B")); }, badData},
        {"wrap 8 bytes", [&] { EncryptionUtils::AesWrapKey(kek, FromHex("0001020304050607")); },
         wrapFailed},
        {"wrap nothing", [&] { EncryptionUtils::AesWrapKey(kek, Bytes()); }, wrapFailed},
        {"wrap 16 bytes", [&] { EncryptionUtils::AesWrapKey(kek, FromHex(kData128)); },
         std::nullopt},
        {"unwrap 8 bytes", [&] { EncryptionUtils::AesUnwrapKey(kek, FromHex("0001020304050607")); },
         badWrapped},
        {"unwrap 20 bytes",
         [&] { EncryptionUtils::AesUnwrapKey(kek, FromHex(std::string(kData128) + "00010203")); },
         badWrapped},
        {"unwrap nothing", [&] { EncryptionUtils::AesUnwrapKey(kek, Bytes()); }, badWrapped},
        {"wrap with an IV of 7 bytes",
         [&] { EncryptionUtils::AesWrapKey(kek, FromHex(kData128), FromHex("00010203040506")); },
         badIv},
        {"unwrap with an IV of 9 bytes",
         [&] {
             EncryptionUtils::AesUnwrapKey(kek, FromHex(kData192), FromHex("000102030405060708"));
         },
         badIv},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.failure, FailureOf(row.call));
        EXPECT_EQ(0u, ERR_peek_error());
    }
}

// RSA-2048 keys of the test PKI, read here (the key classes' own imports
// have tests of their own).
EvpPkeyPtr PrivateKey(const std::string& name)
{
    const std::string path = TestPki::ForThisRun().Dir() + "/keys/" + name + ".key.pem";
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    EvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    EXPECT_TRUE(key) << path;
    return key;
}

std::string Str(const Bytes& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

Bytes BytesOf(const std::string& s)
{
    return Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

TEST(EncryptionUtils, RsaPkcs1v15AgreesWithTheTool)
{
    const TestPki& pki = TestPki::ForThisRun();
    const std::string keyPath = pki.Dir() + "/keys/leafA.key.pem";
    EvpPkeyPtr pkey = PrivateKey("leafA");
    CryptKeyRSA key(pkey.get());
    ASSERT_EQ(256u, key.GetLength());
    for (const size_t length : {size_t{0}, size_t{1}, size_t{32}, size_t{245}}) {
        SCOPED_TRACE(length);
        std::string data(length, '\0');
        for (size_t i = 0; i < length; ++i)
            data[i] = static_cast<char>(i * 7 + 1);
        // Ours to the tool: padding is random, so only a decryption tells.
        const Bytes cryptogram = EncryptionUtils::RsaEncryptPkcs1v15(key, BytesOf(data));
        ASSERT_EQ(256u, cryptogram.GetSize());
        const std::string in = tarntest::WriteTempFile("velcor-rsa-cryptogram", Str(cryptogram));
        EXPECT_EQ(data, tarntest::RunTool("openssl pkeyutl -decrypt -inkey '" + keyPath +
                                          "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + in + "'"));
        // The tool's to ours, from the certificate's public key.
        const std::string plain = tarntest::WriteTempFile("velcor-rsa-plain", data);
        const std::string theirs = tarntest::RunTool(
            "openssl pkeyutl -encrypt -certin -inkey '" + pki.Path("leafA.cert.pem") +
            "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + plain + "'");
        EXPECT_EQ(data, Str(EncryptionUtils::RsaDecryptPkcs1v15(key, BytesOf(theirs))));
    }
}

TEST(EncryptionUtils, RsaRefusals)
{
    EvpPkeyPtr pkeyA = PrivateKey("leafA");
    EvpPkeyPtr pkeyR = PrivateKey("leafR");
    CryptKeyRSA keyA(pkeyA.get());
    CryptKeyRSA keyR(pkeyR.get());
    // The public half alone.
    BioPtr certBio(BIO_new_file(TestPki::ForThisRun().Path("leafA.cert.pem").c_str(), "r"));
    X509Ptr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
    ASSERT_TRUE(cert);
    CryptKeyRSA publicA(X509_get0_pubkey(cert.get()));
    CryptKeyRSA empty;
    const Bytes ofA = EncryptionUtils::RsaEncryptPkcs1v15(publicA, BytesOf("secret"));
    const Failure tooLong = Fails(102, "data must be at least 11 bytes shorter than key modulus");
    const Failure wrongLength = Fails(102, "cryptogram must be the same length as the key modulus");
    const Failure noKey = Fails(102, "key is empty");
    const Failure failed = Fails(101, "Decryption failed");
    const struct
    {
        const char* name;
        std::function<void()> call;
        Failure failure;
    } rows[] = {
        {"246 bytes",
         [&] { EncryptionUtils::RsaEncryptPkcs1v15(keyA, BytesOf(std::string(246, 'x'))); },
         tooLong},
        {"decrypt with the right key",
         [&] { EXPECT_EQ("secret", Str(EncryptionUtils::RsaDecryptPkcs1v15(keyA, ofA))); },
         std::nullopt},
        {"another key's cryptogram", [&] { EncryptionUtils::RsaDecryptPkcs1v15(keyR, ofA); },
         failed},
        {"a cryptogram of 255 bytes",
         [&] { EncryptionUtils::RsaDecryptPkcs1v15(keyA, BytesOf(Str(ofA).substr(1))); },
         wrongLength},
        {"a cryptogram of 257 bytes",
         [&] { EncryptionUtils::RsaDecryptPkcs1v15(keyA, BytesOf(Str(ofA) + "x")); }, wrongLength},
        {"decrypt with the public key only",
         [&] { EncryptionUtils::RsaDecryptPkcs1v15(publicA, ofA); }, failed},
        {"encrypt with no key", [&] { EncryptionUtils::RsaEncryptPkcs1v15(empty, BytesOf("x")); },
         noKey},
        {"decrypt with no key", [&] { EncryptionUtils::RsaDecryptPkcs1v15(empty, ofA); }, noKey},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.failure, FailureOf(row.call));
        EXPECT_EQ(0u, ERR_peek_error());
    }
}

}  // namespace
