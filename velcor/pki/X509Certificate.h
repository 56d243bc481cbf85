#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <brasko/TarnVector.h>
#include <velcor/CryptKey.h>
#include <velcor/QcStatement.h>
#include <velcor/X509Name.h>
#include <velcor/velcor_export.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/types.h>

class Logger;  // the support layer's per-object logger (internal)

namespace VelcorLib {

class ValidationDataStore;
class X509Chain;
class X509ChainPolicy;
class X509Store;

// One X.509 certificate, parsed once into plain fields when it is loaded,
// and optionally the private key that belongs to it (a CryptKey the object
// owns, sharing the EVP_PKEY by reference count). An empty certificate
// holds no X509 and has empty fields.
//
// The constructor from an x509_st duplicates the caller's certificate, so
// the caller may change, reuse or free its own. Copies between objects
// (copy constructor, assignment) share the X509 by reference count, and
// so does an object made from the X509 another object holds: the X509
// that GetX509 returns must never be changed.
//
// Loads (the constructors, Import, ImportPEM, ImportPKCS12) read and parse
// the new certificate into locals and replace the held one only when
// everything succeeded: a load that fails leaves the object as it was and
// the OpenSSL error queue empty. The logger ("X509Certificate") gets an
// Error line, when enabled, before each failure is thrown.
//
// Throws CryptException 102 (null or empty input, a size of 0 or less),
// 107 (a PKCS#12 key neither RSA nor EC), 108 (DER export of the
// certificate or the key; an engine key has no DER), 109 (undecodable DER,
// a field that does not parse, a name that does not print), 110 (PEM
// export), 111 (text without a PEM certificate), 112 (PKCS#12 not
// decodable), 113 (a signature algorithm OpenSSL does not know), 131
// (password outside ASCII), 132 (wrong password), 133 (PKCS#12 not
// parsable or without certificate).
class VELCOR_API X509Certificate
{
public:
    X509Certificate();
    explicit X509Certificate(const char* pem);             // ImportPEM
    X509Certificate(const unsigned char* der, long size);  // Import
    explicit X509Certificate(const x509_st* cert);         // duplicates it; null: 102 "pCert=NULL"
    X509Certificate(const X509Certificate& other);  // a logger of its own; shares the X509 and key
    virtual ~X509Certificate();
    // Copies first, then replaces: a failed copy leaves the object as it
    // was. Assignment to itself changes nothing.
    X509Certificate& operator=(const X509Certificate& other);

    virtual void Reset();
    // One DER certificate. Bytes after it are ignored: tokens and cards pad
    // certificate data.
    virtual void Import(const unsigned char* der, long size);
    void ImportPEM(const char* pem);
    // The certificate and its private key; the file's further certificates
    // are not read. A null password passes none.
    void ImportPKCS12(const unsigned char* data, long size, const char* password);
    void ImportPKCS12(const unsigned char* data, long size, const char16_t* password);

    tarnstd::TarnArray<unsigned char> Export() const;  // DER; empty for an empty certificate
    tarnstd::TarnString ExportPEM() const;             // "" for an empty certificate
    // The unencrypted DER of the attached key when it matches the
    // certificate, else empty. The caller holds a secret: cleanse it after
    // use.
    tarnstd::TarnArray<unsigned char> ExportPrivateKey() const;

    // Attaches a new key object sharing `key`'s EVP_PKEY (the caller keeps
    // its own object; `key` may be the one this certificate holds); null,
    // or a key neither RSA nor EC, leaves none.
    void SetPrivateKey(CryptKey* key);
    CryptKey* GetPrivateKey() const;  // owned by the certificate, or null
    int HasPrivateKey() const;        // a key is attached and matches

    // The held certificate itself (borrowed), or null. Copies of this
    // object share it: never change it.
    x509_st* GetX509() const;
    unsigned long GetVersion() const;  // the raw field: 2 for X.509 v3
    int64_t GetNotBefore() const;      // seconds since 1970 UTC; -1 before 1970
    int64_t GetNotAfter() const;
    double GetTimeToExpiration() const;  // seconds; negative once expired
    int GetSignatureAlgorithmNID() const;
    // OpenSSL's long name ("sha256WithRSAEncryption"), its dotted OID
    // (empty for NID 0), the hash ("sha256", also for ecdsa-with-SHA256 and
    // RSASSA-PSS; the whole name for Ed25519) and the part after the first
    // "With" ("RSAEncryption"; the whole name when there is none).
    tarnstd::TarnString GetSignatureAlgorithmName() const;
    tarnstd::TarnString GetSignatureAlgorithmOID() const;
    tarnstd::TarnString GetHashAlgorithmName() const;
    tarnstd::TarnString GetKeyAlgorithmName() const;
    // The RSA modulus length in bits; 0 for other keys (EC, RSA-PSS).
    int GetKeyLength() const;
    tarnstd::TarnString GetSerialNumberStringDec() const;
    tarnstd::TarnString GetSerialNumberStringHex() const;  // upper case, as BN_bn2hex
    const X509Name& GetSubjectName() const;
    const X509Name& GetIssuerName() const;
    const tarnstd::TarnArray<unsigned char>& GetSubject() const;  // DER of the subject
    const tarnstd::TarnArray<unsigned char>& GetIssuer() const;
    // Display texts (TARN_X509Name_Print flags); empty for an empty
    // certificate or a name without entries.
    tarnstd::TarnStringW GetSubjectStringX500(int flags) const;
    tarnstd::TarnStringW GetIssuerStringX500(int flags) const;
    const tarnstd::TarnArray<unsigned char>& GetSubjectKeyId() const;
    const tarnstd::TarnArray<unsigned char>& GetAuthorityKeyId() const;
    tarnstd::TarnString GetSubjectKeyIdStringHex() const;  // lower-case hex
    tarnstd::TarnString GetAuthorityKeyIdStringHex() const;
    // keyUsage bits: digitalSignature 0x80, nonRepudiation 0x40,
    // keyEncipherment 0x20, dataEncipherment 0x10, keyAgreement 0x08,
    // keyCertSign 0x04, cRLSign 0x02, encipherOnly 0x01, decipherOnly
    // 0x8000; 0 without the extension.
    unsigned long GetKeyUsage() const;
    // Key purpose OIDs, the last of the extension FIRST (callers rely on
    // that order).
    const tarnstd::TarnVector<tarnstd::TarnString>& GetExtendedKeyUsages() const;
    // The qcStatements in certificate order; a value that does not decode
    // reads as none.
    const tarnstd::TarnVector<QcStatement>& GetQCStatements() const;
    const tarnstd::TarnVector<tarnstd::TarnString>& GetCertificatePolicies() const;
    const tarnstd::TarnString& GetOcspResponderUrl() const;  // the last OCSP URI, or ""
    // The kindel ID (1.3.6.1.4.1.61094.4.3) as text; empty when absent or
    // when its value does not decode as one character string without zero
    // bytes.
    tarnstd::TarnString GetTarnKindelId() const;
    int IsTarnKindels() const;
    int IsCA() const;
    // Its own issuer by OpenSSL's issuer test (names, key identifiers and
    // keyCertSign when a keyUsage is present); the signature is not
    // verified.
    int IsSelfSigned() const;
    tarnstd::TarnArray<unsigned char> GetSHA1Hash() const;  // of the DER; empty when empty
    tarnstd::TarnString GetSHA1HashHex() const;             // 40 lower-case digits, or ""
    // 1 when both are loaded and have the same encoding.
    int Equals(const X509Certificate& other) const;

    // Readers of one extension of a raw certificate (the first of its kind):
    // 0 for a null certificate or an absent or undecodable extension, else
    // 1. The key-usage bits are ORed into `usage`; the lists are appended.
    static int ParseKeyUsage(x509_st* cert, unsigned long& usage);
    static int ParseExtendedKeyUsage(x509_st* cert,
                                     tarnstd::TarnVector<tarnstd::TarnString>& usages);
    static int ParseCertificatePolicies(x509_st* cert,
                                        tarnstd::TarnVector<tarnstd::TarnString>& policies);
    // 1 also when the value does not decode (nothing is appended).
    static int ParseQCStatements(x509_st* cert, tarnstd::TarnVector<QcStatement>& statements);

    // ---- checks ---------------------------------------------------------
    // None of them changes the certificate. Times are seconds since 1970
    // UTC; 0 means now.

    enum cptVerifyOption : int32_t
    {
        cptVerifyTimeValidity = 0,  // the validity period at the time
        cptVerifyWithIssuer = 1,    // and the signature under the issuer's key
        cptVerifyChain = 2,         // and a chain under the chain policy
    };
    enum cptCompareOption : int32_t
    {
        cptCompareSubject = 0,
        cptCompareIssuer = 1,
        cptCompareIssuerAndSerial = 2,
        cptCompareCertificateClass = 3,
        cptCompareKindelId = 4,
    };
    enum DNSource : int32_t
    {
        DNIssuer = 0,
        DNSubject = 1,
    };

    // Checks what `option` names and throws the first failure: 101
    // "GetX509()=NULL" for an empty certificate, 118 outside the validity
    // period, 102 "pIssuer=NULL" (option 1 without issuer), 109 when the
    // issuer has no key, 119 for a signature that does not verify, 102
    // "pChainPolicy=NULL" (option 2 without policy), or the chain's
    // failure. For option 2 the chain is built even when the time check
    // failed, and handed to the caller through `chain` (the caller deletes
    // it; null when none was made); it borrows `policy`. A time failure
    // outranks the chain's.
    void Verify(cptVerifyOption option, const int64_t& time, X509Certificate* issuer,
                X509ChainPolicy* policy, X509Chain** chain) const;
    // The same, with the chain built over proof-of-existence data
    // (X509Chain::BuildWithPOE). When the policy's build mode uses
    // validation data, 102 "GetChainBuildMode() &
    // X509ChainPolicy::cptChainBuildSuppliedValData && pStore == NULL"
    // without `store`; otherwise this certificate is added to `store` (the
    // caller's, changed by this const call) with `time` as its proof of
    // existence, and the store's certificates, CRLs and OCSP responses
    // become the extra store of a copy of `policy`. 101 for a store item
    // without its object.
    void Verify(cptVerifyOption option, const int64_t& time, const X509ChainPolicy* policy,
                ValidationDataStore* store, const X509Certificate* issuer, X509Chain** chain) const;
    // -1 when notBefore is later than `time`, 1 when notAfter is earlier
    // than or equal to it, else 0. A validity time OpenSSL cannot read
    // counts as outside the period (-1 for notBefore, 1 for notAfter), as
    // does a null certificate (-1).
    static int CheckTimeValidity(x509_st* cert, const int64_t& time);
    // X509_verify under `key`: 109 for a null key, 119 when the signature
    // does not verify, 101 for an empty certificate. With `freeKey` 1 the
    // key is freed in every case.
    void VerifySignature(evp_pkey_st* key, int freeKey) const;
    // 1 when a QC statement is QcCompliance (0.4.0.1862.1.1).
    int HasQualifiedQcStatement() const;
    // 1 when the certificate has QcCompliance and a path from it to
    // `trustStore` (with `extraStore`'s certificates) exists at `time`.
    int IsQualified(const int64_t& time, X509Store* trustStore, X509Store* extraStore) const;
    // 1 when `issuer` issued this certificate: OpenSSL's issuer test
    // (names, key identifiers, keyCertSign), this certificate's signature
    // under the issuer's key, and both valid at `time`. 101
    // "GetX509()=NULL" for an empty certificate, 102 "cert.GetX509()=NULL"
    // for an empty issuer.
    int IsIssuerCert(const X509Certificate& issuer, const int64_t& time) const;
    // The classifications below read names as text, and anyone can put
    // such words into a name: they mean something only for a certificate
    // whose chain was verified.
    // 1 when the subject's CN holds "pseudonym" (any case) or the subject
    // has a pseudonym entry.
    int IsPseudonymous() const;
    int IsTarn() const;          // the issuer text holds "Tarn"
    int IsTarnStandard() const;  // IsTarn and "tandard" or "Public"
    // 1 when the two match as `option` says; 0 when either is empty or the
    // option is unknown. The certificate class is read from this side: a
    // QC certificate matches a QC one with kindel ID, not the other way.
    int Compare(cptCompareOption option, const X509Certificate& other) const;
    // True when every (dotted OID, UTF-8 value) pair of `entries` equals,
    // byte for byte, an entry of the issuer or subject name. Empty
    // `entries` give true; another `source` reads as a name without
    // entries. 101 for a name that does not decode or an entry that does
    // not read as text.
    bool VerifyDN(const std::vector<std::pair<std::string, std::string>>& entries,
                  DNSource source) const;

protected:
    // 102 "cert=NULL" for a null certificate, 118 outside the validity
    // period at `time` (as CheckTimeValidity).
    void CheckTimeValidityThrow(x509_st* cert, const int64_t& time) const;

private:
    int64_t VerifyPrologue(cptVerifyOption option, const int64_t& time, X509Chain** chain) const;
    void CheckTimeAndIssuer(cptVerifyOption option, int64_t checkTime,
                            const X509Certificate* issuer) const;
    void BuildWithProofOfExistence(int64_t checkTime, const X509ChainPolicy* policy,
                                   ValidationDataStore* store, X509Chain** chain) const;

protected:
    // Copies everything but the logger from `other`; the key is a new
    // object sharing the other's EVP_PKEY.
    void Copy(const X509Certificate& other);

private:
    friend X509Certificate SharedCertificate(const x509_st* cert);  // internal

    // Parses `cert` completely; on success the object takes it and, when
    // `key` is given, a new key object sharing it. On failure nothing
    // changes and `cert` stays the caller's.
    void ParseX509(X509* cert, EVP_PKEY* key = nullptr);
    static int GetExtensionIDByNID(x509_st* cert, int nid, int lastPosition);

    X509* m_pX509;                            // owned; null for an empty certificate
    std::unique_ptr<Logger> m_pLogger;        // owned, named "X509Certificate"
    std::unique_ptr<CryptKey> m_pPrivateKey;  // owned, or null
    uint32_t m_nVersion;
    int64_t m_nNotBefore;
    int64_t m_nNotAfter;
    BIGNUM* m_pSerialNumber;    // owned, or null
    int m_nSignatureAlgorithm;  // NID of the outer signatureAlgorithm
    X509Name m_SubjectName;
    X509Name m_IssuerName;
    tarnstd::TarnArray<unsigned char> m_aSubject;
    tarnstd::TarnArray<unsigned char> m_aIssuer;
    tarnstd::TarnArray<unsigned char> m_aSubjectKeyId;
    tarnstd::TarnArray<unsigned char> m_aAuthorityKeyId;
    tarnstd::TarnArray<unsigned char> m_aTarnKindelId;
    unsigned long m_nKeyUsage;
    tarnstd::TarnVector<tarnstd::TarnString> m_vExtendedKeyUsages;
    tarnstd::TarnVector<QcStatement> m_vQCStatements;
    tarnstd::TarnVector<tarnstd::TarnString> m_vCertificatePolicies;
    tarnstd::TarnString m_szOcspResponderUrl;
    int m_nKeyLength;
};

}  // namespace VelcorLib
