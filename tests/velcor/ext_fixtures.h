#pragma once
// Extension values for the extension tests: DER made by the openssl tool
// (asn1parse -genconf, an encoder independent of ours), wrapped into
// extensions and printed through OpenSSL's own entry point.
#include <string>

#include <openssl/x509.h>

#include "support/ossl_ptr.h"

namespace veltest {

// The DER the tool makes of an asn1parse configuration whose default
// section names the value as "asn1=...".
std::string GenconfDer(const std::string& config);
std::string FromHex(const std::string& hex);
std::string ToHex(const std::string& bytes);

// An extension of the dotted OID with `der` as its value.
X509_EXTENSION* NewExtension(const char* oid, const std::string& der);

// What X509V3_EXT_print writes for the extension (flags 0: no fallback);
// "<no method>" when it returns 0 (no method, or the value does not
// decode). After a print the error queue must be empty.
std::string Printed(X509_EXTENSION* extension, int indent = 0);

}  // namespace veltest
