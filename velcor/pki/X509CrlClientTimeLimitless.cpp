#include <velcor/X509CrlClientTimeLimitless.h>

#include <velcor/CryptException.h>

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

X509CrlClientTimeLimitless::X509CrlClientTimeLimitless(X509CrlClient* client)
    : m_pCrlClient(client), m_pLogger(new Logger(u"X509CrlClientTimeLimitless"))
{}

X509CrlClientTimeLimitless::X509CrlClientTimeLimitless(const X509CrlClientTimeLimitless& other)
    : X509CrlClient(other), m_pCrlClient(other.m_pCrlClient),
      m_pLogger(new Logger(u"X509CrlClientTimeLimitless"))
{}

X509CrlClientTimeLimitless&
X509CrlClientTimeLimitless::operator=(const X509CrlClientTimeLimitless& other)
{
    m_pCrlClient = other.m_pCrlClient;
    return *this;
}

X509CrlClientTimeLimitless::~X509CrlClientTimeLimitless() {}

X509Crl* X509CrlClientTimeLimitless::GetCrl(const X509Certificate& cert)
{
    return Inner(m_pCrlClient).GetCrl(cert);
}

X509Crl* X509CrlClientTimeLimitless::GetCrlAfterTime(const X509Certificate& cert, const int64_t&,
                                                     const X509Certificate*)
{
    Inner(m_pCrlClient);
    return GetCrl(cert);
}

}  // namespace VelcorLib
