// The validation process for signatures with time (ETSI EN 319 102-1,
// 5.5): basic validation, signature time stamps, comparison of times,
// revocation freshness at the best signature time, signature acceptance.
#include <velcor/CadesSignatureWithTimeValidationProcess.h>

#include <velcor/BasicSignatureValidationProcessReport.h>
#include <velcor/CadesBasicSignatureValidationProcess.h>
#include <velcor/CryptException.h>
#include <velcor/CryptHash.h>
#include <velcor/RevocationFreshnessCheckerReport.h>
#include <velcor/SignatureAcceptanceValidationReport.h>
#include <velcor/SigningCertificateIdentificationReport.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/TimeStampValidationReport.h>
#include <velcor/X509CertificateValidationReport.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509MemoryStore.h>

#include <mirvan/TspTimeStamp.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "CadesSignatureAcceptanceValidationBlock.h"
#include "RevocationFreshnessCheckerBlock.h"
#include "TimeStampValidationBlock.h"
#include "support/logger.h"
#include "throw_logged.h"
#include "validation_block_access.h"

namespace VelcorLib {

namespace {

// RFC 5280 CRLReason certificateHold.
constexpr int kReasonCertificateHold = 6;

// "The timestamp time is higher than verify time."
constexpr int kErrTimeStampLaterThanNow = 158;

// A process that has not run has no report, and its copy then has none either.
SignatureWithTimeValidationProcessReport* CloneOf(const SignatureWithTimeValidationProcessReport* r)
{
    return r ? r->Clone() : nullptr;
}

ValidationReport::cptReportTotalStatus TotalOf(int status)
{
    // Block and process tables carry the same numbers.
    return static_cast<ValidationReport::cptReportTotalStatus>(status);
}

// Records a token whose imprint does not belong to this signature. Such a token never reaches the
// time-stamp block, so its report is built by hand here with a failed status and a hash failure.
void AddTimeStampFailure(SignatureWithTimeValidationProcessReport& report,
                         const MirvanLib::TspTimeStamp* token)
{
    TimeStampValidationReport r;
    r.SetStatusIndication(ValidationBlockReport::repFailed);
    r.SetSubStatusIndication(ValidationBlockReport::repHashFailure);
    r.SetIssue(u"Incorrect message imprint value.");
    r.SetTimeStamp(token);
    report.AddSignatureTimeStampReport(&r);
}

}  // namespace

CadesSignatureWithTimeValidationProcess::CadesSignatureWithTimeValidationProcess()
    : m_pSignature(nullptr), m_nBestSignatureTime(0), m_pReport(nullptr),
      m_pLogger(new Logger(u"CadesSignatureWithTimeValidationProcess"))
{}

// The report is cloned because each process deletes its own. The signature and the tokens in
// m_vTimeStamps are only pointers, so the copy depends on the same objects staying alive as the
// source does.
CadesSignatureWithTimeValidationProcess::CadesSignatureWithTimeValidationProcess(
    const CadesSignatureWithTimeValidationProcess& other)
    : ValidationProcess(other), m_pSignature(other.m_pSignature),
      m_aSignerDocumentDigest(other.m_aSignerDocumentDigest),
      m_signingCertificate(other.m_signingCertificate),
      m_nBestSignatureTime(other.m_nBestSignatureTime), m_vTimeStamps(other.m_vTimeStamps),
      m_pReport(CloneOf(other.m_pReport)),
      m_pLogger(new Logger(u"CadesSignatureWithTimeValidationProcess"))
{}

CadesSignatureWithTimeValidationProcess& CadesSignatureWithTimeValidationProcess::operator=(
    const CadesSignatureWithTimeValidationProcess& other)
{
    // Self-assignment has to leave early, as the old report is deleted further down.
    if (this == &other)
        return *this;
    // Everything that can throw first; the commit below cannot.
    SignatureWithTimeValidationProcessReport* report = CloneOf(other.m_pReport);
    // Owns the cloned report while the remaining copies are made, so an exception there does not
    // leak it. It lets go just before the raw pointers change hands.
    std::unique_ptr<SignatureWithTimeValidationProcessReport> guard(report);
    tarnstd::TarnArray<unsigned char> digest(other.m_aSignerDocumentDigest);
    X509Certificate certificate(other.m_signingCertificate);
    tarnstd::TarnVector<const MirvanLib::TspTimeStamp*> tokens(other.m_vTimeStamps);
    ValidationProcess::operator=(other);
    m_aSignerDocumentDigest = digest;
    m_signingCertificate = certificate;
    m_vTimeStamps = tokens;
    guard.release();
    m_pSignature = other.m_pSignature;
    m_nBestSignatureTime = other.m_nBestSignatureTime;
    delete m_pReport;
    m_pReport = report;
    return *this;
}

CadesSignatureWithTimeValidationProcess::~CadesSignatureWithTimeValidationProcess()
{
    delete m_pReport;
    delete m_pLogger;
}

ValidationProcess::cptValidationProcessType CadesSignatureWithTimeValidationProcess::GetType() const
{
    return vptSignatureWithTimeValidation;
}

// Null before the first Execute and after Release. The process keeps ownership, and the pointer
// dies with the next Execute, Release or assignment to this object.
ValidationReport* CadesSignatureWithTimeValidationProcess::GetValidationReport()
{
    return m_pReport;
}

const ValidationReport* CadesSignatureWithTimeValidationProcess::GetValidationReport() const
{
    return m_pReport;
}

void CadesSignatureWithTimeValidationProcess::SetSignatureStandard(cptSignatureStandard standard)
{
    // The test comes before the assignment, so a refused standard leaves the earlier one in place.
    // Both values let through are also accepted by the basic process, which is given the same
    // standard later.
    if (standard != vptTS103173 && standard != vptEN319122_1)
        ThrowLogged(m_pLogger,
                    u"SetSignatureStandard: Bad parameter - Only CAdES standards vptTS103173 and "
                    u"vptEN319122_1 can be used.",
                    CryptException::kErrBadParameter,
                    u"SetSignatureStandard::Only CAdES standards vptTS103173 and vptEN319122_1 "
                    u"can be used");
    m_eSignatureStandard = standard;
}

void CadesSignatureWithTimeValidationProcess::Release()
{
    delete m_pReport;
    // Cleared so that a second Release or the destructor does not delete the report again.
    m_pReport = nullptr;
}

// The object stays the caller's. Execute takes pointers to its time-stamp tokens, so it has to
// outlive the run.
void CadesSignatureWithTimeValidationProcess::SetSignature(SignedCades::SignerInfo* signature)
{
    m_pSignature = signature;
}

void CadesSignatureWithTimeValidationProcess::SetSignerDocumentDigest(
    const tarnstd::TarnArray<unsigned char>& digest)
{
    m_aSignerDocumentDigest = digest;
}

// Serves as a candidate for the basic validation. Execute overwrites it with the certificate that
// was identified, or empties it when none was, so a candidate does not survive a run that fails to
// identify one.
void CadesSignatureWithTimeValidationProcess::SetSigningCertificate(
    const X509Certificate& certificate)
{
    m_signingCertificate = certificate;
}

// Needs a report, so it may be called only after Execute has created one; the same goes for
// SetBestSignatureTime.
void CadesSignatureWithTimeValidationProcess::SetTotal(
    ValidationReport::cptReportTotalStatus status,
    ValidationBlockReport::cptReportSubStatus subStatus)
{
    m_pReport->SetTotalStatusIndication(status);
    m_pReport->SetSubStatusIndication(subStatus);
}

// Member and report are changed together, so the time the later steps compare with is the one the
// reader of the report sees.
void CadesSignatureWithTimeValidationProcess::SetBestSignatureTime(int64_t time)
{
    m_nBestSignatureTime = time;
    m_pReport->SetBestSignatureTime(time);
}

// Runs six steps in a fixed order, each returning nonzero to go on. The basic validation supplies
// the status that the later steps examine, the time stamps may lower the best signature time, and
// only then can that time be compared with a revocation or hold date. The first zero skips the
// remaining steps.
void CadesSignatureWithTimeValidationProcess::Execute()
{
    // The old report goes first, so a run that throws over a missing standard leaves no stale
    // result behind: GetValidationReport then gives null.
    Release();
    if (m_eSignatureStandard == vptNotSet)
        ThrowLogged(m_pLogger, u"Execute: Bad parameter - Signature Standard not set",
                    CryptException::kErrBadParameter, u"Signature Standard not set");

    m_pReport = new SignatureWithTimeValidationProcessReport();
    m_pReport->SetSignatureStandard(m_eSignatureStandard);
    m_pReport->SetValidationProcessType(vptSignatureWithTimeValidation);
    // Filled in only when still 0, so a second run keeps the time of the first. In this process
    // the value goes into the report and nowhere else; the comparisons use the best signature
    // time.
    if (m_nSignatureExistenceTime == 0)
        m_nSignatureExistenceTime = static_cast<int64_t>(std::time(nullptr));
    m_pReport->SetValidationTime(m_nSignatureExistenceTime);

    // A total pass is set only when the whole chain of steps returned nonzero, including cases
    // where the basic validation was indeterminate but a time stamp or fresh revocation data
    // settled the matter.
    if (InitTimeStampTokens() && ExecuteBasicSignatureValidation() &&
        ExecuteSignatureTimeStampValidation() && ExecuteComparingTimes() &&
        ExecuteRevocationFreshnesValidation() && ExecuteSignatureAcceptanceValidation())
        SetTotal(ValidationReport::repTotalPassed, ValidationBlockReport::repNoSubStatusIndication);
}

int CadesSignatureWithTimeValidationProcess::InitTimeStampTokens()
{
    // The best signature time starts at the current time, not at the
    // host's validation time: a time the host merely asserts is no proof
    // that the signature existed then (EN 319 102-1 5.5.4: "the current
    // time" when no POE is known). Only a passed time stamp lowers it.
    SetBestSignatureTime(static_cast<int64_t>(std::time(nullptr)));
    // Tokens of an earlier run are dropped before the signature is tested, so none remain if the
    // next line throws.
    m_vTimeStamps.RemoveAll();
    if (!m_pSignature)
        ThrowLogged(m_pLogger, u"Validate: SignedCades is not present.", 115);
    const tarnstd::TarnVector<TimeStampAttribute>& attributes =
        m_pSignature->GetSignatureTimeStamps();
    // Addresses are stored, not copies, and all tokens are taken unchecked;
    // ExecuteSignatureTimeStampValidation later reduces the list to those that passed.
    for (size_t i = 0; i < attributes.GetSize(); ++i)
        m_vTimeStamps.Add(&attributes[i].GetTimeStamp());
    if (m_vTimeStamps.IsEmpty())
        m_pLogger->Debug(u"InitTimeStampTokens: No signature timestamps found.");
    else
        m_pLogger->DebugF(u"InitTimeStampTokens: %zu signature timestamp found",
                          m_vTimeStamps.GetSize());
    return 1;
}

int CadesSignatureWithTimeValidationProcess::ExecuteBasicSignatureValidation()
{
    m_pLogger->Info(u"ExecuteBasicSignatureValidation()");
    if (!m_pSignature)
        ThrowLogged(m_pLogger, u"Validate: SignedCades is not present.", 115);

    // The certificates, CRLs and OCSP responses the signature carries join
    // the host's extra store in a private copy of the policy; the host's
    // policy is not changed. The host's CRLs and OCSP responses are taken
    // over too: with its certificates alone, revocation data the host
    // supplied would be lost and every chain end "status unknown".
    std::unique_ptr<X509ChainPolicyTL> policy;
    X509MemoryStore store;
    // Without a host policy nothing is collected: the private policy stays null and the basic
    // validation is given a null chain policy, even if the signature carries certificates of its
    // own.
    if (m_pChainPolicy) {
        policy.reset(new X509ChainPolicyTL(*m_pChainPolicy));
        if (X509Store* extra = policy->GetExtraStoreSig()) {
            store.AddCertificateRange(extra->GetCertificates());
            store.AddCrlRange(extra->GetCrls());
            store.AddOcspResponseRange(extra->GetOcspResponses());
        }
        if (const SignedCades* owner = blockaccess::CadesSigner::Owner(*m_pSignature)) {
            store.AddCertificateRange(owner->GetCertificates());
            store.AddCrlRange(owner->GetCrls());
            store.AddOcspResponseRange(owner->GetOcspResponses());
        }
        policy->SetExtraStoreSig(&store);
    }

    CadesBasicSignatureValidationProcess basic;
    try {
        basic.SetSignature(m_pSignature);
        basic.SetValidationPolicyOID(m_szValidationPolicyOID);
        basic.SetSignatureStandard(m_eSignatureStandard);
        basic.SetChainPolicy(policy.get());
        // An empty certificate is not handed over, so the basic process sees a candidate only when
        // there is one.
        if (m_signingCertificate.GetX509())
            basic.SetSigningCertificate(m_signingCertificate);
        basic.SetSignerDocumentDigest(m_aSignerDocumentDigest);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        ThrowLogged(m_pLogger,
                    u"ExecuteBasicSignatureValidation: Error during creation of validation "
                    u"process.",
                    163);
    }
    // The basic validation of this step runs at the current time.
    basic.Execute();
    const auto* b =
        static_cast<const BasicSignatureValidationProcessReport*>(basic.GetValidationReport());
    // The report belongs to the local basic process and is deleted with it on return, so a clone
    // is kept. ExecuteComparingTimes and the steps after it read that clone.
    m_pReport->SetBasicSignatureValidationProcessReport(b ? b->Clone() : nullptr);
    if (!b)
        return 0;
    const SigningCertificateIdentificationReport* id =
        b->GetSigningCertificateIdentificationReport();
    // The identified certificate is taken only if the identification passed and really holds one.
    // ExecuteComparingTimes needs it for its NotBefore date.
    if (id && id->GetStatusIndication() == ValidationBlockReport::repPassed &&
        basic.GetSigningCertificate().GetX509())
        m_signingCertificate = basic.GetSigningCertificate();
    else
        m_signingCertificate.Reset();

    ValidationReport::cptReportTotalStatus status = b->GetTotalStatusIndication();
    ValidationBlockReport::cptReportSubStatus sub = b->GetSubStatusIndication();
    bool goOn = status == ValidationReport::repTotalPassed;
    // These indeterminate results can still depend on when the signature was made or on fresher
    // data, so the time stamps are examined before a verdict. Any other indeterminate result, like
    // a total failure, becomes the result of this process as it stands.
    if (status == ValidationReport::repIndeterminate) {
        switch (sub) {
        case ValidationBlockReport::repRevokedNoPOE:
        case ValidationBlockReport::repRevokedCANoPOE:
        case ValidationBlockReport::repOutOfBoundsNoPOE:
        case ValidationBlockReport::repCryptoConstraintsFailureNoPOE:
        case ValidationBlockReport::repTryLater:
            goOn = true;
            break;
        default:
            break;
        }
    }
    if (goOn) {
        m_pLogger->Info(u"Execute: Validation process will continue");
        return 1;
    }
    SetTotal(status, sub);
    return 0;
}

// Tells whether the token was issued for this signature: the signature value is hashed with the
// algorithm the imprint names and compared with the hash stored in the token. What is hashed is
// the signature value, not the signed document.
bool CadesSignatureWithTimeValidationProcess::KeepsImprint(const MirvanLib::TspTimeStamp& token)
{
    const MirvanLib::TspMessageImprint& imprint = token.GetMessageImprint();
    int algorithm = static_cast<int>(imprint.hashAlgorithm);
    // The two hash tables share their numbering (1 SHA-1 to 5 SHA-512).
    // Anything else cannot be the signature's imprint for us: it is
    // recorded as a mismatch rather than thrown out of the validation.
    if (algorithm < CryptHash::cptHashSHA1 || algorithm > CryptHash::cptHashSHA512)
        return false;
    tarnstd::TarnArray<unsigned char> digest;
    try {
        CryptHash hash(static_cast<CryptHash::cptHashAlgorithm>(algorithm));
        hash.Update(m_pSignature->GetSignatureValue());
        hash.Finish(digest);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const tarnstd::TarnException&) {
        // A digest the provider refuses cannot confirm the imprint.
        return false;
    }
    // An empty digest never matches, so an empty imprint cannot pass by being equal to nothing.
    // The size test also bounds the memcmp.
    return digest.GetSize() == imprint.hashedMessage.GetSize() && digest.GetSize() > 0 &&
           std::memcmp(digest.GetData(), imprint.hashedMessage.GetData(), digest.GetSize()) == 0;
}

// Works in two passes: imprints first, then full validation of the tokens that match. Reports of
// mismatches therefore come before the others, whatever the order in the signature. The return
// value is 1 in every case, because a bad token only loses its effect on the best signature time
// and does not stop the process.
int CadesSignatureWithTimeValidationProcess::ExecuteSignatureTimeStampValidation()
{
    tarnstd::TarnVector<const MirvanLib::TspTimeStamp*> matching;
    for (size_t i = 0; i < m_vTimeStamps.GetSize(); ++i) {
        const MirvanLib::TspTimeStamp* token = m_vTimeStamps[i];
        if (token && KeepsImprint(*token)) {
            matching.Add(token);
            continue;
        }
        m_pLogger->Error(u"ExecuteSignatureTimeStampValidation: hash != stamp_hash");
        AddTimeStampFailure(*m_pReport, token);
    }

    tarnstd::TarnVector<const MirvanLib::TspTimeStamp*> passed;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (size_t i = 0; i < matching.GetSize(); ++i) {
        const MirvanLib::TspTimeStamp* token = matching[i];
        // A new block for each token keeps the findings of one out of the report of the next. The
        // chain policy is the host's own, not the private copy made for the basic validation.
        TimeStampValidationBlock block;
        block.SetTimeStamp(token);
        block.SetChainPolicy(m_pChainPolicy);
        block.SetValidationPolicyOID(m_szValidationPolicyOID);
        try {
            block.Process();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // One token that cannot be validated must not hide the others
            // or the signature's own result: it is recorded and dropped.
            m_pLogger->Error(u"ExecuteSignatureTimeStampValidation: Unexpected exception occured "
                             u"during timestamp validation.");
            TimeStampValidationReport r;
            r.SetGenericIssue(u"TimeStamp validation failed with unexpected error.");
            m_pReport->AddSignatureTimeStampReport(&r);
            continue;
        }
        const TimeStampValidationReport& r = block.GetTimeStampValidationReport();
        const int64_t time = token->GetTime();
        if (r.GetStatusIndication() == ValidationBlockReport::repPassed && time > now) {
            // A token dated after the time this process runs proves no
            // existence at all: it is not passed, and never lowers the
            // best signature time.
            TimeStampValidationReport future(r);
            future.SetStatusIndication(ValidationBlockReport::repIndeterminate);
            future.SetSubStatusIndication(ValidationBlockReport::repTimestampOrderFailure);
            future.SetIssue(CryptException(kErrTimeStampLaterThanNow).GetErrorDescription());
            m_pReport->AddSignatureTimeStampReport(&future);
            continue;
        }
        m_pReport->AddSignatureTimeStampReport(&r);
        if (r.GetStatusIndication() != ValidationBlockReport::repPassed)
            continue;
        passed.Add(token);
        // Keeps the earliest passed time. Starting from a current time of 2000, tokens of 1500 and
        // 1000 lower it to 1000 in either order, while a later one leaves it alone.
        if (time < m_nBestSignatureTime)
            SetBestSignatureTime(time);
    }
    // From here on the list holds only the tokens that passed.
    m_vTimeStamps = passed;
    return 1;
}

// Weighs an indeterminate basic result against the best signature time. A basic result that passed
// has nothing to settle and goes straight on. Returning 1 does not mean success, only that the
// remaining steps decide.
int CadesSignatureWithTimeValidationProcess::ExecuteComparingTimes()
{
    const BasicSignatureValidationProcessReport* b =
        m_pReport->GetBasicSignatureValidationProcessReport();
    if (!b || b->GetTotalStatusIndication() != ValidationReport::repIndeterminate)
        return 1;
    const X509CertificateValidationReport* x509 = b->GetX509CertificateValidationReport();
    ValidationBlockReport::cptReportSubStatus sub = b->GetSubStatusIndication();
    switch (sub) {
    case ValidationBlockReport::repRevokedNoPOE:
    case ValidationBlockReport::repRevokedCANoPOE:
        if (!x509) {
            m_pLogger->Error(u"Execute: X509CertificateValidationReport missing.");
            return 0;
        }
        // With a revocation at 1800 and no time stamp, the best time is the current one, say 2000,
        // and the result stays indeterminate. A token of 1500 places the signature before the
        // revocation, so the process goes on. Equal times count as revoked.
        if (x509->GetCertificateRevocationTime() <= m_nBestSignatureTime) {
            SetTotal(ValidationReport::repIndeterminate, sub);
            return 0;
        }
        return 1;
    case ValidationBlockReport::repOutOfBoundsNoPOE:
        if (!m_signingCertificate.GetX509()) {
            m_pLogger->Error(u"Execute: Signing certificate missing.");
            return 0;
        }
        // A best time before NotBefore means the signature existed before its certificate was
        // valid, which no later proof can mend, so it fails outright. Otherwise the out-of-bounds
        // result stands. Neither case goes on.
        if (m_nBestSignatureTime < m_signingCertificate.GetNotBefore())
            SetTotal(ValidationReport::repTotalFailed, ValidationBlockReport::repNotYetValid);
        else
            SetTotal(ValidationReport::repIndeterminate,
                     ValidationBlockReport::repOutOfBoundsNoPOE);
        return 0;
    // The time stamps have been examined and reported by now, but they do not lift this result: it
    // is passed on unchanged.
    case ValidationBlockReport::repCryptoConstraintsFailureNoPOE:
        SetTotal(ValidationReport::repIndeterminate, sub);
        return 0;
    case ValidationBlockReport::repTryLater:
        // A certificate on hold is suspended from its hold date: like a
        // revocation, it stops the process unless a time stamp shows the
        // signature existed before that date. Freshness alone would let a
        // suspended certificate pass. The X.509 block records a hold with
        // its date (and no reason); a "try later" for stale data has none.
        if (x509 &&
            (static_cast<int>(x509->GetCertificateRevocationReason()) == kReasonCertificateHold ||
             x509->GetCertificateRevocationTime() != 0) &&
            x509->GetCertificateRevocationTime() <= m_nBestSignatureTime) {
            SetTotal(ValidationReport::repIndeterminate, ValidationBlockReport::repTryLater);
            return 0;
        }
        return 1;
    default:
        return 1;
    }
}

// Runs only for a basic result of "try later" that the hold test let through. For each element of
// the chain it asks whether the revocation data is fresh enough at the best signature time, which
// an earlier time stamp makes easier to meet than the current time.
int CadesSignatureWithTimeValidationProcess::ExecuteRevocationFreshnesValidation()
{
    const BasicSignatureValidationProcessReport* b =
        m_pReport->GetBasicSignatureValidationProcessReport();
    if (!b || b->GetTotalStatusIndication() != ValidationReport::repIndeterminate ||
        b->GetSubStatusIndication() != ValidationBlockReport::repTryLater)
        return 1;
    const X509CertificateValidationReport* x509 = b->GetX509CertificateValidationReport();
    const X509Chain* chain = x509 ? x509->GetCertificateChain() : nullptr;
    if (!chain || chain->GetElements().IsEmpty())
        return 0;
    const tarnstd::TarnVector<X509ChainElement>& elements = chain->GetElements();
    // Holds the report of the latest element only. The process report thus ends up with the first
    // element that did not pass, or with the last one of the chain when all did.
    std::unique_ptr<RevocationFreshnessCheckerReport> last;
    for (size_t i = 0; i < elements.GetSize(); ++i) {
        const X509ChainElement& element = elements[i];
        RevocationFreshnessCheckerBlock block;
        // The block gets the best time as its validation time; the certificate is set only if the
        // element has one.
        block.SetValidationTime(m_nBestSignatureTime);
        if (element.GetCertificate())
            block.SetCertificate(*element.GetCertificate());
        block.SetCrl(element.GetCrl());
        block.SetOcspResponse(element.GetOcspResponse());
        block.Process();
        const RevocationFreshnessCheckerReport& r = block.GetRevocationFreshnessCheckerReport();
        last.reset(r.Clone());
        if (r.GetStatusIndication() != ValidationBlockReport::repPassed) {
            m_pReport->SetRevocationFreshnessCheckerReport(last.release());
            SetTotal(ValidationReport::repIndeterminate, ValidationBlockReport::repTryLater);
            return 0;
        }
    }
    m_pReport->SetRevocationFreshnessCheckerReport(last.release());
    return 1;
}

// The last step, and the one that decides after a basic result was let through. It takes the chain
// from the cloned basic report and requires a signing time attribute. If the block did not pass,
// its status and sub-status become those of the whole process.
int CadesSignatureWithTimeValidationProcess::ExecuteSignatureAcceptanceValidation()
{
    BasicSignatureValidationProcessReport* b =
        m_pReport->GetBasicSignatureValidationProcessReport();
    X509CertificateValidationReport* x509 = b ? b->GetX509CertificateValidationReport() : nullptr;
    CadesSignatureAcceptanceValidationBlock block;
    block.SetSignature(m_pSignature);
    block.SetChain(x509 ? x509->GetCertificateChain() : nullptr);
    block.SetRequireAttrSigningTime(1);
    block.Process();
    const SignatureAcceptanceValidationReport& r = block.GetSignatureAcceptanceValidationReport();
    // Cloned because the block and its report end with this method.
    m_pReport->SetSignatureAcceptanceValidationReport(r.Clone());
    if (r.GetStatusIndication() == ValidationBlockReport::repPassed)
        return 1;
    SetTotal(TotalOf(r.GetStatusIndication()), r.GetSubStatusIndication());
    return 0;
}

}  // namespace VelcorLib
