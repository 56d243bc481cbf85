#pragma once
// The outcome of a validation process: a total indication, a
// sub-indication, the time the process ran at and the signature standard.
#include <velcor/ValidationBlockReport.h>
#include <velcor/ValidationProcess.h>
#include <velcor/velcor_export.h>

#include <cstdint>
#include <ostream>

class Logger;  // the support layer's per-object logger (internal)

namespace VelcorLib {

// Base of the process reports. Copies are deep. Print writes UTF-16 lines
// ending with U+000A alone; values outside a name table print as
// "<unknown N>", and a time the C library cannot render as
// "<invalid time N>". Times print as asctime gives them in the process's
// local zone.
class VELCOR_API ValidationReport
{
public:
    enum cptReportTotalStatus : int32_t
    {
        repIndeterminate = 0,
        repTotalPassed = 1,
        repTotalFailed = 2,
    };
    static const char16_t* const cptReportTotalStatusStrings[3];

    ValidationReport();
    ValidationReport(const ValidationReport& other);
    ValidationReport& operator=(const ValidationReport& other);
    virtual ~ValidationReport();

    // A new copy of the dynamic class, for the caller to delete.
    virtual ValidationReport* Clone() const;
    // The standard, the validation time, the total indication and the
    // sub-indication (always, also for a passed process).
    virtual std::basic_ostream<char16_t>& Print(std::basic_ostream<char16_t>& os) const;

    cptReportTotalStatus GetTotalStatusIndication() const { return m_eTotalStatus; }
    void SetTotalStatusIndication(cptReportTotalStatus status);
    ValidationBlockReport::cptReportSubStatus GetSubStatusIndication() const
    {
        return m_eSubStatus;
    }
    void SetSubStatusIndication(ValidationBlockReport::cptReportSubStatus subStatus);
    // Seconds since 1970-01-01 UTC.
    int64_t GetValidationTime() const { return m_nValidationTime; }
    void SetValidationTime(int64_t time);
    ValidationProcess::cptValidationProcessType GetValidationProcessType() const
    {
        return m_eValidationProcessType;
    }
    void SetValidationProcessType(ValidationProcess::cptValidationProcessType type);
    ValidationProcess::cptSignatureStandard GetSignatureStandard() const
    {
        return m_eSignatureStandard;
    }
    void SetSignatureStandard(ValidationProcess::cptSignatureStandard standard);

private:
    cptReportTotalStatus m_eTotalStatus;
    ValidationBlockReport::cptReportSubStatus m_eSubStatus;
    int64_t m_nValidationTime;
    ValidationProcess::cptValidationProcessType m_eValidationProcessType;
    ValidationProcess::cptSignatureStandard m_eSignatureStandard;
    Logger* m_pLogger;  // owned, named "ValidationReport"
};

}  // namespace VelcorLib
