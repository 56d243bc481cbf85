#pragma once

#include <velcor/X509CrlClientOnline.h>
#include <velcor/velcor_export.h>

#include <memory>

namespace VelcorLib {

// X509CrlClientOnline over the support layer's raw-socket exchange
// (TARN_HTTP_Connect, TARN_HTTPS_Connect): an HTTP/1.0 GET with a Host
// header, directly or through the HTTP proxy set on the source (Basic
// credentials when a user name is set). Every wait, and the whole
// exchange, is bounded by the layer's default wait (180 s); HTTPS verifies
// chain and host name against the system store plus the source's CA
// certificates.
//
// The connection to the proxy is plain TCP whatever the proxy address's
// scheme says. An https:// proxy address is therefore taken only without
// a proxy user name: with one, the credentials would travel in clear text
// to a port the user believes to be TLS, and the download is refused (102)
// before anything is sent. Give such a proxy as http:// to send them.
//
// Inside GetCrlEncoded (the caller of GetCrl sees null): 102 for an empty
// URL, a scheme other than http or https, UseProxy without address, a
// proxy address that is not http[s]://host[:port] with a port 1-65535, or
// an https:// proxy address with a user name;
// 503 when a wait expires; 128 when aborted; 500 for every other exchange
// failure (a body past the download bound among them) and for a reply
// without header or status; 501 for status 503; 502 for any other status
// but 200.
//
// Layout: X509CrlClientOnline, then its own logger. A copy has the
// settings, no last result and loggers of its own.
class VELCOR_API X509TarnCrlClientOnline : public X509CrlClientOnline
{
public:
    X509TarnCrlClientOnline();
    X509TarnCrlClientOnline(const X509TarnCrlClientOnline& other);
    X509TarnCrlClientOnline& operator=(const X509TarnCrlClientOnline& other);
    ~X509TarnCrlClientOnline() override;

private:
    void GetCrlEncoded(const char16_t* url, tarnstd::TarnArray<unsigned char>& out) const override;
    // 1 with `schema` set to 1 (HTTP) or 2 (HTTPS), compared without
    // regard to ASCII case; 0 with `schema` unchanged otherwise.
    int FindOutURLSchema(const char16_t* url, int& schema) const;

    std::unique_ptr<Logger> m_pTarnLogger;  // owned, named "X509TarnCrlClientOnline"
};

}  // namespace VelcorLib
