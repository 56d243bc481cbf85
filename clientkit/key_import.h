#pragma once
// Reading private keys and PKCS#12 files for the client libraries' key and
// certificate classes: passwords from UTF-16 to ASCII in a cleansed buffer,
// PEM keys that never prompt, and the wrong-password errors OpenSSL 3.0
// really raises. Each function clears the thread's error queue before the
// call it classifies and again after classifying.
#include <memory>

#include <openssl/bio.h>

#include "support/ossl_ptr.h"
#include "support/secret_buffer.h"

namespace clientkit {

// A password as OpenSSL takes it: absent (null) or ASCII text.
class Password
{
public:
    // False when a non-empty password holds a unit outside ASCII (the
    // conversion would come out empty); the object is then absent.
    bool Set(const char16_t* password);
    // Takes narrow bytes as they are (null: absent); OpenSSL reads them as
    // UTF-8 where a format needs characters.
    void SetNarrow(const char* password);
    // Null for an absent password.
    const char* Text() const { return m_pText ? m_pText->c_str() : nullptr; }
    size_t Size() const { return m_pText ? m_pText->size() : 0; }

private:
    std::unique_ptr<SecretBuffer> m_pText;  // cleansed when released
};

enum class KeyRead
{
    Ok,
    WrongPassword,  // also an encrypted key read without password
    Unreadable,     // no key in the text, or one OpenSSL cannot read
};

// Reads the first private key of PEM text. A password callback is always
// given: it hands over the password, or the empty one when there is none,
// so OpenSSL never prompts on the terminal.
KeyRead ReadPemPrivateKey(BIO* bio, const Password& password, EvpPkeyPtr& key);

enum class Pkcs12Read
{
    Ok,
    Undecodable,         // not a DER PKCS#12 structure
    PasswordCharacters,  // a password outside ASCII
    WrongPassword,       // the MAC does not verify (without MAC: decryption fails)
    ParseFailed,         // anything else (an unsupported cipher included)
};

// Decodes `length` bytes, converts the password and parses the key and the
// certificate, in that order; with `others`, also the file's further
// certificates in file order (a file without a key has no "certificate":
// OpenSSL then gives all its certificates as further ones). On Ok any of
// them may still be null or empty when the file has none.
Pkcs12Read ReadPkcs12(const unsigned char* data, long length, const char16_t* password,
                      X509Ptr& certificate, EvpPkeyPtr& key, X509StackPtr* others = nullptr);
// The same with a password already converted (never PasswordCharacters).
Pkcs12Read ReadPkcs12(const unsigned char* data, long length, const Password& password,
                      X509Ptr& certificate, EvpPkeyPtr& key, X509StackPtr* others = nullptr);

}  // namespace clientkit

namespace clientkit {

// Whether `key` is present and of OpenSSL type `id` (EVP_PKEY_RSA, ...).
bool KeyIs(const EVP_PKEY* key, int id);
// Whether the key has the named parameter ("n", "d", "priv", "pub"); the
// error queue is left as it was.
bool HasBignumParam(const EVP_PKEY* key, const char* name);
bool HasOctetParam(const EVP_PKEY* key, const char* name);
// The legacy structures OpenSSL 3.0 caches inside a key, or null (an RSA
// structure for RSA and RSASSA-PSS keys).
const RSA* LegacyRsa(const EVP_PKEY* key);
const EC_KEY* LegacyEcKey(const EVP_PKEY* key);

}  // namespace clientkit
