// The report of the X.509 certificate validation block.
#include <velcor/RevocationFreshnessCheckerReport.h>
#include <velcor/X509CertificateValidationReport.h>
#include <velcor/X509Chain.h>

#include <memory>

#include "report_text.h"
#include "support/logger.h"

namespace VelcorLib {

namespace {

// Keeps the outcome of a certificate validation in an object that copies deeply, although its
// chain, freshness report and logger are raw owned pointers. The two local helpers clone the chain
// and the report and pass null through; a cloned chain has its policy cleared. Copy construction
// and assignment both hold the clones in unique_ptrs until no step that can throw is left before
// the handover to the raw members. The two pointer setters take ownership instead of cloning. Each
// object makes its own logger, which assignment leaves alone.
std::unique_ptr<X509Chain> ChainCopy(const X509Chain* chain)
{
    if (!chain)
        return nullptr;
    std::unique_ptr<X509Chain> copy(chain->CloneX509Chain());
    copy->SetPolicy(nullptr);
    return copy;
}

std::unique_ptr<RevocationFreshnessCheckerReport>
ReportCopy(const RevocationFreshnessCheckerReport* report)
{
    return std::unique_ptr<RevocationFreshnessCheckerReport>(report ? report->Clone() : nullptr);
}

}  // namespace

X509CertificateValidationReport::X509CertificateValidationReport()
    : m_pCertificateChain(nullptr),
      m_eCertificateRevocationReason(DostelLib::OcspSingleResponse::ocspReasonNone),
      m_nCertificateRevocationTime(0), m_nNextUpdate(0),
      m_pRevocationFreshnessCheckerReport(nullptr), m_pLogger(nullptr)
{
    m_pLogger = new Logger(u"X509CertificateValidationReport");
}

// The pointers start as null and are filled in the body, because a constructor that throws does
// not run its own destructor.
X509CertificateValidationReport::X509CertificateValidationReport(
    const X509CertificateValidationReport& other)
    : ValidationBlockReport(other), m_pCertificateChain(nullptr),
      m_eCertificateRevocationReason(other.m_eCertificateRevocationReason),
      m_nCertificateRevocationTime(other.m_nCertificateRevocationTime),
      m_nNextUpdate(other.m_nNextUpdate), m_pRevocationFreshnessCheckerReport(nullptr),
      m_pLogger(nullptr)
{
    std::unique_ptr<X509Chain> chain = ChainCopy(other.m_pCertificateChain);
    std::unique_ptr<RevocationFreshnessCheckerReport> freshness =
        ReportCopy(other.m_pRevocationFreshnessCheckerReport);
    // Last allocation that can throw: up to here the unique_ptrs free the clones, and the
    // release() calls below cannot fail.
    m_pLogger = new Logger(u"X509CertificateValidationReport");
    m_pCertificateChain = chain.release();
    m_pRevocationFreshnessCheckerReport = freshness.release();
}

X509CertificateValidationReport&
X509CertificateValidationReport::operator=(const X509CertificateValidationReport& other)
{
    // Going on would replace the chain and the report by clones and leave pointers taken from the
    // getters dangling.
    if (this == &other)
        return *this;
    // Both clones exist before anything is deleted, so an exception while cloning leaves this
    // object as it was.
    std::unique_ptr<X509Chain> chain = ChainCopy(other.m_pCertificateChain);
    std::unique_ptr<RevocationFreshnessCheckerReport> freshness =
        ReportCopy(other.m_pRevocationFreshnessCheckerReport);
    ValidationBlockReport::operator=(other);
    delete m_pCertificateChain;
    delete m_pRevocationFreshnessCheckerReport;
    m_pCertificateChain = chain.release();
    m_pRevocationFreshnessCheckerReport = freshness.release();
    m_eCertificateRevocationReason = other.m_eCertificateRevocationReason;
    m_nCertificateRevocationTime = other.m_nCertificateRevocationTime;
    m_nNextUpdate = other.m_nNextUpdate;
    return *this;
}

// A report without a chain or freshness report needs no test, since deleting null does nothing.
X509CertificateValidationReport::~X509CertificateValidationReport()
{
    delete m_pCertificateChain;
    delete m_pRevocationFreshnessCheckerReport;
    delete m_pLogger;
}

// The caller owns the copy.
X509CertificateValidationReport* X509CertificateValidationReport::Clone() const
{
    return new X509CertificateValidationReport(*this);
}

std::basic_ostream<char16_t>&
X509CertificateValidationReport::Print(std::basic_ostream<char16_t>& os) const
{
    report::WriteLine(os, u"> X.509 certificate validation", u"");
    return ValidationBlockReport::Print(os);
}

void X509CertificateValidationReport::SetCertificateChain(X509Chain* chain)
{
    // A second call used to leak the first chain; the old one goes unless
    // the caller hands the same chain back.
    if (chain != m_pCertificateChain)
        delete m_pCertificateChain;
    m_pCertificateChain = chain;
    // Also runs when the same chain is handed back, which clears a policy set on it in the
    // meantime. Null just drops the chain.
    if (m_pCertificateChain)
        m_pCertificateChain->SetPolicy(nullptr);
}

void X509CertificateValidationReport::SetCertificateRevocationReason(
    DostelLib::OcspSingleResponse::ocspRevocationReason reason)
{
    m_eCertificateRevocationReason = reason;
}

void X509CertificateValidationReport::SetCertificateRevocationTime(int64_t time)
{
    m_nCertificateRevocationTime = time;
}

void X509CertificateValidationReport::SetNextUpdate(int64_t time)
{
    m_nNextUpdate = time;
}

void X509CertificateValidationReport::SetRevocationFreshnessCheckerReport(
    RevocationFreshnessCheckerReport* report)
{
    // Handing back the report already held must not delete it, or the member would point to freed
    // memory. Null removes the report.
    if (report != m_pRevocationFreshnessCheckerReport)
        delete m_pRevocationFreshnessCheckerReport;
    m_pRevocationFreshnessCheckerReport = report;
}

}  // namespace VelcorLib
