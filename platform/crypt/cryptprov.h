#pragma once
// Stand-in for the CryptoAPI calls of the smart-card store: list the
// installed providers, read a provider's name, type and containers, open a
// container's key and read the certificate stored with it.
//
// Contract (beside crypt.h's):
// - Providers are listed in the order they were added. Names are UTF-16 in
//   CryptEnumProvidersW and narrow UTF-8 with a terminator in
//   CryptGetProvParam, as the ANSI provider parameters are.
// - Sizes follow the two-call rule: a null buffer asks for the size, a
//   buffer that is too small gives ERROR_MORE_DATA and the size needed.
// - PP_ENUMCONTAINERS keeps its position per handle (CRYPT_FIRST starts
//   over) and ends with ERROR_NO_MORE_ITEMS; too small a buffer gives
//   ERROR_MORE_DATA with the longest name's size.
// - Key handles are checked against a registry of live ones (wrong or
//   destroyed: ERROR_INVALID_HANDLE) and outlive the provider handle they
//   came from, as on Windows.
#include "platform/crypt/crypt.h"
#include "platform/kernel/win_types.h"
#include "platform/tarnwin_export.h"

namespace tarnwin {

constexpr DWORD PP_ENUMCONTAINERS = 2;
constexpr DWORD PP_NAME = 4;
constexpr DWORD PP_PROVTYPE = 16;
constexpr DWORD CRYPT_FIRST = 1;
constexpr DWORD KP_CERTIFICATE = 26;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
constexpr DWORD SCARD_E_NO_SUCH_CERTIFICATE = 0x8010002C;

TARNWIN_API BOOL CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType,
                                     LPWSTR name, DWORD* bytes);
TARNWIN_API BOOL CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* length,
                                   DWORD flags);
// NTE_NO_KEY when the handle's container lacks that key, NTE_BAD_KEYSET for
// a handle without container.
TARNWIN_API BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key);
// KP_CERTIFICATE only: the certificate stored with the key, as the
// container holds it (a card may pad it with zero bytes);
// SCARD_E_NO_SUCH_CERTIFICATE when there is none.
TARNWIN_API BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length,
                                  DWORD flags);
TARNWIN_API BOOL CryptDestroyKey(HCRYPTKEY key);

}  // namespace tarnwin
