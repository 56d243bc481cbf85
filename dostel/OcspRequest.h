#pragma once
// libdostel's internal request builder: one OCSPRequest (RFC 6960 section
// 4.1.1) with exactly one CertID and, when asked, a nonce; never signed,
// no requestorName. Only OcspClient::SendRequest makes one, on its stack,
// and writes the four value members itself. Not exported. The subject and
// issuer are borrowed from the caller, who outlives the request, rather
// than copied (each copy would decode the certificate once more).
#include <dostel/OcspArray.h>
#include <dostel/OcspCertificate.h>
#include <dostel/OcspHash.h>

#include <openssl/ocsp.h>

namespace DostelLib {

class OcspRequest
{
public:
    OcspRequest();  // the OpenSSL object may be null when memory ran out (Encode: 104)
    virtual ~OcspRequest();
    OcspRequest(const OcspRequest&) = delete;
    OcspRequest& operator=(const OcspRequest&) = delete;

    // Builds the request in the OpenSSL object and returns its DER. Once per
    // object: a second call would add a second CertID and fails with 101.
    // Throws 102 (subject or issuer without certificate), 104 (no request
    // object), 109 (no usable digest: hash algorithm outside 1-5, or 0 and
    // a subject whose signature algorithm has no SHA-1/SHA-2 digest), 134
    // (CertID), 135 (nonce), 110 (encoding).
    OcspArray<unsigned char> Encode();

    // The request as built; the nonce is compared against it after the
    // exchange.
    OCSP_REQUEST* m_pRequest;                      // owned
    OcspHash::ocspHashAlgorithm m_eHashAlgorithm;  // 0: the subject's signature digest
    const OcspCertificate* m_pSubject;             // borrowed from SendRequest's caller
    const OcspCertificate* m_pIssuer;              // borrowed: an issuer candidate of the client
    int m_nUseNonce;                               // non-zero: a 16-byte nonce in requestExtensions
};

}  // namespace DostelLib
