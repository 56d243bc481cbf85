/*
 * Helps CRL downloading with a shared atomic size cap, an OpenSSL stack view of a store's
 * certificates, and an age filter for CRLs.
 */
#include "crl_download.h"

#include <velcor/X509Crl.h>
#include <velcor/X509Store.h>

#include <atomic>

#include "curl_get.h"

namespace VelcorLib {

namespace {

std::atomic<size_t> g_cap{kCurlGetMaxBytes};

}  // namespace

size_t CrlDownloadCap()
{
    return g_cap.load();
}

void SetCrlDownloadCap(size_t bytes)
{
    // Zero restores the default, so a cap of 0 is never stored.
    g_cap.store(bytes == 0 ? kCurlGetMaxBytes : bytes);
}

bool CollectCaCertificates(const X509Store* store, CaCertificateView& view)
{
    view.stack.reset(sk_X509_new_null());
    if (!view.stack)
        return false;
    if (!store)
        return true;
    view.certificates = store->GetCertificates();
    for (size_t i = 0; i < view.certificates.GetSize(); ++i) {
        X509* certificate = view.certificates[i].GetX509();
        // The push adds no reference; the list kept in the view accompanies these bare pointers.
        if (certificate && sk_X509_push(view.stack.get(), certificate) <= 0)
            return false;
    }
    return true;
}

X509Crl* CrlIssuedSince(X509Crl* crl, int64_t time, X509Crl*& lastResult)
{
    if (!crl || crl->GetThisUpdate() >= time)
        return crl;
    // With time 100, thisUpdate 99 lands here and 100 does not; only a CRL held in lastResult is
    // freed.
    if (crl == lastResult) {
        delete lastResult;
        lastResult = nullptr;
    }
    return nullptr;
}

}  // namespace VelcorLib
