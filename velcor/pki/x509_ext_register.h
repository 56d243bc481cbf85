// Registration of the certificate extension methods velcor prints and reads:
// the qcStatements method and our own extensions. Internal to libvelcor.
#pragma once

namespace VelcorLib {

// Adds each method only when OpenSSL has none for its NID yet, so a second
// start-up adds nothing. Needs our own OIDs to be registered first. Returns 0
// when every method is in place, -1 when OpenSSL refused one.
int RegisterExtensionMethods();

} // namespace VelcorLib
