#pragma once

#include <brasko/TarnStringW.h>
#include <brasko/TarnVector.h>
#include <velcor/X509CrlClient.h>
#include <velcor/velcor_export.h>

#include <cstdint>
#include <memory>

class Logger;  // the support layer's per-object logger (internal)

namespace tarnwin {
struct CERT_CONTEXT;
struct CRYPT_URL_ARRAY;
}  // namespace tarnwin

namespace VelcorLib {

// A CRL source that lets the platform's CryptoAPI find and fetch the CRL:
// the URLs of every distribution point of the certificate, of any scheme,
// tried in order until one gives a CRL (the platform retrieves http and
// https only, waits at most 15 s per URL, and takes a DER CRL or the first
// CRL of a PKCS#7 SignedData).
//
// The CRL returned is this object's last result: it lives until the next
// request or the destructor. Every failure of GetCrl(cert) and
// GetCrlAfterTime ends in null after its log line; only a certificate
// without its OpenSSL object throws (102). GetCrl(url) cannot fetch a
// given URL: it frees the last result and returns null.
//
// Layout: X509CrlClient, then the last result (owned) and the logger. A
// copy starts without a last result and with a logger of its own; an
// assigned object keeps both of its own.
class VELCOR_API X509WinCrlClientOnline : public X509CrlClient
{
public:
    X509WinCrlClientOnline();
    X509WinCrlClientOnline(const X509WinCrlClientOnline& other);
    X509WinCrlClientOnline& operator=(const X509WinCrlClientOnline& other);
    ~X509WinCrlClientOnline() override;

    X509Crl* GetCrl(const X509Certificate& cert) override;
    // GetCrl(cert); a CRL whose thisUpdate is earlier than `time` is freed
    // at once and null returned. The issuer is not used.
    X509Crl* GetCrlAfterTime(const X509Certificate& cert, const int64_t& time,
                             const X509Certificate* issuer) override;
    virtual X509Crl* GetCrl(const char16_t* url);

private:
    // The URL array of the certificate's distribution points, for
    // LocalFree; null when it has none. Throws 102 for no certificate, 101
    // when the memory cannot be had, 147 when the second query fails.
    tarnwin::CRYPT_URL_ARRAY* GetCertificateCrldpUrlArray(const tarnwin::CERT_CONTEXT* cert) const;
    // Every URL of that array, in order; empty when there is none.
    tarnstd::TarnVector<tarnstd::TarnStringW>
    GetCertificateCrldpUrls(const tarnwin::CERT_CONTEXT* cert) const;
    // The first CRL one of the URLs gives; null when there is no URL.
    // Throws 102 for no certificate, 500 "hCrlContext=NULL" when no URL
    // gives a CRL, the import's failure for bytes that are no CRL.
    X509Crl* GetCrlFromCertificate(const tarnwin::CERT_CONTEXT* cert) const;
    void FreeLastResult();

    X509Crl* m_pLastResult;             // owned; null when none
    std::unique_ptr<Logger> m_pLogger;  // owned, named "X509WinCrlClientOnline"
};

}  // namespace VelcorLib
