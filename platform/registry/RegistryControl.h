#pragma once
// How a host or a test fills the stand-in's registry (HKEY_LOCAL_MACHINE
// only; on Windows the system holds it). Every call is thread-safe; keys
// along the path are made as needed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tarnwin/tarnwin_export.h>

namespace tarnwin::control {

// A REG_SZ value (stored with its terminator). False for an empty path.
TARNWIN_API bool SetRegistryString(const char16_t* path, const char16_t* name,
                                   const char16_t* value);
// A REG_BINARY value.
TARNWIN_API bool SetRegistryBinary(const char16_t* path, const char16_t* name,
                                   const unsigned char* data, size_t length);
// Deletes a key with its values and subkeys; false when it does not exist.
// Handles still open keep reading what they opened.
TARNWIN_API bool DeleteRegistryKey(const char16_t* path);
// Deletes every key.
TARNWIN_API void ResetRegistry();
// Handles opened and not yet closed (for leak tests).
TARNWIN_API size_t LiveRegistryHandles();

// Registers a smart card as Windows' Calais database lists it: the key
// SOFTWARE\Microsoft\Cryptography\Calais\SmartCards\<name> with the values
// "ATR", "ATRMask" (`mask` of the ATR's length; null: every bit counts) and
// "Crypto Provider" (`csp`). False for an empty name or ATR, or a mask of
// another length.
TARNWIN_API bool RegisterSmartCard(const char16_t* name, const unsigned char* atr, size_t atrLength,
                                   const unsigned char* mask, size_t maskLength,
                                   const char16_t* csp);

}  // namespace tarnwin::control
