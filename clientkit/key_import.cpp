#include "clientkit/key_import.h"

#include <cstring>
#include <string>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>

#include "support/ossl_errors.h"

namespace clientkit {

bool Password::Set(const char16_t* password)
{
    m_pText.reset();
    if (!password)
        return true;
    const size_t length = std::char_traits<char16_t>::length(password);
    auto text = std::make_unique<SecretBuffer>(length);
    for (size_t i = 0; i < length; ++i) {
        if (password[i] >= 0x80)
            return false;
        text->data()[i] = static_cast<char>(password[i]);
    }
    text->SetSize(length);
    m_pText = std::move(text);
    return true;
}

void Password::SetNarrow(const char* password)
{
    m_pText.reset();
    if (!password)
        return;
    const size_t length = std::strlen(password);
    auto text = std::make_unique<SecretBuffer>(length);
    std::memcpy(text->data(), password, length);
    text->SetSize(length);
    m_pText = std::move(text);
}

namespace {

// What the password callback was given and whether OpenSSL asked: it asks
// only for a key that is encrypted.
struct PasswordRequest
{
    const Password* password;
    bool asked;
};

// OpenSSL's default callback would prompt on the controlling terminal and
// block the host; this one never does.
int PasswordCallback(char* buffer, int size, int /*writing*/, void* data)
{
    auto* request = static_cast<PasswordRequest*>(data);
    if (!request)
        return 0;
    request->asked = true;
    const Password* password = request->password;
    if (!password || !password->Text() || size <= 0)
        return 0;
    size_t n = password->Size();
    if (n > static_cast<size_t>(size))
        n = static_cast<size_t>(size);
    std::memcpy(buffer, password->Text(), n);
    return static_cast<int>(n);
}

// Any entry of the queue naming a wrong password. Under 3.0 that is
// (PROV, bad decrypt) and (PEM, bad decrypt) for traditional encrypted PEM,
// (PROV, bad decrypt) and (PKCS12, cipherfinal error) for encrypted PKCS#8,
// and (PEM, bad password read) when no password could be had. Common
// reasons carry ERR_RFLAG_COMMON, so whole (library, reason) pairs are
// compared. Takes the entries off the queue.
bool DrainShowsWrongPassword()
{
    bool wrong = false;
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        wrong = wrong || IsWrongPasswordError(code) ||
                (!ERR_SYSTEM_ERROR(code) && ERR_GET_LIB(code) == ERR_LIB_PEM &&
                 ERR_GET_REASON(code) == PEM_R_BAD_PASSWORD_READ);
    }
    return wrong;
}

// A wrong password fails the MAC check, the last error of the queue.
bool LastErrorIsMacFailure()
{
    const unsigned long last = ERR_peek_last_error();
    return !ERR_SYSTEM_ERROR(last) && ERR_GET_LIB(last) == ERR_LIB_PKCS12 &&
           ERR_GET_REASON(last) == PKCS12_R_MAC_VERIFY_FAILURE;
}

// Whether the queue names a cipher OpenSSL does not offer
// (IsUnsupportedCipherError). Takes the entries off the queue.
bool DrainShowsUnsupportedCipher()
{
    bool unsupported = false;
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error())
        unsupported = unsupported || IsUnsupportedCipherError(code);
    return unsupported;
}

// Without a MAC of its own a file cannot tell a wrong password from damage:
// the wrong key fails the padding check, or (once in about 256 tries) gives
// garbage that does not decode. Both read as a wrong password; only a
// cipher OpenSSL does not offer (RC2-40 without the legacy provider) is a
// parse failure. Takes the entries off the queue.
bool DrainShowsBadDecryption()
{
    return !DrainShowsUnsupportedCipher();
}

}  // namespace

// An encrypted key that does not come out is a wrong password whatever the
// queue names: the wrong key fails the CBC padding check (bad decrypt), or
// once in about 256 tries passes it and leaves garbage that does not decode
// (an ASN.1 error only). PEM has no MAC to tell that from damage. Only a
// cipher OpenSSL does not offer is no question of the password.
KeyRead ReadPemPrivateKey(BIO* bio, const Password& password, EvpPkeyPtr& key)
{
    ERR_clear_error();
    PasswordRequest request{&password, false};
    EvpPkeyPtr read(PEM_read_bio_PrivateKey(bio, nullptr, PasswordCallback, &request));
    if (!read) {
        if (request.asked)
            return DrainShowsUnsupportedCipher() ? KeyRead::Unreadable : KeyRead::WrongPassword;
        return DrainShowsWrongPassword() ? KeyRead::WrongPassword : KeyRead::Unreadable;
    }
    ERR_clear_error();
    key = std::move(read);
    return KeyRead::Ok;
}

namespace {

Pkcs12Ptr DecodePkcs12(const unsigned char* data, long length)
{
    ERR_clear_error();
    const unsigned char* p = data;
    Pkcs12Ptr pkcs12(d2i_PKCS12(nullptr, &p, length));
    if (!pkcs12)
        ERR_clear_error();
    return pkcs12;
}

// The key, the certificate and (with `others`) the further certificates of
// a decoded file.
Pkcs12Read ParsePkcs12(PKCS12* pkcs12, const Password& text, X509Ptr& certificate, EvpPkeyPtr& key,
                       X509StackPtr* others)
{
    // OpenSSL 3.0's PKCS12_parse verifies the MAC whenever a password is
    // given, so a file written without one (openssl pkcs12 -nomac) reported
    // "mac absent" and then a MAC failure for the right password too. A MAC
    // computed here with the caller's password over our own decoded copy
    // lets the parse go on to the decryption, which decides instead.
    const bool ownMac = text.Text() && *text.Text() && !PKCS12_mac_present(pkcs12);
    if (ownMac && !PKCS12_set_mac(pkcs12, text.Text(), -1, nullptr, 0, 1, nullptr)) {
        ERR_clear_error();
        return Pkcs12Read::ParseFailed;
    }
    EVP_PKEY* parsedKey = nullptr;
    X509* parsedCertificate = nullptr;
    STACK_OF(X509)* parsedOthers = nullptr;
    if (!PKCS12_parse(pkcs12, text.Text(), &parsedKey, &parsedCertificate,
                      others ? &parsedOthers : nullptr)) {
        const bool wrong = ownMac ? DrainShowsBadDecryption() : LastErrorIsMacFailure();
        ERR_clear_error();
        return wrong ? Pkcs12Read::WrongPassword : Pkcs12Read::ParseFailed;
    }
    ERR_clear_error();
    key.reset(parsedKey);
    certificate.reset(parsedCertificate);
    if (others)
        others->reset(parsedOthers);
    return Pkcs12Read::Ok;
}

}  // namespace

// Undecodable data is reported before the password is looked at.
Pkcs12Read ReadPkcs12(const unsigned char* data, long length, const char16_t* password,
                      X509Ptr& certificate, EvpPkeyPtr& key, X509StackPtr* others)
{
    Pkcs12Ptr pkcs12 = DecodePkcs12(data, length);
    if (!pkcs12)
        return Pkcs12Read::Undecodable;
    Password text;
    if (!text.Set(password))
        return Pkcs12Read::PasswordCharacters;
    return ParsePkcs12(pkcs12.get(), text, certificate, key, others);
}

Pkcs12Read ReadPkcs12(const unsigned char* data, long length, const Password& password,
                      X509Ptr& certificate, EvpPkeyPtr& key, X509StackPtr* others)
{
    Pkcs12Ptr pkcs12 = DecodePkcs12(data, length);
    if (!pkcs12)
        return Pkcs12Read::Undecodable;
    return ParsePkcs12(pkcs12.get(), password, certificate, key, others);
}

}  // namespace clientkit

namespace clientkit {

bool KeyIs(const EVP_PKEY* key, int id)
{
    return key && EVP_PKEY_get_id(key) == id;
}

bool HasBignumParam(const EVP_PKEY* key, const char* name)
{
    ERR_set_mark();
    BIGNUM* value = nullptr;
    const bool has = EVP_PKEY_get_bn_param(key, name, &value) == 1 && value;
    BN_clear_free(value);  // may be a private value
    ERR_pop_to_mark();
    return has;
}

bool HasOctetParam(const EVP_PKEY* key, const char* name)
{
    ERR_set_mark();
    size_t length = 0;
    const bool has = EVP_PKEY_get_octet_string_param(key, name, nullptr, 0, &length) == 1 && length;
    ERR_pop_to_mark();
    return has;
}

// EVP_PKEY_get0_RSA and EVP_PKEY_get0_EC_KEY are deprecated in 3.0; the
// classes still hand these structures out, read-only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
const RSA* LegacyRsa(const EVP_PKEY* key)
{
    // A key restricted to RSASSA-PSS holds an RSA structure as well.
    if (!KeyIs(key, EVP_PKEY_RSA) && !KeyIs(key, EVP_PKEY_RSA_PSS))
        return nullptr;
    ERR_set_mark();
    const RSA* rsa = EVP_PKEY_get0_RSA(key);
    ERR_pop_to_mark();
    return rsa;
}

const EC_KEY* LegacyEcKey(const EVP_PKEY* key)
{
    if (!KeyIs(key, EVP_PKEY_EC))
        return nullptr;
    ERR_set_mark();
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key);
    ERR_pop_to_mark();
    return ec;
}
#pragma GCC diagnostic pop

}  // namespace clientkit
