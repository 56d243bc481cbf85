#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnStringW.h>
#include <pellam/pellam_export.h>

#include <cstdint>

namespace PellamLib {

class X509CrlCertificate;

// The abstract HTTP client through which the CRL clients reach their
// services. A host makes one concrete client (CurlHttpClient,
// TarnHttpClient, WinHttpClient, WinINetHttpClient), sets it up and lends it
// to a CrlClient, which never frees it. CrlClientTarn sets both content
// types to "text/xml" before every POST and leaves them set;
// CrlClientPostZozide clears both before its GET.
//
// Layout (fields in this order; velcor and hosts build the concrete classes
// from the headers): the vtable pointer, the status code (32-bit), the
// strings and the borrowed certificate pointer as declared below,
// UseProxy. Virtual operations in slot order: destructor, Reset,
// Post(text, bytes, length), Post(string, array), Get(text).
//
// Contract of every concrete client's Post and Get:
// - the reply body comes back as a new array the caller owns; a failure is a
//   CrlException and never a partial result;
// - Post(string, array) checks the url (empty: 102) and the data (empty:
//   102, 4 GiB or more: 102) before it hands the text, the bytes and the
//   length to Post(text, bytes, length);
// - codes: 101 internal, 102 bad parameter or setting, 105 communication,
//   106 client certificate not available, 112 private key missing, 114
//   reply Content-Type, 120 HTTP 503, 121 HTTP 401, 122 any other status
//   but 200, 123 time-out, 133 user abort, 150 proxy on the libcurl
//   transport.
// A failed call leaves the settings unchanged; the status code is that of
// the last reply (0 when none came).
//
// The passwords are cleansed before their storage is released (Reset,
// assignment, setters, destruction). Credentials are never logged.
// Not thread-safe: one object serves one request at a time.
class PELLAM_API HttpClient
{
public:
    // The strings empty, no certificate, UseProxy 0, status 0.
    HttpClient();
    // Every field copied; the certificate pointer, not the certificate.
    HttpClient(const HttpClient& other);
    HttpClient& operator=(const HttpClient& other);
    virtual ~HttpClient();

    // Status 0, the strings empty, no certificate, UseProxy 0.
    virtual void Reset();
    virtual tarnstd::TarnArray<unsigned char> Post(const char16_t* url, const unsigned char* data,
                                                   unsigned int length) = 0;
    virtual tarnstd::TarnArray<unsigned char>
    Post(const tarnstd::TarnStringW& url, const tarnstd::TarnArray<unsigned char>& data) = 0;
    virtual tarnstd::TarnArray<unsigned char> Get(const char16_t* url) = 0;

    // The HTTP status of the last reply as the transport recorded it.
    unsigned long GetStatusCode() const;
    // Sent as the Content-Type of a POST body (and, on the libcurl
    // transport, of a GET when set); a POST with an empty value fails with
    // 102.
    const tarnstd::TarnStringW& GetContentTypeQuery() const;
    void SetContentTypeQuery(const tarnstd::TarnStringW& contentType);
    // Compared with the reply's Content-Type: byte for byte (parameters
    // included) by the libcurl and raw-socket transports, as a media type
    // by WinHTTP and WinINet; never for the raw-socket, WinHTTP and WinINet
    // GET. Empty: not compared.
    const tarnstd::TarnStringW& GetContentTypeReply() const;
    void SetContentTypeReply(const tarnstd::TarnStringW& contentType);
    // The TLS client certificate with its private key; borrowed: the
    // caller keeps it alive while the client may use it.
    X509CrlCertificate* GetAuthCertificate() const;
    void SetAuthCertificate(X509CrlCertificate* certificate);
    // HTTP Basic authentication; an empty user name sends none.
    const tarnstd::TarnStringW& GetAuthUserName() const;
    void SetAuthUserName(const tarnstd::TarnStringW& userName);
    const tarnstd::TarnStringW& GetAuthPassword() const;
    void SetAuthPassword(const tarnstd::TarnStringW& password);
    const tarnstd::TarnStringW& GetProxyAddress() const;
    void SetProxyAddress(const tarnstd::TarnStringW& address);
    const tarnstd::TarnStringW& GetProxyUserName() const;
    void SetProxyUserName(const tarnstd::TarnStringW& userName);
    const tarnstd::TarnStringW& GetProxyPassword() const;
    void SetProxyPassword(const tarnstd::TarnStringW& password);
    int GetUseProxy() const;
    void SetUseProxy(int useProxy);

protected:
    uint32_t m_nStatusCode;  // written by the transports only
    tarnstd::TarnStringW m_wszContentTypeQuery;
    tarnstd::TarnStringW m_wszContentTypeReply;
    X509CrlCertificate* m_pAuthCert;  // borrowed from SetAuthCertificate's caller
    tarnstd::TarnStringW m_wszAuthUserName;
    tarnstd::TarnStringW m_wszAuthPassword;  // cleansed before release
    tarnstd::TarnStringW m_wszProxyAddress;
    tarnstd::TarnStringW m_wszProxyUserName;
    tarnstd::TarnStringW m_wszProxyPassword;  // cleansed before release
    int m_nUseProxy;
};

}  // namespace PellamLib
