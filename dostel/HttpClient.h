#pragma once

#include <dostel/OcspArray.h>
#include <dostel/StlStringW.h>
#include <dostel/dostel_export.h>

#include <cstdint>

namespace DostelLib {

class OcspCertificate;

// The abstract HTTP client through which OcspClient sends its requests. A
// host makes one concrete client (CurlHttpClient, ...), sets it up and lends
// it to OcspClient (or velcor), which never frees it. OcspClient sets both
// content types before every request and leaves them set afterwards.
//
// Layout (fields in this order; velcor and hosts build the concrete classes
// from the headers): the vtable pointer, the status code (32-bit), the
// seven strings and the borrowed certificate pointer as declared below,
// UseProxy. Virtual operations in slot order: destructor, Reset,
// Post(text, bytes, length), Post(string, array). There is no Get.
//
// Contract of every concrete client's Post:
// - the reply body comes back as a new array the caller owns; a failure is
//   an OcspException and never a partial result;
// - the string/array overload checks the url (empty: 102) and the data
//   (empty: 102, 4 GiB or more: 102) before it hands the text, the bytes and
//   the length to the pointer overload;
// - only "200 OK" is a reply; codes: 101 internal, 102 bad parameter or
//   setting, 105 communication, 106 client certificate not available, 112
//   private key missing, 114 reply Content-Type, 120 HTTP 503, 121 HTTP
//   401, 122 any other status, 123 time-out, 133 user abort, 139 a proxy
//   on a transport that has none.
// A failed call leaves the settings unchanged; the status code is that of
// the last reply (0 when none came).
//
// The passwords are cleansed before their storage is released (Reset,
// assignment, setters, destruction). Credentials are never logged.
// Not thread-safe: one object serves one request at a time.
class DOSTEL_API HttpClient
{
public:
    // The seven strings empty, no certificate, UseProxy 0, status 0.
    HttpClient();
    // Every field copied; the certificate pointer, not the certificate.
    HttpClient(const HttpClient& other);
    HttpClient& operator=(const HttpClient& other);
    virtual ~HttpClient();

    // Status 0, the seven strings empty, no certificate, UseProxy 0; the
    // transports reset their own settings as well.
    virtual void Reset();
    virtual OcspArray<unsigned char> Post(const char16_t* url, const unsigned char* data,
                                          unsigned int length) = 0;
    virtual OcspArray<unsigned char> Post(const StlStringW& url,
                                          const OcspArray<unsigned char>& data) = 0;

    // The HTTP status of the last reply as the transport recorded it.
    unsigned long GetStatusCode() const;
    // Sent as the Content-Type of the POST body; a Post with an empty value
    // fails with 102.
    const StlStringW& GetContentTypeQuery() const;
    void SetContentTypeQuery(const StlStringW& contentType);
    // Compared with the reply's Content-Type; empty: not compared.
    const StlStringW& GetContentTypeReply() const;
    void SetContentTypeReply(const StlStringW& contentType);
    // The TLS client certificate with its private key; borrowed: the
    // caller keeps it alive while the client may use it.
    OcspCertificate* GetAuthCertificate() const;
    void SetAuthCertificate(OcspCertificate* certificate);
    // HTTP Basic authentication; an empty user name sends none.
    const StlStringW& GetAuthUserName() const;
    void SetAuthUserName(const StlStringW& userName);
    const StlStringW& GetAuthPassword() const;
    void SetAuthPassword(const StlStringW& password);
    const StlStringW& GetProxyAddress() const;
    void SetProxyAddress(const StlStringW& address);
    const StlStringW& GetProxyUserName() const;
    void SetProxyUserName(const StlStringW& userName);
    const StlStringW& GetProxyPassword() const;
    void SetProxyPassword(const StlStringW& password);
    int GetUseProxy() const;
    void SetUseProxy(int useProxy);

protected:
    uint32_t m_nStatusCode;  // written by the transports only
    StlStringW m_wszContentTypeQuery;
    StlStringW m_wszContentTypeReply;
    OcspCertificate* m_pAuthCert;  // borrowed from SetAuthCertificate's caller
    StlStringW m_wszAuthUserName;
    StlStringW m_wszAuthPassword;  // cleansed before release
    StlStringW m_wszProxyAddress;
    StlStringW m_wszProxyUserName;
    StlStringW m_wszProxyPassword;  // cleansed before release
    int m_nUseProxy;
};

}  // namespace DostelLib
