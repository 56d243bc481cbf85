// The report of the signing-certificate identification block.
#include <velcor/SigningCertificateIdentificationReport.h>

#include "report_text.h"
#include "support/logger.h"

namespace VelcorLib {

// Implements the report block on the signing certificate: a heading, the base report's content and
// a separate list of warnings. Each object creates its own logger and deletes it in the
// destructor, so copying and Clone make a new logger and assignment keeps the present one.
SigningCertificateIdentificationReport::SigningCertificateIdentificationReport()
    : m_pLogger(new Logger(u"SigningCertificateIdentificationReport"))
{}

SigningCertificateIdentificationReport::SigningCertificateIdentificationReport(
    const SigningCertificateIdentificationReport& other)
    : ValidationBlockReport(other), m_vWarnings(other.m_vWarnings),
      m_pLogger(new Logger(u"SigningCertificateIdentificationReport"))
{}

SigningCertificateIdentificationReport& SigningCertificateIdentificationReport::operator=(
    const SigningCertificateIdentificationReport& other)
{
    // The warnings are copied before the base changes, so a failure in that copy leaves the report
    // whole.
    if (this != &other) {
        tarnstd::TarnVector<tarnstd::TarnStringW> warnings(other.m_vWarnings);
        ValidationBlockReport::operator=(other);
        m_vWarnings = warnings;
    }
    return *this;
}

SigningCertificateIdentificationReport::~SigningCertificateIdentificationReport()
{
    delete m_pLogger;
}

SigningCertificateIdentificationReport* SigningCertificateIdentificationReport::Clone() const
{
    // The caller owns the returned copy.
    return new SigningCertificateIdentificationReport(*this);
}

std::basic_ostream<char16_t>&
SigningCertificateIdentificationReport::Print(std::basic_ostream<char16_t>& os) const
{
    // The heading goes first, then the base class writes the rest to the same stream.
    report::WriteLine(os, u"> Identification of the signing certificate", u"");
    return ValidationBlockReport::Print(os);
}

void SigningCertificateIdentificationReport::AddWarning(const tarnstd::TarnStringW& warning)
{
    m_vWarnings.Add(warning);
}

}  // namespace VelcorLib
