#pragma once

#include <brasko/TarnVector.h>
#include <dostel/OcspResponse.h>
#include <dostel/OcspVector.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>
#include <velcor/X509Name.h>
#include <velcor/velcor_export.h>

#include <openssl/types.h>

namespace VelcorLib {

// A source of certificates, CRLs and OCSP responses: the memory store, and
// the system, smart-card and token stores. Stores are lent to chains,
// signers and OCSP clients and never freed by the borrower. Everything a
// store hands out is a copy. 1 means found, 0 not found.
//
// GetX509Store builds an OpenSSL store of GetCertificates() and keeps it
// (the cache) until the next GetX509Store, FreeStore or destruction; only
// the cache is replaced, the store's own certificates stay. A copy of a
// store never shares the cache.
class VELCOR_API X509Store
{
public:
    X509Store();
    X509Store(const X509Store& other);             // without cache
    X509Store& operator=(const X509Store& other);  // drops its own cache
    virtual ~X509Store();                          // frees the cache

    // The first certificate whose subject equals `subject` (X509_NAME_cmp);
    // 0 for an empty name.
    virtual int FindCertificate(const X509Name& subject, X509Certificate& out) const;
    // The stored certificate equal to `cert`, with its private key when
    // `withKey` is not 0, assigned to `cert`.
    virtual int FindCertificate(X509Certificate& cert, int withKey) = 0;
    // The first certificate that issued `cert` by OpenSSL's issuer test
    // (names, key identifiers, keyCertSign); a self-signed certificate in
    // the store is its own issuer.
    virtual int FindIssuer(const X509Certificate& cert, X509Certificate& issuer) const;
    virtual tarnstd::TarnVector<X509Certificate> GetCertificates() const = 0;
    virtual tarnstd::TarnVector<X509Crl> GetCrls() const;  // empty here
    virtual DostelLib::OcspVector<DostelLib::OcspResponse> GetOcspResponses() const;  // empty here
    // The cached OpenSSL store, built anew from GetCertificates(); owned by
    // this object, never freed by the caller. 101 when OpenSSL cannot make
    // it or a certificate has no X509; the previous cache then stays.
    virtual X509_STORE* GetX509Store();

protected:
    // Releases what the store holds (the memory store: its certificates
    // too) and the cache.
    virtual void FreeStore();
    // Frees the cache only; every store's GetX509Store runs it, never the
    // virtual FreeStore, so building the cache cannot drop certificates.
    void FreeCachedStore();

private:
    X509_STORE* m_pX509Store;  // owned cache, or null
};

}  // namespace VelcorLib
