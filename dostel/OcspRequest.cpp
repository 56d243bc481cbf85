#include "dostel/OcspRequest.h"

#include <dostel/OcspException.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "dostel/ocsp_fail.h"
#include "dostel/ocsp_ptr.h"

namespace DostelLib {

OcspRequest::OcspRequest()
    : m_pRequest(OCSP_REQUEST_new()), m_eHashAlgorithm(OcspHash::ocspHashNone), m_pSubject(nullptr),
      m_pIssuer(nullptr), m_nUseNonce(0)
{}

OcspRequest::~OcspRequest()
{
    OCSP_REQUEST_free(m_pRequest);
    m_pRequest = nullptr;
}

// RFC 6960 section 4.1.1
//   OCSPRequest ::= SEQUENCE {
//      tbsRequest                  TBSRequest,
//      optionalSignature   [0]     EXPLICIT Signature OPTIONAL }
//   TBSRequest ::= SEQUENCE {
//      version             [0]     EXPLICIT Version DEFAULT v1,
//      requestorName       [1]     EXPLICIT GeneralName OPTIONAL,
//      requestList                 SEQUENCE OF Request,
//      requestExtensions   [2]     EXPLICIT Extensions OPTIONAL }
//   Request ::= SEQUENCE {
//      reqCert                     CertID,
//      singleRequestExtensions [0] EXPLICIT Extensions OPTIONAL }
//   CertID ::= SEQUENCE {
//      hashAlgorithm       AlgorithmIdentifier,
//      issuerNameHash      OCTET STRING, -- Hash of issuer's DN
//      issuerKeyHash       OCTET STRING, -- Hash of issuer's public key
//      serialNumber        CertificateSerialNumber }
// Only requestList and, with a nonce, requestExtensions are written.
OcspArray<unsigned char> OcspRequest::Encode()
{
    if (!m_pSubject || !m_pIssuer || !m_pSubject->GetX509() || !m_pIssuer->GetX509())
        Fail(nullptr, nullptr, OcspException::kErrBadParameter);
    if (!m_pRequest)
        Fail(nullptr, nullptr, OcspException::kErrOutOfMemory);
    if (OCSP_request_onereq_count(m_pRequest) != 0)
        Fail(nullptr, nullptr, OcspException::kErrInternal);

    // hashAlgorithm: the one chosen, or the digest of the subject's own
    // signature algorithm (sha256 for sha256WithRSAEncryption,
    // ecdsa-with-SHA256 and RSASSA-PSS with SHA-256 alike).
    const EVP_MD* digest = nullptr;
    if (m_eHashAlgorithm != OcspHash::ocspHashNone) {
        digest = OcspHash::GetHashEVP(m_eHashAlgorithm);
    } else {
        const StlString name = m_pSubject->GetHashAlgorithmName();
        if (name.empty())
            Fail(nullptr, nullptr, OcspException::kErrAlgorithmNotSupported);
        digest = OcspHash::GetHashEVPByName(name.c_str());  // 109 outside SHA-1/SHA-2
    }
    if (!digest)
        Fail(nullptr, nullptr, OcspException::kErrAlgorithmNotSupported);

    ERR_clear_error();
    OcspCertIdPtr id(OCSP_cert_to_id(digest, m_pSubject->GetX509(), m_pIssuer->GetX509()));
    if (!id)
        Fail(nullptr, nullptr, OcspException::kErrCreateRequest);
    if (!OCSP_request_add0_id(m_pRequest, id.get()))
        Fail(nullptr, nullptr, OcspException::kErrCreateRequest);
    id.release();  // the request holds it now

    // id-pkix-ocsp-nonce (RFC 6960 section 4.4.1, RFC 8954): 16 random bytes
    // as an OCTET STRING, not critical.
    if (m_nUseNonce && OCSP_request_add1_nonce(m_pRequest, nullptr, -1) != 1)
        Fail(nullptr, nullptr, OcspException::kErrAddNonce);

    const int length = i2d_OCSP_REQUEST(m_pRequest, nullptr);
    if (length <= 0)
        Fail(nullptr, nullptr, OcspException::kErrAsn1Encoding);
    OcspArray<unsigned char> der(static_cast<size_t>(length));
    unsigned char* p = der.GetData();
    if (i2d_OCSP_REQUEST(m_pRequest, &p) != length)
        Fail(nullptr, nullptr, OcspException::kErrAsn1Encoding);
    ERR_clear_error();
    return der;
}

}  // namespace DostelLib
