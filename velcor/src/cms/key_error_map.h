#pragma once
// What a failed signature with a private key means to the caller. The key
// provider (a CryptoAPI container, a smart card, a PKCS#11 token behind
// the key layer) leaves its reason in the calling thread's last-error
// slot; the signing operations turn it into the code they throw.
#include <cstdint>

namespace VelcorLib {
namespace cms {

// 113 algorithm not supported by the provider, 130 wrong PIN, 129 PIN
// blocked, 128 cancelled by the user, 125 anything else (no reason left
// behind included).
int KeyErrorCode(uint32_t lastError);

// KeyErrorCode of the calling thread's last error.
int CurrentKeyErrorCode();

}  // namespace cms
}  // namespace VelcorLib
