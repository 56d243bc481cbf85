// The report of the cryptographic verification block.
#include <velcor/CryptographicVerificationReport.h>

#include "report_text.h"
#include "support/logger.h"

namespace VelcorLib {

// Carries the outcome of the signature check: the base class holds the status, and this class adds
// the certificate used and the URIs of objects that could not be checked. The certificate is only
// pointed to, so copies and clones share it and must not outlive it. Each report owns its own
// logger, which is why copying creates a new one and assignment leaves it alone.
CryptographicVerificationReport::CryptographicVerificationReport()
    : m_pSigningCertificate(nullptr), m_pLogger(new Logger(u"CryptographicVerificationReport"))
{}

CryptographicVerificationReport::CryptographicVerificationReport(
    const CryptographicVerificationReport& other)
    : ValidationBlockReport(other), m_pSigningCertificate(other.m_pSigningCertificate),
      m_vInvalidObjectURIs(other.m_vInvalidObjectURIs),
      m_pLogger(new Logger(u"CryptographicVerificationReport"))
{}

CryptographicVerificationReport&
CryptographicVerificationReport::operator=(const CryptographicVerificationReport& other)
{
    if (this != &other) {
        // The list is copied before the base part is assigned, so a throw here leaves the whole
        // report unchanged.
        tarnstd::TarnVector<tarnstd::TarnString> uris(other.m_vInvalidObjectURIs);
        ValidationBlockReport::operator=(other);
        m_vInvalidObjectURIs = uris;
        m_pSigningCertificate = other.m_pSigningCertificate;
    }
    return *this;
}

CryptographicVerificationReport::~CryptographicVerificationReport()
{
    delete m_pLogger;
}

CryptographicVerificationReport* CryptographicVerificationReport::Clone() const
{
    // The caller owns the returned report.
    return new CryptographicVerificationReport(*this);
}

std::basic_ostream<char16_t>&
CryptographicVerificationReport::Print(std::basic_ostream<char16_t>& os) const
{
    report::WriteLine(os, u"> Cryptographic verification", u"");
    return ValidationBlockReport::Print(os);
}

void CryptographicVerificationReport::SetSigningCertificate(const X509Certificate* certificate)
{
    m_pSigningCertificate = certificate;
}

void CryptographicVerificationReport::AddInvalidObjectURI(const tarnstd::TarnString& uri)
{
    m_vInvalidObjectURIs.Add(uri);
}

}  // namespace VelcorLib
