#pragma once
// What the HTTP stand-ins read from the certificate stores (hidden; never
// exported): a context's certificate and key for the TLS handshake, and the
// "Root" anchors.
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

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
// The certificates of the "Root" stores of both locations.
std::vector<X509Ptr> TrustedRoots();

}  // namespace tarnwin::certstore
