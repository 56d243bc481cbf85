/*
 * Extends the common validation block report with two independent lists, one of texts and one of
 * crypto material identifications. Callers fill them through the Add methods or the mutable
 * getters and read them back through the const getters. Copying and cloning duplicate both lists,
 * while each object creates its own logger and deletes it on destruction.
 */
#pragma once
#include <brasko/TarnString.h>
#include <brasko/TarnVector.h>
#include <velcor/CryptoMaterialIdentification.h>
#include <velcor/ValidationBlockReport.h>

namespace VelcorLib {

// The signature acceptance validation: the signed-attribute constraints
// that failed and the material that failed the algorithm constraints,
// kept for the caller and not printed.
class VELCOR_API SignatureAcceptanceValidationReport : public ValidationBlockReport
{
public:
    SignatureAcceptanceValidationReport();
    SignatureAcceptanceValidationReport(const SignatureAcceptanceValidationReport& other);
    SignatureAcceptanceValidationReport&
    operator=(const SignatureAcceptanceValidationReport& other);
    ~SignatureAcceptanceValidationReport() override;

    SignatureAcceptanceValidationReport* Clone() const override;
    std::basic_ostream<char16_t>& Print(std::basic_ostream<char16_t>& os) const override;

    // The reference points into the report, so it must not be used after the report is destroyed.
    const tarnstd::TarnVector<tarnstd::TarnString>& GetFailedConstraints() const
    {
        return m_vFailedConstraints;
    }
    // Gives direct write access: a caller can remove or change entries here, which
    // AddFailedConstraint does not offer.
    tarnstd::TarnVector<tarnstd::TarnString>& GetFailedConstraints()
    {
        return m_vFailedConstraints;
    }
    void AddFailedConstraint(const tarnstd::TarnString& constraint);
    const tarnstd::TarnVector<CryptoMaterialIdentification>& GetFailedCryptoMaterialIds() const
    {
        return m_vFailedCryptoMaterialIds;
    }
    tarnstd::TarnVector<CryptoMaterialIdentification>& GetFailedCryptoMaterialIds()
    {
        return m_vFailedCryptoMaterialIds;
    }
    void AddFailedCryptoMaterialId(const CryptoMaterialIdentification& material);

private:
    tarnstd::TarnVector<tarnstd::TarnString> m_vFailedConstraints;
    tarnstd::TarnVector<CryptoMaterialIdentification> m_vFailedCryptoMaterialIds;
    Logger* m_pLogger;  // owned, named "SignatureAcceptanceValidationReport"
};

}  // namespace VelcorLib
