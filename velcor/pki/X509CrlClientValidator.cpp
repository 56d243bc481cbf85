#include <velcor/X509CrlClientValidator.h>

#include <velcor/CryptException.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>

#include "support/logger.h"

namespace VelcorLib {

namespace {

X509CrlClient& Inner(X509CrlClient* client)
{
    if (client == nullptr)
        CryptException::Throw(CryptException::kErrBadParameter, u"_crlClient=NULL");
    return *client;
}

}  // namespace

X509CrlClientValidator::X509CrlClientValidator(X509CrlClient* client)
    : m_pCrlClient(client), m_pLogger(new Logger(u"X509CrlClientValidator"))
{}

X509CrlClientValidator::X509CrlClientValidator(const X509CrlClientValidator& other)
    : X509CrlClient(other), m_pCrlClient(other.m_pCrlClient),
      m_pLogger(new Logger(u"X509CrlClientValidator"))
{}

X509CrlClientValidator& X509CrlClientValidator::operator=(const X509CrlClientValidator& other)
{
    m_pCrlClient = other.m_pCrlClient;
    return *this;
}

X509CrlClientValidator::~X509CrlClientValidator() {}

X509Crl* X509CrlClientValidator::GetCrl(const X509Certificate& cert)
{
    return CheckCrlTimeValidation(Inner(m_pCrlClient).GetCrl(cert), cert);
}

X509Crl* X509CrlClientValidator::GetCrlAfterTime(const X509Certificate& cert, const int64_t& time,
                                                 const X509Certificate* issuer)
{
    return CheckCrlTimeValidation(Inner(m_pCrlClient).GetCrlAfterTime(cert, time, issuer), cert);
}

X509Crl* X509CrlClientValidator::CheckCrlTimeValidation(X509Crl* crl, const X509Certificate& cert)
{
    if (crl == nullptr)
        return nullptr;
    const int64_t thisUpdate = crl->GetThisUpdate();
    if (thisUpdate < cert.GetNotBefore() || thisUpdate > cert.GetNotAfter())
        return nullptr;
    return crl;
}

}  // namespace VelcorLib
