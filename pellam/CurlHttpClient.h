#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnStringW.h>
#include <brasko/TarnVector.h>
#include <pellam/HttpClient.h>
#include <pellam/X509CrlCertificate.h>
#include <pellam/pellam_export.h>

#include <cstdint>

#include <curl/curl.h>
#include <openssl/types.h>

class Logger;  // the support layer's per-object logger (internal)

namespace PellamLib {

// The HttpClient over libcurl's easy interface: one easy handle per
// exchange, a real GET and POST, TLS through libcurl's OpenSSL backend.
//
// Every exchange:
// - http and https only (other schemes, file:// and ftp:// included: 105
//   before any transfer); redirects are followed, at most five, on http
//   and https only, and an https request never follows one to http (105);
// - never through a proxy: a ProxyAddress with UseProxy gives 150 before
//   any traffic, and the proxy variables of the environment (ALL_PROXY,
//   http_proxy, https_proxy) are ignored;
// - verifies the server's chain and host name (IP literals against the
//   certificate's IP addresses), trusting the system store plus
//   CACertificates; sends SNI for names;
// - is bounded: ConnectTimeout for the connection and TLS handshake,
//   Timeout for the whole exchange (0: 180 s), 64 MiB of reply body
//   (more, announced or not: 105);
// - accepts status 200 only: 503 gives 120, 401 121, any other 122; a
//   reply shorter than its Content-Length or a truncated chunked body gives
//   105, an expired time-out 123;
// - sends ContentTypeQuery as Content-Type when set (a GET too) and, when
//   ContentTypeReply is set, compares the reply's Content-Type with it byte
//   for byte (a GET too): "text/xml; charset=utf-8" is not "text/xml" (114).
// libcurl itself writes TLS session secrets to the file that the
// SSLKEYLOGFILE environment variable names, and no option turns that off:
// a host that must not leak them keeps that variable out of its
// environment.
//
// Logs through its own logger "CurlHttpClient" (a copy makes its own;
// assignment keeps the target's). URLs are logged without user name and
// password; the Authorization header is never logged.
class PELLAM_API CurlHttpClient : public HttpClient
{
public:
    // The method argument of Perform.
    enum httpMethod : int32_t
    {
        httpGet = 0,
        httpPost = 1,
    };

    CurlHttpClient();
    CurlHttpClient(const CurlHttpClient& other);
    CurlHttpClient& operator=(const CurlHttpClient& other);
    ~CurlHttpClient() override;

    // HttpClient::Reset, then no CA certificates, ConnectTimeout 5,
    // Timeout 0.
    void Reset() override;
    // A POST of `length` bytes at `data` (read during the call, not kept).
    tarnstd::TarnArray<unsigned char> Post(const char16_t* url, const unsigned char* data,
                                           unsigned int length) override;
    tarnstd::TarnArray<unsigned char> Post(const tarnstd::TarnStringW& url,
                                           const tarnstd::TarnArray<unsigned char>& data) override;
    // A GET of `url`.
    tarnstd::TarnArray<unsigned char> Get(const char16_t* url) override;

    // Trusted beside the system store; borrowed: the caller keeps the vector
    // alive while the client may use it. An element without certificate
    // fails every HTTPS exchange (105).
    const tarnstd::TarnVector<X509CrlCertificate>* GetCACertificates() const;
    void SetCACertificates(tarnstd::TarnVector<X509CrlCertificate>* certificates);
    // Seconds. Values below 0 or above 2147483 (libcurl's bound) fail the
    // next exchange with 102.
    long GetConnectTimeout() const;
    void SetConnectTimeout(long seconds);
    long GetTimeout() const;
    void SetTimeout(long seconds);

protected:
    // One exchange; method 0 GET, 1 POST, anything else 102 "Invalid HTTP
    // method".
    tarnstd::TarnArray<unsigned char> Perform(httpMethod method, const char16_t* url,
                                              const unsigned char* data, unsigned int length);

private:
    // Trust (system store, CACertificates) and the client certificate for
    // libcurl's SSL_CTX of one connection; CURLE_OK or CURLE_FAILED_INIT.
    CURLcode InitSSLContext(ssl_ctx_st* ctx);
    // libcurl's C callbacks; neither lets an exception out.
    static CURLcode ssl_ctx_callback(CURL* curl, void* sslctx, void* userptr);
    static size_t write_callback(char* data, size_t size, size_t count, void* userptr);

    Logger* m_pLogger;  // owned, named "CurlHttpClient"
    tarnstd::TarnVector<X509CrlCertificate>*
        m_pCACertificates;  // borrowed from SetCACertificates' caller
    long m_nConnectTimeout;
    long m_nTimeout;
};

}  // namespace PellamLib
