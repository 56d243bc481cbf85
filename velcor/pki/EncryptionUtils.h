#pragma once

#include <brasko/TarnArray.h>
#include <velcor/velcor_export.h>

namespace VelcorLib {

class CryptKeyRSA;

// Static helpers: AES key wrapping after RFC 3394 and RSA encryption with
// PKCS#1 v1.5 padding. No state; every member is reentrant.
//
// Throws CryptException 101 (OpenSSL failed: a wrong KEK or initial value
// on unwrap, data AES cannot wrap, an RSA operation that did not run), 102
// (lengths and empty keys, texts below), 113 (an RSA key that cannot do the
// operation or the padding).
class VELCOR_API EncryptionUtils
{
public:
    EncryptionUtils& operator=(const EncryptionUtils& other);

    // RFC 3394 section 2.2.1 with the default initial value A6A6A6A6A6A6A6A6
    // or the caller's. The KEK must have 16, 24 or 32 bytes (102 "Key must
    // have 128, 192 or 256 bits"); the data a multiple of 8 bytes (102 "Data
    // to wrap must have a length that is a multiple of 64 bits"), and at
    // least 16 (empty or 8 bytes: 101 "AES_wrap_key failed"); an initial
    // value of 8 bytes (102 "the IV must be 8 bytes long"). The result has
    // 8 bytes more than the data.
    static tarnstd::TarnArray<unsigned char>
    AesWrapKey(const tarnstd::TarnArray<unsigned char>& kek,
               const tarnstd::TarnArray<unsigned char>& data);
    static tarnstd::TarnArray<unsigned char>
    AesWrapKey(const tarnstd::TarnArray<unsigned char>& kek,
               const tarnstd::TarnArray<unsigned char>& data,
               const tarnstd::TarnArray<unsigned char>& iv);
    // RFC 3394 section 2.2.2, checked against the default or the caller's
    // initial value (section 2.2.3): a wrapped text of another KEK or
    // initial value gives 101 "AES_unwrap_key failed". The wrapped text
    // must be a multiple of 8 bytes and at least 16 (102 "Data to wrap must
    // have a length that is a multiple of 64 bits and at least 128 bits");
    // KEK and initial value as for wrapping.
    static tarnstd::TarnArray<unsigned char>
    AesUnwrapKey(const tarnstd::TarnArray<unsigned char>& kek,
                 const tarnstd::TarnArray<unsigned char>& wrapped);
    static tarnstd::TarnArray<unsigned char>
    AesUnwrapKey(const tarnstd::TarnArray<unsigned char>& kek,
                 const tarnstd::TarnArray<unsigned char>& wrapped,
                 const tarnstd::TarnArray<unsigned char>& iv);

    // RSA public-key encryption with PKCS#1 v1.5 padding (RFC 8017 section
    // 7.2). The data may have up to k - 11 bytes, k the modulus length (102
    // "data must be at least 11 bytes shorter than key modulus"); the result
    // always has k bytes. A key object without a key: 102 "key is empty".
    static tarnstd::TarnArray<unsigned char>
    RsaEncryptPkcs1v15(CryptKeyRSA& key, const tarnstd::TarnArray<unsigned char>& data);
    // The reverse with the private key; the cryptogram must have k bytes
    // (102 "cryptogram must be the same length as the key modulus"), and a
    // cryptogram that does not decrypt to a padded block gives 101
    // "Decryption failed".
    //
    // OpenSSL 3.0 tells a bad padding from a good one by this call's
    // outcome (it has no implicit rejection), which makes it a padding
    // oracle (Bleichenbacher): a host must never let a remote party learn
    // whether a cryptogram of its choice decrypted.
    static tarnstd::TarnArray<unsigned char>
    RsaDecryptPkcs1v15(CryptKeyRSA& key, const tarnstd::TarnArray<unsigned char>& cryptogram);

private:
    // `iv` null: the default initial value.
    static tarnstd::TarnArray<unsigned char> WrapKey(const tarnstd::TarnArray<unsigned char>& kek,
                                                     const tarnstd::TarnArray<unsigned char>& data,
                                                     const unsigned char* iv);
    static tarnstd::TarnArray<unsigned char>
    UnwrapKey(const tarnstd::TarnArray<unsigned char>& kek,
              const tarnstd::TarnArray<unsigned char>& wrapped, const unsigned char* iv);
};

}  // namespace VelcorLib
