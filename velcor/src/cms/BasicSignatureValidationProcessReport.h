/*
 * Declares the report that gathers the results of a basic signature validation run, with one slot
 * for each building block. The process creates it, fills the slots one after another as the blocks
 * finish, and writes the total status into the ValidationReport base. A slot that is still null
 * therefore tells a reader that the run ended before that block. The report owns its slots, so
 * copying it or calling Clone duplicates the block reports rather than sharing them.
 */
#pragma once
#include <velcor/ValidationReport.h>

namespace VelcorLib {

// Forward declarations are enough because the header handles these types by pointer. Code that
// deletes or clones them needs the full definitions, which is why the source file includes their
// headers.
class FormatCheckingReport;
class SigningCertificateIdentificationReport;
class ValidationContextInitializationReport;
class X509CertificateValidationReport;
class CryptographicVerificationReport;
class SignatureAcceptanceValidationReport;

// The basic signature validation process: one report per building block,
// each owned and null until the process ran that block. Setters adopt the
// given report and delete the one held before (unless it is the same).
// Print shows the present block reports, in the order the blocks run,
// indented below the process header, then the process lines.
class VELCOR_API BasicSignatureValidationProcessReport : public ValidationReport
{
public:
    BasicSignatureValidationProcessReport();
    BasicSignatureValidationProcessReport(const BasicSignatureValidationProcessReport& other);
    BasicSignatureValidationProcessReport&
    operator=(const BasicSignatureValidationProcessReport& other);
    // Virtual through the base, so a report held as a ValidationReport pointer can be deleted
    // through it.
    ~BasicSignatureValidationProcessReport() override;

    BasicSignatureValidationProcessReport* Clone() const override;
    std::basic_ostream<char16_t>& Print(std::basic_ostream<char16_t>& os) const override;

    const FormatCheckingReport* GetFormatCheckingReport() const { return m_pFormatCheckingReport; }
    // The non-const overload lets the holder change a block report in place. The pointer remains
    // owned here and dangles once the matching setter replaces it, this report is assigned to, or
    // it is destroyed. Test it for null before use.
    FormatCheckingReport* GetFormatCheckingReport() { return m_pFormatCheckingReport; }
    // The argument must come from new and have no other owner, since it is later freed with
    // delete. Pass a clone when the source is a block's own report, as the process does.
    void SetFormatCheckingReport(FormatCheckingReport* report);
    const SigningCertificateIdentificationReport* GetSigningCertificateIdentificationReport() const
    {
        return m_pSigningCertificateIdentificationReport;
    }
    SigningCertificateIdentificationReport* GetSigningCertificateIdentificationReport()
    {
        return m_pSigningCertificateIdentificationReport;
    }
    void SetSigningCertificateIdentificationReport(SigningCertificateIdentificationReport* report);
    const ValidationContextInitializationReport* GetValidationContextInitializationReport() const
    {
        return m_pValidationContextInitializationReport;
    }
    ValidationContextInitializationReport* GetValidationContextInitializationReport()
    {
        return m_pValidationContextInitializationReport;
    }
    void SetValidationContextInitializationReport(ValidationContextInitializationReport* report);
    const X509CertificateValidationReport* GetX509CertificateValidationReport() const
    {
        return m_pX509CertificateValidationReport;
    }
    // The process uses this overload to reach the certificate chain that the acceptance block
    // needs, so the certificate report has to be stored before that step.
    X509CertificateValidationReport* GetX509CertificateValidationReport()
    {
        return m_pX509CertificateValidationReport;
    }
    void SetX509CertificateValidationReport(X509CertificateValidationReport* report);
    const CryptographicVerificationReport* GetCryptographicVerificationReport() const
    {
        return m_pCryptographicVerificationReport;
    }
    CryptographicVerificationReport* GetCryptographicVerificationReport()
    {
        return m_pCryptographicVerificationReport;
    }
    void SetCryptographicVerificationReport(CryptographicVerificationReport* report);
    const SignatureAcceptanceValidationReport* GetSignatureAcceptanceValidationReport() const
    {
        return m_pSignatureAcceptanceValidationReport;
    }
    SignatureAcceptanceValidationReport* GetSignatureAcceptanceValidationReport()
    {
        return m_pSignatureAcceptanceValidationReport;
    }
    void SetSignatureAcceptanceValidationReport(SignatureAcceptanceValidationReport* report);

private:
    FormatCheckingReport* m_pFormatCheckingReport;                                      // owned
    SigningCertificateIdentificationReport* m_pSigningCertificateIdentificationReport;  // owned
    ValidationContextInitializationReport* m_pValidationContextInitializationReport;    // owned
    X509CertificateValidationReport* m_pX509CertificateValidationReport;                // owned
    CryptographicVerificationReport* m_pCryptographicVerificationReport;                // owned
    SignatureAcceptanceValidationReport* m_pSignatureAcceptanceValidationReport;        // owned
    // Made anew for each report and never taken over on copy or assignment; sharing it would make
    // two destructors delete the same logger.
    Logger* m_pLogger;  // owned, named "BasicSignatureValidationProcessReport"
};

}  // namespace VelcorLib
