#pragma once
// What the HTTP stand-ins read from the certificate stores (hidden; never
// exported): a context's certificate and key for the TLS handshake, and the
// "Root" anchors.
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/certstore/CertStoreControl.h"
#include "platform/certstore/certstore.h"

namespace tarnwin::certstore {

struct X509Free
{
    void operator()(X509* p) const noexcept { X509_free(p); }
};
struct EvpPkeyFree
{
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// The certificate and (when the entry has one) the private key of a live
// context, each with a reference of the caller's own. False for a context
// that is not live.
bool ContextMaterial(PCCERT_CONTEXT context, X509Ptr& certificate, EvpPkeyPtr& key);
// True for a live context.
bool IsLiveContext(PCCERT_CONTEXT context);
// Another reference to an open store handle (the same handle); null with
// ERROR_INVALID_HANDLE for one that is not open.
HCERTSTORE DuplicateStoreHandle(HCERTSTORE store);
// A context of no store over the certificate at the start of `der`; null
// when no certificate can be decoded there.
PCCERT_CONTEXT NewDetachedContext(const BYTE* der, DWORD length);
// The key-provider information of a context's entry. `live` tells whether
// the context is live; false also when the entry has none.
bool ContextProviderInfo(PCCERT_CONTEXT context, bool& live, control::KeyProviderInfo& info);
// The certificates of the "Root" stores of both locations.
std::vector<X509Ptr> TrustedRoots();

}  // namespace tarnwin::certstore
