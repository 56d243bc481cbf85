#pragma once

#include <brasko/TarnStringW.h>
#include <dostel/OcspCertificate.h>
#include <dostel/OcspHash.h>
#include <dostel/OcspVector.h>
#include <velcor/X509OcspClient.h>
#include <velcor/velcor_export.h>

#include <memory>

class Logger; // the support layer's per-object logger (internal)

namespace DostelLib {
class HttpClient;
}

namespace VelcorLib {

// Asks an OCSP responder through dostel's OcspClient, one client per
// request, with a nonce, and has dostel verify the answer: its signature
// must chain to a self-signed certificate of the trust store (the issuer
// given with the request helps complete the responder's chain, as it
// certifies delegated responders), and its single responses must be
// current.
//
// The responder is the configured URL, else the certificate's own OCSP
// URL. The response is this object's until its next request or its
// destruction.
//
// Throws CryptException 102 (a certificate or issuer object without its
// certificate, before anything else), 117 "cert.GetOcspResponderUrl() is
// empty" (no responder anywhere; the previous response is already freed),
// 101 (a store certificate without its certificate); dostel's
// OcspException for every failure of the exchange, among them 102 "m_vCACerts
// is empty" when no trust store is set or lent.
//
// Layout: X509OcspClient, then the last response (owned), the logger, the
// URL, the transport (borrowed), the hash algorithm. A copy starts without
// a last response and has its own logger; an assigned object keeps both.
class VELCOR_API X509OcspClientOnline : public X509OcspClient {
public:
  X509OcspClientOnline();
  X509OcspClientOnline(const X509OcspClientOnline &other);
  X509OcspClientOnline &operator=(const X509OcspClientOnline &other);
  ~X509OcspClientOnline() override;

  void SetUrl(const tarnstd::TarnStringW &url); // empty: the certificate's own
  const tarnstd::TarnStringW &GetUrl() const;
  void SetHttpClient(DostelLib::HttpClient *client); // borrowed
  DostelLib::HttpClient *GetHttpClient() const;
  // 0 (the default): the digest of the certificate's own signature.
  void SetHashAlgorithm(DostelLib::OcspHash::ocspHashAlgorithm algorithm);
  DostelLib::OcspHash::ocspHashAlgorithm GetHashAlgorithm() const;

  DostelLib::OcspResponse *
  GetOcspResponse(const X509Certificate &cert,
                  const X509Certificate &issuer) override;
  // GetOcspResponse, kept only when produced at or after `time`; an older
  // response is freed and null returned.
  DostelLib::OcspResponse *
  GetOcspResponseAfterTime(const X509Certificate &cert,
                           const X509Certificate &issuer,
                           const int64_t &time) override;

private:
  void LoadCertificatesFromStore(
      const X509Store *store,
      DostelLib::OcspVector<DostelLib::OcspCertificate> &list);
  void FreeLastResponse();

  DostelLib::OcspResponse *m_pLastResponse; // owned; null when none
  std::unique_ptr<Logger> m_pLogger; // owned, named "X509OcspClientOnline"
  tarnstd::TarnStringW m_wszUrl;
  DostelLib::HttpClient *m_pHttpClient; // borrowed from SetHttpClient's caller
  DostelLib::OcspHash::ocspHashAlgorithm m_eHashAlgorithm;
};

} // namespace VelcorLib
