#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <brasko/TarnVector.h>
#include <pellam/CrlKey.h>
#include <pellam/pellam_export.h>

#include <cstdint>

#include <openssl/x509.h>

namespace PellamLib {

// One X.509 certificate with the fields the CRL library reads, already
// parsed, and optionally the private key that belongs to it: the issuer
// certificate an XML CRL service sends with its CRL (which nothing here
// checks: see CrlResponse), and in the HTTP transports the TLS client
// certificate and the trusted CA certificates. Every parsed field derives from the held
// certificate, a private duplicate; an empty certificate holds none and has
// empty fields.
//
// Loads (the constructors from X509, PEM and DER; ImportX509, Import,
// ImportPEM, ImportPKCS12) read and parse the new certificate first and
// replace the held one only when everything succeeded: a load that fails
// leaves the object as it was, so a wrong PKCS#12 password keeps the
// certificate loaded before. A load replaces the key: only ImportPKCS12
// brings one. Nothing here writes to a log.
//
// Layout: the vtable pointer (the destructor is the only virtual
// operation), then the fields below in their order.
//
// Throws CrlException 102 (null or empty input, zero or negative length),
// 104 (a copy that cannot be made), 109 (a signature algorithm OpenSSL does
// not know), 110 (DER export), 111 (undecodable DER, a field that does not
// parse, an unprintable name or serial number), 112 (a PKCS#12 key neither
// RSA nor EC), 124 (PEM export), 125 (text without a PEM certificate), 126
// (PKCS#12 not decodable), 127 (password outside ASCII), 128 (wrong
// password), 129 (PKCS#12 not parsable or without certificate), 131 (not
// within the validity period), 132 (not self-signed by its own key).
class PELLAM_API X509CrlCertificate
{
public:
    // Verify: bit 0 adds the signature check by the certificate's own key.
    enum crlVerifyOption : int32_t
    {
        crlVerifyValidity = 0,
        crlVerifySignature = 1,
    };

    X509CrlCertificate();
    // The other's key object is not copied: the copy holds a new one that
    // shares the other's EVP_PKEY.
    X509CrlCertificate(const X509CrlCertificate& other);
    explicit X509CrlCertificate(const X509* cert);  // duplicates it; null: 102 "pCert=NULL"
    explicit X509CrlCertificate(const char* pem);   // ImportPEM
    X509CrlCertificate(const unsigned char* der, long size);  // Import
    virtual ~X509CrlCertificate();
    // Builds the copy first; self-assignment changes nothing.
    X509CrlCertificate& operator=(const X509CrlCertificate& other);

    void Reset();
    // One DER certificate; bytes after it are ignored. Null: 102
    // "pCert=NULL"; size 0 or less: 102 "nSize<=0".
    void Import(const unsigned char* der, long size);
    void ImportX509(const X509* cert);
    // The first certificate of PEM text. Null: 102 "pszCertPem=NULL";
    // empty: 102 "nCertPemSize=0".
    void ImportPEM(const char* pem);
    // The certificate and its private key; further certificates of the
    // file are not read. A null password passes none.
    void ImportPKCS12(const unsigned char* data, long size, const char16_t* password);

    tarnstd::TarnArray<unsigned char> Export() const;  // DER; empty for an empty certificate
    tarnstd::TarnString ExportPEM() const;             // "" for an empty certificate

    // 1 when both hold a certificate and they have the same encoding.
    int Equals(const X509CrlCertificate& other) const;
    bool operator==(const X509CrlCertificate& other);
    bool operator!=(const X509CrlCertificate& other);  // true when either is empty

    // The validity period against the current time (131; a time OpenSSL
    // cannot compare counts as outside it) and, with bit 0, the signature
    // by the certificate's OWN key (132): a test for self-signed
    // certificates, which a certificate issued by a CA fails. No chain,
    // revocation or name is looked at. An empty certificate passes.
    void Verify(crlVerifyOption option) const;
    int IsCA() const;
    // Its own issuer by OpenSSL's issuer test; the signature itself is not
    // verified.
    int IsSelfSigned() const;
    int HasPrivateKey() const;  // a key is attached and matches
    // Attaches a new key object sharing `key`'s EVP_PKEY (the caller keeps
    // its own object, which may be this certificate's own); null, or a key
    // neither RSA nor EC, leaves none.
    void SetPrivateKey(CrlKey* key);
    CrlKey* GetPrivateKey() const;
    X509* GetX509() const;  // the held certificate itself, or null

    tarnstd::TarnString GetSerialNumberStringDec() const;
    tarnstd::TarnString GetSerialNumberStringHex() const;  // upper case, as BN_bn2hex
    // Display texts in the stored attribute order ("CN=..., O=..., C=..."
    // as TARN_X509Name_Print writes with flags 0); empty for an empty
    // certificate or a name without attributes.
    tarnstd::TarnStringW GetSubjectStringX500() const;
    tarnstd::TarnStringW GetIssuerStringX500() const;
    tarnstd::TarnString GetSubjectKeyIdStringHex() const;  // lower-case hex
    tarnstd::TarnString GetAuthorityKeyIdStringHex() const;
    // OpenSSL's long name ("sha256WithRSAEncryption"; "undefined" when
    // empty) and the digest of the signature algorithm: "sha256" also for
    // ecdsa-with-SHA256 and for RSASSA-PSS with SHA-256 (the hash of its
    // parameters), "sha1" for dsaWithSHA1; the whole name for algorithms
    // without a digest of their own (ED25519).
    tarnstd::TarnString GetSignatureAlgorithmName() const;
    tarnstd::TarnString GetHashAlgorithmName() const;

    unsigned long GetVersion() const;  // the raw field: 2 for X.509 v3
    int64_t GetNotBefore() const;      // seconds since 1970 UTC; -1 before 1970
    int64_t GetNotAfter() const;
    const tarnstd::TarnArray<unsigned char>& GetSubject() const;  // DER of the subject
    const tarnstd::TarnArray<unsigned char>& GetIssuer() const;
    const tarnstd::TarnArray<unsigned char>& GetSubjectKeyId() const;
    const tarnstd::TarnArray<unsigned char>& GetAuthorityKeyId() const;  // its keyIdentifier only
    // Key purpose OIDs in the extension's order.
    const tarnstd::TarnVector<tarnstd::TarnString>& GetExtendedKeyUsages() const;

private:
    // Parses `cert` completely; on success the object takes it and a new
    // key object sharing `key` (none when null) and releases what it held
    // before. On failure nothing changes and `cert` stays the caller's.
    void ParseX509(X509* cert, EVP_PKEY* key = nullptr);

    X509* m_pX509;          // owned; null for an empty certificate
    CrlKey* m_pPrivateKey;  // owned, or null
    uint32_t m_nVersion;
    int64_t m_nNotBefore;
    int64_t m_nNotAfter;
    BIGNUM* m_pSerialNumber;    // owned, or null
    int m_nSignatureAlgorithm;  // NID of the outer signatureAlgorithm
    tarnstd::TarnArray<unsigned char> m_aSubject;
    tarnstd::TarnArray<unsigned char> m_aIssuer;
    tarnstd::TarnArray<unsigned char> m_aSubjectKeyId;
    tarnstd::TarnArray<unsigned char> m_aAuthorityKeyId;
    tarnstd::TarnVector<tarnstd::TarnString> m_vExtendedKeyUsages;
};

}  // namespace PellamLib
