// The report of the basic signature validation process.
#include <velcor/BasicSignatureValidationProcessReport.h>
#include <velcor/CryptographicVerificationReport.h>
#include <velcor/FormatCheckingReport.h>
#include <velcor/SignatureAcceptanceValidationReport.h>
#include <velcor/SigningCertificateIdentificationReport.h>
#include <velcor/ValidationContextInitializationReport.h>
#include <velcor/X509CertificateValidationReport.h>

#include "report_text.h"
#include "support/logger.h"

namespace VelcorLib {

// The block pointers must start as null, because the setters and the destructor delete whatever
// these members hold. The copy constructor also relies on this state.
BasicSignatureValidationProcessReport::BasicSignatureValidationProcessReport()
    : m_pFormatCheckingReport(nullptr), m_pSigningCertificateIdentificationReport(nullptr),
      m_pValidationContextInitializationReport(nullptr),
      m_pX509CertificateValidationReport(nullptr), m_pCryptographicVerificationReport(nullptr),
      m_pSignatureAcceptanceValidationReport(nullptr),
      m_pLogger(new Logger(u"BasicSignatureValidationProcessReport"))
{}

// Delegates first so that the assignment works on a complete object with null blocks and its own
// logger. Since the delegated constructor has finished by then, a throw from the assignment runs
// the destructor, and whatever was already built is freed.
BasicSignatureValidationProcessReport::BasicSignatureValidationProcessReport(
    const BasicSignatureValidationProcessReport& other)
    : BasicSignatureValidationProcessReport()
{
    *this = other;
}

// Makes a deep copy in two phases: clone the six block reports into local owners, then hand them
// over. The logger is not copied, as this report keeps the one it was built with.
BasicSignatureValidationProcessReport&
BasicSignatureValidationProcessReport::operator=(const BasicSignatureValidationProcessReport& other)
{
    // Returning early keeps the held block reports in place, so pointers already given out by the
    // getters stay valid on self-assignment.
    if (this == &other)
        return *this;
    // every clone is made before anything this report holds goes
    std::unique_ptr<FormatCheckingReport> formatCheckingReport =
        report::CloneOf(other.m_pFormatCheckingReport);
    std::unique_ptr<SigningCertificateIdentificationReport> signingCertificateIdentificationReport =
        report::CloneOf(other.m_pSigningCertificateIdentificationReport);
    std::unique_ptr<ValidationContextInitializationReport> validationContextInitializationReport =
        report::CloneOf(other.m_pValidationContextInitializationReport);
    std::unique_ptr<X509CertificateValidationReport> x509CertificateValidationReport =
        report::CloneOf(other.m_pX509CertificateValidationReport);
    std::unique_ptr<CryptographicVerificationReport> cryptographicVerificationReport =
        report::CloneOf(other.m_pCryptographicVerificationReport);
    std::unique_ptr<SignatureAcceptanceValidationReport> signatureAcceptanceValidationReport =
        report::CloneOf(other.m_pSignatureAcceptanceValidationReport);
    // Placed after the cloning and before the setters. If it throws, the unique_ptr locals free
    // the clones and the block reports held here are still the old ones.
    ValidationReport::operator=(other);
    // release() gives up ownership just as the setter takes it, so there is one owner at a time.
    // Where the local is empty it yields null, and the setter then drops the old block report
    // instead of leaving a stale one from before the assignment.
    SetFormatCheckingReport(formatCheckingReport.release());
    SetSigningCertificateIdentificationReport(signingCertificateIdentificationReport.release());
    SetValidationContextInitializationReport(validationContextInitializationReport.release());
    SetX509CertificateValidationReport(x509CertificateValidationReport.release());
    SetCryptographicVerificationReport(cryptographicVerificationReport.release());
    SetSignatureAcceptanceValidationReport(signatureAcceptanceValidationReport.release());
    return *this;
}

// Blocks that never ran are still null here, and delete on null does nothing, so no tests are
// needed.
BasicSignatureValidationProcessReport::~BasicSignatureValidationProcessReport()
{
    delete m_pFormatCheckingReport;
    delete m_pSigningCertificateIdentificationReport;
    delete m_pValidationContextInitializationReport;
    delete m_pX509CertificateValidationReport;
    delete m_pCryptographicVerificationReport;
    delete m_pSignatureAcceptanceValidationReport;
    delete m_pLogger;
}

// The caller owns the returned copy. The covariant return type lets code that knows this class
// keep the result without a cast.
BasicSignatureValidationProcessReport* BasicSignatureValidationProcessReport::Clone() const
{
    return new BasicSignatureValidationProcessReport(*this);
}

std::basic_ostream<char16_t>&
BasicSignatureValidationProcessReport::Print(std::basic_ostream<char16_t>& os) const
{
    report::WriteLine(os, u"> Basic Signature Validation Process", u"");
    // The array order is the print order. The elements are base pointers, so one loop can serve
    // six unrelated report types through the virtual Print.
    const ValidationBlockReport* const blocks[] = {
        m_pFormatCheckingReport,
        m_pSigningCertificateIdentificationReport,
        m_pValidationContextInitializationReport,
        m_pX509CertificateValidationReport,
        m_pCryptographicVerificationReport,
        m_pSignatureAcceptanceValidationReport,
    };
    // Collects the block texts apart from os, which lets them be indented as a group below the
    // header line.
    report::IndentStream nested;
    for (const ValidationBlockReport* block : blocks)
        if (block)
            block->Print(nested);
    // Has to come before the base class Print, or the block lines would end up after the process
    // lines. The return value is the stream that the base Print gives back, so calls can be
    // chained.
    nested.WriteTo(os);
    return ValidationReport::Print(os);
}

// Adopt gets the member by reference and replaces it in place. The same pattern holds for the five
// setters below: after the call the caller must not delete the report it passed, and passing null
// clears the member.
void BasicSignatureValidationProcessReport::SetFormatCheckingReport(FormatCheckingReport* report)
{
    report::Adopt(m_pFormatCheckingReport, report);
}

void BasicSignatureValidationProcessReport::SetSigningCertificateIdentificationReport(
    SigningCertificateIdentificationReport* report)
{
    report::Adopt(m_pSigningCertificateIdentificationReport, report);
}

void BasicSignatureValidationProcessReport::SetValidationContextInitializationReport(
    ValidationContextInitializationReport* report)
{
    report::Adopt(m_pValidationContextInitializationReport, report);
}

void BasicSignatureValidationProcessReport::SetX509CertificateValidationReport(
    X509CertificateValidationReport* report)
{
    report::Adopt(m_pX509CertificateValidationReport, report);
}

void BasicSignatureValidationProcessReport::SetCryptographicVerificationReport(
    CryptographicVerificationReport* report)
{
    report::Adopt(m_pCryptographicVerificationReport, report);
}

void BasicSignatureValidationProcessReport::SetSignatureAcceptanceValidationReport(
    SignatureAcceptanceValidationReport* report)
{
    report::Adopt(m_pSignatureAcceptanceValidationReport, report);
}

}  // namespace VelcorLib
