#pragma once

#include <dostel/dostel_export.h>

#include <cstdint>

#include <openssl/types.h>

namespace DostelLib {

// A holder of one OpenSSL key (EVP_PKEY): the object owns one reference to
// it, never a copy of the key material, so copies and the certificates
// holding a key share it by reference count. OcspKeyRSA holds only RSA keys
// (type 6), OcspKeyEC only EC keys (type 408).
//
// Imports read the new key first and replace the held one only once it is
// read: a failure leaves the old key, also when the concrete classes refuse
// a key of the wrong type (112). Imports never prompt for a password; an
// encrypted key read without one fails as a wrong password.
//
// Throws OcspException 102 (null or empty text, null data, length below 1;
// details "OcspKey - ..."), 104 (no memory reader), 112 (no key read, or the
// wrong type), 126 (PKCS#12 not decodable), 127 (password outside ASCII),
// 128 (wrong password), 129 (PKCS#12 not parsable).
class DOSTEL_API OcspKey
{
public:
    enum ocspKeyType : int32_t
    {
        ocspKeyNone = 0,
        ocspKeyRSAPublic = 1,       // modulus, no private exponent
        ocspKeyRSAPrivateOnly = 2,  // private exponent, no modulus
        ocspKeyRSAPair = 3,
        ocspKeyECPublic = 4,       // public point only
        ocspKeyECPrivateOnly = 5,  // private value only
        ocspKeyECPair = 6,
    };

    OcspKey();
    explicit OcspKey(EVP_PKEY* key);  // takes a reference of its own
    // Take a reference to the other's key first, then release their own:
    // self-assignment keeps the key.
    OcspKey(const OcspKey& other);
    OcspKey& operator=(const OcspKey& other);
    virtual ~OcspKey();  // the concrete classes release the key

    EVP_PKEY* GetKeyEVP();  // the held key (no new reference), or null
    const EVP_PKEY* GetKeyEVP() const;

    // A new OcspKeyRSA or OcspKeyEC holding its own reference to `key`, which
    // the caller keeps; null for a null key or any other type (DSA,
    // Ed25519, RSA-PSS). The caller deletes the object.
    static OcspKey* CreateKey(EVP_PKEY* key);

    virtual void ImportPEM(const char* pem, const char16_t* password);
    // The key of a PKCS#12 file; its certificate is discarded.
    virtual void ImportPKCS12(const unsigned char* data, long len, const char16_t* password);
    virtual ocspKeyType GetKeyType() const = 0;

protected:
    virtual void FreeKey();                     // releases the reference
    virtual EVP_PKEY* CloneKey(EVP_PKEY* key);  // a new reference, or null

    EVP_PKEY* m_pKey;  // one reference, owned
};

class DOSTEL_API OcspKeyRSA : public OcspKey
{
public:
    OcspKeyRSA();
    explicit OcspKeyRSA(EVP_PKEY* key);  // no key unless `key` is RSA
    OcspKeyRSA(const OcspKeyRSA& other);
    OcspKeyRSA& operator=(const OcspKeyRSA& other);
    ~OcspKeyRSA() override;

    void ImportPEM(const char* pem, const char16_t* password) override;
    void ImportPKCS12(const unsigned char* data, long len, const char16_t* password) override;
    ocspKeyType GetKeyType() const override;

    // The RSA structure OpenSSL caches inside the key, or null. Read-only:
    // changes to it do not reach the key.
    RSA* GetRSA();
    const RSA* GetRSA() const;
    unsigned int GetLength() const;  // modulus bytes (256 for 2048 bits); 0 without key
};

class DOSTEL_API OcspKeyEC : public OcspKey
{
public:
    OcspKeyEC();
    explicit OcspKeyEC(EVP_PKEY* key);  // no key unless `key` is EC
    OcspKeyEC(const OcspKeyEC& other);
    OcspKeyEC& operator=(const OcspKeyEC& other);
    ~OcspKeyEC() override;

    void ImportPEM(const char* pem, const char16_t* password) override;
    void ImportPKCS12(const unsigned char* data, long len, const char16_t* password) override;
    ocspKeyType GetKeyType() const override;

    // The EC_KEY OpenSSL caches inside the key, or null. Read-only: changes
    // to it do not reach the key.
    EC_KEY* GetKeyEC();
    const EC_KEY* GetKeyEC() const;
};

}  // namespace DostelLib
