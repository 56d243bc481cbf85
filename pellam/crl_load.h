#pragma once
// How the CRL clients load what a service sent: the reply's text is read
// where it lies, never copied, as a CRL can be tens of MiB. Internal; never
// exported.
#include <cstddef>

namespace PellamLib {

class X509Crl;

// Loads the PEM CRL in the `length` characters at `text` (no terminator
// needed) into `crl` as X509Crl::ImportPEM does, with its failures, and
// decodes the Base64 body where it lies, without copying the text.
void ImportCrlPem(X509Crl& crl, const char* text, size_t length);

}  // namespace PellamLib
