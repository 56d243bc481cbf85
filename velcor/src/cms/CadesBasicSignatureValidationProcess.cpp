#include <velcor/CadesBasicSignatureValidationProcess.h>

#include "support/logger.h"

namespace VelcorLib {

CadesBasicSignatureValidationProcess::CadesBasicSignatureValidationProcess()
    : m_pSignature(nullptr), m_pReport(nullptr),
      m_pLogger(new Logger(u"CadesBasicSignatureValidationProcess"))
{}

CadesBasicSignatureValidationProcess::CadesBasicSignatureValidationProcess(
    const CadesBasicSignatureValidationProcess& other)
    : ValidationProcess(other), m_pSignature(other.m_pSignature), m_pReport(nullptr),
      m_pLogger(new Logger(u"CadesBasicSignatureValidationProcess"))
{}

CadesBasicSignatureValidationProcess&
CadesBasicSignatureValidationProcess::operator=(const CadesBasicSignatureValidationProcess& other)
{
    ValidationProcess::operator=(other);
    m_pSignature = other.m_pSignature;
    return *this;
}

CadesBasicSignatureValidationProcess::~CadesBasicSignatureValidationProcess()
{
    delete m_pReport;
    delete m_pLogger;
}

void CadesBasicSignatureValidationProcess::Execute() {}
ValidationReport* CadesBasicSignatureValidationProcess::GetValidationReport()
{
    return m_pReport;
}
const ValidationReport* CadesBasicSignatureValidationProcess::GetValidationReport() const
{
    return m_pReport;
}
void CadesBasicSignatureValidationProcess::SetSignatureStandard(cptSignatureStandard standard)
{
    m_eSignatureStandard = standard;
}
void CadesBasicSignatureValidationProcess::Release()
{
    delete m_pReport;
    m_pReport = nullptr;
}
void CadesBasicSignatureValidationProcess::SetSignature(SignedCades::SignerInfo* signature)
{
    m_pSignature = signature;
}
void CadesBasicSignatureValidationProcess::SetSignerDocumentDigest(
    const tarnstd::TarnArray<unsigned char>& digest)
{
    m_aSignerDocumentDigest = digest;
}
void CadesBasicSignatureValidationProcess::SetSigningCertificate(const X509Certificate& certificate)
{
    m_signingCertificate = certificate;
}

}  // namespace VelcorLib
namespace VelcorLib {
ValidationProcess::cptValidationProcessType CadesBasicSignatureValidationProcess::GetType() const
{
    return vptBasicSignatureValidation;
}
}  // namespace VelcorLib
