#pragma once

#include <velcor/X509ClientStack.h>
#include <velcor/X509OcspClient.h>
#include <velcor/velcor_export.h>

#include <memory>
#include <vector>

class Logger; // the support layer's per-object logger (internal)

namespace VelcorLib {

// Asks its sources in the order they were added; the first non-null
// response wins. An empty list or no answer gives null; exceptions of a
// source end the request and reach the caller unchanged.
//
// SetTrustStore keeps the store (GetTrustStore returns it) and lends it to
// the sources that have none; SetTrustStore(null) takes it back from
// those only, so a source's own store survives chain building's lending.
//
// Throws CryptException 102 for a certificate or issuer object without its
// certificate (see X509OcspClient).
//
// Layout: X509OcspClient, X509ClientStack<X509OcspClient*>, the logger,
// then the sources holding a lent store.
class VELCOR_API X509OcspClientStack
    : public X509OcspClient,
      public X509ClientStack<X509OcspClient *> {
public:
  X509OcspClientStack();
  X509OcspClientStack(const X509OcspClientStack &other);
  X509OcspClientStack &operator=(const X509OcspClientStack &other);
  ~X509OcspClientStack() override;

  DostelLib::OcspResponse *
  GetOcspResponse(const X509Certificate &cert,
                  const X509Certificate &issuer) override;
  DostelLib::OcspResponse *
  GetOcspResponseAfterTime(const X509Certificate &cert,
                           const X509Certificate &issuer,
                           const int64_t &time) override;
  void SetTrustStore(X509Store *store) override;

private:
  std::unique_ptr<Logger> m_pLogger; // owned, named "X509OcspClientStack"
  std::vector<X509OcspClient *>
      m_vLentTo; // sources holding a store this stack lent
};

} // namespace VelcorLib
