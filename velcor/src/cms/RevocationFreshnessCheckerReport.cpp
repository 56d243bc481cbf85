// The report of the revocation freshness checker.
#include <velcor/RevocationFreshnessCheckerReport.h>

#include "report_text.h"
#include "support/logger.h"

namespace VelcorLib {

RevocationFreshnessCheckerReport::RevocationFreshnessCheckerReport()
    : m_pLogger(new Logger(u"RevocationFreshnessCheckerReport"))
{}

// The copy creates its own Logger instead of taking the pointer from other, because each
// destructor deletes the one it holds and a shared pointer would be deleted twice.
RevocationFreshnessCheckerReport::RevocationFreshnessCheckerReport(
    const RevocationFreshnessCheckerReport& other)
    : ValidationBlockReport(other), m_pLogger(new Logger(u"RevocationFreshnessCheckerReport"))
{}

RevocationFreshnessCheckerReport&
RevocationFreshnessCheckerReport::operator=(const RevocationFreshnessCheckerReport& other)
{
    // Only the base part is assigned. m_pLogger stays as it is, since overwriting it would leak
    // this object's logger and leave two reports owning the other one.
    ValidationBlockReport::operator=(other);
    return *this;
}

RevocationFreshnessCheckerReport::~RevocationFreshnessCheckerReport()
{
    delete m_pLogger;
}

ValidationBlockReport::cptReportSubStatus
RevocationFreshnessCheckerReport::GetSubStatusIndication() const
{
    return repNoSubStatusIndication;
}

RevocationFreshnessCheckerReport* RevocationFreshnessCheckerReport::Clone() const
{
    // Goes through the copy constructor, so the clone has its own logger; the caller must delete
    // it.
    return new RevocationFreshnessCheckerReport(*this);
}

std::basic_ostream<char16_t>&
RevocationFreshnessCheckerReport::Print(std::basic_ostream<char16_t>& os) const
{
    report::WriteLine(os, u"> Revocation freshness checker", u"");
    return ValidationBlockReport::Print(os);
}

}  // namespace VelcorLib
