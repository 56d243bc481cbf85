#pragma once
// A control call for tests and hosts that fill the system stores with
// certificates whose keys live in a CSP container, as a smart card's
// certificates propagated into "MY" do on Windows.
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

#include <tarnwin/CertStoreControl.h>
#include <tarnwin/tarnwin_export.h>

namespace tarnwin::control {

// Puts `key` into the container `provider` names (AddKeyContainer, the
// provider must exist) and appends the certificate to the store with that
// key-provider information and no key of its own, so the key is reached
// only through the container. False when the key is not the certificate's
// or the container cannot be made; nothing is added then.
TARNWIN_API bool AddCertificateWithContainer(uint32_t location, const char16_t* name,
                                             const unsigned char* der, size_t length, EVP_PKEY* key,
                                             const KeyProviderInfo& provider);

}  // namespace tarnwin::control
