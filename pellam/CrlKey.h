#pragma once

#include <pellam/pellam_export.h>

#include <cstdint>

#include <openssl/types.h>

namespace PellamLib {

// A holder of one OpenSSL key (EVP_PKEY): the object owns one reference to
// it, never a copy of the key material, so copies and the certificates
// holding a key share it by reference count. CrlKeyRSA holds only RSA keys
// (type 6), CrlKeyEC only EC keys (type 408).
//
// Imports read the new key first and replace the held one only once it is
// read: a failure leaves the old key, also when the concrete classes refuse
// a key of the wrong type (112). Imports never prompt for a password; an
// encrypted key read without one fails as a wrong password.
//
// Throws CrlException 102 (null or empty text, null data, length below 1;
// details "CrlKey - ..."), 104 (no memory reader), 112 (no key read, or the
// wrong type), 126 (PKCS#12 not decodable), 127 (password outside ASCII),
// 128 (wrong password), 129 (PKCS#12 not parsable).
class PELLAM_API CrlKey
{
public:
    enum crlKeyType : int32_t
    {
        crlKeyNone = 0,
        crlKeyRSAPublic = 1,       // modulus, no private exponent
        crlKeyRSAPrivateOnly = 2,  // private exponent, no modulus
        crlKeyRSAPair = 3,
        crlKeyECPublic = 4,       // public point only
        crlKeyECPrivateOnly = 5,  // private value only
        crlKeyECPair = 6,
    };

    CrlKey();
    explicit CrlKey(EVP_PKEY* key);  // takes a reference of its own
    // Take a reference to the other's key first, then release their own:
    // self-assignment keeps the key.
    CrlKey(const CrlKey& other);
    CrlKey& operator=(const CrlKey& other);
    virtual ~CrlKey();  // the concrete classes release the key

    EVP_PKEY* GetKeyEVP();  // the held key (no new reference), or null
    const EVP_PKEY* GetKeyEVP() const;

    // A new CrlKeyRSA or CrlKeyEC holding its own reference to `key`, which
    // the caller keeps; null for a null key or any other type (DSA,
    // Ed25519, RSA-PSS). The caller deletes the object.
    static CrlKey* CreateKey(EVP_PKEY* key);

    virtual void ImportPEM(const char* pem, const char16_t* password);
    // The key of a PKCS#12 file; its certificate is discarded.
    virtual void ImportPKCS12(const unsigned char* data, long len, const char16_t* password);
    virtual crlKeyType GetKeyType() const = 0;

protected:
    virtual void FreeKey();                     // releases the reference
    virtual EVP_PKEY* CloneKey(EVP_PKEY* key);  // a new reference, or null

    EVP_PKEY* m_pKey;  // one reference, owned
};

class PELLAM_API CrlKeyRSA : public CrlKey
{
public:
    CrlKeyRSA();
    explicit CrlKeyRSA(EVP_PKEY* key);  // no key unless `key` is RSA
    CrlKeyRSA(const CrlKeyRSA& other);
    CrlKeyRSA& operator=(const CrlKeyRSA& other);
    ~CrlKeyRSA() override;

    void ImportPEM(const char* pem, const char16_t* password) override;
    void ImportPKCS12(const unsigned char* data, long len, const char16_t* password) override;
    crlKeyType GetKeyType() const override;

    // The RSA structure OpenSSL caches inside the key, or null. Read-only:
    // changes to it do not reach the key.
    RSA* GetRSA();
    const RSA* GetRSA() const;
    unsigned int GetLength() const;  // modulus bytes (256 for 2048 bits); 0 without key
};

class PELLAM_API CrlKeyEC : public CrlKey
{
public:
    CrlKeyEC();
    explicit CrlKeyEC(EVP_PKEY* key);  // no key unless `key` is EC
    CrlKeyEC(const CrlKeyEC& other);
    CrlKeyEC& operator=(const CrlKeyEC& other);
    ~CrlKeyEC() override;

    void ImportPEM(const char* pem, const char16_t* password) override;
    void ImportPKCS12(const unsigned char* data, long len, const char16_t* password) override;
    crlKeyType GetKeyType() const override;

    // The EC_KEY OpenSSL caches inside the key, or null. Read-only: changes
    // to it do not reach the key.
    EC_KEY* GetKeyEC();
    const EC_KEY* GetKeyEC() const;
};

}  // namespace PellamLib
