// X509Store: the rules every store shares (search by subject, issuer test,
// empty CRL and OCSP lists) and the cache of an OpenSSL store.
#include <velcor/X509Store.h>

#include <velcor/CryptException.h>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "clientkit/x509_fields.h"
#include "support/ossl_ptr.h"

namespace VelcorLib {

namespace {

using X509StorePtr = OsslPtr<X509_STORE, X509_STORE_free>;

}  // namespace

X509Store::X509Store() : m_pX509Store(nullptr) {}

X509Store::X509Store(const X509Store& /*other*/) : m_pX509Store(nullptr) {}

X509Store& X509Store::operator=(const X509Store& other)
{
    if (this != &other)
        FreeCachedStore();
    return *this;
}

// Only the cache, through the non-virtual routine: a derived part is
// already gone when this runs.
X509Store::~X509Store()
{
    FreeCachedStore();
}

int X509Store::FindCertificate(const X509Name& subject, X509Certificate& out) const
{
    if (!subject.GetX509Name())
        return 0;
    const tarnstd::TarnVector<X509Certificate> certificates = GetCertificates();
    for (size_t i = 0; i < certificates.GetSize(); ++i) {
        if (certificates.GetAt(i).GetSubjectName().Equals(subject) == 1) {
            out = certificates.GetAt(i);
            return 1;
        }
    }
    return 0;
}

int X509Store::FindIssuer(const X509Certificate& cert, X509Certificate& issuer) const
{
    if (!cert.GetX509())
        return 0;
    const tarnstd::TarnVector<X509Certificate> certificates = GetCertificates();
    for (size_t i = 0; i < certificates.GetSize(); ++i) {
        X509* candidate = certificates.GetAt(i).GetX509();
        if (!candidate)
            continue;
        if (clientkit::Issued(candidate, cert.GetX509())) {
            issuer = certificates.GetAt(i);
            return 1;
        }
    }
    return 0;
}

tarnstd::TarnVector<X509Crl> X509Store::GetCrls() const
{
    return tarnstd::TarnVector<X509Crl>();
}

DostelLib::OcspVector<DostelLib::OcspResponse> X509Store::GetOcspResponses() const
{
    return DostelLib::OcspVector<DostelLib::OcspResponse>();
}

// The new store is complete before the old one goes: a failure keeps the
// cache callers may still hold. A refused addition (a duplicate) is no
// failure of the store.
X509_STORE* X509Store::GetX509Store()
{
    const tarnstd::TarnVector<X509Certificate> certificates = GetCertificates();
    ERR_clear_error();
    X509StorePtr store(X509_STORE_new());
    if (!store) {
        ERR_clear_error();
        CryptException::Throw(CryptException::kErrInternal, u"m_pX509Store=NULL");
    }
    for (size_t i = 0; i < certificates.GetSize(); ++i) {
        X509* certificate = certificates.GetAt(i).GetX509();
        if (!certificate) {
            ERR_clear_error();
            CryptException::Throw(CryptException::kErrInternal, u"cert.GetX509()=NULL");
        }
        X509_STORE_add_cert(store.get(), certificate);  // takes its own reference
    }
    ERR_clear_error();
    FreeCachedStore();
    m_pX509Store = store.release();
    return m_pX509Store;
}

void X509Store::FreeStore()
{
    FreeCachedStore();
}

void X509Store::FreeCachedStore()
{
    X509_STORE_free(m_pX509Store);
    m_pX509Store = nullptr;
}

}  // namespace VelcorLib
