#pragma once
#include <brasko/TarnVector.h>
#include <velcor/ValidationReport.h>

#include <cstdint>

namespace VelcorLib {

class BasicSignatureValidationProcessReport;
class RevocationFreshnessCheckerReport;
class SignatureAcceptanceValidationReport;
class TimeStampValidationReport;

}  // namespace VelcorLib

// libvelcor makes and exports the vector of time-stamp reports.
extern template class VELCOR_API tarnstd::TarnVector<VelcorLib::TimeStampValidationReport*>;

namespace VelcorLib {

// The validation process for signatures with time: the basic validation of
// the signature, one report per signature time stamp, the revocation
// freshness re-check and the acceptance at the best signature time, all
// owned. Setters adopt the given report and delete the one held before
// (unless it is the same). The time-stamp list owns its entries; entries
// put in as null through the non-const getter are skipped when printed.
class VELCOR_API SignatureWithTimeValidationProcessReport : public ValidationReport
{
public:
    SignatureWithTimeValidationProcessReport();
    SignatureWithTimeValidationProcessReport(const SignatureWithTimeValidationProcessReport& other);
    SignatureWithTimeValidationProcessReport&
    operator=(const SignatureWithTimeValidationProcessReport& other);
    ~SignatureWithTimeValidationProcessReport() override;

    SignatureWithTimeValidationProcessReport* Clone() const override;
    std::basic_ostream<char16_t>& Print(std::basic_ostream<char16_t>& os) const override;

    const BasicSignatureValidationProcessReport* GetBasicSignatureValidationProcessReport() const
    {
        return m_pBasicSignatureValidationProcessReport;
    }
    BasicSignatureValidationProcessReport* GetBasicSignatureValidationProcessReport()
    {
        return m_pBasicSignatureValidationProcessReport;
    }
    void SetBasicSignatureValidationProcessReport(BasicSignatureValidationProcessReport* report);

    const tarnstd::TarnVector<TimeStampValidationReport*>& GetSignatureTimeStampReports() const
    {
        return m_vSignatureTimeStampReports;
    }
    tarnstd::TarnVector<TimeStampValidationReport*>& GetSignatureTimeStampReports()
    {
        return m_vSignatureTimeStampReports;
    }
    // Appends a Clone of `report`; null appends nothing.
    void AddSignatureTimeStampReport(const TimeStampValidationReport* report);

    const RevocationFreshnessCheckerReport* GetRevocationFreshnessCheckerReport() const
    {
        return m_pRevocationFreshnessCheckerReport;
    }
    RevocationFreshnessCheckerReport* GetRevocationFreshnessCheckerReport()
    {
        return m_pRevocationFreshnessCheckerReport;
    }
    void SetRevocationFreshnessCheckerReport(RevocationFreshnessCheckerReport* report);

    const SignatureAcceptanceValidationReport* GetSignatureAcceptanceValidationReport() const
    {
        return m_pSignatureAcceptanceValidationReport;
    }
    SignatureAcceptanceValidationReport* GetSignatureAcceptanceValidationReport()
    {
        return m_pSignatureAcceptanceValidationReport;
    }
    void SetSignatureAcceptanceValidationReport(SignatureAcceptanceValidationReport* report);

    // Seconds since 1970-01-01 UTC.
    int64_t GetBestSignatureTime() const { return m_nBestSignatureTime; }
    void SetBestSignatureTime(int64_t time);

private:
    void DeleteTimeStampReports();

    BasicSignatureValidationProcessReport* m_pBasicSignatureValidationProcessReport;  // owned
    tarnstd::TarnVector<TimeStampValidationReport*> m_vSignatureTimeStampReports;     // owns each
    RevocationFreshnessCheckerReport* m_pRevocationFreshnessCheckerReport;            // owned
    SignatureAcceptanceValidationReport* m_pSignatureAcceptanceValidationReport;      // owned
    int64_t m_nBestSignatureTime;
    Logger* m_pLogger;  // owned, named "SignatureWithTimeValidationProcessReport"
};

}  // namespace VelcorLib
