// The base of the block reports and the names of their statuses.
#include <velcor/ValidationBlockReport.h>

#include <memory>

#include "report_text.h"
#include "support/logger.h"

namespace VelcorLib {

// Holds the outcome of one validation block as a status, a sub-status and an issue text, and
// prints them as labelled lines. The two codes index the tables here, so each table must follow
// the order of its enum: status 1 prints as repPassed. The setters do not check that the codes
// agree with each other. Print reads both codes through the virtual getters, so a derived report
// that overrides them also changes what is printed.
const char16_t* const ValidationBlockReport::cptReportStatusStrings[3] = {
    u"repIndeterminate",
    u"repPassed",
    u"repFailed",
};

// The bound 24 is repeated in the header, in Print below and in ValidationReport::Print; a new
// sub-status has to change them all.
const char16_t* const ValidationBlockReport::cptReportSubStatusStrings[24] = {
    u"repNoSubStatusIndication",
    u"repFormatFailure",
    u"repHashFailure",
    u"repSigCryptoFailure",
    u"repRevoked",
    u"repSigConstraintsFailure",
    u"repChainConstraintsFailure",
    u"repCertificateChainGeneralFailure",
    u"repCryptoConstraintsFailure",
    u"repExpired",
    u"repNotYetValid",
    u"repPolicyProcessingError",
    u"repSignaturePolicyNotAvailable",
    u"repTimestampOrderFailure",
    u"repNoSigningCertificateFound",
    u"repNoCertificateChainFound",
    u"repRevokedNoPOE",
    u"repRevokedCANoPOE",
    u"repOutOfBoundsNoPOE",
    u"repCryptoConstraintsFailureNoPOE",
    u"repNoPOE",
    u"repTryLater",
    u"repSignedDataNotFound",
    u"repGeneric",
};

ValidationBlockReport::ValidationBlockReport()
    : m_eStatus(repIndeterminate), m_eSubStatus(repNoSubStatusIndication),
      m_pLogger(new Logger(u"ValidationBlockReport"))
{}

ValidationBlockReport::ValidationBlockReport(const ValidationBlockReport& other)
    : m_eStatus(other.m_eStatus), m_eSubStatus(other.m_eSubStatus), m_wszIssue(other.m_wszIssue),
      m_pLogger(new Logger(u"ValidationBlockReport"))
{}

// The issue is assigned first so that a throw leaves both codes as they were. The logger is not
// assigned: each object deletes its own, and a shared pointer would be deleted twice.
ValidationBlockReport& ValidationBlockReport::operator=(const ValidationBlockReport& other)
{
    if (this != &other) {
        m_wszIssue = other.m_wszIssue;  // the only step that can throw
        m_eStatus = other.m_eStatus;
        m_eSubStatus = other.m_eSubStatus;
    }
    return *this;
}

ValidationBlockReport::~ValidationBlockReport()
{
    delete m_pLogger;
}

ValidationBlockReport::cptReportStatus ValidationBlockReport::GetStatusIndication() const
{
    return m_eStatus;
}

ValidationBlockReport::cptReportSubStatus ValidationBlockReport::GetSubStatusIndication() const
{
    return m_eSubStatus;
}

// A derived class must override this, or its clones are cut down to the base part.
ValidationBlockReport* ValidationBlockReport::Clone() const
{
    return new ValidationBlockReport(*this);
}

std::basic_ostream<char16_t>& ValidationBlockReport::Print(std::basic_ostream<char16_t>& os) const
{
    const cptReportStatus status = GetStatusIndication();
    report::WriteLine(os, u"  Indication: ", report::NameOf(cptReportStatusStrings, 3, status));
    // A block with status 2 and sub-status 2 prints repFailed and then repHashFailure; with status
    // 1 the sub-status line is left out, whatever value is stored.
    if (status != repPassed)
        report::WriteLine(os, u"  SubIndication: ",
                          report::NameOf(cptReportSubStatusStrings, 24, GetSubStatusIndication()));
    if (!m_wszIssue.empty())
        report::WriteLine(os, u"  Issue: ", m_wszIssue.c_str());
    return os;
}

void ValidationBlockReport::SetStatusIndication(cptReportStatus status)
{
    m_eStatus = status;
}

void ValidationBlockReport::SetSubStatusIndication(cptReportSubStatus subStatus)
{
    m_eSubStatus = subStatus;
}

void ValidationBlockReport::SetIssue(const tarnstd::TarnStringW& issue)
{
    m_wszIssue = issue;
}

void ValidationBlockReport::SetGenericIssue(const tarnstd::TarnStringW& issue)
{
    m_wszIssue = issue;
    m_eStatus = repIndeterminate;
    m_eSubStatus = repGeneric;
}

// There is no separate flag: a report given the same two codes through the single setters counts
// as generic too.
int ValidationBlockReport::IsGeneric(const ValidationBlockReport* report)
{
    return report && report->GetStatusIndication() == repIndeterminate &&
                   report->GetSubStatusIndication() == repGeneric
               ? 1
               : 0;
}

}  // namespace VelcorLib
