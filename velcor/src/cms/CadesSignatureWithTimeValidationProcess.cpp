#include <velcor/CadesSignatureWithTimeValidationProcess.h>

#include "support/logger.h"

namespace VelcorLib {

CadesSignatureWithTimeValidationProcess::CadesSignatureWithTimeValidationProcess()
    : m_pSignature(nullptr), m_nBestSignatureTime(0), m_pReport(nullptr),
      m_pLogger(new Logger(u"CadesSignatureWithTimeValidationProcess"))
{}

CadesSignatureWithTimeValidationProcess::CadesSignatureWithTimeValidationProcess(
    const CadesSignatureWithTimeValidationProcess& other)
    : ValidationProcess(other), m_pSignature(other.m_pSignature), m_pReport(nullptr),
      m_pLogger(new Logger(u"CadesSignatureWithTimeValidationProcess"))
{}

CadesSignatureWithTimeValidationProcess& CadesSignatureWithTimeValidationProcess::operator=(
    const CadesSignatureWithTimeValidationProcess& other)
{
    ValidationProcess::operator=(other);
    m_pSignature = other.m_pSignature;
    return *this;
}

CadesSignatureWithTimeValidationProcess::~CadesSignatureWithTimeValidationProcess()
{
    delete m_pReport;
    delete m_pLogger;
}

void CadesSignatureWithTimeValidationProcess::Execute() {}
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
    m_eSignatureStandard = standard;
}
void CadesSignatureWithTimeValidationProcess::Release()
{
    delete m_pReport;
    m_pReport = nullptr;
}
void CadesSignatureWithTimeValidationProcess::SetSignature(SignedCades::SignerInfo* signature)
{
    m_pSignature = signature;
}
void CadesSignatureWithTimeValidationProcess::SetSignerDocumentDigest(
    const tarnstd::TarnArray<unsigned char>& digest)
{
    m_aSignerDocumentDigest = digest;
}
void CadesSignatureWithTimeValidationProcess::SetSigningCertificate(
    const X509Certificate& certificate)
{
    m_signingCertificate = certificate;
}

}  // namespace VelcorLib
namespace VelcorLib {
ValidationProcess::cptValidationProcessType CadesSignatureWithTimeValidationProcess::GetType() const
{
    return vptSignatureWithTimeValidation;
}
}  // namespace VelcorLib
