#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <pellam/X509CrlName.h>
#include <pellam/pellam_export.h>

#include <cstdint>

#include <openssl/types.h>

namespace PellamLib {

// One certificate revocation list with the fields read out of it when it is
// loaded: version, thisUpdate, nextUpdate, signature algorithm, issuer (as
// a name object and as DER), the authority key identifier and the CRL
// number. The CRL clients load what they receive with ImportPEM and hand it
// out in a CrlResponse; velcor takes a CRL over through Export. Nothing
// here checks a signature, an issuer or a time: that is the caller's.
//
// Loads (the constructors from X509_CRL and DER, Import, ImportPEM) read and
// parse the new CRL first and replace the held one only when everything
// succeeded: a load that fails leaves the object as it was. A CRL without
// nextUpdate (RFC 5280 section 5.1.2.5 requires it), or with a time before
// 1970, does not load. Copies are deep.
//
// Layout shared with velcor, which reads the CRL pointer of the objects a
// CrlResponse holds: the vtable pointer (the destructor is the only virtual
// operation), then the fields below in their order.
//
// Throws CrlException 102 (null or empty input, zero or negative length,
// PEM text without its markers), 109 (a signature algorithm OpenSSL does
// not know), 110 (DER export), 111 (bytes that are not a DER CRL, a time,
// name or CRL number that does not parse, a copy that cannot be made), 124
// (PEM export), 125 (a PEM body that is not Base64).
class PELLAM_API X509Crl
{
public:
    X509Crl();
    X509Crl(const X509Crl& other);
    // A private duplicate of `crl`, parsed. Null or a duplicate that cannot
    // be made: 102 "pCrl=NULL".
    explicit X509Crl(const X509_CRL* crl);
    X509Crl(const unsigned char* der, long length);  // Import
    virtual ~X509Crl();
    // Builds the copy first; self-assignment changes nothing.
    X509Crl& operator=(const X509Crl& other);

    void Reset();
    // One DER CRL; bytes after it are ignored. Null: 102 "pCrl=NULL";
    // length 0 or less: 102 "nSize<=0".
    void Import(const unsigned char* der, long length);
    // The CRL of PEM text: the Base64 between the first
    // "-----BEGIN X509 CRL-----" and the first "-----END X509 CRL-----"
    // after it; text around them is ignored. Empty: 102 "crl is empty";
    // a marker missing, or END before BEGIN: 102 "Format of CRL-PEM is
    // invalid."; nothing between them: 102 "pCrl=NULL".
    void ImportPEM(const tarnstd::TarnString& text);

    tarnstd::TarnArray<unsigned char> Export() const;  // DER; empty for an empty CRL
    // "-----BEGIN X509 CRL-----", LF, the Base64 in lines of 76 characters
    // joined by LF, LF, "-----END X509 CRL-----", no final LF. An empty
    // CRL gives the two markers joined by one LF.
    tarnstd::TarnString ExportPEM() const;

    // 1 when both hold a CRL with the same encoding, else 0.
    int Equals(const X509Crl& other) const;
    bool operator==(const X509Crl& other);
    bool operator!=(const X509Crl& other);  // true when either is empty

    // The CRL number in decimal and as OpenSSL's BN_bn2hex writes it
    // (upper case, no leading zero bytes); empty when there is none.
    tarnstd::TarnString GetCRLNumberDec() const;
    tarnstd::TarnString GetCRLNumberHex() const;
    // The issuer in the stored order ("CN=..., O=..., C=..." as
    // TARN_X509Name_Print writes with flags 0); empty for an empty CRL.
    tarnstd::TarnStringW GetIssuerStringX500() const;
    tarnstd::TarnString GetAuthorityKeyIdStringHex() const;  // lower-case hex
    // OpenSSL's long name ("sha256WithRSAEncryption"; "undefined" when
    // empty) and the digest of the signature algorithm: "sha256" also for
    // ecdsa-with-SHA256 and for RSASSA-PSS with SHA-256 (the hash of its
    // parameters); the whole name for algorithms without a digest of their
    // own (ED25519).
    tarnstd::TarnString GetSignatureAlgorithmName() const;
    tarnstd::TarnString GetHashAlgorithmName() const;

    // The held CRL itself (not a copy), or null; the caller must not free
    // or change it.
    X509_CRL* GetX509Crl() const;
    unsigned long GetVersion() const;  // the raw field: 0 for v1, 1 for v2
    int64_t GetThisUpdate() const;     // seconds since 1970 UTC
    int64_t GetNextUpdate() const;
    int64_t GetExpiredCertOnCRL() const;  // never filled: 0
    const X509CrlName& GetIssuerName() const;
    const tarnstd::TarnArray<unsigned char>& GetIssuer() const;  // DER of the issuer
    // The keyIdentifier of the authority key identifier; empty when absent
    // or when the extension names issuer and serial number only.
    const tarnstd::TarnArray<unsigned char>& GetAuthorityKeyId() const;

private:
    // Parses `crl` completely; on success the object takes it and releases
    // what it held before. On failure nothing changes and `crl` stays the
    // caller's.
    void ParseX509Crl(X509_CRL* crl);

    X509_CRL* m_pCrl;  // owned; null for an empty CRL
    uint32_t m_nVersion;
    int64_t m_nThisUpdate;
    int64_t m_nNextUpdate;
    int64_t m_nExpiredCertOnCRL;
    int m_nSignatureAlgorithm;  // NID of the outer signatureAlgorithm
    X509CrlName m_IssuerName;
    tarnstd::TarnArray<unsigned char> m_aIssuer;
    tarnstd::TarnArray<unsigned char> m_aAuthorityKeyId;
    BIGNUM* m_pCrlNumber;  // owned, or null
};

}  // namespace PellamLib
