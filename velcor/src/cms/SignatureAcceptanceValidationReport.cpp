// The report of the signature acceptance validation block.
#include <velcor/SignatureAcceptanceValidationReport.h>

#include "report_text.h"
#include "support/logger.h"

namespace VelcorLib {

SignatureAcceptanceValidationReport::SignatureAcceptanceValidationReport()
    : m_pLogger(new Logger(u"SignatureAcceptanceValidationReport"))
{}

// Both lists are copied by value, but the logger is created anew, because the destructor deletes
// m_pLogger and two reports must not hold the same one.
SignatureAcceptanceValidationReport::SignatureAcceptanceValidationReport(
    const SignatureAcceptanceValidationReport& other)
    : ValidationBlockReport(other), m_vFailedConstraints(other.m_vFailedConstraints),
      m_vFailedCryptoMaterialIds(other.m_vFailedCryptoMaterialIds),
      m_pLogger(new Logger(u"SignatureAcceptanceValidationReport"))
{}

SignatureAcceptanceValidationReport&
SignatureAcceptanceValidationReport::operator=(const SignatureAcceptanceValidationReport& other)
{
    if (this != &other) {
        // Both lists are copied into locals before anything is changed, so a failure while making
        // these copies leaves the report untouched. m_pLogger takes no part in the assignment:
        // each report keeps the logger it was constructed with.
        tarnstd::TarnVector<tarnstd::TarnString> constraints(other.m_vFailedConstraints);
        tarnstd::TarnVector<CryptoMaterialIdentification> materials(
            other.m_vFailedCryptoMaterialIds);
        ValidationBlockReport::operator=(other);
        m_vFailedConstraints = constraints;
        m_vFailedCryptoMaterialIds = materials;
    }
    return *this;
}

SignatureAcceptanceValidationReport::~SignatureAcceptanceValidationReport()
{
    delete m_pLogger;
}

SignatureAcceptanceValidationReport* SignatureAcceptanceValidationReport::Clone() const
{
    // The copy constructor does the work, so the clone carries both lists and a separate logger.
    // Ownership passes to the caller.
    return new SignatureAcceptanceValidationReport(*this);
}

std::basic_ostream<char16_t>&
SignatureAcceptanceValidationReport::Print(std::basic_ostream<char16_t>& os) const
{
    report::WriteLine(os, u"> Signature acceptance validation", u"");
    return ValidationBlockReport::Print(os);
}

void SignatureAcceptanceValidationReport::AddFailedConstraint(const tarnstd::TarnString& constraint)
{
    // Appends without looking for an equal entry first, so the list follows the order in which
    // callers report failures.
    m_vFailedConstraints.Add(constraint);
}

void SignatureAcceptanceValidationReport::AddFailedCryptoMaterialId(
    const CryptoMaterialIdentification& material)
{
    m_vFailedCryptoMaterialIds.Add(material);
}

}  // namespace VelcorLib
