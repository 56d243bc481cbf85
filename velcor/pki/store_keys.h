// What the system, smart-card and token stores share when they hand out a
// certificate with its key: attaching a key an engine loaded, and loading a
// CryptoAPI container's key through our "capi" engine. Internal to
// libvelcor.
#pragma once

#include <openssl/types.h>

#include <cstdint>

#include <velcor/X509Certificate.h>

namespace VelcorLib {

// Attaches `key` (one reference, adopted and released on every way out) to
// `cert`. 107 for a key type velcor cannot sign with; `cert` then keeps
// whatever key it had.
void AttachEngineKey(X509Certificate& cert, EVP_PKEY* key);

// The private key of `container` (UTF-16) in the CSP `cspName` of
// `cspType`, slot `keySpec`: the capi engine's set-up for the key and the
// load run under the engine's lock. One new reference for the caller.
// Throws 101 "Cannot set up engine." (engine not started, empty CSP name,
// a refused setting; the set-up comes before any lookup), 101 "Cannot get
// engine." and 107 (no such key).
EVP_PKEY* LoadCapiKey(const char16_t* cspName, uint32_t cspType, uint32_t keySpec,
                      const char16_t* container);

}  // namespace VelcorLib
