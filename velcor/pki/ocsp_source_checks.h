#pragma once
// The parameter checks every OCSP source runs first. Internal.

class Logger;

namespace VelcorLib {

class X509Certificate;

// Certificate first, then issuer: a certificate object without its
// certificate writes "<operation>: Bad parameter - cert.GetX509() is null"
// (respectively issuer) at the error level and throws CryptException 102
// "cert.GetX509()=NULL" ("issuer.GetX509()=NULL").
void RequireOcspParameters(Logger &logger, const char16_t *operation,
                           const X509Certificate &cert,
                           const X509Certificate &issuer);

} // namespace VelcorLib
