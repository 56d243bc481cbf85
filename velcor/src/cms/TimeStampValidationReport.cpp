// The report of the time-stamp validation block.
#include <velcor/BasicSignatureValidationProcessReport.h>
#include <velcor/TimeStampValidationReport.h>

#include <mirvan/TspTimeStamp.h>

#include "report_text.h"
#include "support/logger.h"

namespace VelcorLib {

// Both pointers start null because the copy constructor delegates here and then assigns, and that
// assignment hands the old basic report to Adopt.
TimeStampValidationReport::TimeStampValidationReport()
    : m_pBasicSignatureValidationProcessReport(nullptr), m_pTimeStamp(nullptr),
      m_pLogger(new Logger(u"TimeStampValidationReport"))
{}

// Delegating first gives the copy a logger of its own. It also makes the object count as
// constructed, so the destructor frees that logger if the assignment throws.
TimeStampValidationReport::TimeStampValidationReport(const TimeStampValidationReport& other)
    : TimeStampValidationReport()
{
    *this = other;
}

TimeStampValidationReport&
TimeStampValidationReport::operator=(const TimeStampValidationReport& other)
{
    if (this == &other)
        return *this;
    // The clone is made before any member changes, so a failed clone leaves this report as it was.
    // If the base assignment throws, the unique_ptr frees the clone.
    std::unique_ptr<BasicSignatureValidationProcessReport> basic =
        report::CloneOf(other.m_pBasicSignatureValidationProcessReport);
    ValidationBlockReport::operator=(other);
    SetBasicSignatureValidationProcessReport(basic.release());
    // Only the pointer is taken over, so the token must outlive both reports. The logger is not
    // assigned.
    m_pTimeStamp = other.m_pTimeStamp;
    return *this;
}

TimeStampValidationReport::~TimeStampValidationReport()
{
    delete m_pBasicSignatureValidationProcessReport;
    delete m_pLogger;
}

TimeStampValidationReport* TimeStampValidationReport::Clone() const
{
    return new TimeStampValidationReport(*this);
}

std::basic_ostream<char16_t>&
TimeStampValidationReport::Print(std::basic_ostream<char16_t>& os) const
{
    report::WriteLine(os, u"> TimeStamp validation", u"");
    if (m_pBasicSignatureValidationProcessReport) {
        report::IndentStream nested;
        m_pBasicSignatureValidationProcessReport->Print(nested);
        nested.WriteTo(os);
    }
    // The time is printed for a passed status only. Without a token the label is followed by empty
    // text.
    if (GetStatusIndication() == repPassed)
        report::WriteNarrowLine(os, u"  TimeStamp time: ",
                                m_pTimeStamp ? m_pTimeStamp->GetGeneralizedTime().c_str() : "");
    return ValidationBlockReport::Print(os);
}

void TimeStampValidationReport::SetBasicSignatureValidationProcessReport(
    BasicSignatureValidationProcessReport* report)
{
    report::Adopt(m_pBasicSignatureValidationProcessReport, report);
}

void TimeStampValidationReport::SetTimeStamp(const MirvanLib::TspTimeStamp* timeStamp)
{
    m_pTimeStamp = timeStamp;
}

}  // namespace VelcorLib
