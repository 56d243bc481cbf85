// The X.509 certificate validation block and its revocation callbacks.
#include "X509CertificateValidationBlock.h"

#include <velcor/X509Chain.h>

#include "support/logger.h"

namespace VelcorLib {

namespace {

const char16_t kLoggerName[] = u"X509CertificateValidationBlock";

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

void ValidationVerifyCertCrl(const X509Certificate*, const X509Crl&, int64_t, const CautionPeriod&)
{}

void ValidationVerifyCertOcspResponse(const X509Certificate*, const DostelLib::OcspResponse&,
                                      int64_t, const CautionPeriod&)
{}

// ---- the block ---------------------------------------------------------

X509CertificateValidationBlock::X509CertificateValidationBlock()
    : m_nValidationTime(0), m_pChainPolicy(nullptr), m_pLogger(new Logger(kLoggerName))
{}

X509CertificateValidationBlock::X509CertificateValidationBlock(
    const X509CertificateValidationBlock& other)
    : ValidationBlock(other), m_nValidationTime(other.m_nValidationTime),
      m_certificate(other.m_certificate), m_pChainPolicy(other.m_pChainPolicy),
      m_report(other.m_report), m_pLogger(new Logger(kLoggerName))
{}

X509CertificateValidationBlock&
X509CertificateValidationBlock::operator=(const X509CertificateValidationBlock& other)
{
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
    m_certificate = certificate;
}

void X509CertificateValidationBlock::Process() {}

}  // namespace VelcorLib
