#pragma once
// Stand-in for the CryptoAPI provider and key-container calls that our
// "capi" OpenSSL engine makes: acquire a provider context on a container,
// release it, and, for the engine only, read a container key's public half,
// sign a digest and decrypt with it.
//
// Contract:
// - Providers (name, type) and their containers (name, one RSA key per key
//   slot) are held by the stand-in and filled only through the
//   control API (CryptControl.h). Provider and container names compare
//   without regard to ASCII case.
// - Handles are checked against a registry of live ones; a wrong or
//   released handle gives ERROR_INVALID_HANDLE, never a crash. A handle
//   keeps its provider and container alive after ResetCrypt.
// - The last error is set only when a call fails.
// - Signing honours the provider type: PROV_RSA_FULL signs MD5, SHA-1 and
//   the TLS MD5+SHA-1 pair only, PROV_RSA_AES also SHA-256/384/512; any
//   other digest fails with NTE_BAD_ALGID. A container told to fail its
//   next private operation fails it once with the chosen error.
#include <openssl/types.h>

#include <cstddef>

#include "platform/kernel/win_types.h"
#include "platform/tarnwin_export.h"

namespace tarnwin {

using HCRYPTPROV = uintptr_t;
using HCRYPTKEY = uintptr_t;

constexpr DWORD PROV_RSA_FULL = 1;
constexpr DWORD PROV_RSA_AES = 24;
constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;

constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD NTE_BAD_KEY = 0x80090003;
constexpr DWORD NTE_BAD_DATA = 0x80090005;
constexpr DWORD NTE_BAD_ALGID = 0x80090008;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
constexpr DWORD NTE_NO_KEY = 0x8009000D;
constexpr DWORD NTE_PERM = 0x80090010;
constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017;
constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019;
constexpr DWORD NTE_PROV_TYPE_NO_MATCH = 0x8009001B;
constexpr DWORD SCARD_E_INVALID_CHV = 0x8010002A;
constexpr DWORD SCARD_W_CHV_BLOCKED = 0x8010006C;
constexpr DWORD SCARD_W_CANCELLED_BY_USER = 0x8010006E;

// Opens `container` of `provider` (null: the first provider of `provType`).
// With CRYPT_VERIFYCONTEXT no container is opened and `container` must be
// null. Failures: unknown provider NTE_KEYSET_NOT_DEF, no provider of the
// type NTE_PROV_TYPE_NOT_DEF, wrong type NTE_PROV_TYPE_NO_MATCH, unknown or
// missing container NTE_BAD_KEYSET, other flags NTE_BAD_FLAGS.
TARNWIN_API BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider,
                                      DWORD provType, DWORD flags);
TARNWIN_API BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);

// What our "capi" engine calls; not Windows names.
namespace capi {

// Records one of the engine's control commands (204 key_type, 207
// csp_name, 208 csp_type, 211 lookup_method, 213 store_flags); false for
// any other command. `text` is read only for 207 (null: the type's default
// provider).
TARNWIN_API bool EngineCtrl(int command, long number, const char* text);
// The engine's current settings: provider name (UTF-8), provider type,
// key type and lookup method. Counts one key load and starts a new command
// sequence for LastCapiEngineSettings.
TARNWIN_API void BeginKeyLoad(char* name, size_t nameSize, DWORD* provType, DWORD* keyType,
                              DWORD* lookupMethod);

// The public half of the container's key of `keySpec`, a new reference the
// caller frees; null with NTE_NO_KEY when the container lacks that key,
// NTE_BAD_KEYSET for a context without a container.
TARNWIN_API EVP_PKEY* ContainerPublicKey(HCRYPTPROV prov, DWORD keySpec);
// PKCS#1 v1.5 signature over `digest` (the digest of algorithm `nid`).
// `*signatureLength` gives the buffer's size and receives the signature's;
// too small gives ERROR_MORE_DATA with the size needed.
TARNWIN_API BOOL SignDigest(HCRYPTPROV prov, DWORD keySpec, int nid, const BYTE* digest,
                            DWORD digestLength, BYTE* signature, DWORD* signatureLength);
// PKCS#1 v1.5 decryption; sizes as for SignDigest. NTE_BAD_DATA when the
// block does not decrypt.
TARNWIN_API BOOL DecryptPkcs1(HCRYPTPROV prov, DWORD keySpec, const BYTE* in, DWORD inLength,
                              BYTE* out, DWORD* outLength);

}  // namespace capi
}  // namespace tarnwin
