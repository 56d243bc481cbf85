#pragma once

#include <velcor/velcor_export.h>

#include <cstdint>

namespace DostelLib {
class OcspResponse;
}

namespace VelcorLib {

class X509Certificate;
class X509Store;

// A source of OCSP responses for chain building. A returned response
// belongs to the source that produced it and is valid until that source's
// next request or its destruction. Null means "no response", never an
// error.
//
// The trust store holds the certificates a response's signature may chain
// to; it is borrowed. Chain building lends its policy's trust store to a
// source whose GetTrustStore answers null, for the length of one request.
//
// Layout: the vtable pointer, the trust store. Slots: destructor,
// GetOcspResponse, GetOcspResponseAfterTime, SetTrustStore, GetTrustStore.
class VELCOR_API X509OcspClient {
public:
  X509OcspClient();
  X509OcspClient(const X509OcspClient &other);
  X509OcspClient &operator=(const X509OcspClient &other);
  virtual ~X509OcspClient();

  virtual DostelLib::OcspResponse *
  GetOcspResponse(const X509Certificate &cert,
                  const X509Certificate &issuer) = 0;
  // A response produced at or after `time` (seconds since 1970 UTC), or null.
  virtual DostelLib::OcspResponse *
  GetOcspResponseAfterTime(const X509Certificate &cert,
                           const X509Certificate &issuer,
                           const int64_t &time) = 0;
  virtual void SetTrustStore(X509Store *store);
  virtual X509Store *GetTrustStore() const;

protected:
  X509Store *m_pTrustStore; // borrowed from SetTrustStore's caller
};

} // namespace VelcorLib
