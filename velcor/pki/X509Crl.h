#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <velcor/X509CrlItem.h>
#include <velcor/X509Name.h>
#include <velcor/velcor_export.h>

#include <cstdint>

#include <openssl/types.h>

namespace VelcorLib {

class X509Certificate;

// One certificate revocation list with the fields read out of it when it is
// loaded: version, thisUpdate, nextUpdate, signature algorithm, issuer (as a
// name object and as DER), the authority key identifier and the CRL number;
// and the lookup of a certificate among its revoked entries. Nothing here
// checks the CRL's signature, issuer or times: that is the caller's.
//
// Loads (the constructors from X509_CRL and DER, Import) read and parse the
// new CRL first and replace the held one only when everything succeeded: a
// load that fails leaves the object as it was, with the OpenSSL error queue
// empty. A CRL without nextUpdate (RFC 5280 section 5.1.2.5 requires it),
// or with a time before 1970, does not load. Copies are deep; a copy that
// cannot be made throws and leaves the target as it was.
//
// Layout: the vtable pointer (the destructor is the only virtual
// operation), then the fields below in their order.
//
// Throws CryptException 102 (null input, a length of 0 or less, a
// certificate object without a certificate), 108 (DER export), 109 (bytes
// that are not a DER CRL; a time, name or CRL number that does not parse; a
// copy that cannot be made), 113 (a signature algorithm OpenSSL does not
// know), 116 (the SHA-1 digest).
class VELCOR_API X509Crl
{
public:
    X509Crl();
    X509Crl(const X509Crl& other);
    // A private duplicate of `crl`, parsed; the caller keeps its own. Null,
    // or a duplicate that cannot be made: 102 "pCrl=NULL".
    explicit X509Crl(const X509_crl_st* crl);
    X509Crl(const unsigned char* der, long size);  // Import
    virtual ~X509Crl();
    // Builds the copy first; self-assignment changes nothing.
    X509Crl& operator=(const X509Crl& other);

    void Reset();
    // One DER CRL; bytes after it are ignored. Null: 102 "pCrl=NULL"; size
    // 0 or less: 102 "nSize<=0".
    void Import(const unsigned char* der, long size);
    tarnstd::TarnArray<unsigned char> Export() const;  // DER; empty for an empty CRL

    // The held CRL itself (not a copy), or null; the caller must not free or
    // change it.
    X509_crl_st* GetX509Crl() const;
    unsigned long GetVersion() const;  // the raw field: 0 for v1, 1 for v2
    int64_t GetThisUpdate() const;     // seconds since 1970 UTC
    int64_t GetNextUpdate() const;
    int64_t GetExpiredCertOnCRL() const;  // never filled: 0
    int GetSignatureAlgorithmNID() const;
    const X509Name& GetIssuerName() const;
    const tarnstd::TarnArray<unsigned char>& GetIssuer() const;  // DER of the issuer
    // The keyIdentifier of the authority key identifier; empty when absent
    // or when the extension names issuer and serial number only.
    const tarnstd::TarnArray<unsigned char>& GetAuthorityKeyId() const;

    // OpenSSL's long name ("sha256WithRSAEncryption"; "undefined" when
    // empty) and the digest of the signature algorithm: "sha256" also for
    // ecdsa-with-SHA256 and for RSASSA-PSS with SHA-256 (the hash of its
    // parameters); the whole name for algorithms without a digest of their
    // own (ED25519).
    tarnstd::TarnString GetSignatureAlgorithmName() const;
    tarnstd::TarnString GetHashAlgorithmName() const;
    // The CRL number in decimal and as OpenSSL's BN_bn2hex writes it
    // (upper case, "01"); empty when there is none.
    tarnstd::TarnString GetCRLNumberDec() const;
    tarnstd::TarnString GetCRLNumberHex() const;
    tarnstd::TarnString GetAuthorityKeyIdStringHex() const;  // lower-case hex
    // SHA-1 of the DER (20 bytes) and the same in lower-case hex; empty for
    // an empty CRL.
    tarnstd::TarnArray<unsigned char> GetSHA1Hash() const;
    tarnstd::TarnString GetSHA1HashHex() const;
    // The issuer in the stored order with "," and "+" separators, values
    // with special characters quoted; empty for an empty CRL and for an
    // issuer without entries.
    tarnstd::TarnStringW GetIssuerStringX500() const;

    // 1 when both hold a CRL with the same encoding, else 0.
    int Equals(const X509Crl& other) const;

    // 1 when the CRL lists the certificate as revoked: its issuer name is the
    // CRL's and its serial is among the entries. An entry whose reason is
    // removeFromCRL (a delta CRL taking a certificate off hold) does not
    // count. 0 otherwise, also for an empty CRL. A certificate object
    // without a certificate: 102 "cert.GetX509()=NULL".
    int IsPresent(const X509Certificate& cert) const;
    // As IsPresent; when the certificate is listed, `item` receives the
    // entry's revocation time and reason and the result is 1. Otherwise
    // `item` is left unchanged and the result is 0.
    int GetCrlItem(const X509Certificate& cert, X509CrlItem& item) const;

private:
    // Parses `crl` completely; on success the object takes it and releases
    // what it held before. On failure nothing changes and `crl` stays the
    // caller's.
    void ParseX509Crl(X509_CRL* crl);
    // Whether the CRL lists `cert` as revoked, and the entry that does.
    const X509_REVOKED* FindRevoked(const X509Certificate& cert, bool& listed) const;

    X509_CRL* m_pCrl;  // owned; null for an empty CRL
    uint32_t m_nVersion;
    int64_t m_nThisUpdate;
    int64_t m_nNextUpdate;
    int64_t m_nExpiredCertOnCRL;
    int m_nSignatureAlgorithm;  // NID of the outer signatureAlgorithm
    X509Name m_IssuerName;
    tarnstd::TarnArray<unsigned char> m_aIssuer;
    tarnstd::TarnArray<unsigned char> m_aAuthorityKeyId;
    BIGNUM* m_pCrlNumber;  // owned, or null
};

}  // namespace VelcorLib
