#pragma once

#include <velcor/X509CrlClientOnline.h>
#include <velcor/velcor_export.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace VelcorLib {

// X509CrlClientOnline over libcurl: a plain GET of http and https URLs
// only, no proxy (neither set nor from the environment), redirects not
// followed, TLS chain and host name verified against the system store
// plus the CA certificates set on the source.
//
// Inside GetCrlEncoded (the caller of GetCrl sees null): 102 for an empty
// URL or UseProxy without proxy address, 180 for UseProxy with an address
// (this transport does not go through proxies), 503 when the time-out
// expires, 500 for every other transfer failure and for a body past the
// download bound, 501 for status 503, 502 for any other status but 200.
//
// Layout: X509CrlClientOnline, then its own logger, the connect time-out
// and the time-out (seconds). A copy has the settings and time-outs, no
// last result and loggers of its own.
class VELCOR_API X509CurlCrlClientOnline : public X509CrlClientOnline
{
public:
    X509CurlCrlClientOnline();
    X509CurlCrlClientOnline(const X509CurlCrlClientOnline& other);
    X509CurlCrlClientOnline& operator=(const X509CurlCrlClientOnline& other);
    ~X509CurlCrlClientOnline() override;

    void SetConnectTimeout(int32_t seconds);  // 5 by default
    int32_t GetConnectTimeout() const;
    void SetTimeout(int32_t seconds);  // the whole transfer; 0 (the default): 180
    int32_t GetTimeout() const;

private:
    void GetCrlEncoded(const char16_t* url, tarnstd::TarnArray<unsigned char>& out) const override;
    // libcurl's write function; `userptr` is the download's sink.
    static size_t write_callback(char* data, size_t size, size_t count, void* userptr);

    std::unique_ptr<Logger> m_pCurlLogger;  // owned, named "X509CurlCrlClientOnline"
    int32_t m_nConnectTimeout;
    int32_t m_nTimeout;
};

}  // namespace VelcorLib
