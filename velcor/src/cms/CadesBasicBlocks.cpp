// The format, identification, context and cryptographic validation blocks.
#include "CadesBasicBlocks.h"

#include <velcor/CryptException.h>

#include <cstring>
#include <new>

#include <openssl/cms.h>

#include "support/logger.h"
#include "validation_block_access.h"

namespace VelcorLib {

namespace {

// Builds the exception just to read its text and does not throw it. That way an issue in a report
// has the same wording as the error raised elsewhere under the same code.
tarnstd::TarnStringW DescriptionOf(int code)
{
    return CryptException(code).GetErrorDescription();
}

}  // namespace

// ---- CadesFormatCheckingBlock ----------------------------------------------

CadesFormatCheckingBlock::CadesFormatCheckingBlock()
    : m_pSignedCades(nullptr), m_pLogger(new Logger(u"CadesFormatCheckingBlock"))
{}

// The borrowed SignedCades is shared with the source block, while the report is copied and the
// logger created anew, because the destructor deletes the logger.
CadesFormatCheckingBlock::CadesFormatCheckingBlock(const CadesFormatCheckingBlock& other)
    : ValidationBlock(other), m_pSignedCades(other.m_pSignedCades), m_report(other.m_report),
      m_pLogger(new Logger(u"CadesFormatCheckingBlock"))
{}

// The report is assigned before the pointer. Should that copy throw, this block still points at
// the object it was set up with. The logger stays as it is.
CadesFormatCheckingBlock& CadesFormatCheckingBlock::operator=(const CadesFormatCheckingBlock& other)
{
    if (this != &other) {
        m_report = other.m_report;
        m_pSignedCades = other.m_pSignedCades;
    }
    return *this;
}

CadesFormatCheckingBlock::~CadesFormatCheckingBlock()
{
    delete m_pLogger;
}

// Decides the format by the presence of at least one signer info; the content of the signer infos
// is not examined here. The result goes into m_report, and a missing input is reported there
// rather than thrown.
void CadesFormatCheckingBlock::Process()
{
    if (!m_pSignedCades) {
        m_pLogger->Error(u"Process: SignedCades is not present.");
        m_report.SetGenericIssue(DescriptionOf(115));
        return;
    }
    const tarnstd::TarnVector<SignedCades::SignerInfo>* signers = m_pSignedCades->GetSignerInfos();
    // A null list and an empty list mean the same thing here, and both fall through to the failure
    // below.
    if (signers && !signers->IsEmpty()) {
        m_report.SetStatusIndication(ValidationBlockReport::repPassed);
        m_report.SetSubStatusIndication(ValidationBlockReport::repNoSubStatusIndication);
        return;
    }
    m_pLogger->Error(u"Process: No signer was found.");
    // ExecuteFormatChecking ends the process on repFailed alone, so this status is what stops a
    // container without signers.
    m_report.SetStatusIndication(ValidationBlockReport::repFailed);
    m_report.SetSubStatusIndication(ValidationBlockReport::repFormatFailure);
    m_report.SetFailureReason("No signatures.");
    m_report.SetIssue(u"No signer was found.");
}

// ---- CadesSigningCertificateIdentificationBlock ----------------------------

CadesSigningCertificateIdentificationBlock::CadesSigningCertificateIdentificationBlock()
    : m_pSignature(nullptr), m_pLogger(new Logger(u"CadesSigningCertificateIdentificationBlock"))
{}

// Carries over the certificate as well as the report, so a copy made after a pass still returns
// the identified certificate.
CadesSigningCertificateIdentificationBlock::CadesSigningCertificateIdentificationBlock(
    const CadesSigningCertificateIdentificationBlock& other)
    : ValidationBlock(other), m_pSignature(other.m_pSignature),
      m_signingCertificate(other.m_signingCertificate), m_report(other.m_report),
      m_pLogger(new Logger(u"CadesSigningCertificateIdentificationBlock"))
{}

// The members that do real copying go first and the borrowed pointer last, so a throw cannot leave
// this block pointing at the new signature with its old certificate.
CadesSigningCertificateIdentificationBlock& CadesSigningCertificateIdentificationBlock::operator=(
    const CadesSigningCertificateIdentificationBlock& other)
{
    if (this != &other) {
        m_signingCertificate = other.m_signingCertificate;
        m_report = other.m_report;
        m_pSignature = other.m_pSignature;
    }
    return *this;
}

CadesSigningCertificateIdentificationBlock::~CadesSigningCertificateIdentificationBlock()
{
    delete m_pLogger;
}

void CadesSigningCertificateIdentificationBlock::SetSigningCertificate(
    const X509Certificate& certificate)
{
    m_signingCertificate = certificate;
}

// Works in three steps: find a certificate, compare it with the signing-certificate attribute,
// then publish it. The result is gathered in a local, so m_signingCertificate keeps the candidate
// unless all the steps succeed.
void CadesSigningCertificateIdentificationBlock::Process()
{
    if (!m_pSignature) {
        m_pLogger->Error(u"Process: Signature is not present.");
        m_report.SetGenericIssue(DescriptionOf(138));
        return;
    }
    X509Certificate found;
    // A certificate the signature already has takes precedence; the one given through
    // SetSigningCertificate is then not looked at.
    if (m_pSignature->GetCertificate().GetX509()) {
        found = m_pSignature->GetCertificate();
    } else if (m_signingCertificate.GetX509()) {
        // The candidate is not taken as it is. It goes through the signer lookup as a list of one,
        // and counts only if the lookup returns a match.
        tarnstd::TarnVector<X509Certificate> candidates;
        candidates.Add(m_signingCertificate);
        // The lookup refuses a signer it cannot read with a coded error:
        // that leaves the certificate unidentified.
        try {
            const X509* match = blockaccess::CmsSigner::CallFindSignerCertificate(
                *m_pSignature, blockaccess::CmsSigner::Signer(*m_pSignature), &candidates);
            // The match is wrapped in found within this scope, while the candidate list it may
            // point into still exists.
            if (match)
                found = X509Certificate(match);
        } catch (const std::bad_alloc&) {
            // Running out of memory says nothing about the certificate. Passing it on keeps it
            // from being reported as a certificate that was not found.
            throw;
        } catch (const tarnstd::TarnException& e) {
            // Logs and carries on without a return: found is still empty, so the test below writes
            // the report for this case too.
            m_pLogger->WarningF(u"Process: candidate lookup failed: %ls",
                                e.GetErrorDescription().c_str());
        }
    }
    if (!found.GetX509()) {
        m_pLogger->Warning(u"Process: Signing certificate not found.");
        // ExecuteSigningCertificateIdentification looks for exactly this pair of status and
        // sub-status to end the process, so the two must be changed together.
        m_report.SetStatusIndication(ValidationBlockReport::repIndeterminate);
        m_report.SetSubStatusIndication(ValidationBlockReport::repNoSigningCertificateFound);
        m_report.SetIssue(u"Signing certificate not found.");
        return;
    }
    const SigningCertificateAttribute& attr = m_pSignature->GetSigningCertificate();
    try {
        // With an empty attribute value there is nothing to compare, and the block goes on with
        // the certificate found above.
        if (!attr.GetValue().IsEmpty())
            blockaccess::CadesSigner::CallVerifySigningCert(*m_pSignature, attr, found.GetX509());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const tarnstd::TarnException& e) {
        // Any coded failure of the comparison (CryptException or a wrapped
        // one) means the certificate is not the one the signer named.
        m_report.SetStatusIndication(ValidationBlockReport::repIndeterminate);
        m_report.SetSubStatusIndication(ValidationBlockReport::repNoSigningCertificateFound);
        m_report.SetIssue(e.GetErrorDescription());
        return;
    }
    // Reached after the comparison raised no error. From here GetSigningCertificate returns the
    // identified certificate instead of the candidate.
    m_signingCertificate = found;
    m_report.SetStatusIndication(ValidationBlockReport::repPassed);
    m_report.SetSubStatusIndication(ValidationBlockReport::repNoSubStatusIndication);
}

// ---- CadesValidationContextInitializationBlock -----------------------------

CadesValidationContextInitializationBlock::CadesValidationContextInitializationBlock()
    : m_pSignature(nullptr), m_pLogger(new Logger(u"CadesValidationContextInitializationBlock"))
{}

CadesValidationContextInitializationBlock::CadesValidationContextInitializationBlock(
    const CadesValidationContextInitializationBlock& other)
    : ValidationBlock(other), m_pSignature(other.m_pSignature),
      m_szValidationPolicyOID(other.m_szValidationPolicyOID), m_report(other.m_report),
      m_pLogger(new Logger(u"CadesValidationContextInitializationBlock"))
{}

// Same order as in the other blocks: copied values first, borrowed pointer last.
CadesValidationContextInitializationBlock& CadesValidationContextInitializationBlock::operator=(
    const CadesValidationContextInitializationBlock& other)
{
    if (this != &other) {
        m_szValidationPolicyOID = other.m_szValidationPolicyOID;
        m_report = other.m_report;
        m_pSignature = other.m_pSignature;
    }
    return *this;
}

CadesValidationContextInitializationBlock::~CadesValidationContextInitializationBlock()
{
    delete m_pLogger;
}

// Applies two tests in turn: the caller's policy OID must be the built-in one, and the signature
// must not bring a policy of its own. Missing either one gives indeterminate with
// repPolicyProcessingError; the issue text tells the two apart.
void CadesValidationContextInitializationBlock::Process()
{
    if (!m_pSignature) {
        m_pLogger->Error(u"Process: Signature is not present.");
        m_report.SetGenericIssue(DescriptionOf(138));
        return;
    }
    // Recorded before the test, so that the report also names an OID that is then refused.
    m_report.SetValidationPolicyOID(m_szValidationPolicyOID);
    const char* oid = m_szValidationPolicyOID.c_str();
    // The null test must come first, as strcmp on a null pointer is undefined. The match is on the
    // whole text: "1.3.6.1.4.1.61094.20.2.0" is accepted, while "1.3.6.1.4.1.61094.20.2" is not,
    // although it is a prefix.
    if (!oid || std::strcmp(oid, kBuiltInValidationPolicyOID) != 0) {
        m_report.SetStatusIndication(ValidationBlockReport::repIndeterminate);
        m_report.SetSubStatusIndication(ValidationBlockReport::repPolicyProcessingError);
        m_report.SetIssue(u"Incorrect value of Signature validation policy OID. None of input SVP "
                          u"OID match with default value.");
        return;
    }
    // This block works with the built-in policy alone, so a signature that names its own ends as
    // indeterminate, not as failed.
    if (m_pSignature->HasPolicyId() == 1) {
        m_report.SetStatusIndication(ValidationBlockReport::repIndeterminate);
        m_report.SetSubStatusIndication(ValidationBlockReport::repPolicyProcessingError);
        m_report.SetIssue(u"Signature contains signature validation policy.");
        return;
    }
    m_report.SetStatusIndication(ValidationBlockReport::repPassed);
    m_report.SetSubStatusIndication(ValidationBlockReport::repNoSubStatusIndication);
}

// ---- CadesCryptographicVerificationBlock -----------------------------------

CadesCryptographicVerificationBlock::CadesCryptographicVerificationBlock()
    : m_pSignature(nullptr), m_pLogger(new Logger(u"CadesCryptographicVerificationBlock"))
{}

// The digest and certificate are copied, so the new block can be run without the caller setting
// them again. The signature itself is shared.
CadesCryptographicVerificationBlock::CadesCryptographicVerificationBlock(
    const CadesCryptographicVerificationBlock& other)
    : ValidationBlock(other), m_pSignature(other.m_pSignature),
      m_signingCertificate(other.m_signingCertificate),
      m_aSignerDocumentDigest(other.m_aSignerDocumentDigest), m_report(other.m_report),
      m_pLogger(new Logger(u"CadesCryptographicVerificationBlock"))
{}

CadesCryptographicVerificationBlock&
CadesCryptographicVerificationBlock::operator=(const CadesCryptographicVerificationBlock& other)
{
    if (this != &other) {
        m_signingCertificate = other.m_signingCertificate;
        m_aSignerDocumentDigest = other.m_aSignerDocumentDigest;
        m_report = other.m_report;
        m_pSignature = other.m_pSignature;
    }
    return *this;
}

CadesCryptographicVerificationBlock::~CadesCryptographicVerificationBlock()
{
    delete m_pLogger;
}

void CadesCryptographicVerificationBlock::SetSigningCertificate(const X509Certificate& certificate)
{
    m_signingCertificate = certificate;
}

// Checks the inputs, attaches the certificate, then verifies against either the given digest or
// the stored content. Errors raised by the verification are turned into a report status, while
// memory failures reach the caller.
void CadesCryptographicVerificationBlock::Process()
{
    if (!m_pSignature) {
        m_pLogger->Error(u"Process: Signature is not present.");
        m_report.SetGenericIssue(DescriptionOf(138));
        return;
    }
    // The owner is needed to tell whether the signature is detached and whether the content was
    // supplied.
    const SignedCades* owner = blockaccess::CadesSigner::Owner(*m_pSignature);
    if (!owner) {
        m_pLogger->Error(u"Process: SignedCades is not present.");
        m_report.SetGenericIssue(DescriptionOf(115));
        return;
    }
    // The three conditions must hold together. An attached signature, a detached one with its
    // content, or a detached one with a digest can each go on. With none of these there is nothing
    // to compare, hence indeterminate and not failed.
    if (owner->IsDetached() && owner->GetContent().IsEmpty() && m_aSignerDocumentDigest.IsEmpty()) {
        m_pLogger->Error(u"Process: Signer's document or hash not set");
        m_report.SetStatusIndication(ValidationBlockReport::repIndeterminate);
        m_report.SetSubStatusIndication(ValidationBlockReport::repSignedDataNotFound);
        m_report.SetIssue(u"Signer's document or hash not set");
        return;
    }
    CMS_SignerInfo* signer = blockaccess::CmsSigner::Signer(*m_pSignature);
    try {
        // Must precede the verification, which takes the public key from the attached certificate.
        // As a set1 function it holds its own reference, so m_signingCertificate remains ours to
        // release.
        if (signer && m_signingCertificate.GetX509())
            CMS_SignerInfo_set1_signer_cert(signer, m_signingCertificate.GetX509());
        // A digest, when present, is used in place of the content, even if the owner has content
        // too. A digest of 32 bytes is passed as its start pointer and the length 32.
        if (!m_aSignerDocumentDigest.IsEmpty())
            blockaccess::CmsSigner::CallVerifySignature(
                *m_pSignature, signer, m_aSignerDocumentDigest.Begin(),
                static_cast<unsigned int>(m_aSignerDocumentDigest.GetSize()));
        else
            blockaccess::CmsSigner::CallVerifySignature(*m_pSignature, signer);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const tarnstd::TarnException& e) {
        // Error number 136 is reported as a hash failure, and other numbers as a failure of the
        // signature itself: 136 gives repHashFailure, 138 gives repSigCryptoFailure. The process
        // copies both values into its total.
        m_report.SetStatusIndication(ValidationBlockReport::repFailed);
        m_report.SetSubStatusIndication(e.GetErrorNumber() == 136
                                            ? ValidationBlockReport::repHashFailure
                                            : ValidationBlockReport::repSigCryptoFailure);
        m_report.SetIssue(e.GetErrorDescription());
        return;
    }
    m_report.SetStatusIndication(ValidationBlockReport::repPassed);
    m_report.SetSubStatusIndication(ValidationBlockReport::repNoSubStatusIndication);
}

}  // namespace VelcorLib
