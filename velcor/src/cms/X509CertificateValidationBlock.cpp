// The X.509 certificate validation block and its revocation callbacks.
#include "X509CertificateValidationBlock.h"

#include <velcor/QcStatement.h>
#include <velcor/RevocationFreshnessCheckerReport.h>
#include <velcor/X509Chain.h>
#include <velcor/X509CrlItem.h>
#include <velcor/X509Store.h>

#include <dostel/OcspSingleResponse.h>

#include <new>

#include "RevocationFreshnessCheckerBlock.h"
#include "support/logger.h"
#include "x509_validation_callbacks.h"

namespace VelcorLib {

namespace {

const char16_t kLoggerName[] = u"X509CertificateValidationBlock";

// The purposes decide which certificate checks run. 118 is read from a failed chain verification,
// while 147 and 149 are raised by the two callbacks below and told apart again in
// ReportRevocation. The last value stands in for a policy limit that is zero or negative.
enum : int
{
    kPurposeSigning = 4,        // X509_PURPOSE_SMIME_SIGN
    kPurposeTimeStampSign = 9,  // X509_PURPOSE_TIMESTAMP_SIGN
    kErrNotTimeValid = 118,
    kErrNoRevocationData = 147,
    kErrRevoked = 149,
    kDefaultMaxOcspFreshness = 20,
};

// Dotted OIDs, compared as text with what the certificate reports. Any one of the first three
// satisfies the signing purpose, only the fourth satisfies time-stamping, and the last selects the
// statement that CheckQcStatements inspects.
const char kEkuAny[] = "2.5.29.37.0";
const char kEkuEmailProtection[] = "1.3.6.1.5.5.7.3.4";
const char kEkuMsDocumentSigning[] = "1.3.6.1.4.1.311.10.3.12";
const char kEkuTimeStamping[] = "1.3.6.1.5.5.7.3.8";
const char kQcTypeOid[] = "0.4.0.1862.1.6";

// The exception must own its evidence: the certificate, CRL or response it was raised for may be
// destroyed while the stack unwinds to the handler. A null stays null, so a handler can tell which
// kind of evidence exists.
template <class T>
std::shared_ptr<const T> KeepCopy(const T* value)
{
    return value ? std::make_shared<const T>(*value) : nullptr;
}

}  // namespace

// ---- the exception -----------------------------------------------------

X509CertificateValidationException::X509CertificateValidationException(
    const X509Certificate* certificate, const X509Crl* crl, const DostelLib::OcspResponse* response,
    int code, const char16_t* message)
    : CryptException(code, message), m_pCertificate(KeepCopy(certificate)), m_pCrl(KeepCopy(crl)),
      m_pOcspResponse(KeepCopy(response))
{}

// Copies share the same snapshots, which are const, so copying the exception does not copy
// certificates or revocation data again.
X509CertificateValidationException::X509CertificateValidationException(
    const X509CertificateValidationException& other)
    : CryptException(other), m_pCertificate(other.m_pCertificate), m_pCrl(other.m_pCrl),
      m_pOcspResponse(other.m_pOcspResponse)
{}

X509CertificateValidationException&
X509CertificateValidationException::operator=(const X509CertificateValidationException& other)
{
    if (this != &other) {
        CryptException::operator=(other);
        m_pCertificate = other.m_pCertificate;
        m_pCrl = other.m_pCrl;
        m_pOcspResponse = other.m_pOcspResponse;
    }
    return *this;
}

X509CertificateValidationException::~X509CertificateValidationException() = default;

VELCOR_EXCEPTION_CLONE_DEFINE(X509CertificateValidationException)

void ThrowX509CertificateValidationException(const X509Certificate* certificate, const X509Crl* crl,
                                             const DostelLib::OcspResponse* response, int code,
                                             const char16_t* message)
{
    throw X509CertificateValidationException(certificate, crl, response, code, message);
}

// ---- the callbacks -----------------------------------------------------

void ValidationVerifyCertCrl(const X509Certificate* certificate, const X509Crl& crl, int64_t time,
                             const CautionPeriod&)
{
    // Without a certificate there is no entry to look up, and the CRL raises nothing.
    if (!certificate)
        return;
    X509CrlItem item;
    // The item is read only after GetCrlItem has filled it. A revocation counts from its own
    // second on: revoked at 1000, a validation time of 1000 gives 0 and throws, while 999 gives -1
    // and passes, because the certificate was still good then. The caution period plays no part.
    if (crl.IsPresent(*certificate) && crl.GetCrlItem(*certificate, item) &&
        time - item.GetRevocationTime() >= 0)
        ThrowX509CertificateValidationException(certificate, &crl, nullptr, kErrRevoked, nullptr);
}

// Accepts a response with exactly one single response and throws otherwise. Those two errors are
// plain CryptExceptions, so Process files them as a general chain failure and not as a revocation
// finding.
void ValidationVerifyCertOcspResponse(const X509Certificate* certificate,
                                      const DostelLib::OcspResponse& response, int64_t time,
                                      const CautionPeriod&)
{
    const DostelLib::OcspVector<DostelLib::OcspSingleResponse>& singles =
        response.GetSingleResponses();
    if (singles.GetSize() == 0)
        CryptException::Throw(CryptException::kErrBadParameter,
                              u"ocsp.GetSingleResponses() is empty");
    if (singles.GetSize() > 1)
        CryptException::Throw(CryptException::kErrInternal,
                              u"ocsp.GetSingleResponses().GetSize()>1");
    const DostelLib::OcspSingleResponse single(singles.GetAt(0));
    switch (single.GetCertificateStatus()) {
    case DostelLib::OcspSingleResponse::ocspCertStatusRevoked:
        // Same rule as for the CRL: a revocation later than the validation time is treated like a
        // good status.
        if (time - single.GetRevocationTime() >= 0)
            ThrowX509CertificateValidationException(certificate, nullptr, &response, kErrRevoked,
                                                    nullptr);
        return;
    case DostelLib::OcspSingleResponse::ocspCertStatusUnknown:
        // This call always throws, so control never falls into the default case. The code differs
        // from the revoked one, which makes ReportRevocation stop before it looks for a revocation
        // time or reason.
        ThrowX509CertificateValidationException(certificate, nullptr, &response,
                                                kErrNoRevocationData, nullptr);
    default:
        return;
    }
}

// ---- the block ---------------------------------------------------------

X509CertificateValidationBlock::X509CertificateValidationBlock()
    : m_nValidationTime(0), m_pChainPolicy(nullptr), m_pLogger(new Logger(kLoggerName))
{}

// The copy gets a logger of its own because each block deletes its logger in the destructor. The
// chain policy is borrowed, so both blocks point to the same one.
X509CertificateValidationBlock::X509CertificateValidationBlock(
    const X509CertificateValidationBlock& other)
    : ValidationBlock(other), m_nValidationTime(other.m_nValidationTime),
      m_certificate(other.m_certificate), m_pChainPolicy(other.m_pChainPolicy),
      m_report(other.m_report), m_pLogger(new Logger(kLoggerName))
{}

X509CertificateValidationBlock&
X509CertificateValidationBlock::operator=(const X509CertificateValidationBlock& other)
{
    // The logger pointer is left out on purpose: taking the other's would leak this one and have
    // both destructors delete the same object.
    if (this != &other) {
        m_certificate = other.m_certificate;
        m_report = other.m_report;
        m_nValidationTime = other.m_nValidationTime;
        m_pChainPolicy = other.m_pChainPolicy;
    }
    return *this;
}

X509CertificateValidationBlock::~X509CertificateValidationBlock()
{
    delete m_pLogger;
}

void X509CertificateValidationBlock::SetCertificate(const X509Certificate& certificate)
{
    // The report of an earlier run stays as it was until Process runs again.
    m_certificate = certificate;
}

void X509CertificateValidationBlock::Process()
{
    // A re-run starts from an empty report: nothing of the last run's
    // revocation findings or chain may survive into this one.
    m_report = X509CertificateValidationReport();
    if (!m_certificate.GetX509()) {
        m_pLogger->Error(u"Process: Signing certificate is null.");
        // The exception is built only to obtain the standard text for code 105; it is not thrown.
        m_report.SetGenericIssue(CryptException(105).GetErrorDescription());
        return;
    }
    if (!m_pChainPolicy) {
        m_pLogger->Error(u"Process: Chain policy is null.");
        m_report.SetGenericIssue(u"Chain policy is not set.");
        return;
    }
    const int purpose = m_pChainPolicy->GetPurpose();
    // Checked before any chain is built, because the purpose later selects both the accepted key
    // usages and the last check. Any value besides 4 and 9 ends the run here.
    if (purpose != kPurposeSigning && purpose != kPurposeTimeStampSign) {
        m_pLogger->Error(u"Process: Cert purpose set to unknown value.");
        m_report.SetGenericIssue(u"Bad parameter: Cert purpose set to unknown value.");
        return;
    }
    // The callbacks go into a copy: the host's policy must keep its own
    // revocation checks (caution periods, coverage) for later builds. The
    // copy shares the host's stores and clients.
    X509ChainPolicyTL policy(*m_pChainPolicy);
    // Must be set before Verify is called. The callbacks report by throwing, which is how the
    // revoked certificate and its CRL or OCSP response reach the first handler below.
    policy.SetVerifyCertCrlCallback(&ValidationVerifyCertCrl);
    policy.SetVerifyCertOcspResponseCallback(&ValidationVerifyCertOcspResponse);

    // The chain built under the copy; it enters the report (which detaches
    // the policy) or is deleted here.
    X509Chain* built = nullptr;
    std::unique_ptr<X509Chain> chain;
    try {
        // The chain comes back through a raw pointer that may already be set when the call throws.
        // It is declared outside the try block so that every handler can take it over or delete
        // it.
        m_certificate.Verify(X509Certificate::cptVerifyChain, m_nValidationTime, nullptr, &policy,
                             &built);
        chain.reset(built);
    } catch (const X509CertificateValidationException& e) {
        // This handler has to precede the CryptException one, which would otherwise catch the
        // derived type and lose the evidence. The chain is kept here so that the report shows it
        // along with the revocation.
        chain.reset(built);
        ReportRevocation(e);
        m_report.SetCertificateChain(chain.release());
        m_report.SetIssue(e.GetErrorDescription());
        return;
    } catch (const CryptException& e) {
        // For other failures the chain is dropped and the report holds none. Code 118 becomes the
        // out-of-bounds result and every other code the general chain failure.
        delete built;
        m_report.SetStatusIndication(ValidationBlockReport::repIndeterminate);
        m_report.SetSubStatusIndication(
            e.GetErrorNumber() == kErrNotTimeValid
                ? ValidationBlockReport::repOutOfBoundsNoPOE
                : ValidationBlockReport::repCertificateChainGeneralFailure);
        m_report.SetIssue(e.GetErrorDescription());
        return;
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the certificate, so it goes to the caller
        // instead of becoming a validation result.
        delete built;
        throw;
    } catch (...) {
        delete built;
        m_report.SetStatusIndication(ValidationBlockReport::repIndeterminate);
        m_report.SetSubStatusIndication(ValidationBlockReport::repCertificateChainGeneralFailure);
        return;
    }
    if (!chain) {
        m_report.SetStatusIndication(ValidationBlockReport::repIndeterminate);
        m_report.SetSubStatusIndication(ValidationBlockReport::repNoCertificateChainFound);
        m_report.SetIssue(u"No certificate chain.");
        return;
    }
    // The report must own the chain before the next step, since CheckRevocationFreshness reads the
    // elements from the report.
    m_report.SetCertificateChain(chain.release());
    // The checks stop at the first failure, which has already written its outcome; running on
    // could overwrite it with a later one.
    if (!CheckRevocationFreshness() || !CheckExtendedKeyUsages(purpose))
        return;
    // A time-stamping unit is judged by the trusted list and a signing certificate by its
    // qualified statements; neither is put through the other's check.
    if (purpose == kPurposeTimeStampSign ? !CheckTrustedTsu() : !CheckQcStatements())
        return;
    m_report.SetStatusIndication(ValidationBlockReport::repPassed);
    m_report.SetSubStatusIndication(ValidationBlockReport::repNoSubStatusIndication);
}

void X509CertificateValidationBlock::ReportRevocation(const X509CertificateValidationException& e)
{
    m_report.SetStatusIndication(ValidationBlockReport::repIndeterminate);
    // An unknown OCSP status (147) ends here: the result is indeterminate, with no revocation
    // sub-status, time or reason.
    if (e.GetErrorNumber() != kErrRevoked)
        return;
    const X509Certificate* revoked = e.GetCertificate();
    // Tells a revoked issuer from a revoked end certificate. This is a first choice, which a
    // certificate on hold replaces below.
    m_report.SetSubStatusIndication(revoked && revoked->IsCA()
                                        ? ValidationBlockReport::repRevokedCANoPOE
                                        : ValidationBlockReport::repRevokedNoPOE);
    using Single = DostelLib::OcspSingleResponse;
    if (const DostelLib::OcspResponse* response = e.GetOcspResponse()) {
        if (response->GetSingleResponses().GetSize() == 0)
            return;
        const Single single(response->GetSingleResponses().GetAt(0));
        // A hold can be lifted, so the result becomes "try later" with the time of the next
        // update, and no final reason is recorded. The revocation time is stored in both cases.
        if (single.GetRevocationReason() == Single::ocspReasonCertificateHold) {
            m_report.SetSubStatusIndication(ValidationBlockReport::repTryLater);
            m_report.SetNextUpdate(single.GetNextUpdate());
        } else {
            m_report.SetCertificateRevocationReason(single.GetRevocationReason());
        }
        m_report.SetCertificateRevocationTime(single.GetRevocationTime());
    } else if (const X509Crl* crl = e.GetCrl()) {
        X509CrlItem item;
        // The CRL entry is found through the certificate. If either is lacking, the sub-status
        // chosen above stands without time or reason.
        if (!revoked || !crl->GetCrlItem(*revoked, item))
            return;
        if (item.GetRevocationReason() == Single::ocspReasonCertificateHold) {
            m_report.SetSubStatusIndication(ValidationBlockReport::repTryLater);
            m_report.SetNextUpdate(crl->GetNextUpdate());
        } else {
            // The cast, like the hold comparison above, relies on CRL entries and OCSP responses
            // using the same reason numbers, as the standards define them.
            m_report.SetCertificateRevocationReason(
                static_cast<Single::ocspRevocationReason>(item.GetRevocationReason()));
        }
        m_report.SetCertificateRevocationTime(item.GetRevocationTime());
    }
}

bool X509CertificateValidationBlock::CheckRevocationFreshness()
{
    const int32_t policyFreshness = m_pChainPolicy->GetMaxOcspFreshness();
    // A policy value of 7 is used as it is; 0 or -1 gives 20.
    const long maxFreshness = policyFreshness > 0 ? policyFreshness : kDefaultMaxOcspFreshness;
    const tarnstd::TarnVector<X509ChainElement>& elements =
        m_report.GetCertificateChain()->GetElements();
    for (size_t i = 0; i < elements.GetSize(); ++i) {
        const X509ChainElement& element = elements.GetAt(i);
        // A new checker for each element keeps one certificate's CRL or response from carrying
        // over to the next.
        RevocationFreshnessCheckerBlock freshness;
        freshness.SetValidationTime(m_nValidationTime);
        if (element.GetCertificate())
            freshness.SetCertificate(*element.GetCertificate());
        freshness.SetCrl(element.GetCrl());
        freshness.SetOcspResponse(element.GetOcspResponse());
        freshness.SetMaxOcspResponseFreshness(maxFreshness);
        freshness.Process();
        const RevocationFreshnessCheckerReport& result =
            freshness.GetRevocationFreshnessCheckerReport();
        const bool passed = result.GetStatusIndication() == ValidationBlockReport::repPassed;
        // Only one element's report is kept: the first that fails, or the last one if all pass.
        // With three elements and a failure at index 1, that report is stored and index 2 is not
        // examined. A clone is stored because the result belongs to the local checker, which ends
        // with this iteration.
        if (!passed || i + 1 == elements.GetSize())
            m_report.SetRevocationFreshnessCheckerReport(result.Clone());
        if (!passed) {
            m_report.SetStatusIndication(ValidationBlockReport::repIndeterminate);
            m_report.SetSubStatusIndication(ValidationBlockReport::repTryLater);
            return false;
        }
    }
    return true;
}

bool X509CertificateValidationBlock::CheckExtendedKeyUsages(int purpose)
{
    const tarnstd::TarnVector<tarnstd::TarnString>& usages = m_certificate.GetExtendedKeyUsages();
    // A certificate that lists no extended key usages is not restricted by them and passes for
    // either purpose.
    if (usages.GetSize() == 0)
        return true;
    bool timeStamping = false;
    bool signing = false;
    for (size_t i = 0; i < usages.GetSize(); ++i) {
        const tarnstd::TarnString& oid = usages.GetAt(i);
        if (oid == kEkuTimeStamping)
            timeStamping = true;
        if (oid == kEkuAny || oid == kEkuMsDocumentSigning || oid == kEkuEmailProtection)
            signing = true;
    }
    // Both flags are gathered before judging, so the order of the usages does not matter and
    // additional ones do no harm. anyExtendedKeyUsage counts for signing only: a certificate with
    // just that usage fails for time-stamping.
    if (purpose == kPurposeTimeStampSign && !timeStamping) {
        FailChainConstraints(u"Certificate EKU Timestamping not found");
        return false;
    }
    if (purpose == kPurposeSigning && !signing) {
        FailChainConstraints(
            u"Certificate valid EKU (anyExtendedKeyUsage, msDocumentSigning, emailProtection) not "
            u"found");
        return false;
    }
    return true;
}

bool X509CertificateValidationBlock::CheckTrustedTsu()
{
    X509Store* tsuStore = m_pChainPolicy->GetTSUStore();
    // A missing list fails the check just as an unlisted certificate does; only the issue text
    // differs.
    if (!tsuStore) {
        FailChainConstraints(u"Trusted TSU list not set.");
        return false;
    }
    X509Certificate certificate(m_certificate);
    if (!tsuStore->FindCertificate(certificate, 0)) {
        FailChainConstraints(u"Certificate is not on trusted TSU list.");
        return false;
    }
    return true;
}

bool X509CertificateValidationBlock::CheckQcStatements()
{
    if (!m_certificate.HasQualifiedQcStatement()) {
        FailChainConstraints(u"Certificate QcStatement.QcCompliance not found");
        return false;
    }
    const tarnstd::TarnVector<QcStatement> statements(m_certificate.GetQCStatements());
    for (size_t i = 0; i < statements.GetSize(); ++i) {
        const QcStatement& statement = statements.GetAt(i);
        // Other statements are skipped, and the first one with the QcType identifier decides the
        // result; later ones are not read.
        if (!(statement.GetStatementId() == kQcTypeOid))
            continue;
        // The cast gives null when the statement carries no information or information of another
        // type, and both count as a missing type.
        const auto* type = dynamic_cast<const QcType*>(statement.GetStatementInfo());
        if (!type) {
            FailChainConstraints(u"Certificate QcStatement.QcType not found");
            return false;
        }
        const QcType::cptCertificateType kind = type->GetCertificateType();
        if (kind != QcType::cptCertificateTypeESign && kind != QcType::cptCertificateTypeESeal) {
            FailChainConstraints(u"Certificate QcStatement.QcType.ESigns not found");
            return false;
        }
        return true;
    }
    // Reached when no QcType statement exists. The compliance statement required above is then
    // enough.
    return true;
}

// Shared outcome of the key usage, trusted list and qualified statement checks; the issue text is
// what tells them apart.
void X509CertificateValidationBlock::FailChainConstraints(const char16_t* issue)
{
    m_report.SetStatusIndication(ValidationBlockReport::repIndeterminate);
    m_report.SetSubStatusIndication(ValidationBlockReport::repChainConstraintsFailure);
    m_report.SetIssue(issue);
}

}  // namespace VelcorLib
