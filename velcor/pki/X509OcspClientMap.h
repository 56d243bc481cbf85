#pragma once

#include <brasko/TarnString.h>
#include <velcor/X509OcspClient.h>
#include <velcor/velcor_export.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class Logger; // the support layer's per-object logger (internal)

namespace VelcorLib {

// Picks an OCSP source per issuing CA. The key of an issuer is hexadecimal
// text: the SHA-1 of its subject name (cptIdentifyBySubjectName, the
// default), or the SHA-1 of the issuer certificate (any other value).
// Keys are matched without regard to case. An issuer without a source (no
// entry, or a null one) goes to the default source; without one the answer
// is null. The chosen source's exceptions pass through unchanged.
//
// SetTrustStore lends a store to the sources that have none and remembers
// them; SetTrustStore(null) takes it back from those only, so stores a host
// gave its sources survive chain building's lending. The map's own
// GetTrustStore is not changed by SetTrustStore.
//
// Throws CryptException 102 for a certificate or issuer object without its
// certificate (see X509OcspClient).
//
// Layout: X509OcspClient, the issuer map, the default source, the method,
// the logger, then the sources holding a lent store.
class VELCOR_API X509OcspClientMap : public X509OcspClient {
public:
  enum cptIdentificationMethod : int32_t {
    cptIdentifyBySubjectName = 0,
    cptIdentifyByCertificate = 1,
  };

  X509OcspClientMap();
  X509OcspClientMap(const X509OcspClientMap &other);
  X509OcspClientMap &operator=(const X509OcspClientMap &other);
  ~X509OcspClientMap() override;

  // Sets the source of `key`, replacing an earlier one; borrowed.
  void AddOcspClientForIssuer(const tarnstd::TarnString &key,
                              X509OcspClient *client);
  void SetDefaultClient(X509OcspClient *client); // borrowed
  virtual void SetIssuerIdentificationMethod(cptIdentificationMethod method);
  cptIdentificationMethod GetIssuerIdentificationMethod() const;

  DostelLib::OcspResponse *
  GetOcspResponse(const X509Certificate &cert,
                  const X509Certificate &issuer) override;
  DostelLib::OcspResponse *
  GetOcspResponseAfterTime(const X509Certificate &cert,
                           const X509Certificate &issuer,
                           const int64_t &time) override;
  void SetTrustStore(X509Store *store) override;

private:
  struct KeyLess {
    bool operator()(const tarnstd::TarnString &a,
                    const tarnstd::TarnString &b) const {
      return a.icompare(b) < 0;
    }
  };

  X509OcspClient *FindOcspClientForIssuer(const X509Certificate &issuer);

  std::map<tarnstd::TarnString, X509OcspClient *, KeyLess>
      m_mapClients;                 // borrowed sources
  X509OcspClient *m_pDefaultClient; // borrowed from SetDefaultClient's caller
  cptIdentificationMethod m_eIdentificationMethod;
  std::unique_ptr<Logger> m_pLogger; // owned, named "X509OcspClientMap"
  std::vector<X509OcspClient *>
      m_vLentTo; // sources holding a store this map lent
};

} // namespace VelcorLib
