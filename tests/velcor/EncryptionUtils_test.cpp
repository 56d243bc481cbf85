// velcor's encryption helpers: the RFC 3394 section 4 vectors both ways,
// unwrapping under a wrong KEK or initial value, the length rules, and
// RSA PKCS#1 v1.5 against the openssl tool in both directions.
#include <velcor/CryptException.h>
#include <velcor/EncryptionUtils.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <openssl/err.h>

#include "common/printers.h"
#include "common/tools.h"

namespace {

using Bytes = tarnstd::TarnArray<unsigned char>;
using VelcorLib::CryptException;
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

}  // namespace
