#pragma once

#include <dostel/HttpClient.h>
#include <dostel/OcspCertificate.h>
#include <dostel/OcspHash.h>
#include <dostel/OcspResponse.h>
#include <dostel/OcspVector.h>
#include <dostel/StlStringW.h>
#include <dostel/dostel_export.h>

class Logger;  // the support layer's per-object logger (internal)

namespace DostelLib {

// One OCSP exchange (RFC 6960) for one certificate: the issuer is picked
// from the candidates, an unsigned request with one CertID and by default
// a nonce goes out by HTTP POST through the borrowed HttpClient, and the
// answer is decoded into the caller's OcspResponse, its status and nonce
// tested, its CertID matched against the request's, and - with `verify` -
// its signature, signer and validity windows checked.
//
// Layout shared with velcor, which reserves the object, runs the exported
// constructor and then writes m_pClient, m_wszUrl (through
// StlStringW::operator=), m_eHashAlgorithm and m_nUseNonce in place: the
// vtable pointer (the destructor is the only virtual operation), then the
// fields below in their order. They are public for that reason; hosts use
// the accessors.
//
// Nonces (RFC 6960 section 4.4.1, RFC 8954): with m_nUseNonce a 16-byte
// nonce is sent. An answer with another nonce fails (108); an answer
// without one is accepted - many responders serve pre-produced responses
// - so a replayed old answer is only as fresh as its thisUpdate, which the
// caller's freshness policy must judge (no limit on its age here).
//
// Throws OcspException: 102 (a precondition of SendRequest), 136 (no issuer
// among the candidates), 101 (a candidate without certificate; no basic
// response), 108 (nonce mismatch), 115 (response status not successful),
// 118 (no single response for the requested CertID, or a signer that is
// not found, trusted or authorised), 117 (bad signature), 138 (outside
// the validity window), and whatever the request builder, the transport
// and OcspResponse throw. Logs through its own logger "OcspClient" (a copy
// makes its own; assignment keeps the target's).
class DOSTEL_API OcspClient
{
public:
    OcspClient();
    // The transport pointer, URL, hash algorithm, nonce flag and both
    // vectors (deep copies).
    OcspClient(const OcspClient& other);
    OcspClient& operator=(const OcspClient& other);
    virtual ~OcspClient();

    // No transport, no URL, hash algorithm 0, nonces on, both vectors
    // empty; the logger stays.
    void Reset();

    // Borrowed: never freed here.
    void SetHttpClient(HttpClient* client);
    const HttpClient* GetHttpClient() const;
    void SetUrl(const StlStringW& url);
    const StlStringW& GetUrl() const;
    // 0: the digest of the certificate's own signature algorithm (sha256
    // for sha256WithRSAEncryption, ecdsa-with-SHA256 and RSASSA-PSS with
    // SHA-256); 1-5: SHA-1 ... SHA-512.
    void SetHashAlgorithm(OcspHash::ocspHashAlgorithm algorithm);
    OcspHash::ocspHashAlgorithm GetHashAlgorithm() const;
    void SetUseNonce(int useNonce);
    int GetUseNonce() const;
    // Copies of the arguments.
    void SetIssuerCertificates(const OcspVector<OcspCertificate>& certificates);
    const OcspVector<OcspCertificate>& GetIssuerCertificates() const;
    // The trust anchors of response verification: the issuing CA (or its
    // root) and whatever else the responder's certificate chains to.
    void SetCACertificates(const OcspVector<OcspCertificate>& certificates);
    const OcspVector<OcspCertificate>& GetCACertificates() const;

    // One exchange about `cert`; the answer is left in `response` (also
    // when a check after decoding fails, so the caller can see its status).
    // The CA certificates are required even with `verify` 0.
    void SendRequest(const OcspCertificate& cert, OcspResponse& response, int verify);

protected:
    // The first candidate that OpenSSL's issuer test (X509_check_issued:
    // names, key identifiers, key usage) accepts as `cert`'s issuer is
    // copied to `issuer`: 1; none: 0 and `issuer` unchanged. 102 when `cert`
    // holds no certificate, 101 for a candidate without one ahead of the
    // issuer.
    int FindIssuerCertificate(const OcspCertificate& cert, OcspCertificate& issuer);

private:
    // The candidate FindIssuerCertificate takes, or null; the same checks
    // and failures, without the copy.
    const OcspCertificate* FindIssuer(const OcspCertificate& cert);

public:
    Logger* m_pLogger;                             // owned, named "OcspClient"
    HttpClient* m_pClient;                         // borrowed from SetHttpClient's caller
    StlStringW m_wszUrl;                           // the responder
    OcspHash::ocspHashAlgorithm m_eHashAlgorithm;  // of the CertID
    int m_nUseNonce;
    OcspVector<OcspCertificate> m_vIssuerCerts;  // issuer candidates
    OcspVector<OcspCertificate> m_vCACerts;      // trust anchors
};

}  // namespace DostelLib
