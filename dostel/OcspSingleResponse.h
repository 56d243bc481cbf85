#pragma once

#include <dostel/OcspArray.h>
#include <dostel/OcspVector.h>
#include <dostel/StlString.h>
#include <dostel/dostel_export.h>

#include <cstdint>

#include <openssl/types.h>

// OpenSSL's OCSP_SINGLERESP (<openssl/ocsp.h>).
struct ocsp_single_response_st;
class Logger;  // the support layer's per-object logger (internal)

namespace DostelLib {

// One SingleResponse of a BasicOCSPResponse (RFC 6960 section 4.2.1): the
// status of one certificate, its CertID and its validity window.
//
// Layout shared with velcor, which reads thisUpdate, nextUpdate, the
// revocation time and the status in place and copies these objects with
// the exported copy constructor: the vtable pointer (the destructor is the
// only virtual operation), then the fields below in their order.
//
// Times are seconds since 1970 UTC. A response whose status, CertID or
// times cannot be read is refused when the object is made (137), so no
// field holds a time that did not parse.
//
// Throws OcspException 102 (a null structure), 137 (an unusable status,
// serial number or time), 101 (time objects or serial texts OpenSSL cannot
// make), 138 (CheckValidity: outside the window). Writes its Error lines
// through a logger "OcspSingleResponse" opened for the line: it holds none
// of its own, since a response may carry hundreds of thousands of these and
// a channel each made decoding one several times slower. Nothing is shared
// with another object, copies included.
class DOSTEL_API OcspSingleResponse
{
public:
    // CertStatus ::= CHOICE { good [0], revoked [1], unknown [2] }
    enum ocspCertificateStatus : int32_t
    {
        ocspCertStatusGood = 0,
        ocspCertStatusRevoked = 1,
        ocspCertStatusUnknown = 2,
    };
    // CRLReason (RFC 5280 section 5.3.1); -1 when the certificate is not
    // revoked or the response names no reason.
    enum ocspRevocationReason : int32_t
    {
        ocspReasonNone = -1,
        ocspReasonUnspecified = 0,
        ocspReasonKeyCompromise = 1,
        ocspReasonCACompromise = 2,
        ocspReasonAffiliationChanged = 3,
        ocspReasonSuperseded = 4,
        ocspReasonCessationOfOperation = 5,
        ocspReasonCertificateHold = 6,
        ocspReasonRemoveFromCRL = 8,
        ocspReasonPrivilegeWithdrawn = 9,
        ocspReasonAACompromise = 10,
    };

    // Reads `single` (borrowed): status, times, reason and CertID.
    explicit OcspSingleResponse(ocsp_single_response_st* single);
    OcspSingleResponse(const OcspSingleResponse& other);
    // Builds the copy first; self-assignment changes nothing.
    OcspSingleResponse& operator=(const OcspSingleResponse& other);
    virtual ~OcspSingleResponse();

    // thisUpdate no later than now + nsec, nextUpdate (when present) no
    // earlier than now - nsec, nextUpdate not before thisUpdate; the age of
    // thisUpdate is not limited (that is the caller's freshness policy).
    // A thisUpdate of 0 fails (138 "m_dtThisUpdate=0").
    void CheckValidity(long nsec) const;

    int64_t GetThisUpdate() const;
    int64_t GetNextUpdate() const;      // 0: the response names none
    int64_t GetRevocationTime() const;  // 0: not revoked
    ocspRevocationReason GetRevocationReason() const;
    ocspCertificateStatus GetCertificateStatus() const;
    const OcspArray<unsigned char>& GetIssuerNameHash() const;
    const OcspArray<unsigned char>& GetIssuerKeyHash() const;
    StlString GetIssuerNameHashHex() const;  // lower case; "" when empty
    StlString GetIssuerKeyHashHex() const;
    // OpenSSL's decimal and upper-case hex texts; "" without a serial.
    StlString GetCertificateSerialNumberDec() const;
    StlString GetCertificateSerialNumberHex() const;

    // Equal when times, reason, status, serial number (BN_cmp; none equals
    // only none) and both hashes are; the logger is not compared.
    bool operator==(const OcspSingleResponse& other);
    bool operator!=(const OcspSingleResponse& other);

private:
    // OcspResponse fills its single responses in place: a blank one is
    // appended, then parsed where it lies.
    friend class OcspResponse;
    OcspSingleResponse();
    // Reads `single` into a blank object; on a throw the object is only fit
    // to be destroyed.
    void Parse(ocsp_single_response_st* single);

    Logger* m_pLogger;  // always null (see above); kept for the layout
    int64_t m_dtThisUpdate;
    int64_t m_dtNextUpdate;
    int64_t m_dtRevocationTime;
    ocspRevocationReason m_eRevocationReason;
    ocspCertificateStatus m_eCertificateStatus;
    BIGNUM* m_pSerialNumber;  // owned; CertID.serialNumber
    OcspArray<unsigned char> m_aIssuerNameHash;
    OcspArray<unsigned char> m_aIssuerKeyHash;
};

extern template class DOSTEL_API OcspIterator<OcspSingleResponse>;
extern template class DOSTEL_API OcspVectorIterator<OcspSingleResponse>;
extern template class DOSTEL_API OcspVector<OcspSingleResponse>;

}  // namespace DostelLib
