// The report of the format checking block.
#include <velcor/FormatCheckingReport.h>

#include "report_text.h"
#include "support/logger.h"

namespace VelcorLib {

// Carries the outcome of the format check, adding a failure reason to the status kept by the base
// class. Each object creates and deletes its own logger, so copying makes a new one and assignment
// does not touch it.
FormatCheckingReport::FormatCheckingReport() : m_pLogger(new Logger(u"FormatCheckingReport")) {}

FormatCheckingReport::FormatCheckingReport(const FormatCheckingReport& other)
    : ValidationBlockReport(other), m_szFailureReason(other.m_szFailureReason),
      m_pLogger(new Logger(u"FormatCheckingReport"))
{}

FormatCheckingReport& FormatCheckingReport::operator=(const FormatCheckingReport& other)
{
    if (this != &other) {
        // Taken before the base part changes, so a failed copy cannot leave a new status beside
        // the old reason.
        tarnstd::TarnString reason(other.m_szFailureReason);
        ValidationBlockReport::operator=(other);
        m_szFailureReason = reason;
    }
    return *this;
}

FormatCheckingReport::~FormatCheckingReport()
{
    delete m_pLogger;
}

FormatCheckingReport* FormatCheckingReport::Clone() const
{
    return new FormatCheckingReport(*this);
}

std::basic_ostream<char16_t>& FormatCheckingReport::Print(std::basic_ostream<char16_t>& os) const
{
    report::WriteLine(os, u"> Format checking", u"");
    // A reason stored under another status is kept but not printed.
    if (GetStatusIndication() == repFailed)
        report::WriteNarrowLine(os, u"  FailureReason: ", m_szFailureReason.c_str());
    return ValidationBlockReport::Print(os);
}

void FormatCheckingReport::SetFailureReason(const tarnstd::TarnString& reason)
{
    m_szFailureReason = reason;
}

}  // namespace VelcorLib
