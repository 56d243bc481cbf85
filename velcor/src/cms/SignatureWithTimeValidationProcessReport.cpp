// The report of the validation process for signatures with time.
#include <velcor/BasicSignatureValidationProcessReport.h>
#include <velcor/RevocationFreshnessCheckerReport.h>
#include <velcor/SignatureAcceptanceValidationReport.h>
#include <velcor/SignatureWithTimeValidationProcessReport.h>
#include <velcor/TimeStampValidationReport.h>

#include <vector>

#include "report_text.h"
#include "support/logger.h"

// Builds, copies, prints and frees the report tree for the validation of a signature with time,
// and makes the one explicit instantiation of the vector that holds its time-stamp reports. The
// report owns its sub-reports through raw pointers, so ownership follows fixed paths: the setters
// adopt what they are given, while the time-stamp list takes clones. Copying goes through
// assignment, which finishes all clones before it hands them to those same setters. Printing
// renders the parts into nested indent streams and ends with the base report.
template class tarnstd::TarnVector<VelcorLib::TimeStampValidationReport*>;

namespace VelcorLib {

SignatureWithTimeValidationProcessReport::SignatureWithTimeValidationProcessReport()
    : m_pBasicSignatureValidationProcessReport(nullptr),
      m_pRevocationFreshnessCheckerReport(nullptr), m_pSignatureAcceptanceValidationReport(nullptr),
      m_nBestSignatureTime(0), m_pLogger(new Logger(u"SignatureWithTimeValidationProcessReport"))
{}

// Delegating first makes this a complete object with null pointers and its own logger. If the
// assignment then throws, the destructor runs and frees what is already held.
SignatureWithTimeValidationProcessReport::SignatureWithTimeValidationProcessReport(
    const SignatureWithTimeValidationProcessReport& other)
    : SignatureWithTimeValidationProcessReport()
{
    *this = other;
}

SignatureWithTimeValidationProcessReport& SignatureWithTimeValidationProcessReport::operator=(
    const SignatureWithTimeValidationProcessReport& other)
{
    if (this == &other)
        return *this;
    // every clone is made before anything this report holds goes
    std::unique_ptr<BasicSignatureValidationProcessReport> basic =
        report::CloneOf(other.m_pBasicSignatureValidationProcessReport);
    std::vector<std::unique_ptr<TimeStampValidationReport>> stamps;
    stamps.reserve(other.m_vSignatureTimeStampReports.GetSize());
    for (size_t i = 0; i < other.m_vSignatureTimeStampReports.GetSize(); ++i)
        stamps.push_back(report::CloneOf(other.m_vSignatureTimeStampReports[i]));
    std::unique_ptr<RevocationFreshnessCheckerReport> freshness =
        report::CloneOf(other.m_pRevocationFreshnessCheckerReport);
    std::unique_ptr<SignatureAcceptanceValidationReport> acceptance =
        report::CloneOf(other.m_pSignatureAcceptanceValidationReport);
    m_vSignatureTimeStampReports.Reserve(stamps.size());  // the Adds below cannot fail
    // None of this report's own members has been replaced yet at this point; if an earlier step
    // throws, the unique_ptrs free the clones and the old sub-reports stay.
    ValidationReport::operator=(other);
    SetBasicSignatureValidationProcessReport(basic.release());
    DeleteTimeStampReports();
    for (std::unique_ptr<TimeStampValidationReport>& stamp : stamps)
        m_vSignatureTimeStampReports.Add(stamp.release());
    SetRevocationFreshnessCheckerReport(freshness.release());
    SetSignatureAcceptanceValidationReport(acceptance.release());
    m_nBestSignatureTime = other.m_nBestSignatureTime;
    return *this;
}

SignatureWithTimeValidationProcessReport::~SignatureWithTimeValidationProcessReport()
{
    delete m_pBasicSignatureValidationProcessReport;
    DeleteTimeStampReports();
    delete m_pRevocationFreshnessCheckerReport;
    delete m_pSignatureAcceptanceValidationReport;
    delete m_pLogger;
}

// Null entries are harmless here because deleting null does nothing. The list is emptied
// afterwards so that it keeps no pointers to deleted reports, which assignment relies on before it
// adds the clones.
void SignatureWithTimeValidationProcessReport::DeleteTimeStampReports()
{
    for (size_t i = 0; i < m_vSignatureTimeStampReports.GetSize(); ++i)
        delete m_vSignatureTimeStampReports[i];
    m_vSignatureTimeStampReports.RemoveAll();
}

SignatureWithTimeValidationProcessReport* SignatureWithTimeValidationProcessReport::Clone() const
{
    return new SignatureWithTimeValidationProcessReport(*this);
}

std::basic_ostream<char16_t>&
SignatureWithTimeValidationProcessReport::Print(std::basic_ostream<char16_t>& os) const
{
    report::WriteLine(os, u"> Signature With Time Validation Process", u"");
    report::IndentStream process;
    if (m_pBasicSignatureValidationProcessReport)
        m_pBasicSignatureValidationProcessReport->Print(process);
    report::IndentStream stamps;
    if (m_vSignatureTimeStampReports.IsEmpty())
        report::WriteLine(stamps, u"  No Time Stamp Report", u"");
    // A list holding nothing but null entries is not empty, so it prints neither a report nor the
    // "No Time Stamp Report" line, just the heading.
    for (size_t i = 0; i < m_vSignatureTimeStampReports.GetSize(); ++i)
        if (const TimeStampValidationReport* stamp = m_vSignatureTimeStampReports[i])
            stamp->Print(stamps);
    // The stamps were rendered into their own stream first, yet they follow this heading in the
    // output, because that stream is written into the process stream only on the next line.
    report::WriteLine(process, u"> Time Stamp Validation Reports", u"");
    stamps.WriteTo(process);
    if (m_pRevocationFreshnessCheckerReport)
        m_pRevocationFreshnessCheckerReport->Print(process);
    if (m_pSignatureAcceptanceValidationReport)
        m_pSignatureAcceptanceValidationReport->Print(process);
    process.WriteTo(os);
    report::WriteRaw(os, u"  Best Signature Time: ", report::AsctimeText(m_nBestSignatureTime));
    return ValidationReport::Print(os);
}

// Ownership passes to this report, so the caller must not delete the pointer afterwards.
void SignatureWithTimeValidationProcessReport::SetBasicSignatureValidationProcessReport(
    BasicSignatureValidationProcessReport* report)
{
    report::Adopt(m_pBasicSignatureValidationProcessReport, report);
}

void SignatureWithTimeValidationProcessReport::AddSignatureTimeStampReport(
    const TimeStampValidationReport* report)
{
    if (!report)
        return;
    // The caller keeps its own report. The unique_ptr gives up the clone only after Add has
    // returned, so there is exactly one owner at each step.
    std::unique_ptr<TimeStampValidationReport> copy(report->Clone());
    m_vSignatureTimeStampReports.Add(copy.get());  // 101 leaves the copy to the unique_ptr
    copy.release();
}

void SignatureWithTimeValidationProcessReport::SetRevocationFreshnessCheckerReport(
    RevocationFreshnessCheckerReport* report)
{
    report::Adopt(m_pRevocationFreshnessCheckerReport, report);
}

void SignatureWithTimeValidationProcessReport::SetSignatureAcceptanceValidationReport(
    SignatureAcceptanceValidationReport* report)
{
    report::Adopt(m_pSignatureAcceptanceValidationReport, report);
}

void SignatureWithTimeValidationProcessReport::SetBestSignatureTime(int64_t time)
{
    m_nBestSignatureTime = time;
}

}  // namespace VelcorLib
