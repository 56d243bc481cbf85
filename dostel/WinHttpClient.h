#pragma once

#include <dostel/HttpClient.h>
#include <dostel/OcspArray.h>
#include <dostel/StlStringW.h>
#include <dostel/dostel_export.h>

#include <cstdint>

class Logger;  // the support layer's per-object logger (internal)

namespace tarnwin {
struct CERT_CONTEXT;  // a certificate context of the certificate-store stand-in
}

namespace DostelLib {

class OcspCertificate;

// The HttpClient over WinHTTP (on Linux, the WinHTTP stand-in of libtarnwin,
// over libcurl).
//
// A Post:
// - goes directly, through ProxyAddress (UseProxy), or through the
//   stand-in's default proxy (SetUsePreconfig); never through the
//   environment's proxy variables;
// - sends at most three times: a 401 or 407 is answered with
//   AuthUserName/AuthPassword or ProxyUserName/ProxyPassword under the
//   strongest scheme the server offers (Negotiate, NTLM, Digest, Basic;
//   Passport is refused); a server's request for a client certificate is
//   answered with the "MY" store's copy of AuthCertificate (found by its
//   DER; OpenStoreFlags choose the store, 0x14000: current user, existing
//   store only);
// - verifies the server's chain and host name, always;
// - accepts status 200 only; a reply whose media type (before any ";") is
//   not ContentTypeReply, compared without regard to case, or that has no
//   Content-Type while one is asked for, is refused;
// - is bounded: 180 s per send, the reads of its body included (a server
//   that trickles a byte per wait ends with it), and 1 MiB of reply body:
//   a longer reply fails with 105 as soon as that is known (an announced
//   Content-Length before the body is read).
// Codes: 102 bad url, data or settings; 101 request not opened; 106 the
// server asked for a client certificate that is not in the store; 114 reply
// Content-Type; 121 credentials rejected within three sends; 105 any other
// failure (status kept in GetStatusCode, 0 when no reply came). After a
// failure GetErrorMessage tells the internal status and the thread's last
// Windows error; it is meaningful on the posting thread only.
//
// Logs through its own logger "WinHttpClient" (a copy makes its own;
// assignment keeps the target's); URLs are logged without user name and
// password, credentials never.
class DOSTEL_API WinHttpClient : public HttpClient
{
public:
    WinHttpClient();
    // Copies the settings; the copy has no handles and no certificate
    // context of its own yet.
    WinHttpClient(const WinHttpClient& other);
    WinHttpClient& operator=(const WinHttpClient& other);
    ~WinHttpClient() override;

    // HttpClient::Reset, handles closed, internal status, secure and
    // UsePreconfig 0, path empty, OpenStoreFlags 0x14000, the certificate
    // context released.
    void Reset() override;
    // One POST of `length` bytes at `data` (read during the call, not kept).
    OcspArray<unsigned char> Post(const char16_t* url, const unsigned char* data,
                                  unsigned int length) override;
    OcspArray<unsigned char> Post(const StlStringW& url,
                                  const OcspArray<unsigned char>& data) override;

    void SetUsePreconfig(int usePreconfig);
    void SetOpenStoreFlags(unsigned long flags);
    // "Status: <internal status>", a line break and its text, then ", " and
    // the calling thread's last Windows error when there is one.
    StlStringW GetErrorMessage() const;

protected:
    // The internal statuses (GetErrorMessage names them).
    enum : int
    {
        INT_LAST_ERR = -1,
        INT_HTTP_STATUS = -3,
        INT_INVALID_HANDLE = -4,
        INT_OPEN_REQ_ERR = -5,
        INT_SEND_REQ_ERR = -6,
        INT_READ_REQ_ERR = -7,
        INT_WRONG_CONTENT_TYPE = -8,
        INT_NO_CERT = -9,
        INT_NO_SERVER_URL = -10,
        INT_CRACK_URL_ERR = -11,
        INT_OPEN_ERR = -12,
        INT_CONNECT_TO_SERVER_ERR = -13,
        INT_SERVER_AUTH_REQUIRED = -14,
        INT_PROXY_AUTH_REQUIRED = -15,
    };

    // Opens the root and connection handles for `url`: 0 or an internal
    // status.
    int Connect(const char16_t* url);
    // Closes the request, connection and root handles that are open.
    void Disconnect();
    // Adds "name: value" to the open request; 0 without one.
    int AddHttpHeader(const char16_t* name, const char16_t* value);
    int AddHttpHeader(const char16_t* name, unsigned short value);
    // The context of the "MY" store (opened with `flags`) whose DER equals
    // the certificate's, or null; the caller frees it.
    static const tarnwin::CERT_CONTEXT* FindCertificateInStore(const OcspCertificate* certificate,
                                                               unsigned long flags);
    // "0x%08X (%u)" of the thread's last error and its system text; empty
    // for 0.
    static StlStringW GetLastErrorString();

private:
    // One exchange with `verb` ("POST"), the body of Post.
    OcspArray<unsigned char> Exchange(const char16_t* verb, const char16_t* url,
                                      const unsigned char* data, unsigned int length);
    int HandleAuth();
    int HandleProxyAuth();
    int HandleSecurityError(unsigned long error);
    int ReadAnswer(OcspArray<unsigned char>* body);
    unsigned long ChooseAuthScheme(unsigned long schemes) const;
    void SetTimeouts(unsigned long milliseconds);

    Logger* m_pLogger;  // owned, named "WinHttpClient"
    int m_nInternalStatus;
    int m_nSecure;
    int m_nUsePreconfig;
    StlStringW m_wszPath;
    void* m_hRoot;  // owned WinHTTP handles, open between Connect and Disconnect
    void* m_hConnect;
    void* m_hRequest;
    uint32_t m_nOpenStoreFlags;
    const tarnwin::CERT_CONTEXT* m_pCertContext;  // owned: released by Reset
};

}  // namespace DostelLib
