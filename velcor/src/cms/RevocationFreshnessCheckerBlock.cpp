// The revocation freshness checker block.
#include "RevocationFreshnessCheckerBlock.h"

#include <velcor/CryptException.h>

#include <dostel/OcspSingleResponse.h>

#include <string>

#include "support/logger.h"
#include "support/text.h"

namespace VelcorLib {

namespace {

// Decides whether revocation data is recent enough for the validation time and writes the verdict
// to m_report. The certificate, the time and either a CRL or an OCSP response must be in place
// before Process runs. Process derives an issuance time and a maximum age from whichever source it
// uses, then applies one comparison to both. Missing or ambiguous input is reported as a generic
// issue, while stale data gives repFailed with a specific issue.
const char16_t kLoggerName[] = u"RevocationFreshnessCheckerBlock";

}  // namespace

// The OCSP limit of 20 is in seconds, the unit of the times it is compared with.
RevocationFreshnessCheckerBlock::RevocationFreshnessCheckerBlock()
    : m_nValidationTime(0), m_pCrl(nullptr), m_pOcspResponse(nullptr),
      m_nMaxOcspResponseFreshness(20), m_pLogger(new Logger(kLoggerName))
{}

RevocationFreshnessCheckerBlock::RevocationFreshnessCheckerBlock(
    const RevocationFreshnessCheckerBlock& other)
    : ValidationBlock(other), m_nValidationTime(other.m_nValidationTime),
      m_certificate(other.m_certificate), m_pCrl(other.m_pCrl),
      m_pOcspResponse(other.m_pOcspResponse),
      m_nMaxOcspResponseFreshness(other.m_nMaxOcspResponseFreshness), m_report(other.m_report),
      m_pLogger(new Logger(kLoggerName))
{}

RevocationFreshnessCheckerBlock&
RevocationFreshnessCheckerBlock::operator=(const RevocationFreshnessCheckerBlock& other)
{
    if (this != &other) {
        m_certificate = other.m_certificate;
        m_report = other.m_report;
        m_nValidationTime = other.m_nValidationTime;
        m_pCrl = other.m_pCrl;
        m_pOcspResponse = other.m_pOcspResponse;
        m_nMaxOcspResponseFreshness = other.m_nMaxOcspResponseFreshness;
    }
    return *this;
}

RevocationFreshnessCheckerBlock::~RevocationFreshnessCheckerBlock()
{
    // Only the logger is owned. The CRL and OCSP pointers are borrowed and shared by copies, so
    // both objects must outlive the block's use of them.
    delete m_pLogger;
}

void RevocationFreshnessCheckerBlock::SetCertificate(const X509Certificate& certificate)
{
    m_certificate = certificate;
}

void RevocationFreshnessCheckerBlock::Process()
{
    if (!m_certificate.GetX509()) {
        m_pLogger->Error(u"Process: Signing certificate is null.");
        m_report.SetGenericIssue(CryptException(105).GetErrorDescription());
        return;
    }
    // Tested before the revocation data, so a self-signed certificate passes even when neither a
    // CRL nor an OCSP response is set.
    if (m_certificate.IsSelfSigned()) {
        m_report.SetStatusIndication(ValidationBlockReport::repPassed);
        m_report.SetSubStatusIndication(ValidationBlockReport::repNoSubStatusIndication);
        return;
    }
    if (!m_pCrl && !m_pOcspResponse) {
        m_pLogger->Error(u"Process: CRL or OCSP is null.");
        m_report.SetGenericIssue(CryptException(147).GetErrorDescription());
        return;
    }
    int64_t issuanceTime = 0;
    int64_t maximumFreshness = 0;
    // OCSP wins when both sources are set; the CRL is then not looked at.
    if (m_pOcspResponse) {
        const DostelLib::OcspVector<DostelLib::OcspSingleResponse>& singles =
            m_pOcspResponse->GetSingleResponses();
        if (singles.GetSize() == 0) {
            m_pLogger->Error(u"Process: OCSP.GetSingleResponses() is empty");
            m_report.SetGenericIssue(u"No single OCSP response found.");
            return;
        }
        // With several responses it would be unclear which one's thisUpdate counts, so exactly one
        // is required before GetAt(0).
        if (singles.GetSize() > 1) {
            m_pLogger->Error(u"Process: OCSP.GetSingleResponses().GetSize() > 1.");
            m_report.SetGenericIssue(u"Single OCSP responses occurs more than once.");
            return;
        }
        issuanceTime = singles.GetAt(0).GetThisUpdate();
        maximumFreshness = m_nMaxOcspResponseFreshness;
    } else {
        const int64_t nextUpdate = m_pCrl->GetNextUpdate();
        // 0 stands for an absent nextUpdate. Without it there is no end to test against and no
        // interval to derive the maximum age from.
        if (nextUpdate == 0) {
            m_report.SetStatusIndication(ValidationBlockReport::repFailed);
            m_report.SetIssue(u"CRL nextUpdate is not set");
            return;
        }
        if (nextUpdate < m_nValidationTime) {
            m_report.SetStatusIndication(ValidationBlockReport::repFailed);
            m_report.SetIssue(u"Validation time is after CRL nextUpdate.");
            return;
        }
        issuanceTime = m_pCrl->GetThisUpdate();
        // A CRL may be as old as its own validity interval. With thisUpdate 1000 and nextUpdate
        // 5000 the limit is 4000, so validation at 5000 gives 1000 < 1000, which is false, and
        // passes. Later times were already refused above.
        maximumFreshness = nextUpdate - issuanceTime;
    }
    // The bound is inclusive. For OCSP with validation time 1000 and limit 20, a thisUpdate of 980
    // passes and 979 fails; one later than the validation time also passes.
    if (issuanceTime < m_nValidationTime - maximumFreshness) {
        const std::u16string issued = FormatTime("%d.%m.%Y %H:%M:%S", &issuanceTime, false);
        const std::u16string validation =
            FormatTime("%d.%m.%Y %H:%M:%S", &m_nValidationTime, false);
        m_pLogger->ErrorF(
            u"Revocation issuanceTime:%ls < validationTime:%ls - maximumAcceptedFreshness[s]:%f",
            issued.c_str(), validation.c_str(), static_cast<double>(maximumFreshness));
        m_report.SetStatusIndication(ValidationBlockReport::repFailed);
        m_report.SetIssue(u"Revocation data are not fresh.");
        return;
    }
    m_report.SetStatusIndication(ValidationBlockReport::repPassed);
    m_report.SetSubStatusIndication(ValidationBlockReport::repNoSubStatusIndication);
}

}  // namespace VelcorLib
