#pragma once

#include <mirvan/mirvan_export.h>

#include <cstdint>

#include <openssl/types.h>

namespace MirvanLib {

// A holder of one OpenSSL key (EVP_PKEY): the object owns one reference to
// it, never a copy of the key material, so copies and the certificates
// holding a key share it by reference count. TspKeyRSA holds only RSA keys
// (type 6), TspKeyEC only EC keys (type 408).
//
// Imports read the new key first and replace the held one only once it is
// read: a failure leaves the old key, also when the concrete classes refuse
// a key of the wrong type (115). Imports never prompt for a password; an
// encrypted key read without one fails as a wrong password.
//
// Throws TspException 102 (null or empty text, null data, length below 1;
// details "TspKey - ..."), 104 (no memory reader), 115 (no key read, or the
// wrong type), 130 (PKCS#12 not decodable), 131 (password outside ASCII),
// 132 (wrong password), 133 (PKCS#12 not parsable).
class MIRVAN_API TspKey
{
public:
    enum tspKeyType : int32_t
    {
        tspKeyNone = 0,
        tspKeyRSAPublic = 1,       // modulus, no private exponent
        tspKeyRSAPrivateOnly = 2,  // private exponent, no modulus
        tspKeyRSAPair = 3,
        tspKeyECPublic = 4,       // public point only
        tspKeyECPrivateOnly = 5,  // private value only
        tspKeyECPair = 6,
    };

    TspKey();
    explicit TspKey(EVP_PKEY* key);  // takes a reference of its own
    // Take a reference to the other's key first, then release their own:
    // self-assignment keeps the key.
    TspKey(const TspKey& other);
    TspKey& operator=(const TspKey& other);
    virtual ~TspKey();  // the concrete classes release the key

    EVP_PKEY* GetKeyEVP();  // the held key (no new reference), or null
    const EVP_PKEY* GetKeyEVP() const;

    // A new TspKeyRSA or TspKeyEC holding its own reference to `key`, which
    // the caller keeps; null for a null key or any other type (DSA,
    // Ed25519, RSA-PSS). The caller deletes the object.
    static TspKey* CreateKey(EVP_PKEY* key);

    virtual void ImportPEM(const char* pem, const char16_t* password);
    // The key of a PKCS#12 file; its certificate is discarded. A file with
    // several keys gives its first key in bag order (OpenSSL's
    // PKCS12_parse).
    virtual void ImportPKCS12(const unsigned char* data, long len, const char16_t* password);
    virtual tspKeyType GetKeyType() const = 0;

protected:
    virtual void FreeKey();                     // releases the reference
    virtual EVP_PKEY* CloneKey(EVP_PKEY* key);  // a new reference, or null

    EVP_PKEY* m_pKey;  // one reference, owned
};

class MIRVAN_API TspKeyRSA : public TspKey
{
public:
    TspKeyRSA();
    explicit TspKeyRSA(EVP_PKEY* key);  // no key unless `key` is RSA
    TspKeyRSA(const TspKeyRSA& other);
    TspKeyRSA& operator=(const TspKeyRSA& other);
    ~TspKeyRSA() override;

    void ImportPEM(const char* pem, const char16_t* password) override;
    void ImportPKCS12(const unsigned char* data, long len, const char16_t* password) override;
    tspKeyType GetKeyType() const override;

    // The RSA structure OpenSSL caches inside the key, or null. Read-only:
    // changes to it do not reach the key.
    RSA* GetRSA();
    const RSA* GetRSA() const;
    unsigned int GetLength() const;  // modulus bytes (256 for 2048 bits); 0 without key
};

class MIRVAN_API TspKeyEC : public TspKey
{
public:
    TspKeyEC();
    explicit TspKeyEC(EVP_PKEY* key);  // no key unless `key` is EC
    TspKeyEC(const TspKeyEC& other);
    TspKeyEC& operator=(const TspKeyEC& other);
    ~TspKeyEC() override;

    void ImportPEM(const char* pem, const char16_t* password) override;
    void ImportPKCS12(const unsigned char* data, long len, const char16_t* password) override;
    tspKeyType GetKeyType() const override;

    // The EC_KEY OpenSSL caches inside the key, or null. Read-only: changes
    // to it do not reach the key.
    EC_KEY* GetKeyEC();
    const EC_KEY* GetKeyEC() const;
};

}  // namespace MirvanLib
