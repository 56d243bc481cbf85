// A certificate object over an X509 that a structure of the library holds
// and never changes (the certificate set of a decoded CMS): it takes a
// reference instead of the duplicate the public constructor makes of a
// caller's X509, and marks the X509 as held, so that objects made from it
// later (the signer's certificate, chain elements) share it as well.
// Internal to libvelcor; never installed.
#pragma once
#include <velcor/X509Certificate.h>

namespace VelcorLib {

// The X509Certificate(const x509_st*) errors: null gives 102 "pCert=NULL",
// a certificate that does not parse 109 or 113.
X509Certificate SharedCertificate(const x509_st* cert);

}  // namespace VelcorLib
