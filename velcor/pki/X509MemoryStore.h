#pragma once

#include <brasko/TarnVector.h>
#include <dostel/OcspResponse.h>
#include <dostel/OcspVector.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Store.h>
#include <velcor/velcor_export.h>

#include <openssl/types.h>

namespace VelcorLib {

// A store in memory: certificates (each possibly with its private key),
// CRLs and OCSP responses, each list in insertion order and allowed to hold
// equal elements several times. Copies are deep and start without cache.
//
// The imports replace the certificates (CRLs and OCSP responses stay) and
// only when the whole input was read: a failed import leaves the store as
// it was and the OpenSSL error queue empty. A PKCS#12 key that is neither
// RSA nor EC is not kept; its certificate is stored without key.
//
// Throws CryptException 102 (null or empty input, a size of 0 or less),
// 104 (no memory for the input), 109 (a PEM certificate whose DER does not
// decode), 111 (a damaged PEM block: bad Base64, no end line; a text
// from which no certificate is read), 112 (not a
// DER PKCS#12 file), 131 (a wide password outside ASCII), 132 (wrong
// password), 133 (PKCS#12 not parsable).
class VELCOR_API X509MemoryStore : public X509Store
{
public:
    X509MemoryStore();
    explicit X509MemoryStore(const char* pem);                                       // ImportPEM
    X509MemoryStore(const unsigned char* der, long size, const char* password);      // ImportPKCS12
    X509MemoryStore(const unsigned char* der, long size, const char16_t* password);  // ImportPKCS12
    X509MemoryStore(const X509MemoryStore& other);
    X509MemoryStore& operator=(const X509MemoryStore& other);  // copies first, then replaces
    ~X509MemoryStore() override;

    // Every certificate of PEM text ("CERTIFICATE" and "TRUSTED
    // CERTIFICATE" blocks, the latter without its trust settings), in
    // order; other blocks (keys) between them are skipped. A text without
    // any certificate gives 111 and leaves the store as it was.
    void ImportPEM(const char* pem);
    // The certificate with its key first, then the file's further
    // certificates in file order (all of them, without key, for a file
    // without key).
    void ImportPKCS12(const unsigned char* der, long size, const char* password);
    void ImportPKCS12(const unsigned char* der, long size, const char16_t* password);

    void AddCertificate(const X509Certificate& cert);
    void AddCertificateRange(const tarnstd::TarnVector<X509Certificate>& certs);
    // Each removes the first equal element (one per element of a range).
    void RemoveCertificate(const X509Certificate& cert);
    void RemoveCertificateRange(const tarnstd::TarnVector<X509Certificate>& certs);
    void AddCrl(const X509Crl& crl);
    void AddCrlRange(const tarnstd::TarnVector<X509Crl>& crls);
    void RemoveCrl(const X509Crl& crl);
    void RemoveCrlRange(const tarnstd::TarnVector<X509Crl>& crls);
    void AddOcspResponse(const DostelLib::OcspResponse& response);
    void AddOcspResponseRange(const DostelLib::OcspVector<DostelLib::OcspResponse>& responses);
    void RemoveOcspResponse(const DostelLib::OcspResponse& response);
    void RemoveOcspResponseRange(const DostelLib::OcspVector<DostelLib::OcspResponse>& responses);

    int FindCertificate(const X509Name& subject, X509Certificate& out) const override;
    // With `withKey` 0 the copy carries no key at all (also none that does
    // not match the certificate); the stored certificate keeps its key.
    int FindCertificate(X509Certificate& cert, int withKey) override;
    int FindIssuer(const X509Certificate& cert, X509Certificate& issuer) const override;
    tarnstd::TarnVector<X509Certificate> GetCertificates() const override;
    tarnstd::TarnVector<X509Crl> GetCrls() const override;
    DostelLib::OcspVector<DostelLib::OcspResponse> GetOcspResponses() const override;

protected:
    // Drops the cache and every certificate; CRLs and OCSP responses stay.
    void FreeStore() override;

private:
    void ReplaceCertificates(tarnstd::TarnVector<X509Certificate>& certificates);

    tarnstd::TarnVector<X509Certificate> m_vCertificates;
    tarnstd::TarnVector<X509Crl> m_vCrls;
    DostelLib::OcspVector<DostelLib::OcspResponse> m_vOcspResponses;
};

}  // namespace VelcorLib
