// The base of the process reports and the names of their total statuses.
#include <velcor/ValidationReport.h>

#include "report_text.h"
#include "support/logger.h"

namespace VelcorLib {

// Holds the overall outcome of a validation process as plain codes and a time, and prints them
// through name tables. The total statuses have their own table, while the sub-statuses and the
// standards use those of ValidationBlockReport and ValidationProcess. The setters store each value
// independently, so whoever fills the report must keep the indication and the sub-indication
// consistent.
const char16_t* const ValidationReport::cptReportTotalStatusStrings[3] = {
    u"repIndeterminate",
    u"repTotalPassed",
    u"repTotalFailed",
};

ValidationReport::ValidationReport()
    : m_eTotalStatus(repIndeterminate),
      m_eSubStatus(ValidationBlockReport::repNoSubStatusIndication), m_nValidationTime(0),
      m_eValidationProcessType(ValidationProcess::vptBasicSignatureValidation),
      m_eSignatureStandard(ValidationProcess::vptNotSet), m_pLogger(new Logger(u"ValidationReport"))
{}

ValidationReport::ValidationReport(const ValidationReport& other)
    : m_eTotalStatus(other.m_eTotalStatus), m_eSubStatus(other.m_eSubStatus),
      m_nValidationTime(other.m_nValidationTime),
      m_eValidationProcessType(other.m_eValidationProcessType),
      m_eSignatureStandard(other.m_eSignatureStandard), m_pLogger(new Logger(u"ValidationReport"))
{}

// No check for self-assignment is needed, since only plain values are copied and nothing is freed
// first. The logger is left out because each report deletes its own.
ValidationReport& ValidationReport::operator=(const ValidationReport& other)
{
    m_eTotalStatus = other.m_eTotalStatus;
    m_eSubStatus = other.m_eSubStatus;
    m_nValidationTime = other.m_nValidationTime;
    m_eValidationProcessType = other.m_eValidationProcessType;
    m_eSignatureStandard = other.m_eSignatureStandard;
    return *this;
}

ValidationReport::~ValidationReport()
{
    delete m_pLogger;
}

ValidationReport* ValidationReport::Clone() const
{
    return new ValidationReport(*this);
}

// The process type is stored but not printed. A new report, with standard 0 and total status 0,
// prints vptNotSet and repIndeterminate, and its time of 0 is printed as the start of 1970 in the
// local zone.
std::basic_ostream<char16_t>& ValidationReport::Print(std::basic_ostream<char16_t>& os) const
{
    report::WriteLine(
        os, u"  Signature standard: ",
        report::NameOf(ValidationProcess::cptSignatureStandardStrings, 8, m_eSignatureStandard));
    // The text of asctime already ends with a newline, so this line goes through WriteRaw and not
    // WriteLine.
    report::WriteRaw(os, u"  ValidationTime: ", report::AsctimeText(m_nValidationTime));
    report::WriteLine(os, u"  Indication: ",
                      report::NameOf(cptReportTotalStatusStrings, 3, m_eTotalStatus));
    report::WriteLine(
        os, u"  SubIndication: ",
        report::NameOf(ValidationBlockReport::cptReportSubStatusStrings, 24, m_eSubStatus));
    return os;
}

void ValidationReport::SetTotalStatusIndication(cptReportTotalStatus status)
{
    m_eTotalStatus = status;
}

void ValidationReport::SetSubStatusIndication(ValidationBlockReport::cptReportSubStatus subStatus)
{
    m_eSubStatus = subStatus;
}

void ValidationReport::SetValidationTime(int64_t time)
{
    m_nValidationTime = time;
}

void ValidationReport::SetValidationProcessType(ValidationProcess::cptValidationProcessType type)
{
    m_eValidationProcessType = type;
}

void ValidationReport::SetSignatureStandard(ValidationProcess::cptSignatureStandard standard)
{
    m_eSignatureStandard = standard;
}

}  // namespace VelcorLib
