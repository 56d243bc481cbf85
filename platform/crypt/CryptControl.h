#pragma once
// How a host or a test fills the stand-in's CryptoAPI providers and key
// containers (on Windows a CSP or a smart card holds them; here the process
// does, filled only by these calls), and what it can read back of our
// "capi" engine's settings. Every call is thread-safe.
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tarnwin/tarnwin_export.h>

namespace tarnwin::control {

// Adds a provider, or gives an existing one the new type. False for an
// empty name.
TARNWIN_API bool AddCryptProvider(const char16_t* name, uint32_t type);
// Puts `key` (an RSA private key; the stand-in takes its own reference)
// into `container` of `provider` as the key of `keySpec` (1 AT_KEYEXCHANGE,
// 2 AT_SIGNATURE), creating the container when needed. False for an unknown
// provider, an empty container name, another key slot or a key
// that is not an RSA private key.
TARNWIN_API bool AddKeyContainer(const char16_t* provider, const char16_t* container,
                                 uint32_t keySpec, EVP_PKEY* key);
// The container's next signature or decryption fails with `error` as the
// last error (a wrong PIN, a blocked card, a cancelled PIN entry). False
// for an unknown container.
TARNWIN_API bool FailNextKeyOperation(const char16_t* provider, const char16_t* container,
                                      uint32_t error);

// Our "capi" engine's settings as its control commands left them.
struct CapiEngineSettings
{
    uint32_t cspType = 1;
    std::string cspName;  // UTF-8; empty: the type's default provider
    uint32_t keyType = 1;
    uint32_t lookupMethod = 1;
    uint32_t storeFlags = 0;
    // The commands received since the last key load, in order.
    std::vector<int> pendingCommands;
    // The commands that preceded the last key load, in order.
    std::vector<int> commandsOfLastLoad;
    size_t keyLoads = 0;
};
TARNWIN_API CapiEngineSettings LastCapiEngineSettings();

// Removes every provider and container and gives the engine settings their
// defaults. Handles still open keep what they opened.
TARNWIN_API void ResetCrypt();
// Provider handles acquired and not yet released (for leak tests).
TARNWIN_API size_t LiveCryptHandles();

}  // namespace tarnwin::control
