#pragma once
#include <brasko/TarnString.h>
#include <velcor/ValidationBlockReport.h>

namespace VelcorLib {

// The validation context initialisation: prints the validation policy OID
// it was given (an empty OID leaves the label's trailing blank).
class VELCOR_API ValidationContextInitializationReport : public ValidationBlockReport
{
public:
    ValidationContextInitializationReport();
    ValidationContextInitializationReport(const ValidationContextInitializationReport& other);
    ValidationContextInitializationReport&
    operator=(const ValidationContextInitializationReport& other);
    ~ValidationContextInitializationReport() override;

    ValidationContextInitializationReport* Clone() const override;
    std::basic_ostream<char16_t>& Print(std::basic_ostream<char16_t>& os) const override;

    const tarnstd::TarnString& GetAdditionalInfo() const { return m_szAdditionalInfo; }
    void SetAdditionalInfo(const tarnstd::TarnString& info);
    const tarnstd::TarnString& GetValidationPolicyOID() const { return m_szValidationPolicyOID; }
    tarnstd::TarnString& GetValidationPolicyOID() { return m_szValidationPolicyOID; }
    void SetValidationPolicyOID(tarnstd::TarnString oid);

private:
    tarnstd::TarnString m_szAdditionalInfo;
    tarnstd::TarnString m_szValidationPolicyOID;
    Logger* m_pLogger;  // owned, named "ValidationContextInitializationReportReport"
};

}  // namespace VelcorLib
