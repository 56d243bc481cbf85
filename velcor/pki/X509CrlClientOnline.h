#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnStringW.h>
#include <velcor/X509CrlClient.h>
#include <velcor/velcor_export.h>

#include <cstdint>
#include <memory>

class Logger;  // the support layer's per-object logger (internal)
struct x509_st;
struct DIST_POINT_st;

namespace VelcorLib {

class X509Store;

// A CRL source that downloads the CRL named by the certificate's CRL
// distribution points: per point the first URI that starts with "http://"
// (https, ldap, file and every other scheme are skipped, as are URIs
// holding a blank, a control byte or DEL), tried in order until one gives
// a CRL. The bytes must be a DER CRL. A transport subclass does the GET.
//
// Every download is bounded: 64 MiB of body, 180 s when no time-out is set.
//
// The CRL returned is this object's last result: it lives until the next
// download attempt or the destructor. Download, format and import failures
// of GetCrl(cert) and GetCrlAfterTime end in null after their log line;
// only a certificate without its OpenSSL object throws (102), and failures
// outside the CryptException family (allocation) pass through. GetCrl(url)
// returns null for transport failures and throws the import's
// CryptException (109) for bytes that are no DER CRL; the last result is
// then null.
//
// Layout: X509CrlClient, then the last result (owned), proxy address, user
// name, password, UseProxy, the logger, and the CA certificates for HTTPS
// (borrowed). Slots: destructor, GetCrl(cert), GetCrlAfterTime,
// GetCrl(url), GetCrlEncoded. A copy has the settings only: no last
// result, a logger of its own; an assigned object keeps both of its own.
class VELCOR_API X509CrlClientOnline : public X509CrlClient
{
public:
    X509CrlClientOnline();
    X509CrlClientOnline(const X509CrlClientOnline& other);
    X509CrlClientOnline& operator=(const X509CrlClientOnline& other);
    ~X509CrlClientOnline() override;  // frees the last result, cleanses the password

    // The proxy: "http://host[:port]" or "https://host[:port]"; how a
    // transport uses it is its own (the libcurl one refuses proxies).
    void SetProxyAddress(const tarnstd::TarnStringW& address);
    const tarnstd::TarnStringW& GetProxyAddress() const;
    void SetProxyUserName(const tarnstd::TarnStringW& user);
    const tarnstd::TarnStringW& GetProxyUserName() const;
    void SetProxyPassword(const tarnstd::TarnStringW& password);  // the old one is cleansed
    const tarnstd::TarnStringW& GetProxyPassword() const;
    void SetUseProxy(int useProxy);  // non-zero: go through the proxy
    int GetUseProxy() const;
    // CA certificates trusted beside the system store for HTTPS downloads
    // (borrowed from the caller, who keeps it alive while this client is
    // used; null: the system store only).
    void SetCACertificates(X509Store* store);
    X509Store* GetCACertificates() const;

    X509Crl* GetCrl(const X509Certificate& cert) override;
    // GetCrl(cert); a CRL whose thisUpdate is earlier than `time` is freed
    // at once and null returned. The issuer is not used.
    X509Crl* GetCrlAfterTime(const X509Certificate& cert, const int64_t& time,
                             const X509Certificate* issuer) override;
    // Downloads one URL. A transport failure leaves the previous last
    // result in place and returns null; otherwise the previous one is
    // freed, and an empty body gives null.
    virtual X509Crl* GetCrl(const char16_t* url);

private:
    // One GET of `url` into `out`; throws CryptException for every failure.
    virtual void GetCrlEncoded(const char16_t* url,
                               tarnstd::TarnArray<unsigned char>& out) const = 0;
    // The point's first usable http:// URI; empty when it has none.
    tarnstd::TarnStringW GetCrldpUrl(const DIST_POINT_st* point) const;
    X509Crl* GetCrlFromCertificate(const x509_st* x509);
    void FreeLastResult();

    X509Crl* m_pLastResult;  // owned; null when none
    tarnstd::TarnStringW m_wszProxyAddress;
    tarnstd::TarnStringW m_wszProxyUserName;
    tarnstd::TarnStringW m_wszProxyPassword;
    int32_t m_nUseProxy;
    std::unique_ptr<Logger> m_pLogger;  // owned, named "X509CrlClientOnline"
    X509Store* m_pCACertificates;       // borrowed from SetCACertificates' caller
};

}  // namespace VelcorLib
