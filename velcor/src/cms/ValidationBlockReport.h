#pragma once
// The outcome of one validation building block: an indication, a
// sub-indication in the words of ETSI EN 319 102-1 and an issue text.
#include <brasko/TarnStringW.h>
#include <velcor/velcor_export.h>

#include <cstdint>
#include <ostream>

class Logger;  // the support layer's per-object logger (internal)

namespace VelcorLib {

// Base of the block reports. Reports are plain values: copies are deep
// and never share what a report owns.
//
// Print writes UTF-16 lines that each end with U+000A alone, followed by a
// flush. A status or sub-status outside its table prints as "<unknown N>".
class VELCOR_API ValidationBlockReport
{
public:
    enum cptReportStatus : int32_t
    {
        repIndeterminate = 0,
        repPassed = 1,
        repFailed = 2,
    };
    enum cptReportSubStatus : int32_t
    {
        repNoSubStatusIndication = 0,
        repFormatFailure = 1,
        repHashFailure = 2,
        repSigCryptoFailure = 3,
        repRevoked = 4,
        repSigConstraintsFailure = 5,
        repChainConstraintsFailure = 6,
        repCertificateChainGeneralFailure = 7,
        repCryptoConstraintsFailure = 8,
        repExpired = 9,
        repNotYetValid = 10,
        repPolicyProcessingError = 11,
        repSignaturePolicyNotAvailable = 12,
        repTimestampOrderFailure = 13,
        repNoSigningCertificateFound = 14,
        repNoCertificateChainFound = 15,
        repRevokedNoPOE = 16,
        repRevokedCANoPOE = 17,
        repOutOfBoundsNoPOE = 18,
        repCryptoConstraintsFailureNoPOE = 19,
        repNoPOE = 20,
        repTryLater = 21,
        repSignedDataNotFound = 22,
        repGeneric = 23,
    };
    // The printed names, in value order.
    static const char16_t* const cptReportStatusStrings[3];
    static const char16_t* const cptReportSubStatusStrings[24];

    ValidationBlockReport();
    ValidationBlockReport(const ValidationBlockReport& other);
    ValidationBlockReport& operator=(const ValidationBlockReport& other);
    virtual ~ValidationBlockReport();

    virtual cptReportStatus GetStatusIndication() const;
    virtual cptReportSubStatus GetSubStatusIndication() const;
    // A new copy of the dynamic class, for the caller to delete.
    virtual ValidationBlockReport* Clone() const;
    // The indication; the sub-indication unless the block passed; the
    // issue when there is one.
    virtual std::basic_ostream<char16_t>& Print(std::basic_ostream<char16_t>& os) const;

    void SetStatusIndication(cptReportStatus status);
    void SetSubStatusIndication(cptReportSubStatus subStatus);
    const tarnstd::TarnStringW& GetIssue() const { return m_wszIssue; }
    tarnstd::TarnStringW& GetIssue() { return m_wszIssue; }
    void SetIssue(const tarnstd::TarnStringW& issue);

    // Indeterminate, repGeneric and `issue`: the block could not run.
    void SetGenericIssue(const tarnstd::TarnStringW& issue);
    // 1 when `report` is indeterminate with repGeneric, else 0 (also for null).
    static int IsGeneric(const ValidationBlockReport* report);

private:
    cptReportStatus m_eStatus;
    cptReportSubStatus m_eSubStatus;
    tarnstd::TarnStringW m_wszIssue;
    Logger* m_pLogger;  // owned, named "ValidationBlockReport"
};

}  // namespace VelcorLib
