#include <velcor/X509OcspClientMap.h>

#include <velcor/X509Certificate.h>
#include <velcor/X509Name.h>

#include "ocsp_source_checks.h"
#include "ocsp_store_lending.h"
#include "support/logger.h"

namespace VelcorLib {

X509OcspClientMap::X509OcspClientMap()
    : m_pDefaultClient(nullptr),
      m_eIdentificationMethod(cptIdentifyBySubjectName),
      m_pLogger(new Logger(u"X509OcspClientMap")) {}

// A copy does not take over the record of lent stores: only the map that
// lent a store takes it back.
X509OcspClientMap::X509OcspClientMap(const X509OcspClientMap &other)
    : X509OcspClient(other), m_mapClients(other.m_mapClients),
      m_pDefaultClient(other.m_pDefaultClient),
      m_eIdentificationMethod(other.m_eIdentificationMethod),
      m_pLogger(new Logger(u"X509OcspClientMap")) {}

X509OcspClientMap &
X509OcspClientMap::operator=(const X509OcspClientMap &other) {
  if (this != &other) {
    auto clients = other.m_mapClients; // may throw; *this untouched
    X509OcspClient::operator=(other);
    m_mapClients.swap(clients);
    m_pDefaultClient = other.m_pDefaultClient;
    m_eIdentificationMethod = other.m_eIdentificationMethod;
  }
  return *this;
}

X509OcspClientMap::~X509OcspClientMap() {}

void X509OcspClientMap::AddOcspClientForIssuer(const tarnstd::TarnString &key,
                                               X509OcspClient *client) {
  m_mapClients[key] = client;
}

void X509OcspClientMap::SetDefaultClient(X509OcspClient *client) {
  m_pDefaultClient = client;
}

void X509OcspClientMap::SetIssuerIdentificationMethod(
    cptIdentificationMethod method) {
  m_eIdentificationMethod = method;
}

X509OcspClientMap::cptIdentificationMethod
X509OcspClientMap::GetIssuerIdentificationMethod() const {
  return m_eIdentificationMethod;
}

X509OcspClient *
X509OcspClientMap::FindOcspClientForIssuer(const X509Certificate &issuer) {
  const tarnstd::TarnString key =
      m_eIdentificationMethod == cptIdentifyBySubjectName
          ? issuer.GetSubjectName().GetSHA1HashHex()
          : issuer.GetSHA1HashHex();
  const auto found = m_mapClients.find(key);
  return found == m_mapClients.end() ? nullptr : found->second;
}

DostelLib::OcspResponse *
X509OcspClientMap::GetOcspResponse(const X509Certificate &cert,
                                   const X509Certificate &issuer) {
  RequireOcspParameters(*m_pLogger, u"GetOcspResponse", cert, issuer);
  X509OcspClient *source = FindOcspClientForIssuer(issuer);
  if (source == nullptr)
    source = m_pDefaultClient;
  return source ? source->GetOcspResponse(cert, issuer) : nullptr;
}

DostelLib::OcspResponse *
X509OcspClientMap::GetOcspResponseAfterTime(const X509Certificate &cert,
                                            const X509Certificate &issuer,
                                            const int64_t &time) {
  RequireOcspParameters(*m_pLogger, u"GetOcspResponseAfterTime", cert, issuer);
  X509OcspClient *source = FindOcspClientForIssuer(issuer);
  if (source == nullptr)
    source = m_pDefaultClient;
  return source ? source->GetOcspResponseAfterTime(cert, issuer, time)
                : nullptr;
}

void X509OcspClientMap::SetTrustStore(X509Store *store) {
  if (store == nullptr) {
    while (!m_vLentTo.empty())
      LendTrustStore(m_vLentTo.back(), nullptr, m_vLentTo);
    return;
  }
  for (auto &entry : m_mapClients)
    LendTrustStore(entry.second, store, m_vLentTo);
  LendTrustStore(m_pDefaultClient, store, m_vLentTo);
}

} // namespace VelcorLib
