#include <velcor/X509CrlClientStack.h>

#include <velcor/CryptException.h>
#include <velcor/X509Certificate.h>

#include "support/logger.h"

namespace VelcorLib {

namespace {

void RequireX509(Logger* logger, const X509Certificate& cert, const char16_t* errorLine)
{
    if (cert.GetX509() != nullptr)
        return;
    if (logger->IsErrorEnabled())
        logger->Error(errorLine);
    CryptException::Throw(CryptException::kErrBadParameter, u"cert.GetX509()=NULL");
}

}  // namespace

X509CrlClientStack::X509CrlClientStack() : m_pLogger(new Logger(u"X509CrlClientStack")) {}

X509CrlClientStack::X509CrlClientStack(const X509CrlClientStack& other)
    : X509CrlClient(other), X509ClientStack<X509CrlClient*>(other),
      m_pLogger(new Logger(u"X509CrlClientStack"))
{}

X509CrlClientStack& X509CrlClientStack::operator=(const X509CrlClientStack& other)
{
    X509ClientStack<X509CrlClient*>::operator=(other);
    return *this;
}

X509CrlClientStack::~X509CrlClientStack() {}

X509Crl* X509CrlClientStack::GetCrl(const X509Certificate& cert)
{
    RequireX509(m_pLogger.get(), cert, u"GetCrl: Bad parameter - cert.GetX509() is null");
    for (size_t i = 0; i < m_vClients.GetSize(); ++i) {
        if (X509Crl* crl = m_vClients[i]->GetCrl(cert))
            return crl;
    }
    return nullptr;
}

X509Crl* X509CrlClientStack::GetCrlAfterTime(const X509Certificate& cert, const int64_t& time,
                                             const X509Certificate* issuer)
{
    RequireX509(m_pLogger.get(), cert, u"GetCrlAfterTime: Bad parameter - cert.GetX509() is null");
    for (size_t i = 0; i < m_vClients.GetSize(); ++i) {
        if (X509Crl* crl = m_vClients[i]->GetCrlAfterTime(cert, time, issuer))
            return crl;
    }
    return nullptr;
}

}  // namespace VelcorLib
