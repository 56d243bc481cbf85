#pragma once

#include <velcor/velcor_export.h>

#include <openssl/types.h>

namespace VelcorLib {

class X509Certificate;

// A private or public key over one OpenSSL EVP_PKEY, shared with other
// holders by reference count. CryptKeyRSA holds RSA keys only (plain RSA
// and RSA keys restricted to RSASSA-PSS, from CreateKey and from every
// import alike), CryptKeyEC EC keys only; CreateKey picks the class for a
// key.
//
// Every import reads the new key completely first and replaces the held one
// only on success: a failed import leaves the object as it was, and the
// OpenSSL error queue empty. Encrypted keys read without a password never
// prompt on a terminal (a wrong password, 132).
//
// Throws CryptException 102 (null or empty input, a size of 0 or less, an
// ImportX509 type of 0, 3, 6 or another value), 104 (no memory), 107 (no
// key, a key OpenSSL cannot read, a key of another algorithm than the
// class's), 112 (not a DER PKCS#12 file), 131 (a wide password outside
// ASCII), 132 (wrong password), 133 (PKCS#12 not parsable).
class VELCOR_API CryptKey
{
public:
    enum cptKeyType : int
    {
        cptKeyNone = 0,
        cptKeyRSAPublic = 1,
        cptKeyRSAPrivate = 2,
        cptKeyRSAPair = 3,
        cptKeyECPublic = 4,
        cptKeyECPrivate = 5,
        cptKeyECPair = 6,
    };

    CryptKey();
    explicit CryptKey(EVP_PKEY* key);  // takes a reference of its own
    CryptKey(const CryptKey& other);   // shares the other's key
    // Shares the other's key; assignment to itself changes nothing.
    CryptKey& operator=(const CryptKey& other);
    virtual ~CryptKey();

    // PEM text (the bytes, or a zero-terminated text): the first private
    // key. A null password reads unencrypted keys only.
    virtual void ImportPEM(const unsigned char* data, int size, const char* password);
    virtual void ImportPEM(const unsigned char* data, int size, const char16_t* password);
    virtual void ImportPEM(const char* pem, const char* password);
    virtual void ImportPEM(const char* pem, const char16_t* password);
    // The private key of a PKCS#12 file (107 when it has none).
    virtual void ImportPKCS12(const unsigned char* data, long size, const char* password);
    virtual void ImportPKCS12(const unsigned char* data, long size, const char16_t* password);
    // The certificate's public key (1, 4), or its attached private key (2,
    // 5). Without an attached key, type 2 makes a public-only RSA key of
    // the certificate's modulus and exponent, whose private operation works
    // only through CryptKeyRSA::SetPrivateEncryptCallback.
    virtual void ImportX509(const X509Certificate& cert, cptKeyType type);
    // Engine keys (capi, pkcs11) carry a modulus without private exponent
    // and report the public form, although they sign.
    virtual cptKeyType GetKeyType() const = 0;

    EVP_PKEY* GetKeyEVP();  // the key itself (borrowed), or null
    const EVP_PKEY* GetKeyEVP() const;

    // A new CryptKeyRSA (RSA, and RSA keys restricted to RSASSA-PSS, which
    // sign PSS only) or CryptKeyEC taking its own reference of `key`; null
    // for a null key or another key type (DSA, Ed25519). The caller deletes
    // the object and keeps its own reference.
    static CryptKey* CreateKey(EVP_PKEY* key);

protected:
    virtual void FreeKey();                     // releases the reference
    virtual EVP_PKEY* CloneKey(EVP_PKEY* key);  // a new reference, or null

    // Replaces the held key with `key` (adopted; may be null).
    void AdoptKey(EVP_PKEY* key);

    EVP_PKEY* m_pKey;  // one owned reference, or null
};

// The callback a signing device answers through: OpenSSL's rsa_priv_enc
// (input length, input, output, the RSA object, padding); the output
// length or -1.
typedef int (*CryptPrivateEncryptCallback)(int length, const unsigned char* from, unsigned char* to,
                                           RSA* rsa, int padding);

class VELCOR_API CryptKeyRSA : public CryptKey
{
public:
    CryptKeyRSA();
    // A reference of an RSA key (another type leaves the object empty). The
    // callback is the key's own private-encrypt function when its RSA
    // method is not OpenSSL's default (a key with a callback, an engine
    // key), else null.
    explicit CryptKeyRSA(EVP_PKEY* key);
    CryptKeyRSA(const CryptKeyRSA& other);
    CryptKeyRSA& operator=(const CryptKeyRSA& other);
    ~CryptKeyRSA() override;

    void ImportPEM(const unsigned char* data, int size, const char* password) override;
    void ImportPEM(const unsigned char* data, int size, const char16_t* password) override;
    void ImportPEM(const char* pem, const char* password) override;
    void ImportPEM(const char* pem, const char16_t* password) override;
    void ImportPKCS12(const unsigned char* data, long size, const char* password) override;
    void ImportPKCS12(const unsigned char* data, long size, const char16_t* password) override;
    void ImportX509(const X509Certificate& cert, cptKeyType type) override;
    cptKeyType GetKeyType() const override;

    // The key's RSA structure, or null. For keys OpenSSL's providers hold
    // this is a cached copy: read it, never change it.
    RSA* GetRSA();
    const RSA* GetRSA() const;
    unsigned int GetLength() const;  // modulus length in bytes; 0 without a key

    // Routes this key's RSA private encryption (signing) to `callback`:
    // the object's key is replaced by a new EVP_PKEY over a duplicate of
    // the RSA key whose method is a copy of the key's own with `callback`
    // as private-encrypt function. The method belongs to this key alone, so
    // two keys with two callbacks each sign through their own. Holders of
    // the previous EVP_PKEY (another object, a certificate) keep the key
    // without the callback: set it on the object that signs, e.g.
    // cert.GetPrivateKey(). 107 without an RSA key, 101 when OpenSSL
    // cannot build the key; the object is then unchanged.
    void SetPrivateEncryptCallback(CryptPrivateEncryptCallback callback);
    CryptPrivateEncryptCallback GetPrivateEncryptCallback() const;

private:
    CryptPrivateEncryptCallback m_pPrivateEncrypt;  // null when none
};

class VELCOR_API CryptKeyEC : public CryptKey
{
public:
    CryptKeyEC();
    explicit CryptKeyEC(EVP_PKEY* key);  // a reference of an EC key, else empty
    CryptKeyEC(const CryptKeyEC& other);
    CryptKeyEC& operator=(const CryptKeyEC& other);
    ~CryptKeyEC() override;

    void ImportPEM(const unsigned char* data, int size, const char* password) override;
    void ImportPEM(const unsigned char* data, int size, const char16_t* password) override;
    void ImportPEM(const char* pem, const char* password) override;
    void ImportPEM(const char* pem, const char16_t* password) override;
    void ImportPKCS12(const unsigned char* data, long size, const char* password) override;
    void ImportPKCS12(const unsigned char* data, long size, const char16_t* password) override;
    void ImportX509(const X509Certificate& cert, cptKeyType type) override;
    cptKeyType GetKeyType() const override;

    // The key's EC structure, or null; read-only as GetRSA.
    EC_KEY* GetKeyEC();
    const EC_KEY* GetKeyEC() const;
};

}  // namespace VelcorLib
