#pragma once
// Keys and certificates made in the test process, for tests that need an
// object but no particular file of the test PKI.
#include <string>

#include "support/ossl_ptr.h"

EvpPkeyPtr MakeEcKey();
// Self-signed, subject and issuer CN=`commonName` (UTF-8).
X509Ptr MakeCertificate(EVP_PKEY* key, const char* commonName);
std::string PemOf(X509* certificate);
std::string DerOf(X509* certificate);
// Everything a memory BIO holds.
std::string BioBytes(BIO* bio);
