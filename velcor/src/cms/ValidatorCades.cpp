// The CAdES validator: makes one validation process per run and keeps it.
#include <velcor/ValidatorCades.h>

#include <velcor/CadesBasicSignatureValidationProcess.h>
#include <velcor/CadesSignatureWithTimeValidationProcess.h>
#include <velcor/CryptException.h>
#include <velcor/X509Certificate.h>

#include <memory>
#include <new>

#include "decode_scope.h"
#include "support/logger.h"
#include "throw_logged.h"

namespace VelcorLib {

// Runs a validation by building a fresh process from the stored settings, executing it and keeping
// it so that its report stays readable. Both public entry points go through Run, which checks the
// settings, replaces the old process and has CreateValidationProcess fill the new one. The signing
// certificate pointer has two roles: before a run it is the host's candidate, afterwards it may
// point into the process kept here. Code that deletes the process must therefore deal with that
// pointer as well.
ValidatorCades::ValidatorCades()
    : m_pSignedCades(nullptr), m_pValidationProcess(nullptr), m_pSigningCertificate(nullptr),
      m_pChainPolicy(nullptr), m_pLogger(new Logger(u"ValidatorCades"))
{}

// A pointer into the source's process would dangle once the source runs
// again or goes; only a host's own candidate is carried over.
ValidatorCades::ValidatorCades(const ValidatorCades& other)
    : Validator(other), m_pSignedCades(other.m_pSignedCades), m_pValidationProcess(nullptr),
      m_pSigningCertificate(other.m_pSigningCertificate == other.ProcessSigningCertificate()
                                ? nullptr
                                : other.m_pSigningCertificate),
      m_pChainPolicy(other.m_pChainPolicy), m_pLogger(new Logger(u"ValidatorCades"))
{}

ValidatorCades& ValidatorCades::operator=(const ValidatorCades& other)
{
    if (this == &other)
        return *this;
    // The base settings go first because copying the policy OID may throw, and at this point the
    // old process and its report are still intact.
    Validator::operator=(other);
    X509Certificate* candidate = other.m_pSigningCertificate == other.ProcessSigningCertificate()
                                     ? nullptr
                                     : other.m_pSigningCertificate;
    // Reports obtained from this validator end here. The steps that follow only store pointers, so
    // the object cannot be left half assigned.
    delete m_pValidationProcess;
    m_pValidationProcess = nullptr;
    m_pSignedCades = other.m_pSignedCades;
    m_pSigningCertificate = candidate;
    m_pChainPolicy = other.m_pChainPolicy;
    return *this;
}

ValidatorCades::~ValidatorCades()
{
    delete m_pValidationProcess;
    delete m_pLogger;
}

// vptNotSet is refused as well, so a standard once chosen cannot be cleared through this setter. A
// refused value leaves the earlier one in place.
void ValidatorCades::SetSignatureStandard(ValidationProcess::cptSignatureStandard standard)
{
    if (standard != ValidationProcess::vptTS103173 && standard != ValidationProcess::vptEN319122_1)
        ThrowLogged(m_pLogger,
                    u"SetSignatureStandard: Bad parameter - Only CAdES standards vptTS103173 and "
                    u"vptEN319122_1 can be used.",
                    CryptException::kErrBadParameter,
                    u"SetSignatureStandard - Only CAdES standards vptTS103173 and vptEN319122_1 "
                    u"can be used");
    m_eSignatureStandard = standard;
}

// Null before the first run, and again after a run that failed while making its process, because
// the old one was already deleted.
ValidationReport* ValidatorCades::GetValidationReport()
{
    return m_pValidationProcess ? m_pValidationProcess->GetValidationReport() : nullptr;
}

const ValidationReport* ValidatorCades::GetValidationReport() const
{
    return m_pValidationProcess ? m_pValidationProcess->GetValidationReport() : nullptr;
}

void ValidatorCades::SetSignedCades(SignedCades* signedCades)
{
    m_pSignedCades = signedCades;
}

// Only the pointer is stored, so the certificate must stay alive until a run has replaced it.
// Passing null drops the candidate, including one identified by an earlier run.
void ValidatorCades::SetSigningCertificate(X509Certificate* certificate)
{
    m_pSigningCertificate = certificate;
}

void ValidatorCades::SetChainPolicy(X509ChainPolicyTL* policy)
{
    m_pChainPolicy = policy;
}

void ValidatorCades::Validate()
{
    m_pLogger->Info(u"Validate()");
    Run(nullptr, u"Validate: Bad parameter - Signature Standard not set");
}

void ValidatorCades::ValidateDigest(const tarnstd::TarnArray<unsigned char>& digest)
{
    m_pLogger->Info(u"ValidateDigest()");
    Run(&digest, u"ValidateDigest: Bad parameter - Signature Standard not set");
}

// Finds the certificate inside the current process by trying both concrete types. The result is
// compared with m_pSigningCertificate to tell a pointer into the process from one the host
// supplied. A further process type needs a branch here, or its pointer would pass for the host's
// and dangle.
X509Certificate* ValidatorCades::ProcessSigningCertificate() const
{
    if (auto* basic = dynamic_cast<CadesBasicSignatureValidationProcess*>(m_pValidationProcess))
        return &basic->GetSigningCertificate();
    if (auto* withTime =
            dynamic_cast<CadesSignatureWithTimeValidationProcess*>(m_pValidationProcess))
        return &withTime->GetSigningCertificate();
    return nullptr;
}

void ValidatorCades::Run(const tarnstd::TarnArray<unsigned char>* digest,
                         const char16_t* standardNotSetLine)
{
    // The processes build several chains over the same stores and OCSP
    // responses; they share one decode of each.
    DecodeScope scope;
    // Both checks come before the old process is deleted, so a run refused here leaves the
    // previous report readable.
    if (!m_pSignedCades)
        ThrowLogged(m_pLogger, u"Validate: SignedCades is not present.", 115);
    if (m_eSignatureStandard == ValidationProcess::vptNotSet)
        ThrowLogged(m_pLogger, standardNotSetLine, CryptException::kErrBadParameter,
                    u"Signature Standard not set");

    // The candidate is copied before the previous process goes: after a
    // run the pointer points into that process, and reading it after the
    // delete would read freed memory. A host's own candidate stays the
    // host's.
    X509Certificate candidate;
    // A certificate object without an X509 inside counts as no candidate.
    if (m_pSigningCertificate && m_pSigningCertificate->GetX509())
        candidate = *m_pSigningCertificate;
    // This must be decided while the old process still exists. A pointer into it becomes null,
    // since its target is about to be deleted; a host's pointer is kept for restoring.
    X509Certificate* hostCandidate =
        m_pSigningCertificate == ProcessSigningCertificate() ? nullptr : m_pSigningCertificate;
    delete m_pValidationProcess;
    m_pValidationProcess = nullptr;

    // CreateValidationProcess reads the candidate from this member, so for that one call it points
    // to the local copy. Both ways out of the call put hostCandidate back, or the member would
    // point to a dead local once Run returns.
    m_pSigningCertificate = candidate.GetX509() ? &candidate : nullptr;
    ValidationProcess* process = nullptr;
    try {
        process = CreateValidationProcess(m_eValidationProcessType);
    } catch (...) {
        m_pSigningCertificate = hostCandidate;
        throw;
    }
    m_pSigningCertificate = hostCandidate;
    // The member takes ownership before the steps that may still throw, so a process whose Execute
    // fails is deleted by the next run or the destructor.
    m_pValidationProcess = process;

    process->SetSignatureStandard(m_eSignatureStandard);
    // The digest setter is not part of the ValidationProcess interface, so the concrete type has
    // to be found first.
    if (digest) {
        if (auto* basic = dynamic_cast<CadesBasicSignatureValidationProcess*>(process))
            basic->SetSignerDocumentDigest(*digest);
        else if (auto* withTime = dynamic_cast<CadesSignatureWithTimeValidationProcess*>(process))
            withTime->SetSignerDocumentDigest(*digest);
    }
    process->Execute();
    X509Certificate* identified = ProcessSigningCertificate();
    // Reached only when Execute returns normally; if it throws, the host's candidate stays set. An
    // identified certificate without an X509 is reported as null.
    m_pSigningCertificate = identified && identified->GetX509() ? identified : nullptr;
}

SignedCades::SignerInfo& ValidatorCades::GetSignature(uint64_t index)
{
    if (!m_pSignedCades)
        ThrowLogged(m_pLogger, u"GetSignature: SignedCades is not present.", 115);
    tarnstd::TarnVector<SignedCades::SignerInfo>* signers = m_pSignedCades->GetSignerInfos();
    if (!signers || signers->IsEmpty())
        ThrowLogged(m_pLogger, u"GetSignature: SignerInfos is not present.", 138);
    // With two signers, indexes 0 and 1 pass and 2 is refused. The index is logged here, so the
    // throw below carries no message of its own.
    if (index >= signers->GetSize()) {
        m_pLogger->ErrorF(u"GetSignature: SignerIndex = %llu is out of bound.",
                          static_cast<unsigned long long>(index));
        ThrowLogged(m_pLogger, nullptr, CryptException::kErrOutOfBounds);
    }
    return (*signers)[static_cast<size_t>(index)];
}

ValidationProcess*
ValidatorCades::CreateValidationProcess(ValidationProcess::cptValidationProcessType type)
{
    // This check stays outside the try block, so its bad-parameter error reaches the caller
    // instead of being turned into 163.
    if (type != ValidationProcess::vptBasicSignatureValidation &&
        type != ValidationProcess::vptSignatureWithTimeValidation) {
        m_pLogger->ErrorF(u"CreateValidationProcess: Validation Process %d is unsupported.",
                          static_cast<int>(type));
        ThrowLogged(m_pLogger, nullptr, CryptException::kErrBadParameter);
    }
    try {
        if (type == ValidationProcess::vptBasicSignatureValidation) {
            // The unique_ptr frees a partly filled process if GetSignature or a setter throws;
            // release hands it to the caller only once it is complete.
            auto process = std::make_unique<CadesBasicSignatureValidationProcess>();
            process->SetSignature(&GetSignature(m_nSignatureIndex));
            process->SetSignatureExistenceTime(m_nValidationTime);
            process->SetValidationPolicyOID(m_szValidationPolicyOID);
            process->SetChainPolicy(m_pChainPolicy);
            if (m_pSigningCertificate)
                process->SetSigningCertificate(*m_pSigningCertificate);
            return process.release();
        }
        auto process = std::make_unique<CadesSignatureWithTimeValidationProcess>();
        process->SetSignature(&GetSignature(m_nSignatureIndex));
        process->SetSignatureExistenceTime(m_nValidationTime);
        process->SetValidationPolicyOID(m_szValidationPolicyOID);
        process->SetChainPolicy(m_pChainPolicy);
        if (m_pSigningCertificate)
            process->SetSigningCertificate(*m_pSigningCertificate);
        // The caller owns the returned process and must delete it.
        return process.release();
    } catch (const std::bad_alloc&) {
        // Running out of memory is passed on unchanged and not reported as a creation error.
        throw;
    } catch (...) {
        // Errors from GetSignature end up here too, so during a run a signer index past the end
        // surfaces as 163, with the more exact cause only in the log.
        ThrowLogged(m_pLogger,
                    u"CreateValidationProcess: Error during creation of validation process.", 163);
    }
}

}  // namespace VelcorLib
