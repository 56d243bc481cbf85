// The basic signature validation process (ETSI EN 319 102-1, 5.3): six
// building blocks, each run on the stack, each report kept as a clone.
#include <velcor/CadesBasicSignatureValidationProcess.h>

#include <velcor/CryptographicVerificationReport.h>
#include <velcor/FormatCheckingReport.h>
#include <velcor/SignatureAcceptanceValidationReport.h>
#include <velcor/SigningCertificateIdentificationReport.h>
#include <velcor/ValidationContextInitializationReport.h>
#include <velcor/X509CertificateValidationReport.h>
#include <velcor/X509ChainPolicy.h>

#include <ctime>

#include "CadesBasicBlocks.h"
#include "CadesSignatureAcceptanceValidationBlock.h"
#include "X509CertificateValidationBlock.h"
#include "support/logger.h"
#include "throw_logged.h"
#include "validation_block_access.h"

namespace VelcorLib {

namespace {

// X509_PURPOSE_TIMESTAMP_SIGN: the signer is a TSA, whose tokens carry no
// signing-time attribute.
constexpr int kPurposeTimeStampSign = 9;

// A process that has not run has no report, so null is passed through. Otherwise the caller owns
// the clone.
BasicSignatureValidationProcessReport* CloneOf(const BasicSignatureValidationProcessReport* r)
{
    return r ? r->Clone() : nullptr;
}

// The cast is correct only while the two enumerations keep equal numbers. A change to one of them
// would still compile and silently turn one status into another, so change both or replace this
// with a switch.
ValidationReport::cptReportTotalStatus TotalOf(ValidationBlockReport::cptReportStatus status)
{
    // The two tables carry the same numbers (indeterminate, passed, failed).
    return static_cast<ValidationReport::cptReportTotalStatus>(status);
}

}  // namespace

CadesBasicSignatureValidationProcess::CadesBasicSignatureValidationProcess()
    : m_pSignature(nullptr), m_pReport(nullptr),
      m_pLogger(new Logger(u"CadesBasicSignatureValidationProcess"))
{}

// The copy points at the same signature as the source but gets its own clone of the report, since
// both destructors delete theirs.
CadesBasicSignatureValidationProcess::CadesBasicSignatureValidationProcess(
    const CadesBasicSignatureValidationProcess& other)
    : ValidationProcess(other), m_pSignature(other.m_pSignature),
      m_aSignerDocumentDigest(other.m_aSignerDocumentDigest),
      m_signingCertificate(other.m_signingCertificate), m_pReport(CloneOf(other.m_pReport)),
      m_pLogger(new Logger(u"CadesBasicSignatureValidationProcess"))
{}

CadesBasicSignatureValidationProcess&
CadesBasicSignatureValidationProcess::operator=(const CadesBasicSignatureValidationProcess& other)
{
    if (this == &other)
        return *this;
    // Everything that can throw first; the commit below cannot.
    BasicSignatureValidationProcessReport* report = CloneOf(other.m_pReport);
    tarnstd::TarnArray<unsigned char> digest(other.m_aSignerDocumentDigest);
    X509Certificate certificate(other.m_signingCertificate);
    ValidationProcess::operator=(other);
    m_pSignature = other.m_pSignature;
    m_aSignerDocumentDigest = digest;
    m_signingCertificate = certificate;
    // The old report goes only now, with its replacement already in hand. Pointers obtained
    // earlier from GetValidationReport are invalid from here on.
    delete m_pReport;
    m_pReport = report;
    return *this;
}

CadesBasicSignatureValidationProcess::~CadesBasicSignatureValidationProcess()
{
    delete m_pReport;
    delete m_pLogger;
}

ValidationProcess::cptValidationProcessType CadesBasicSignatureValidationProcess::GetType() const
{
    return vptBasicSignatureValidation;
}

// Null before the first Execute and after Release. The process keeps ownership, and the next
// Execute deletes the report, so clone it to keep it longer.
ValidationReport* CadesBasicSignatureValidationProcess::GetValidationReport()
{
    return m_pReport;
}

const ValidationReport* CadesBasicSignatureValidationProcess::GetValidationReport() const
{
    return m_pReport;
}

// The test comes before the assignment, so a refused standard leaves the previous setting in
// force.
void CadesBasicSignatureValidationProcess::SetSignatureStandard(cptSignatureStandard standard)
{
    if (standard != vptTS103173 && standard != vptEN319122_1 && standard != vptRFC3161)
        ThrowLogged(m_pLogger,
                    u"SetSignatureStandard: Bad parameter - Only CAdES standards vptTS103173, "
                    u"vptEN319122_1 and RFC3161 can be used.",
                    CryptException::kErrBadParameter,
                    u"CadesBasicSignatureValidationProcess::SetSignatureStandard - Only CAdES "
                    u"standards vptTS103173, vptEN319122_1 and RFC3161 can be used");
    m_eSignatureStandard = standard;
}

// Resetting the pointer to null makes repeated calls harmless and keeps the destructor from
// deleting the report a second time.
void CadesBasicSignatureValidationProcess::Release()
{
    delete m_pReport;
    m_pReport = nullptr;
}

// Stores a borrowed pointer without a check; a null signature is refused later, in Execute. It is
// non-const because the cryptographic block writes to the signer.
void CadesBasicSignatureValidationProcess::SetSignature(SignedCades::SignerInfo* signature)
{
    m_pSignature = signature;
}

void CadesBasicSignatureValidationProcess::SetSignerDocumentDigest(
    const tarnstd::TarnArray<unsigned char>& digest)
{
    m_aSignerDocumentDigest = digest;
}

// Sets the candidate for identification. Execute overwrites it with the certificate it identifies,
// so set it again before running the same object on another signature, or the earlier result
// becomes the candidate.
void CadesBasicSignatureValidationProcess::SetSigningCertificate(const X509Certificate& certificate)
{
    m_signingCertificate = certificate;
}

// Requires the report that Execute creates, so it must not be called before that point. Status and
// sub-status are written as a pair, and a later call replaces the earlier total.
void CadesBasicSignatureValidationProcess::SetTotal(
    ValidationReport::cptReportTotalStatus status,
    ValidationBlockReport::cptReportSubStatus subStatus)
{
    m_pReport->SetTotalStatusIndication(status);
    m_pReport->SetSubStatusIndication(subStatus);
}

// Runs the six blocks in order and stops at the first step that returns 0. Wrong parameters are
// thrown, whereas validation outcomes are left in the report, so a normal return does not mean
// that the signature is valid.
void CadesBasicSignatureValidationProcess::Execute()
{
    // Done before the parameter checks, so a run that throws cannot leave the report of an earlier
    // run to be mistaken for its own.
    Release();
    if (m_eSignatureStandard == vptNotSet)
        ThrowLogged(m_pLogger, u"Execute: Bad parameter - Signature Standard not set",
                    CryptException::kErrBadParameter, u"Signature Standard not set");
    if (!m_pSignature)
        ThrowLogged(m_pLogger, nullptr, 115);

    m_pReport = new BasicSignatureValidationProcessReport();
    m_pReport->SetSignatureStandard(m_eSignatureStandard);
    m_pReport->SetValidationProcessType(vptBasicSignatureValidation);
    // Zero stands for "not set". The current time is stored in the member itself, so a second
    // Execute on this object validates at the time of the first one unless the caller sets it
    // again.
    if (m_nSignatureExistenceTime == 0)
        m_nSignatureExistenceTime = static_cast<int64_t>(std::time(nullptr));
    m_pReport->SetValidationTime(m_nSignatureExistenceTime);

    // A local receives the result so that m_signingCertificate still holds the candidate if
    // identification stops the process.
    X509Certificate identified;
    if (!ExecuteFormatChecking())
        return;
    if (!ExecuteSigningCertificateIdentification(identified))
        return;
    // From here the member holds the identified certificate, and both the chain validation and the
    // signature check work on that same one.
    m_signingCertificate = identified;
    if (!ExecuteValidationContextInitialization())
        return;
    if (!ExecuteX509CertificateValidation(m_signingCertificate))
        return;
    if (!ExecuteCryptographicVerification(m_signingCertificate))
        return;
    if (!ExecuteSignatureAcceptanceValidation())
        return;
    // Reached when the six steps have returned 1. An indeterminate total left by the certificate
    // step cannot be overwritten here, because ExecuteCryptographicVerification returns 0 unless
    // the certificate report is passed.
    SetTotal(ValidationReport::repTotalPassed, ValidationBlockReport::repNoSubStatusIndication);
}

// As in the steps below, 1 lets Execute go on and 0 ends it.
int CadesBasicSignatureValidationProcess::ExecuteFormatChecking()
{
    CadesFormatCheckingBlock block;
    // The accessor gives a const pointer while the block's setter takes a non-const one. The
    // block's Process reads only the signer list through it.
    block.SetSignedCades(const_cast<SignedCades*>(blockaccess::CadesSigner::Owner(*m_pSignature)));
    block.Process();
    const FormatCheckingReport& r = block.GetFormatCheckingReport();
    // The report belongs to a block on the stack, so a clone is stored. It is stored before the
    // status is judged, which keeps the details available when the step ends the process.
    m_pReport->SetFormatCheckingReport(r.Clone());
    if (r.GetStatusIndication() != ValidationBlockReport::repFailed)
        return 1;
    SetTotal(ValidationReport::repTotalFailed, ValidationBlockReport::repFormatFailure);
    return 0;
}

// The output certificate is written only when 1 is returned; on 0 the caller's object is
// untouched.
int CadesBasicSignatureValidationProcess::ExecuteSigningCertificateIdentification(
    X509Certificate& certificate)
{
    CadesSigningCertificateIdentificationBlock block;
    block.SetSignature(m_pSignature);
    if (m_signingCertificate.GetX509())
        block.SetSigningCertificate(m_signingCertificate);
    block.Process();
    const SigningCertificateIdentificationReport& r =
        block.GetSigningCertificateIdentificationReport();
    m_pReport->SetSigningCertificateIdentificationReport(r.Clone());
    // Both values have to match for the process to stop here. They are the pair the block sets
    // when no certificate is found or when the comparison fails.
    if (r.GetStatusIndication() == ValidationBlockReport::repIndeterminate &&
        r.GetSubStatusIndication() == ValidationBlockReport::repNoSigningCertificateFound) {
        SetTotal(ValidationReport::repIndeterminate,
                 ValidationBlockReport::repNoSigningCertificateFound);
        return 0;
    }
    // Must be read before the block goes out of scope. After a pass it is the certificate the
    // block identified, not necessarily the candidate passed in.
    certificate = block.GetSigningCertificate();
    return 1;
}

int CadesBasicSignatureValidationProcess::ExecuteValidationContextInitialization()
{
    CadesValidationContextInitializationBlock block;
    block.SetSignature(m_pSignature);
    block.SetValidationPolicyOID(m_szValidationPolicyOID);
    block.Process();
    const ValidationContextInitializationReport& r =
        block.GetValidationContextInitializationReport();
    m_pReport->SetValidationContextInitializationReport(r.Clone());
    // Kept in a local because it is tested against two values and then passed unchanged to the
    // total, so the reader of the total sees which policy problem it was.
    ValidationBlockReport::cptReportSubStatus sub = r.GetSubStatusIndication();
    if (r.GetStatusIndication() == ValidationBlockReport::repIndeterminate &&
        (sub == ValidationBlockReport::repPolicyProcessingError ||
         sub == ValidationBlockReport::repSignaturePolicyNotAvailable)) {
        SetTotal(ValidationReport::repIndeterminate, sub);
        return 0;
    }
    return 1;
}

// Validates the certificate at the report's time. Of the outcomes, only repFailed stops the
// process here; the rest wait for the signature check.
int CadesBasicSignatureValidationProcess::ExecuteX509CertificateValidation(
    const X509Certificate& certificate)
{
    X509CertificateValidationBlock block;
    block.SetCertificate(certificate);
    // Read from the report, so the chain is judged at the very time that the report states.
    block.SetValidationTime(m_pReport->GetValidationTime());
    block.SetChainPolicy(m_pChainPolicy);
    block.Process();
    const X509CertificateValidationReport& r = block.GetX509CertificateValidationReport();
    m_pReport->SetX509CertificateValidationReport(r.Clone());
    ValidationBlockReport::cptReportStatus status = r.GetStatusIndication();
    ValidationBlockReport::cptReportSubStatus sub = r.GetSubStatusIndication();
    if (status == ValidationBlockReport::repFailed) {
        SetTotal(ValidationReport::repTotalFailed, sub);
        return 0;
    }
    // Revoked or out of bounds without proof of existence: the process with
    // time may still find one, so the signature is verified on.
    if (status == ValidationBlockReport::repIndeterminate &&
        (sub == ValidationBlockReport::repRevokedNoPOE ||
         sub == ValidationBlockReport::repOutOfBoundsNoPOE))
        SetTotal(ValidationReport::repIndeterminate, sub);
    // An indeterminate result with another sub-status also gets here, with the total not yet set.
    // ExecuteCryptographicVerification then copies it into the total.
    return 1;
}

// Settles the total from two results, its own and the certificate's, so the certificate step must
// have stored its report already.
int CadesBasicSignatureValidationProcess::ExecuteCryptographicVerification(
    const X509Certificate& certificate)
{
    CadesCryptographicVerificationBlock block;
    block.SetSignature(m_pSignature);
    block.SetSignerDocumentDigest(m_aSignerDocumentDigest);
    block.SetSigningCertificate(certificate);
    block.Process();
    const CryptographicVerificationReport& r = block.GetCryptographicVerificationReport();
    m_pReport->SetCryptographicVerificationReport(r.Clone());
    // A cryptographic failure wins over the certificate's result.
    if (r.GetStatusIndication() != ValidationBlockReport::repPassed) {
        // For example, a certificate with repRevokedNoPOE has left an indeterminate total. If the
        // hash then does not match, the total becomes failed with repHashFailure.
        SetTotal(TotalOf(r.GetStatusIndication()), r.GetSubStatusIndication());
        return 0;
    }
    const X509CertificateValidationReport* x509 = m_pReport->GetX509CertificateValidationReport();
    // The signature itself is correct at this point, so the certificate's result decides. Unless
    // it passed, the acceptance step is skipped and the certificate's status becomes the total.
    if (!x509 || x509->GetStatusIndication() != ValidationBlockReport::repPassed) {
        if (x509)
            SetTotal(TotalOf(x509->GetStatusIndication()), x509->GetSubStatusIndication());
        return 0;
    }
    return 1;
}

int CadesBasicSignatureValidationProcess::ExecuteSignatureAcceptanceValidation()
{
    X509CertificateValidationReport* x509 = m_pReport->GetX509CertificateValidationReport();
    CadesSignatureAcceptanceValidationBlock block;
    block.SetSignature(m_pSignature);
    // The chain stays with the certificate report, which outlives this block on the stack.
    block.SetChain(x509 ? x509->GetCertificateChain() : nullptr);
    // The null test guards the call, and a missing policy counts as an ordinary signer. Purpose 9
    // gives 1 here and turns the signing-time requirement off; another purpose, or no policy,
    // leaves it on.
    int timeStampSigner = m_pChainPolicy && m_pChainPolicy->GetPurpose() == kPurposeTimeStampSign;
    block.SetRequireAttrSigningTime(timeStampSigner ? 0 : 1);
    block.Process();
    const SignatureAcceptanceValidationReport& r = block.GetSignatureAcceptanceValidationReport();
    m_pReport->SetSignatureAcceptanceValidationReport(r.Clone());
    // Stricter than the format step: anything other than passed ends the process, and an
    // indeterminate result becomes the total as it is.
    if (r.GetStatusIndication() == ValidationBlockReport::repPassed)
        return 1;
    SetTotal(TotalOf(r.GetStatusIndication()), r.GetSubStatusIndication());
    return 0;
}

}  // namespace VelcorLib
