#pragma once

#include <dostel/HttpClient.h>
#include <dostel/OcspArray.h>
#include <dostel/OcspCertificate.h>
#include <dostel/OcspVector.h>
#include <dostel/StlStringW.h>
#include <dostel/dostel_export.h>

class Logger;  // the support layer's per-object logger (internal)

namespace DostelLib {

// The HttpClient over the library's own raw-socket HTTP/HTTPS client: one
// HTTP/1.0 POST per call on a connection of its own, directly or through an
// HTTP proxy (absolute-form requests, a CONNECT tunnel for https urls).
//
// Every exchange:
// - http and https urls only, the scheme matched without regard to case
//   (anything else: 102 before any traffic);
// - ProxyAddress (with UseProxy) is "http://host[:port][/]" or
//   "https://host[:port][/]", the port a decimal 1-65535, 80 or 443 by the
//   scheme when absent; the connection to the proxy is plain TCP either way,
//   so an https:// proxy with a ProxyUserName is refused (102) rather than
//   sent Proxy-Authorization in clear text. Anything else: 102;
// - AuthUserName sends "Authorization: Basic" with every request (also over
//   http://, which writes a Warning line); user, ":" and password above 750
//   UTF-8 bytes do not fit the 1024-byte header line and are refused (102);
// - verifies the server's chain and host name, trusting the system store
//   plus CACertificates; presents AuthCertificate with its key (https only;
//   a certificate without key: 112);
// - is bounded: Timeout seconds for the whole exchange (connect, TLS
//   handshake, sending and receiving; 0: 180 s), ten minutes at most, and
//   1 MiB of reply body: a reply past it fails with 105 as soon as that
//   is known (an announced Content-Length before the body is read), so
//   memory stays bounded; an expired time-out gives 123, a user abort 133;
// - accepts status 200 only: 503 gives 120, 401 121, any other 122; the
//   reply's Content-Type must equal ContentTypeReply byte for byte (114); a
//   reply shorter than its Content-Length, a header block past 64 KiB or a
//   malformed reply gives 105; so does a status code above 999, which is
//   no status code (RFC 9110 section 15: three digits), so
//   GetStatusCode stays 0.
// The thread's OpenSSL error queue is cleared before the exchange, and
// emptied into the log after a failure of the raw layer.
//
// Logs through its own logger "TarnHttpClient" (a copy makes its own;
// assignment keeps the target's). URLs are logged without user name and
// password; credentials never reach the log. Remote text (reply bodies,
// Content-Type values) is logged with control characters escaped.
class DOSTEL_API TarnHttpClient : public HttpClient
{
public:
    // The scheme numbers FindOutURLSchema gives.
    enum : int
    {
        kSchemaHttp = 1,
        kSchemaHttps = 2,
    };

    // No CA certificates, Timeout 0.
    TarnHttpClient();
    TarnHttpClient(const TarnHttpClient& other);
    TarnHttpClient& operator=(const TarnHttpClient& other);
    ~TarnHttpClient() override;

    // HttpClient::Reset, then no CA certificates, Timeout 0.
    void Reset() override;
    // One POST of `length` bytes at `data` (read during the call, not kept).
    OcspArray<unsigned char> Post(const char16_t* url, const unsigned char* data,
                                  unsigned int length) override;
    OcspArray<unsigned char> Post(const StlStringW& url,
                                  const OcspArray<unsigned char>& data) override;

    // Trusted beside the system store; borrowed: the caller keeps the vector
    // alive while the client may use it. An element without certificate
    // fails every Post (101).
    const OcspVector<OcspCertificate>* GetCACertificates() const;
    void SetCACertificates(OcspVector<OcspCertificate>* certificates);
    // Seconds the whole exchange may last; 0 means 180. A value below 0 or
    // above 2147483 fails the next Post with 102.
    long GetTimeout() const;
    void SetTimeout(long seconds);

protected:
    // The scheme of `url` into `schema` (kSchemaHttp, kSchemaHttps) and 1;
    // 0 with `schema` unchanged, and an Error line, for a text without
    // "://" or with another scheme. ASCII case folding whatever the locale.
    int FindOutURLSchema(const char16_t* url, int& schema) const;
    // printf into a caller's buffer of 1024 bytes: the length written, or
    // -1 (buffer cleansed and empty) for text that does not fit or a null
    // argument. Never cuts a line short.
    static int FormatHttpHeader(char* buffer, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

private:
    Logger* m_pLogger;                               // owned, named "TarnHttpClient"
    OcspVector<OcspCertificate>* m_pCACertificates;  // borrowed from SetCACertificates' caller
    long m_nTimeout;                                 // seconds per exchange; 0: 180
};

}  // namespace DostelLib
