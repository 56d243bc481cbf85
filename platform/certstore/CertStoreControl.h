#pragma once
// How a host or a test fills the stand-in's system certificate stores (on
// Windows that state lives in the system; here it lives in the process and
// is filled only by these calls).
//
// Stores are named per location (kCurrentUser, kLocalMachine); names
// compare without regard to ASCII case. "MY" holds the client
// certificates, with their private keys, that the WinHTTP and WinINet
// transports hand to a server that asks for one. "Root" holds the trust
// anchors that the HTTP stand-ins trust beside the system's CA bundle.
// Every call is thread-safe. A store that was never created and a store
// that exists but is empty are different: CertOpenStore with
// CERT_STORE_OPEN_EXISTING_FLAG fails for the first only.
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <tarnwin/tarnwin_export.h>

namespace tarnwin::control {

constexpr uint32_t kCurrentUser = 0x10000;
constexpr uint32_t kLocalMachine = 0x20000;

// Where a smart card or CSP keeps a certificate's key (the key-provider
// information of a store entry).
struct KeyProviderInfo
{
    std::u16string container;
    std::u16string provider;
    uint32_t providerType = 0;
    uint32_t keySpec = 0;
};

// Creates an empty store; true when it exists afterwards. False for an
// unknown location or an empty name.
TARNWIN_API bool CreateCertStore(uint32_t location, const char16_t* name);
// Removes a store with its entries; contexts handed out stay valid.
TARNWIN_API bool DeleteCertStore(uint32_t location, const char16_t* name);
// Empties a store (it still exists afterwards).
TARNWIN_API bool ClearCertStore(uint32_t location, const char16_t* name);
// Appends a certificate (`length` bytes of DER) to a store, creating the
// store when needed. `key` (may be null) is the certificate's private key;
// the store takes its own reference, and a key that does not belong to the
// certificate is refused. `provider` (may be null) is copied. False for DER
// that is not one whole certificate.
TARNWIN_API bool AddCertificateToStore(uint32_t location, const char16_t* name,
                                       const unsigned char* der, size_t length, EVP_PKEY* key,
                                       const KeyProviderInfo* provider);
// Adds the certificate of a PKCS#12 file (`length` bytes) together with its
// private key; the file's CA certificates are not added. The providers that
// can decrypt it (OpenSSL's "legacy" one for RC2 files) must be loaded by
// the caller. False for a wrong password or a file without a key and
// certificate.
TARNWIN_API bool ImportPkcs12ToStore(uint32_t location, const char16_t* name,
                                     const unsigned char* pkcs12, size_t length,
                                     const char* password);
// Deletes every store. Contexts handed out stay valid.
TARNWIN_API void ResetCertStores();
// Contexts handed out and not yet released (for leak tests).
TARNWIN_API size_t LiveCertificateContexts();
// Store handles opened and not yet closed.
TARNWIN_API size_t LiveCertStoreHandles();

}  // namespace tarnwin::control
