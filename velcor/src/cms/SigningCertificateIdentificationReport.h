/*
 * Declares a validation report block that adds a list of warnings to its base class and can be
 * copied through a base pointer with Clone.
 */
#pragma once
#include <brasko/TarnStringW.h>
#include <brasko/TarnVector.h>
#include <velcor/ValidationBlockReport.h>

namespace VelcorLib {

// The identification of the signing certificate. Its warnings are kept
// for the caller and not printed.
class VELCOR_API SigningCertificateIdentificationReport : public ValidationBlockReport
{
public:
    SigningCertificateIdentificationReport();
    SigningCertificateIdentificationReport(const SigningCertificateIdentificationReport& other);
    SigningCertificateIdentificationReport&
    operator=(const SigningCertificateIdentificationReport& other);
    ~SigningCertificateIdentificationReport() override;

    SigningCertificateIdentificationReport* Clone() const override;
    std::basic_ostream<char16_t>& Print(std::basic_ostream<char16_t>& os) const override;

    const tarnstd::TarnVector<tarnstd::TarnStringW>& GetWarnings() const { return m_vWarnings; }
    // Gives direct access to the stored list, so a caller can also remove or change warnings, not
    // just add them.
    tarnstd::TarnVector<tarnstd::TarnStringW>& GetWarnings() { return m_vWarnings; }
    void AddWarning(const tarnstd::TarnStringW& warning);

private:
    tarnstd::TarnVector<tarnstd::TarnStringW> m_vWarnings;
    // Being a raw pointer, it needs the hand-written copy operations: a memberwise copy would have
    // two reports delete one logger.
    Logger* m_pLogger;  // owned, named "SigningCertificateIdentificationReport"
};

}  // namespace VelcorLib
