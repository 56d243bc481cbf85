#include <velcor/X509OcspClientOnline.h>

#include <brasko/TarnVector.h>
#include <dostel/OcspClient.h>
#include <dostel/OcspResponse.h>
#include <dostel/StlStringW.h>
#include <velcor/CryptException.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Store.h>

#include <string>

#include "ocsp_source_checks.h"
#include "support/logger.h"
#include "support/text.h"

namespace VelcorLib {

namespace {

constexpr int kErrChainVerification = 117;

} // namespace

X509OcspClientOnline::X509OcspClientOnline()
    : m_pLastResponse(nullptr), m_pLogger(new Logger(u"X509OcspClientOnline")),
      m_pHttpClient(nullptr),
      m_eHashAlgorithm(DostelLib::OcspHash::ocspHashNone) {}

X509OcspClientOnline::X509OcspClientOnline(const X509OcspClientOnline &other)
    : X509OcspClient(other), m_pLastResponse(nullptr),
      m_pLogger(new Logger(u"X509OcspClientOnline")), m_wszUrl(other.m_wszUrl),
      m_pHttpClient(other.m_pHttpClient),
      m_eHashAlgorithm(other.m_eHashAlgorithm) {}

X509OcspClientOnline &
X509OcspClientOnline::operator=(const X509OcspClientOnline &other) {
  if (this != &other) {
    tarnstd::TarnStringW url(other.m_wszUrl); // may throw; *this untouched
    X509OcspClient::operator=(other);
    m_wszUrl = url;
    m_pHttpClient = other.m_pHttpClient;
    m_eHashAlgorithm = other.m_eHashAlgorithm;
  }
  return *this;
}

X509OcspClientOnline::~X509OcspClientOnline() { FreeLastResponse(); }

void X509OcspClientOnline::FreeLastResponse() {
  delete m_pLastResponse;
  m_pLastResponse = nullptr;
}

void X509OcspClientOnline::SetUrl(const tarnstd::TarnStringW &url) {
  m_wszUrl = url;
}

const tarnstd::TarnStringW &X509OcspClientOnline::GetUrl() const {
  return m_wszUrl;
}

void X509OcspClientOnline::SetHttpClient(DostelLib::HttpClient *client) {
  m_pHttpClient = client;
}

DostelLib::HttpClient *X509OcspClientOnline::GetHttpClient() const {
  return m_pHttpClient;
}

void X509OcspClientOnline::SetHashAlgorithm(
    DostelLib::OcspHash::ocspHashAlgorithm algorithm) {
  m_eHashAlgorithm = algorithm;
}

DostelLib::OcspHash::ocspHashAlgorithm
X509OcspClientOnline::GetHashAlgorithm() const {
  return m_eHashAlgorithm;
}

void X509OcspClientOnline::LoadCertificatesFromStore(
    const X509Store *store,
    DostelLib::OcspVector<DostelLib::OcspCertificate> &list) {
  if (store == nullptr)
    return;
  const tarnstd::TarnVector<X509Certificate> certificates =
      store->GetCertificates();
  for (size_t i = 0; i < certificates.GetSize(); ++i) {
    const x509_st *x509 = certificates[i].GetX509();
    if (x509 == nullptr) {
      if (m_pLogger->IsErrorEnabled())
        m_pLogger->Error(u"LoadCertificatesFromStore: px509 is null");
      CryptException::Throw(CryptException::kErrInternal, u"px509=NULL");
    }
    list.Add(DostelLib::OcspCertificate(x509));
  }
}

DostelLib::OcspResponse *
X509OcspClientOnline::GetOcspResponse(const X509Certificate &cert,
                                      const X509Certificate &issuer) {
  RequireOcspParameters(*m_pLogger, u"GetOcspResponse", cert, issuer);
  FreeLastResponse();

  DostelLib::OcspClient client;
  std::u16string url(m_wszUrl.c_str() ? m_wszUrl.c_str() : u"");
  if (url.empty())
    url = NarrowToWide(cert.GetOcspResponderUrl().c_str(), "char");
  if (url.empty()) {
    if (m_pLogger->IsErrorEnabled())
      m_pLogger->Error(
          u"GetOcspResponse: Certificate does not contain OSCP responder URL");
    CryptException::Throw(kErrChainVerification,
                          u"cert.GetOcspResponderUrl() is empty");
  }
  client.SetUrl(DostelLib::StlStringW(url.c_str()));

  const DostelLib::OcspCertificate issuerCert(issuer.GetX509());
  DostelLib::OcspVector<DostelLib::OcspCertificate> issuers;
  issuers.Add(issuerCert);
  client.SetIssuerCertificates(issuers);

  // The trust store's certificates, plus the issuer: a delegated
  // responder is certified by the issuer, which the response need not
  // carry. The issuer never becomes an anchor by this: the chain must
  // still end at a self-signed certificate of the store. Without a store
  // the list stays empty and dostel refuses the request.
  DostelLib::OcspVector<DostelLib::OcspCertificate> anchors;
  LoadCertificatesFromStore(m_pTrustStore, anchors);
  if (anchors.GetSize() != 0)
    anchors.Add(issuerCert);
  client.SetCACertificates(anchors);

  client.SetHttpClient(m_pHttpClient);
  client.SetHashAlgorithm(m_eHashAlgorithm);
  client.SetUseNonce(1);

  m_pLastResponse = new DostelLib::OcspResponse();
  // An OcspException leaves the half-filled response here; the next
  // request frees it.
  client.SendRequest(DostelLib::OcspCertificate(cert.GetX509()),
                     *m_pLastResponse, 1);
  return m_pLastResponse;
}

DostelLib::OcspResponse *
X509OcspClientOnline::GetOcspResponseAfterTime(const X509Certificate &cert,
                                               const X509Certificate &issuer,
                                               const int64_t &time) {
  RequireOcspParameters(*m_pLogger, u"GetOcspResponseAfterTime", cert, issuer);
  GetOcspResponse(cert, issuer);
  if (m_pLastResponse == nullptr)
    return nullptr;
  if (m_pLastResponse->GetProducedAt() < time) {
    FreeLastResponse();
    return nullptr;
  }
  return m_pLastResponse;
}

} // namespace VelcorLib
