// EncryptionUtils: AES key wrap (RFC 3394) and RSA PKCS#1 v1.5 encryption
// through OpenSSL's EVP interface.
#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/EncryptionUtils.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "support/narrow.h"
#include "support/ossl_ptr.h"
#include "support/secret_buffer.h"

namespace VelcorLib {

namespace {

using Bytes = tarnstd::TarnArray<unsigned char>;
using CipherCtxPtr = OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// RFC 3394 section 2: "the key data ... consists of n 64-bit blocks"; the
// integrity check adds one block. OpenSSL takes lengths as int.
constexpr size_t kSemiblock = 8;
constexpr size_t kInitialValueLength = 8;
constexpr size_t kMaxWrapInput = static_cast<size_t>(INT_MAX) - kSemiblock;

// No reason OpenSSL queued is read by a caller here: the queue is cleared
// so a failure never looks like the cause of a later one.
[[noreturn]] void Fail(int code, const char16_t* message)
{
    ERR_clear_error();
    CryptException::Throw(code, tarnstd::TarnStringW(message));
}

const EVP_CIPHER* WrapCipherFor(const Bytes& kek)
{
    switch (kek.GetSize()) {
    case 16:
        return EVP_aes_128_wrap();
    case 24:
        return EVP_aes_192_wrap();
    case 32:
        return EVP_aes_256_wrap();
    default:
        Fail(CryptException::kErrBadParameter, u"Key must have 128, 192 or 256 bits");
    }
}

// The wrap ciphers refuse to run unless the context allows them.
CipherCtxPtr WrapContext(const Bytes& kek, const unsigned char* iv, bool wrap,
                         const char16_t* failure)
{
    const EVP_CIPHER* cipher = WrapCipherFor(kek);
    ERR_clear_error();
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        Fail(CryptException::kErrInternal, failure);
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, kek.GetData(), iv, wrap ? 1 : 0) != 1)
        Fail(CryptException::kErrInternal, failure);
    return ctx;
}

const unsigned char* CheckedIv(const Bytes& iv)
{
    if (iv.GetSize() != kInitialValueLength)
        Fail(CryptException::kErrBadParameter, u"the IV must be 8 bytes long");
    return iv.GetData();
}

}  // namespace

EncryptionUtils& EncryptionUtils::operator=(const EncryptionUtils&)
{
    return *this;
}

Bytes EncryptionUtils::AesWrapKey(const Bytes& kek, const Bytes& data)
{
    return WrapKey(kek, data, nullptr);
}

Bytes EncryptionUtils::AesWrapKey(const Bytes& kek, const Bytes& data, const Bytes& iv)
{
    return WrapKey(kek, data, CheckedIv(iv));
}

Bytes EncryptionUtils::AesUnwrapKey(const Bytes& kek, const Bytes& wrapped)
{
    return UnwrapKey(kek, wrapped, nullptr);
}

Bytes EncryptionUtils::AesUnwrapKey(const Bytes& kek, const Bytes& wrapped, const Bytes& iv)
{
    return UnwrapKey(kek, wrapped, CheckedIv(iv));
}

// RFC 3394 section 2.2.1: n >= 2 blocks of key data; fewer (empty or one
// block) is refused by the cipher as by AES_wrap_key, with the same code.
Bytes EncryptionUtils::WrapKey(const Bytes& kek, const Bytes& data, const unsigned char* iv)
{
    WrapCipherFor(kek);
    if (data.GetSize() % kSemiblock != 0)
        Fail(CryptException::kErrBadParameter,
             u"Data to wrap must have a length that is a multiple of 64 bits");
    CipherCtxPtr ctx = WrapContext(kek, iv, true, u"AES_set_encrypt_key failed");
    const size_t expected = data.GetSize() + kSemiblock;
    if (data.GetSize() < 2 * kSemiblock || data.GetSize() > kMaxWrapInput)
        Fail(CryptException::kErrInternal, u"AES_wrap_key failed");
    Bytes out(expected);
    out.SetSize(expected);
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.GetData(), &written, data.GetData(),
                          ToInt(data.GetSize())) != 1 ||
        static_cast<size_t>(written) != expected)
        Fail(CryptException::kErrInternal, u"AES_wrap_key failed");
    return out;
}

// RFC 3394 section 2.2.3: the unwrapped initial value must equal the
// expected one, else the data is refused; a wrong KEK ends here too.
Bytes EncryptionUtils::UnwrapKey(const Bytes& kek, const Bytes& wrapped, const unsigned char* iv)
{
    WrapCipherFor(kek);
    if (wrapped.GetSize() % kSemiblock != 0 || wrapped.GetSize() < 2 * kSemiblock)
        Fail(
            CryptException::kErrBadParameter,
            u"Data to wrap must have a length that is a multiple of 64 bits and at least 128 bits");
    CipherCtxPtr ctx = WrapContext(kek, iv, false, u"AES_set_decrypt_key failed");
    if (wrapped.GetSize() > kMaxWrapInput)
        Fail(CryptException::kErrInternal, u"AES_unwrap_key failed");
    const size_t expected = wrapped.GetSize() - kSemiblock;
    // The unwrapped bytes are key material: they pass through a buffer
    // that is cleansed, whatever the outcome.
    SecretBuffer plain(wrapped.GetSize());
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                          wrapped.GetData(), ToInt(wrapped.GetSize())) != 1 ||
        static_cast<size_t>(written) != expected)
        Fail(CryptException::kErrInternal, u"AES_unwrap_key failed");
    return Bytes(reinterpret_cast<const unsigned char*>(plain.data()), expected);
}

// RFC 8017 section 7.2: RSAES-PKCS1-v1_5. The context is made for the key
// itself, so a key whose RSA method belongs to an engine decrypts through
// that engine.
namespace {

using PkeyCtxPtr = OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

// Section 7.2.1: "If mLen > k - 11, output 'message too long'".
constexpr size_t kPkcs1Overhead = 11;

// k, the modulus length in bytes. An object without a key is refused
// before any arithmetic on k.
size_t ModulusLength(CryptKeyRSA& key)
{
    const unsigned int length = key.GetKeyEVP() ? key.GetLength() : 0;
    if (length == 0)
        Fail(CryptException::kErrBadParameter, u"key is empty");
    return length;
}

PkeyCtxPtr OperationContext(CryptKeyRSA& key, bool encrypt)
{
    ERR_clear_error();
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.GetKeyEVP(), nullptr));
    if (!ctx)
        Fail(CryptException::kErrInternal, u"Failed to create RSA operation context");
    const int ready = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
    if (ready == -2)
        Fail(CryptException::kErrAlgorithmNotSupported,
             encrypt ? u"Encryption not supported by the key"
                     : u"Decryption not supported by the key");
    if (ready <= 0)
        Fail(CryptException::kErrInternal,
             encrypt ? u"Failed to init encryption" : u"Failed to init decryption");
    const int padding = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    if (padding == -2)
        Fail(CryptException::kErrAlgorithmNotSupported,
             u"RSA PKCS1 v1.5 padding not supported by the provider");
    if (padding <= 0)
        Fail(CryptException::kErrInternal, u"Failed to set RSA padding");
    return ctx;
}

}  // namespace

Bytes EncryptionUtils::RsaEncryptPkcs1v15(CryptKeyRSA& key, const Bytes& data)
{
    const size_t k = ModulusLength(key);
    if (k < kPkcs1Overhead || data.GetSize() > k - kPkcs1Overhead)
        Fail(CryptException::kErrBadParameter,
             u"data must be at least 11 bytes shorter than key modulus");
    PkeyCtxPtr ctx = OperationContext(key, true);
    const unsigned char nothing = 0;  // an empty message is allowed; OpenSSL wants a pointer
    Bytes out(k);
    out.SetSize(k);
    size_t written = k;
    if (EVP_PKEY_encrypt(ctx.get(), out.GetData(), &written,
                         data.GetSize() ? data.GetData() : &nothing, data.GetSize()) <= 0 ||
        written != k)
        Fail(CryptException::kErrInternal, u"Encryption failed");
    return out;
}

Bytes EncryptionUtils::RsaDecryptPkcs1v15(CryptKeyRSA& key, const Bytes& cryptogram)
{
    const size_t k = ModulusLength(key);
    if (cryptogram.GetSize() != k)
        Fail(CryptException::kErrBadParameter,
             u"cryptogram must be the same length as the key modulus");
    PkeyCtxPtr ctx = OperationContext(key, false);
    // The plaintext is usually a key: it passes through a cleansed buffer.
    SecretBuffer plain(k);
    size_t written = k;
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                         cryptogram.GetData(), k) <= 0 ||
        written > k)
        Fail(CryptException::kErrInternal, u"Decryption failed");
    return Bytes(reinterpret_cast<const unsigned char*>(plain.data()), written);
}

}  // namespace VelcorLib
