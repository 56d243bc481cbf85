#include <velcor/ValidatorCades.h>

#include <velcor/ValidationProcess.h>

#include "support/logger.h"

namespace VelcorLib {

ValidatorCades::ValidatorCades()
    : m_pSignedCades(nullptr), m_pValidationProcess(nullptr), m_pSigningCertificate(nullptr),
      m_pChainPolicy(nullptr), m_pLogger(new Logger(u"ValidatorCades"))
{}

ValidatorCades::ValidatorCades(const ValidatorCades& other)
    : Validator(other), m_pSignedCades(other.m_pSignedCades), m_pValidationProcess(nullptr),
      m_pSigningCertificate(nullptr), m_pChainPolicy(other.m_pChainPolicy),
      m_pLogger(new Logger(u"ValidatorCades"))
{}

ValidatorCades& ValidatorCades::operator=(const ValidatorCades& other)
{
    Validator::operator=(other);
    return *this;
}

ValidatorCades::~ValidatorCades()
{
    delete m_pValidationProcess;
    delete m_pLogger;
}

void ValidatorCades::Validate() {}
void ValidatorCades::ValidateDigest(const tarnstd::TarnArray<unsigned char>&) {}
void ValidatorCades::SetSignatureStandard(ValidationProcess::cptSignatureStandard standard)
{
    m_eSignatureStandard = standard;
}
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
void ValidatorCades::SetSigningCertificate(X509Certificate* certificate)
{
    m_pSigningCertificate = certificate;
}
void ValidatorCades::SetChainPolicy(X509ChainPolicyTL* policy)
{
    m_pChainPolicy = policy;
}
SignedCades::SignerInfo& ValidatorCades::GetSignature(uint64_t index)
{
    return (*m_pSignedCades->GetSignerInfos())[index];
}
ValidationProcess*
ValidatorCades::CreateValidationProcess(ValidationProcess::cptValidationProcessType)
{
    return nullptr;
}
void ValidatorCades::Run(const tarnstd::TarnArray<unsigned char>*, const char16_t*) {}
const X509Certificate* ValidatorCades::ProcessSigningCertificate() const
{
    return nullptr;
}

}  // namespace VelcorLib
