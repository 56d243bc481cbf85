#include <velcor/X509OcspClientStack.h>

#include <velcor/X509Certificate.h>

#include "ocsp_source_checks.h"
#include "ocsp_store_lending.h"
#include "support/logger.h"

namespace VelcorLib {

X509OcspClientStack::X509OcspClientStack()
    : m_pLogger(new Logger(u"X509OcspClientStack")) {}

// A copy does not take over the record of lent stores: only the stack that
// lent a store takes it back.
X509OcspClientStack::X509OcspClientStack(const X509OcspClientStack &other)
    : X509OcspClient(other), X509ClientStack<X509OcspClient *>(other),
      m_pLogger(new Logger(u"X509OcspClientStack")) {}

X509OcspClientStack &
X509OcspClientStack::operator=(const X509OcspClientStack &other) {
  if (this != &other) {
    X509ClientStack<X509OcspClient *>::operator=(other);
    X509OcspClient::operator=(other);
  }
  return *this;
}

X509OcspClientStack::~X509OcspClientStack() {}

DostelLib::OcspResponse *
X509OcspClientStack::GetOcspResponse(const X509Certificate &cert,
                                     const X509Certificate &issuer) {
  RequireOcspParameters(*m_pLogger, u"GetOcspResponse", cert, issuer);
  for (size_t i = 0; i < m_vClients.GetSize(); ++i) {
    if (DostelLib::OcspResponse *response =
            m_vClients[i]->GetOcspResponse(cert, issuer))
      return response;
  }
  return nullptr;
}

DostelLib::OcspResponse *
X509OcspClientStack::GetOcspResponseAfterTime(const X509Certificate &cert,
                                              const X509Certificate &issuer,
                                              const int64_t &time) {
  RequireOcspParameters(*m_pLogger, u"GetOcspResponseAfterTime", cert, issuer);
  for (size_t i = 0; i < m_vClients.GetSize(); ++i) {
    if (DostelLib::OcspResponse *response =
            m_vClients[i]->GetOcspResponseAfterTime(cert, issuer, time))
      return response;
  }
  return nullptr;
}

void X509OcspClientStack::SetTrustStore(X509Store *store) {
  m_pTrustStore = store;
  if (store == nullptr) {
    while (!m_vLentTo.empty())
      LendTrustStore(m_vLentTo.back(), nullptr, m_vLentTo);
    return;
  }
  for (size_t i = 0; i < m_vClients.GetSize(); ++i)
    LendTrustStore(m_vClients[i], store, m_vLentTo);
}

} // namespace VelcorLib
