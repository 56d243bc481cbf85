#pragma once
// How the CRL clients load what a service sent into a CrlResponse: the
// response holds the very objects decoded, never copies of them. OpenSSL
// keeps one object per revoked entry, so a parsed CRL takes several times
// the memory of its DER, and a copy made for the response would double the
// peak of the largest downloads. Internal; never exported.
#include <cstddef>
#include <functional>

namespace PellamLib {

class CrlResponse;
class X509Crl;
class X509CrlCertificate;

// Loads the PEM CRL in the `length` characters at `text` (no terminator
// needed) into `crl` as X509Crl::ImportPEM does, with its failures, and
// decodes the Base64 body where it lies, without copying the text.
void ImportCrlPem(X509Crl& crl, const char* text, size_t length);

// Runs `load` on a new empty CRL that `response` holds from then on, in
// place of the one it held. When `load` throws, the response holds no CRL
// and the exception propagates.
void LoadCrl(CrlResponse& response, const std::function<void(X509Crl&)>& load);
// The same for the issuer certificate.
void LoadIssuerCert(CrlResponse& response, const std::function<void(X509CrlCertificate&)>& load);

}  // namespace PellamLib
