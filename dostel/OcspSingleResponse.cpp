#include <dostel/OcspException.h>
#include <dostel/OcspSingleResponse.h>

#include <memory>
#include <string>
#include <type_traits>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>

#include "dostel/ocsp_fail.h"
#include "dostel/ocsp_time.h"
#include "support/logger.h"
#include "support/ossl_ptr.h"
#include "support/text.h"

namespace DostelLib {

// velcor reads the times and the status in place.
static_assert(std::is_polymorphic_v<OcspSingleResponse> && sizeof(OcspSingleResponse) == 104,
              "OcspSingleResponse layout changed");

namespace {

using GeneralizedTimePtr = OsslPtr<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free>;

// Appends the octets (none for a null or empty string) straight to the
// member, without a temporary array.
void AppendOctets(OcspArray<unsigned char>& to, const ASN1_OCTET_STRING* octets)
{
    if (octets && ASN1_STRING_length(octets) > 0)
        to.Append(ASN1_STRING_get0_data(octets), static_cast<size_t>(ASN1_STRING_length(octets)));
}

StlString HexOf(const OcspArray<unsigned char>& bytes)
{
    return StlString(BytesToHex(bytes.GetData(), bytes.GetSize(), 1, nullptr).c_str());
}

// The object keeps no logger (see the header): each Error line goes through
// one opened for it and closed as the exception leaves.
[[noreturn]] void FailLogged(const char16_t* line, int code, const char16_t* detail = nullptr)
{
    Logger logger(u"OcspSingleResponse");
    Fail(&logger, line, code, detail);
}

[[noreturn]] void FailLoggedWithQueue(const char* line, int code)
{
    Logger logger(u"OcspSingleResponse");
    FailWithQueue(&logger, line, code);
}

}  // namespace

OcspSingleResponse::OcspSingleResponse()
    : m_pLogger(nullptr), m_dtThisUpdate(0), m_dtNextUpdate(0), m_dtRevocationTime(0),
      m_eRevocationReason(ocspReasonNone), m_eCertificateStatus(ocspCertStatusUnknown),
      m_pSerialNumber(nullptr)
{}

// The delegated constructor has completed: when Parse throws, the
// destructor releases what it filled in.
OcspSingleResponse::OcspSingleResponse(ocsp_single_response_st* single) : OcspSingleResponse()
{
    Parse(single);
}

OcspSingleResponse::OcspSingleResponse(const OcspSingleResponse& other)
    : m_pLogger(nullptr), m_dtThisUpdate(other.m_dtThisUpdate),
      m_dtNextUpdate(other.m_dtNextUpdate), m_dtRevocationTime(other.m_dtRevocationTime),
      m_eRevocationReason(other.m_eRevocationReason),
      m_eCertificateStatus(other.m_eCertificateStatus), m_pSerialNumber(nullptr),
      m_aIssuerNameHash(other.m_aIssuerNameHash), m_aIssuerKeyHash(other.m_aIssuerKeyHash)
{
    BignumPtr serial;
    if (other.m_pSerialNumber) {
        serial.reset(BN_dup(other.m_pSerialNumber));
        if (!serial)
            Fail(nullptr, nullptr, OcspException::kErrOutOfMemory);
    }
    m_pSerialNumber = serial.release();
}

OcspSingleResponse& OcspSingleResponse::operator=(const OcspSingleResponse& other)
{
    if (this == &other)
        return *this;
    BignumPtr serial;
    if (other.m_pSerialNumber) {
        serial.reset(BN_dup(other.m_pSerialNumber));
        if (!serial)
            Fail(nullptr, nullptr, OcspException::kErrOutOfMemory);
    }
    // The arrays allocate as they are assigned: only running out of memory
    // can stop this half way, and then the serial number is still ours.
    m_aIssuerNameHash = other.m_aIssuerNameHash;
    m_aIssuerKeyHash = other.m_aIssuerKeyHash;
    m_dtThisUpdate = other.m_dtThisUpdate;
    m_dtNextUpdate = other.m_dtNextUpdate;
    m_dtRevocationTime = other.m_dtRevocationTime;
    m_eRevocationReason = other.m_eRevocationReason;
    m_eCertificateStatus = other.m_eCertificateStatus;
    BN_free(m_pSerialNumber);
    m_pSerialNumber = serial.release();
    return *this;
}

OcspSingleResponse::~OcspSingleResponse()
{
    BN_free(m_pSerialNumber);
    m_pSerialNumber = nullptr;
}

// RFC 6960 section 4.2.1
//   SingleResponse ::= SEQUENCE {
//      certID                  CertID,
//      certStatus              CertStatus,
//      thisUpdate              GeneralizedTime,
//      nextUpdate        [0]   EXPLICIT GeneralizedTime OPTIONAL,
//      singleExtensions  [1]   EXPLICIT Extensions OPTIONAL }
//   RevokedInfo ::= SEQUENCE {
//      revocationTime          GeneralizedTime,
//      revocationReason  [0]   EXPLICIT CRLReason OPTIONAL }
void OcspSingleResponse::Parse(ocsp_single_response_st* single)
{
    if (!single)
        FailLogged(u"Parse: pSingleResp=NULL", OcspException::kErrBadParameter,
                   u"pSingleResp=NULL");
    int reason = -1;
    ASN1_GENERALIZEDTIME* revocationTime = nullptr;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
    ERR_clear_error();
    const int status =  // certStatus
        OCSP_single_get0_status(single, &reason, &revocationTime, &thisUpdate, &nextUpdate);
    if (status < 0 || status > ocspCertStatusUnknown)
        FailLogged(u"Parse: Error OCSP_single_get0_status", OcspException::kErrParseResponse,
                   u"nCertStatus<0");

    // A time that does not parse would read as -1, which CheckValidity takes
    // for 1969 and lets pass: such a response is unusable.
    int64_t thisSeconds = 0;
    if (!OcspTimeSeconds(thisUpdate, thisSeconds))  // thisUpdate
        FailLogged(u"Parse: Bad thisUpdate", OcspException::kErrParseResponse, u"thisUpdate");
    int64_t nextSeconds = 0;
    if (nextUpdate && !OcspTimeSeconds(nextUpdate, nextSeconds))  // nextUpdate
        FailLogged(u"Parse: Bad nextUpdate", OcspException::kErrParseResponse, u"nextUpdate");
    int64_t revokedSeconds = 0;
    if (status == ocspCertStatusRevoked &&
        !OcspTimeSeconds(revocationTime, revokedSeconds))  // revocationTime
        FailLogged(u"Parse: Bad revocationTime", OcspException::kErrParseResponse,
                   u"revocationTime");
    // revocationReason: OpenSSL gives -1 when it is absent.
    const int revocationReason = status == ocspCertStatusRevoked ? reason : -1;

    const OCSP_CERTID* id = OCSP_SINGLERESP_get0_id(single);  // certID
    ASN1_OCTET_STRING* nameHash = nullptr;
    ASN1_OCTET_STRING* keyHash = nullptr;
    ASN1_INTEGER* serialNumber = nullptr;
    BignumPtr serial;
    if (id && OCSP_id_get0_info(&nameHash, nullptr, &keyHash, &serialNumber,
                                const_cast<OCSP_CERTID*>(id)) == 1)
        serial.reset(ASN1_INTEGER_to_BN(serialNumber, nullptr));
    if (!serial)
        FailLogged(u"Parse: Parsing certificate serial number failed.",
                   OcspException::kErrParseResponse, u"ASN1_INTEGER_to_BN() failed");

    AppendOctets(m_aIssuerNameHash, nameHash);
    AppendOctets(m_aIssuerKeyHash, keyHash);
    m_eCertificateStatus = static_cast<ocspCertificateStatus>(status);
    m_dtThisUpdate = thisSeconds;
    m_dtNextUpdate = nextSeconds;
    m_dtRevocationTime = revokedSeconds;
    m_eRevocationReason = static_cast<ocspRevocationReason>(revocationReason);
    m_pSerialNumber = serial.release();
}

void OcspSingleResponse::CheckValidity(long nsec) const
{
    if (m_dtThisUpdate == 0)
        FailLogged(u"CheckValidity: m_dtThisUpdate=0", OcspException::kErrResponseNotTimeValid,
                   u"m_dtThisUpdate=0");
    GeneralizedTimePtr thisUpdate(ASN1_GENERALIZEDTIME_new());
    if (!thisUpdate)
        FailLogged(u"CheckValidity: pThisUpdate=NULL", OcspException::kErrInternal,
                   u"pThisUpdate=NULL");
    if (!ASN1_GENERALIZEDTIME_set(thisUpdate.get(), static_cast<time_t>(m_dtThisUpdate)))
        FailLogged(u"CheckValidity: Error ASN1_GENERALIZEDTIME_set(pThisUpdate, m_dtThisUpdate)",
                   OcspException::kErrInternal);
    GeneralizedTimePtr nextUpdate;
    if (m_dtNextUpdate != 0) {
        nextUpdate.reset(ASN1_GENERALIZEDTIME_new());
        if (!nextUpdate)
            FailLogged(u"CheckValidity: pNextUpdate=NULL", OcspException::kErrInternal,
                       u"pNextUpdate=NULL");
        if (!ASN1_GENERALIZEDTIME_set(nextUpdate.get(), static_cast<time_t>(m_dtNextUpdate)))
            FailLogged(
                u"CheckValidity: Error ASN1_GENERALIZEDTIME_set(pNextUpdate, m_dtNextUpdate)",
                OcspException::kErrInternal);
    }
    ERR_clear_error();
    // A missing nextUpdate goes in as NULL: OpenSSL 3.0 would read a NULL
    // converted through ASN1_TIME_to_generalizedtime as the current time.
    if (OCSP_check_validity(thisUpdate.get(), nextUpdate.get(), nsec, -1) != 1)
        FailLoggedWithQueue("CheckValidity: Error OCSP_check_validity",
                            OcspException::kErrResponseNotTimeValid);
    ERR_clear_error();
}

int64_t OcspSingleResponse::GetThisUpdate() const
{
    return m_dtThisUpdate;
}

int64_t OcspSingleResponse::GetNextUpdate() const
{
    return m_dtNextUpdate;
}

int64_t OcspSingleResponse::GetRevocationTime() const
{
    return m_dtRevocationTime;
}

auto OcspSingleResponse::GetRevocationReason() const -> ocspRevocationReason
{
    return m_eRevocationReason;
}

auto OcspSingleResponse::GetCertificateStatus() const -> ocspCertificateStatus
{
    return m_eCertificateStatus;
}

const OcspArray<unsigned char>& OcspSingleResponse::GetIssuerNameHash() const
{
    return m_aIssuerNameHash;
}

const OcspArray<unsigned char>& OcspSingleResponse::GetIssuerKeyHash() const
{
    return m_aIssuerKeyHash;
}

StlString OcspSingleResponse::GetIssuerNameHashHex() const
{
    return HexOf(m_aIssuerNameHash);
}

StlString OcspSingleResponse::GetIssuerKeyHashHex() const
{
    return HexOf(m_aIssuerKeyHash);
}

StlString OcspSingleResponse::GetCertificateSerialNumberDec() const
{
    if (!m_pSerialNumber)
        return StlString("");
    std::unique_ptr<char, OpenSslMemFree> text(BN_bn2dec(m_pSerialNumber));
    if (!text)
        FailLogged(u"GetCertificateSerialNumberDec: BN_bn2dec() failed.",
                   OcspException::kErrInternal, u"BN_bn2dec() failed");
    return StlString(text.get());
}

StlString OcspSingleResponse::GetCertificateSerialNumberHex() const
{
    if (!m_pSerialNumber)
        return StlString("");
    std::unique_ptr<char, OpenSslMemFree> text(BN_bn2hex(m_pSerialNumber));
    if (!text)
        FailLogged(u"GetCertificateSerialNumberHex: BN_bn2hex() failed.",
                   OcspException::kErrInternal, u"BN_bn2hex() failed");
    return StlString(text.get());
}

bool OcspSingleResponse::operator==(const OcspSingleResponse& other)
{
    if (this == &other)
        return true;
    const bool sameSerial = (!m_pSerialNumber && !other.m_pSerialNumber) ||
                            (m_pSerialNumber && other.m_pSerialNumber &&
                             BN_cmp(m_pSerialNumber, other.m_pSerialNumber) == 0);
    return sameSerial && m_dtThisUpdate == other.m_dtThisUpdate &&
           m_dtNextUpdate == other.m_dtNextUpdate &&
           m_dtRevocationTime == other.m_dtRevocationTime &&
           m_eRevocationReason == other.m_eRevocationReason &&
           m_eCertificateStatus == other.m_eCertificateStatus &&
           m_aIssuerNameHash == other.m_aIssuerNameHash &&
           m_aIssuerKeyHash == other.m_aIssuerKeyHash;
}

bool OcspSingleResponse::operator!=(const OcspSingleResponse& other)
{
    return !(*this == other);
}

}  // namespace DostelLib
