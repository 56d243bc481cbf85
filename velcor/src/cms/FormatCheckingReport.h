/*
 * Declares the format-check report, whose status lives in the base class while the failure reason
 * is stored here, so the two are set separately.
 */
#pragma once
#include <brasko/TarnString.h>
#include <velcor/ValidationBlockReport.h>

namespace VelcorLib {

// The format checking block: prints its failure reason when it failed.
class VELCOR_API FormatCheckingReport : public ValidationBlockReport
{
public:
    FormatCheckingReport();
    FormatCheckingReport(const FormatCheckingReport& other);
    FormatCheckingReport& operator=(const FormatCheckingReport& other);
    ~FormatCheckingReport() override;

    FormatCheckingReport* Clone() const override;
    std::basic_ostream<char16_t>& Print(std::basic_ostream<char16_t>& os) const override;

    const tarnstd::TarnString& GetFailureReason() const { return m_szFailureReason; }
    tarnstd::TarnString& GetFailureReason() { return m_szFailureReason; }
    // Stores the text only; the status is not changed, and Print shows the reason only once the
    // status is repFailed.
    void SetFailureReason(const tarnstd::TarnString& reason);

private:
    tarnstd::TarnString m_szFailureReason;
    Logger* m_pLogger;  // owned, named "FormatCheckingReport"
};

}  // namespace VelcorLib
