#pragma once

#include <mirvan/StlString.h>
#include <mirvan/StlStringW.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspKey.h>
#include <mirvan/TspName.h>
#include <mirvan/TspVector.h>
#include <mirvan/mirvan_export.h>

#include <cstdint>

#include <openssl/x509.h>

class Logger;  // the support layer's per-object logger (internal)

namespace MirvanLib {

// One X.509 certificate with the fields the client libraries and their
// hosts read, already parsed, and optionally the private key that belongs
// to it. Every parsed field derives from the held certificate; an empty
// certificate holds none and has empty fields.
//
// The constructor from an X509 and ImportX509 duplicate the caller's
// certificate, so the caller may change, reuse or free its own. Copies
// between objects (copy constructor, assignment, Copy) share the X509 by
// reference count: the X509 that GetX509 returns must never be changed.
//
// Loads (constructors from X509, PEM, DER; ImportX509, Import, ImportPEM,
// ImportPKCS12) read and parse the new certificate first and replace the
// held one only when everything succeeded: a load that fails leaves the
// object as it was. The logger ("TspCertificate") gets an Error line,
// when enabled, before each failure is thrown.
//
// Throws TspException 102 (null or empty input, zero or negative length,
// Verify option 1 without issuer), 112 (a signature algorithm OpenSSL does
// not know), 113 (DER export), 114 (undecodable DER, parse failures, a
// missing issuer key in Verify), 115 (a PKCS#12 key neither RSA nor EC),
// 128 (PEM export), 129 (text without a PEM certificate), 130 (PKCS#12 not
// decodable), 131 (password outside ASCII), 132 (wrong password), 133
// (PKCS#12 not parsable or without certificate), 135 (outside the
// validity period), 136 (signature not made by the issuer's key).
class MIRVAN_API TspCertificate
{
public:
    // Compare: 0 subject names, 1 issuer names, 2 issuer and serial number.
    enum tspCompareOption : int32_t
    {
        tspCompareSubject = 0,
        tspCompareIssuer = 1,
        tspCompareIssuerAndSerial = 2,
    };
    // Verify: 0 the validity period only; 1 also the signature by the
    // issuer's key; any other value acts as 0.
    enum tspVerifyOption : int32_t
    {
        tspVerifyValidity = 0,
        tspVerifySignature = 1,
    };

    TspCertificate();
    TspCertificate(const TspCertificate& other);         // a logger of its own
    explicit TspCertificate(const X509* cert);           // duplicates it; null: 102 "pCert=NULL"
    explicit TspCertificate(const char* pem);            // ImportPEM
    TspCertificate(const unsigned char* der, long len);  // Import
    virtual ~TspCertificate();
    // Keeps its logger; Reset, then Copy(other) through the vtable.
    TspCertificate& operator=(const TspCertificate& other);

    void Reset();
    void ImportX509(const X509* cert);
    // One DER certificate; bytes after it are ignored.
    void Import(const unsigned char* der, long len);
    void ImportPEM(const char* pem);
    // The certificate and its private key; further certificates of the
    // file are not read. A null password passes none. A file with several
    // keys gives its first key in bag order and the first certificate, in
    // bag order, whose public key matches it (OpenSSL's PKCS12_parse); when
    // no certificate matches that key the file holds no certificate for
    // this call (133), whatever else it carries.
    void ImportPKCS12(const unsigned char* data, long len, const char16_t* password);

    TspArray<unsigned char> Export() const;  // DER; empty for an empty certificate
    StlString ExportPEM() const;             // "" for an empty certificate

    // 1 when both are loaded and have the same encoding.
    int Equals(const TspCertificate& other) const;
    bool operator==(const TspCertificate& other);
    bool operator!=(const TspCertificate& other);  // true when either is empty
    // 0 when either is empty or for another option.
    int Compare(tspCompareOption option, const TspCertificate& other) const;

    // The validity period against the current time (135) and, with option
    // 1, the signature by `issuer`'s key (102 without issuer, 114 when it
    // has no key, 136). No chain, revocation or name is looked at. An empty
    // certificate passes.
    void Verify(tspVerifyOption option, TspCertificate* issuer) const;
    int IsCA() const;
    // Its own issuer by OpenSSL's issuer test (names, key identifiers, key
    // usage); the signature itself is not verified.
    int IsSelfSigned() const;
    int HasPrivateKey() const;  // a key is attached and matches
    // Attaches a new key object sharing `key`'s EVP_PKEY (the caller keeps
    // its own object); null, or a key neither RSA nor EC, leaves none.
    void SetPrivateKey(TspKey* key);

    // The held certificate itself, or null. Copies of this object share it:
    // never change it.
    X509* GetX509() const;
    TspKey* GetPrivateKey() const;
    unsigned long GetVersion() const;  // the raw field: 2 for X.509 v3
    int64_t GetNotBefore() const;      // seconds since 1970 UTC; -1 before 1970
    int64_t GetNotAfter() const;
    double GetTimeToExpiration() const;  // seconds; negative once expired
    const TspName& GetSubjectName() const;
    const TspName& GetIssuerName() const;
    const TspArray<unsigned char>& GetSubject() const;  // DER of the subject
    const TspArray<unsigned char>& GetIssuer() const;
    const TspArray<unsigned char>& GetSubjectKeyId() const;
    const TspArray<unsigned char>& GetAuthorityKeyId() const;
    StlString GetSubjectKeyIdStringHex() const;  // lower-case hex
    StlString GetAuthorityKeyIdStringHex() const;
    unsigned long GetKeyUsage() const;  // KU_ bits; 0 without the extension
    // Key purpose OIDs, the last of the extension FIRST (callers rely on
    // that order).
    const TspVector<StlString>& GetExtendedKeyUsages() const;
    const TspVector<StlString>& GetCertificatePolicies() const;  // extension order
    const StlString& GetOcspResponderUrl() const;                // the last OCSP URI, or ""
    StlString GetSerialNumberStringDec() const;
    StlString GetSerialNumberStringHex() const;  // upper case, as BN_bn2hex
    // OpenSSL's long name ("sha256WithRSAEncryption"; "undefined" when
    // empty), the part after its first "With" ("RSAEncryption"), and the
    // hash ("sha256", also for ecdsa-with-SHA256 and RSASSA-PSS; the whole
    // name for Ed25519).
    StlString GetSignatureAlgorithmName() const;
    StlString GetKeyAlgorithmName() const;
    StlString GetHashAlgorithmName() const;
    // Display texts (TARN_X509Name_Print flags; 0 the default); empty for an
    // empty certificate or a name without attributes.
    StlStringW GetSubjectStringX500(int flags) const;
    StlStringW GetIssuerStringX500(int flags) const;

protected:
    // Copies all but the logger from `other` into this new or reset
    // certificate; the key is a new object sharing the other's EVP_PKEY.
    virtual void Copy(const TspCertificate& other);

private:
    // A token's TSA certificate takes a reference to the certificate the
    // token decoded (ParseX509) instead of a duplicate.
    friend class TimeStampToken;

    // Parses `cert` completely; on success the object takes it and, when
    // `key` is given, a new key object sharing it, and releases what it
    // held before. On failure nothing changes and `cert` stays the
    // caller's.
    void ParseX509(X509* cert, EVP_PKEY* key = nullptr);
    void ParseSubjectKeyId(X509_EXTENSION* extension, TspArray<unsigned char>& id);
    void ParseAuthorityKeyId(X509_EXTENSION* extension, TspArray<unsigned char>& id);
    void ParseKeyUsage(X509_EXTENSION* extension, unsigned long& usage);
    void ParseExtendedKeyUsage(X509_EXTENSION* extension, TspVector<StlString>& usages);
    void ParseCertificatePolicies(X509_EXTENSION* extension, TspVector<StlString>& policies);
    void ParseAuthorityInformationAccess(X509_EXTENSION* extension, StlString& url);

    Logger* m_pLogger;      // owned, named "TspCertificate"
    X509* m_pX509;          // owned; null for an empty certificate
    TspKey* m_pPrivateKey;  // owned, or null
    uint32_t m_nVersion;
    int64_t m_nNotBefore;
    int64_t m_nNotAfter;
    BIGNUM* m_pSerialNumber;    // owned, or null
    int m_nSignatureAlgorithm;  // NID of the outer signatureAlgorithm
    TspName m_SubjectName;
    TspName m_IssuerName;
    TspArray<unsigned char> m_aSubject;
    TspArray<unsigned char> m_aIssuer;
    TspArray<unsigned char> m_aSubjectKeyId;
    TspArray<unsigned char> m_aAuthorityKeyId;
    uint32_t m_nKeyUsage;
    TspVector<StlString> m_vExtendedKeyUsages;
    TspVector<StlString> m_vCertificatePolicies;
    StlString m_szOcspResponderUrl;
};

extern template class MIRVAN_API TspIterator<TspCertificate>;
extern template class MIRVAN_API TspVectorIterator<TspCertificate>;
extern template class MIRVAN_API TspVector<TspCertificate>;

}  // namespace MirvanLib
