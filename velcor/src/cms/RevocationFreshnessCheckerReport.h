#pragma once
#include <velcor/ValidationBlockReport.h>

namespace VelcorLib {

// The revocation freshness checker. Its sub-indication always reads
// repNoSubStatusIndication, whatever was stored; the stored value is not
// reachable through the getter.
class VELCOR_API RevocationFreshnessCheckerReport : public ValidationBlockReport
{
public:
    RevocationFreshnessCheckerReport();
    RevocationFreshnessCheckerReport(const RevocationFreshnessCheckerReport& other);
    RevocationFreshnessCheckerReport& operator=(const RevocationFreshnessCheckerReport& other);
    ~RevocationFreshnessCheckerReport() override;

    cptReportSubStatus GetSubStatusIndication() const override;
    RevocationFreshnessCheckerReport* Clone() const override;
    std::basic_ostream<char16_t>& Print(std::basic_ostream<char16_t>& os) const override;

private:
    Logger* m_pLogger;  // owned, named "RevocationFreshnessCheckerReport"
};

}  // namespace VelcorLib
