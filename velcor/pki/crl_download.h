#pragma once
// What the online CRL sources share beyond curl_get.h: the one bound on a
// download's size, the CA certificates a source lends to a transport, and
// the rule of GetCrlAfterTime.
// Internal to libvelcor; never installed.
#include <brasko/TarnVector.h>
#include <velcor/X509Certificate.h>

#include <cstddef>
#include <cstdint>

#include <openssl/x509.h>

#include "clientkit/http_rules.h"

namespace VelcorLib {

class X509Crl;
class X509Store;

// The bound on one CRL download, the same for every online source:
// 64 MiB unless changed. A CRL source named by a certificate must not make
// the verifier allocate without bound.
size_t CrlDownloadCap();
// Process-wide; 0 restores the default. For tests that stream past a
// lowered bound.
void SetCrlDownloadCap(size_t bytes);

// The certificates of a store, held here, and a stack that lends them to
// OpenSSL without owning them.
struct CaCertificateView
{
    tarnstd::TarnVector<X509Certificate> certificates;
    clientkit::X509StackViewPtr stack;
};

// Fills `view` from `store` (null: an empty stack). False when the stack
// cannot be made; certificates without their OpenSSL object are skipped.
bool CollectCaCertificates(const X509Store* store, CaCertificateView& view);

// GetCrlAfterTime of an online source, given what its GetCrl(cert) gave:
// `crl` when its thisUpdate is not earlier than `time`; otherwise null, and
// the CRL is freed at once when it is the source's `lastResult` (which is
// then null), so an outdated CRL never outlives the call.
X509Crl* CrlIssuedSince(X509Crl* crl, int64_t time, X509Crl*& lastResult);

}  // namespace VelcorLib
