#pragma once

#include <mirvan/StlStringW.h>
#include <mirvan/TspArray.h>
#include <mirvan/mirvan_export.h>

#include <cstdint>

namespace MirvanLib {

class TspCertificate;

// The abstract HTTP client through which TspClient sends its requests. A
// host makes one concrete client (CurlHttpClient, ...), sets it up and lends
// it to TspClient, which never frees it. TspClient sets both content types
// before every request and leaves them set afterwards.
//
// Layout (fields in this order; velcor and hosts build the concrete classes
// from the headers): the vtable pointer, the status code (32-bit), the
// seven strings and the borrowed certificate pointer as declared below,
// UseProxy. Virtual operations in slot order: destructor, Get(text),
// Get(string), Post(text, bytes, length), Post(string, array). Reset is not
// virtual here; CurlHttpClient adds a virtual Reset after these slots.
//
// Contract of every concrete client's Post and Get:
// - the reply body comes back as a new array the caller owns; a failure is a
//   TspException and never a partial result;
// - the two string/array overloads check the url (empty: 102) and, for
//   Post, the data (empty: 102, 4 GiB or more: 102) before they hand the
//   text, the bytes and the length to the pointer overloads;
// - codes: 101 internal, 102 bad parameter or setting, 105 communication,
//   106 client certificate not available, 112 proxy not supported, 115
//   private key missing, 117 reply Content-Type, 124 HTTP 503, 125 HTTP
//   401, 126 any other status refused, 127 time-out, 137 user abort.
// A failed call leaves the settings unchanged; the status code is that of
// the last reply (0 when none came).
//
// The passwords are cleansed before their storage is released (Reset,
// assignment, setters, destruction). Credentials are never logged.
// Not thread-safe: one object serves one request at a time.
class MIRVAN_API HttpClient
{
public:
    // The seven strings empty, no certificate, UseProxy 0, status 0.
    HttpClient();
    // Every field copied; the certificate pointer, not the certificate.
    HttpClient(const HttpClient& other);
    HttpClient& operator=(const HttpClient& other);
    virtual ~HttpClient();

    virtual TspArray<unsigned char> Get(const char16_t* url) = 0;
    virtual TspArray<unsigned char> Get(const StlStringW& url) = 0;
    virtual TspArray<unsigned char> Post(const char16_t* url, const unsigned char* data,
                                         unsigned int length) = 0;
    virtual TspArray<unsigned char> Post(const StlStringW& url,
                                         const TspArray<unsigned char>& data) = 0;

    // Status 0, the seven strings empty, no certificate, UseProxy 0.
    void Reset();

    // The HTTP status of the last reply as the transport recorded it.
    unsigned long GetStatusCode() const;
    // Sent as the Content-Type of a POST body (and of a GET when set); a
    // Post with an empty value fails with 102.
    const StlStringW& GetContentTypeQuery() const;
    void SetContentTypeQuery(const StlStringW& contentType);
    // Compared byte for byte with the reply's Content-Type (parameters
    // included); empty: not compared.
    const StlStringW& GetContentTypeReply() const;
    void SetContentTypeReply(const StlStringW& contentType);
    // The TLS client certificate with its private key; borrowed: the
    // caller keeps it alive while the client may use it.
    TspCertificate* GetAuthCertificate() const;
    void SetAuthCertificate(TspCertificate* certificate);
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
    TspCertificate* m_pAuthCert;  // borrowed from SetAuthCertificate's caller
    StlStringW m_wszAuthUserName;
    StlStringW m_wszAuthPassword;  // cleansed before release
    StlStringW m_wszProxyAddress;
    StlStringW m_wszProxyUserName;
    StlStringW m_wszProxyPassword;  // cleansed before release
    int m_nUseProxy;
};

}  // namespace MirvanLib
