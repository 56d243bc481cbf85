#pragma once
// Control calls for what a smart card's CSP holds beyond its keys: the
// certificate stored with a container key, and providers that go away.
#include <cstddef>
#include <cstdint>

#include <tarnwin/tarnwin_export.h>

namespace tarnwin::control {

// Stores `der` (`length` bytes) followed by `padding` zero bytes as the
// certificate of the key `keySpec` of an existing container; the key must
// be there (AddKeyContainer). False otherwise, or for empty DER.
TARNWIN_API bool SetContainerCertificate(const char16_t* provider, const char16_t* container,
                                         uint32_t keySpec, const unsigned char* der, size_t length,
                                         size_t padding);
// Removes a provider with its containers; handles still open keep them.
TARNWIN_API bool RemoveCryptProvider(const char16_t* name);

}  // namespace tarnwin::control
