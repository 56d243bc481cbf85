#pragma once

#include <dostel/OcspArray.h>
#include <dostel/OcspCertificate.h>
#include <dostel/OcspSingleResponse.h>
#include <dostel/OcspVector.h>
#include <dostel/StlString.h>
#include <dostel/StlStringW.h>
#include <dostel/dostel_export.h>

#include <cstdint>

#include <openssl/types.h>

class Logger;                   // the support layer's per-object logger (internal)
struct ocsp_basic_response_st;  // OpenSSL's OCSP_BASICRESP (<openssl/ocsp.h>)

namespace DostelLib {

// The ResponderID of a response (RFC 6960 section 4.2.1): byName as X.500
// text, or byKey as the complete DER of the KeyHash OCTET STRING (04 14 and
// the 20 bytes of a well-formed response). The other member is empty.
class DOSTEL_API OcspResponderId
{
public:
    OcspResponderId();
    OcspResponderId(const OcspResponderId& other);
    OcspResponderId& operator=(const OcspResponderId& other);
    ~OcspResponderId();
    void Reset();

    StlStringW m_wszName;
    OcspArray<unsigned char> m_aKey;
};

// One OCSPResponse (RFC 6960 section 4.2.1): the exact DER it was decoded
// from and the fields parsed out of it, one OcspSingleResponse per
// SingleResponse, and the responder's certificate when the response carries
// it.
//
// Layout shared with velcor, which allocates these objects itself and reads
// producedAt, the signature algorithm NID and the single responses in
// place: the vtable pointer (the destructor is the only virtual operation),
// then the fields below in their order.
//
// Decode keeps the bytes it was given (Encode returns them) whatever
// happens, and the status once it is read; every other field is filled
// only when the whole response parsed, and holds its reset value otherwise.
// Beside the fields it keeps OpenSSL's decoding of the BasicOCSPResponse,
// which Verify checks (a few KB for a response carrying one certificate);
// a copy makes its own at its first Verify.
//
// Throws OcspException 107 (null input; Verify of an empty response or one
// without single responses), 113 (size 0), 116 (not an OCSPResponse, bytes
// after it, no BasicOCSPResponse), 137 (producedAt, responder id or a single
// response unusable), 109 (a signature algorithm OpenSSL does not know),
// 110 and 111 (re-encoding and re-decoding), 115 (Verify of an unsuccessful
// response), 101 (trust store), 117 (signature), 118 (signer not found,
// not trusted or not authorised), 138 (a single response outside its
// window). Logs through its own logger "OcspResponse".
class DOSTEL_API OcspResponse
{
public:
    // OCSPResponseStatus; 4 is not used.
    enum ocspResponseStatus : int32_t
    {
        ocspRespStatusSuccessful = 0,
        ocspRespStatusMalformedRequest = 1,
        ocspRespStatusInternalError = 2,
        ocspRespStatusTryLater = 3,
        ocspRespStatusSigRequired = 5,
        ocspRespStatusUnauthorized = 6,
    };

    OcspResponse();
    OcspResponse(const OcspResponse& other);  // a logger of its own
    // Builds the copies first, keeps its own logger; self-assignment changes
    // nothing.
    OcspResponse& operator=(const OcspResponse& other);
    virtual ~OcspResponse();

    void Reset();
    // `data` is copied, not kept.
    void Decode(const unsigned char* data, unsigned long size);
    void Decode(const OcspArray<unsigned char>& der);
    // The bytes last given to Decode.
    OcspArray<unsigned char> Encode() const;
    // The DER of the BasicOCSPResponse; empty when there are no bytes; 111
    // when the response carries none (an unsuccessful status).
    OcspArray<unsigned char> GetBasicResponse() const;
    OcspArray<unsigned char> GetSHA1Hash() const;  // of the DER, 20 bytes
    StlString GetSHA1HashHex() const;              // lower case

    // The same object, or the same DER bytes (two empty ones are equal).
    int Equals(const OcspResponse& other) const;
    bool operator==(const OcspResponse& other);
    bool operator!=(const OcspResponse& other);

    // The signature, its signer and each single response's window (300 s
    // of clock skew) against the current time. With CA certificates
    // (borrowed for the call) the signer must chain to one of them and be
    // the certificate's issuer or its delegated responder (RFC 6960
    // section 4.2.2.2); a CA that signs its answers itself may leave its
    // certificate out of the response. Without any, only the signature is
    // checked against a certificate the response carries - which proves
    // nothing about who signed: a Warning line says so.
    void Verify(const OcspVector<OcspCertificate>* caCertificates);

    unsigned long GetVersion() const;  // 0 for v1
    int64_t GetProducedAt() const;     // seconds since 1970 UTC
    int GetSignatureAlgorithmNID() const;
    ocspResponseStatus GetStatus() const;
    const OcspResponderId& GetResponderId() const;
    const OcspVector<OcspSingleResponse>& GetSingleResponses() const;
    // The carried certificate the responder id names, or null.
    const OcspCertificate* GetResponderCertificate() const;
    // OpenSSL's long name of the signature algorithm; "" when it has none.
    StlString GetSignatureAlgorithmName() const;
    // OpenSSL's text for the status ("successful", "trylater", ...).
    StlString GetStatusString() const;

private:
    // OcspClient runs its own checks on the decoded BasicOCSPResponse.
    friend class OcspClient;
    // Reads the fields; the BasicOCSPResponse goes to `basic` when given.
    void Parse(ocsp_response_st* response, ocsp_basic_response_st** basic);
    // The BasicOCSPResponse of m_aResponse, which the object keeps from
    // Decode on (a copy decodes its own at the first call); null when there
    // is none (no bytes, an unsuccessful status, bytes that do not decode).
    // Borrowed: valid until the object changes.
    ocsp_basic_response_st* DecodedBasicResponse();

    OcspArray<unsigned char> m_aResponse;  // the DER exactly as decoded
    // Owned, named "OcspResponse"; it also keeps the decoded
    // BasicOCSPResponse (see OcspResponse.cpp).
    Logger* m_pLogger;
    uint32_t m_nVersion;
    int64_t m_dtProducedAt;
    int m_nSignatureAlgorithm;  // NID of BasicOCSPResponse.signatureAlgorithm
    ocspResponseStatus m_eStatus;
    OcspResponderId m_ResponderId;
    OcspVector<OcspSingleResponse> m_vSingleResponses;
    OcspCertificate* m_pResponderCertificate;  // owned, or null
};

extern template class DOSTEL_API OcspIterator<OcspResponse>;
extern template class DOSTEL_API OcspVectorIterator<OcspResponse>;
extern template class DOSTEL_API OcspVector<OcspResponse>;

}  // namespace DostelLib
