#pragma once

#include <mirvan/HttpClient.h>
#include <mirvan/StlStringW.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspVector.h>
#include <mirvan/mirvan_export.h>

#include <cstddef>
#include <cstdint>

#include <curl/curl.h>
#include <openssl/types.h>

class Logger;  // the support layer's per-object logger (internal)

namespace MirvanLib {

// The HttpClient over libcurl's easy interface: one easy handle per request,
// a real GET and POST, TLS through libcurl's OpenSSL backend.
//
// Every exchange:
// - http and https only (other schemes, file:// and ftp:// included: 105
//   before any transfer); redirects are not followed (3xx: 126);
// - never through a proxy: a ProxyAddress with UseProxy gives 112 before any
//   traffic, and the proxy variables of the environment (ALL_PROXY,
//   http_proxy, https_proxy) are ignored;
// - verifies the server's chain and host name (IP literals against the
//   certificate's IP addresses), trusting the system store plus
//   CACertificates; sends SNI for names;
// - is bounded: ConnectTimeout for the connection and TLS handshake (0:
//   libcurl's 300 s), Timeout for the whole exchange (0: 180 s), 1 MiB of
//   reply body (more: 105);
// - accepts any 2xx status; 503 gives 124, 401 125, any other 126; a
//   reply shorter than its Content-Length or a truncated chunked body
//   gives 105, an expired time-out 127.
// libcurl itself writes TLS session secrets to the file that the
// SSLKEYLOGFILE environment variable names, and no option turns that off:
// a host that must not leak them keeps that variable out of its
// environment.
//
// Logs through its own logger "CurlHttpClient" (a copy makes its own;
// assignment keeps the target's). URLs are logged without user name and
// password; the Authorization header is never logged.
class MIRVAN_API CurlHttpClient : public HttpClient
{
public:
    // The method argument of PerformRequest.
    enum tspHttpMethod : int32_t
    {
        tspHttpGet = 0,
        tspHttpPost = 1,
    };

    CurlHttpClient();
    CurlHttpClient(const CurlHttpClient& other);
    CurlHttpClient& operator=(const CurlHttpClient& other);
    ~CurlHttpClient() override;

    // A GET of `url`; ContentTypeQuery, when set, is sent as Content-Type.
    TspArray<unsigned char> Get(const char16_t* url) override;
    TspArray<unsigned char> Get(const StlStringW& url) override;
    // A POST of `length` bytes at `data` (read during the call, not kept).
    TspArray<unsigned char> Post(const char16_t* url, const unsigned char* data,
                                 unsigned int length) override;
    TspArray<unsigned char> Post(const StlStringW& url,
                                 const TspArray<unsigned char>& data) override;

    // HttpClient::Reset, then no CA certificates, ConnectTimeout 5,
    // Timeout 0.
    virtual void Reset();

    // Trusted beside the system store; borrowed: the caller keeps the vector
    // alive while the client may use it. An element without certificate
    // fails every HTTPS exchange (105).
    const TspVector<TspCertificate>* GetCACertificates() const;
    void SetCACertificates(TspVector<TspCertificate>* certificates);
    // Seconds. Values above 2147483 (libcurl's bound) fail the next
    // exchange with 102.
    long GetConnectTimeout() const;
    void SetConnectTimeout(unsigned long seconds);
    long GetTimeout() const;
    void SetTimeout(unsigned long seconds);

protected:
    // One request; method 0 GET, 1 POST, anything else 102.
    TspArray<unsigned char> PerformRequest(tspHttpMethod method, const char16_t* url,
                                           const unsigned char* data, unsigned int length);

private:
    // Appends "name" + "value" (the name carries its colon and blank) as
    // UTF-8; the debug line shows every header but Authorization. Returns
    // the new head, or null when libcurl could not append (the old list is
    // then still the caller's).
    curl_slist* AddHttpHeader(curl_slist* list, const char16_t* name, const char16_t* value) const;
    // Trust (system store, CACertificates) and the client certificate for
    // libcurl's SSL_CTX of one connection; CURLE_OK or CURLE_FAILED_INIT.
    CURLcode InitSSLContext(ssl_ctx_st* ctx);
    // libcurl's C callbacks; neither lets an exception out.
    static CURLcode ssl_ctx_callback(CURL* curl, void* sslctx, void* userptr);
    static size_t write_callback(char* data, size_t size, size_t count, void* userptr);

    Logger* m_pLogger;                             // owned, named "CurlHttpClient"
    TspVector<TspCertificate>* m_pCACertificates;  // borrowed from SetCACertificates' caller
    uint32_t m_nConnectTimeout;
    uint32_t m_nTimeout;
};

}  // namespace MirvanLib
