#include <velcor/X509OcspClient.h>

#include <velcor/CryptException.h>
#include <velcor/X509Certificate.h>

#include <string>

#include "ocsp_source_checks.h"
#include "support/logger.h"

namespace VelcorLib {

void RequireOcspParameters(Logger &logger, const char16_t *operation,
                           const X509Certificate &cert,
                           const X509Certificate &issuer) {
  const char16_t *line = nullptr;
  const char16_t *message = nullptr;
  if (cert.GetX509() == nullptr) {
    line = u": Bad parameter - cert.GetX509() is null";
    message = u"cert.GetX509()=NULL";
  } else if (issuer.GetX509() == nullptr) {
    line = u": Bad parameter - issuer.GetX509() is null";
    message = u"issuer.GetX509()=NULL";
  } else {
    return;
  }
  if (logger.IsErrorEnabled())
    logger.Error((std::u16string(operation) + line).c_str());
  CryptException::Throw(CryptException::kErrBadParameter, message);
}

X509OcspClient::X509OcspClient() : m_pTrustStore(nullptr) {}

X509OcspClient::X509OcspClient(const X509OcspClient &other)
    : m_pTrustStore(other.m_pTrustStore) {}

X509OcspClient &X509OcspClient::operator=(const X509OcspClient &other) {
  m_pTrustStore = other.m_pTrustStore;
  return *this;
}

X509OcspClient::~X509OcspClient() {}

void X509OcspClient::SetTrustStore(X509Store *store) { m_pTrustStore = store; }

X509Store *X509OcspClient::GetTrustStore() const { return m_pTrustStore; }

} // namespace VelcorLib
