#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnStringW.h>
#include <pellam/HttpClient.h>
#include <pellam/pellam_export.h>

#include <cstdint>

class Logger;  // the support layer's per-object logger (internal)

namespace tarnwin {
struct CERT_CONTEXT;  // a certificate context of the certificate-store stand-in
}

namespace PellamLib {

class X509CrlCertificate;

// The HttpClient over WinINet (on Linux, the WinINet stand-in of libtarnwin,
// over libcurl). Post and Get run the same exchange: HTTP/1.0 with
// "Accept: */*" and the agent "Mozilla/4.0 (compatible; )"; a Post adds the
// body's full length as Content-Length and ContentTypeQuery as
// Content-Type, a Get neither (and no body), its url's query kept.
//
// Every exchange:
// - goes directly, through ProxyAddress (UseProxy), or through the
//   stand-in's preconfigured proxy (SetUsePreconfig);
// - offers AuthUserName/AuthPassword (and, with UseProxy, the proxy
//   credentials) to a server or proxy that asks, under any scheme it offers;
//   a 401 or 407 that remains opens WinINet's dialog (there is no desktop:
//   the stand-in's dialog handler answers): a retry resends without using
//   up one of the three sends (at most three such free resends), 0 or a
//   cancel fails with 133;
// - resends after a refused, aborted or reset connection and an invalid
//   reply, at most three sends in all;
// - answers a server's request for a client certificate with the "MY"
//   store's copy of AuthCertificate;
// - always verifies the server's chain and host name, trusting the
//   stand-in's "Root" store: SecurityFlags that would ignore certificate
//   errors, and the certificate dialog of GuiFlags bit 0 clear, are
//   accepted, change nothing and are logged at Warning level;
// - accepts status 200 only (a 404 error page, a 507 or an unfollowed
//   redirect is no CRL); a Post's reply media type as WinHttpClient
//   compares it, a Get takes any;
// - is bounded as WinHttpClient is: 180 s per send, 64 MiB of reply body.
// Codes: 102 bad url, data or settings (before any handle); 101 request not
// opened; 106 client certificate not in the store; 114 reply Content-Type
// (Post); 133 dialog cancelled; 105 any other failure, a failing status
// included (kept in GetStatusCode). GetErrorMessage and the handles after a
// failure as WinHttpClient's.
class PELLAM_API WinINetHttpClient : public HttpClient
{
public:
    // GuiFlags: bit 0 set answers server-certificate errors with
    // SecurityFlags and no dialog; the other bits are kept and ignored.
    enum tspGuiFlags : int32_t
    {
        tspGuiFlagsNone = 0,
        tspGuiFlagsNoCertificateDialog = 1,
    };

    WinINetHttpClient();
    WinINetHttpClient(const WinINetHttpClient& other);
    WinINetHttpClient& operator=(const WinINetHttpClient& other);
    ~WinINetHttpClient() override;

    // HttpClient::Reset, handles closed, internal status, secure and
    // UsePreconfig 0, path empty, OpenStoreFlags 0x14000, SecurityFlags 0,
    // GuiFlags 1, the certificate context released.
    void Reset() override;
    tarnstd::TarnArray<unsigned char> Post(const char16_t* url, const unsigned char* data,
                                           unsigned int length) override;
    tarnstd::TarnArray<unsigned char> Post(const tarnstd::TarnStringW& url,
                                           const tarnstd::TarnArray<unsigned char>& data) override;
    tarnstd::TarnArray<unsigned char> Get(const char16_t* url) override;

    void SetUsePreconfig(int usePreconfig);
    void SetOpenStoreFlags(unsigned long flags);
    void SetSecurityFlags(unsigned long flags);
    void SetGuiFlags(tspGuiFlags flags);
    tarnstd::TarnStringW GetErrorMessage() const;

protected:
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
        INT_NO_INTERNET_CONNECTION = -14,
        INT_USER_CANCEL = -15,
        INT_WEB_CERT_NOT_TRUSTED = -16,
    };

    int Connect(const char16_t* url);
    void Disconnect();
    int AddHttpHeader(const char16_t* name, const char16_t* value);
    int AddHttpHeader(const char16_t* name, unsigned short value);
    static const tarnwin::CERT_CONTEXT*
    FindCertificateInStore(const X509CrlCertificate* certificate, unsigned long flags);
    static tarnstd::TarnStringW GetLastErrorString();

private:
    tarnstd::TarnArray<unsigned char> Exchange(const char16_t* verb, const char16_t* url,
                                               const unsigned char* data, unsigned int length);
    void SetTimeouts(unsigned long milliseconds);
    // `useStored` non-zero: the stored credentials go on the request;
    // otherwise the dialog asks.
    int HandleAuth(int useStored);
    int HandleProxyAuth(int useStored);
    int HandleSecurityError(unsigned long error);
    int ReadAnswer(tarnstd::TarnArray<unsigned char>* body);

    Logger* m_pLogger;  // owned, named "WinINetHttpClient"
    int m_nInternalStatus;
    int m_nSecure;
    int m_nUsePreconfig;
    tarnstd::TarnStringW m_wszPath;
    void* m_hRoot;  // owned WinINet handles, open between Connect and Disconnect
    void* m_hConnect;
    void* m_hRequest;
    uint32_t m_nOpenStoreFlags;
    uint32_t m_nSecurityFlags;
    tspGuiFlags m_eGuiFlags;
    const tarnwin::CERT_CONTEXT* m_pCertContext;  // owned: released by Reset
};

}  // namespace PellamLib
