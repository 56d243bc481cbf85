#include <velcor/X509CurlCrlClientOnline.h>

#include <velcor/CryptException.h>

#include "crl_download.h"
#include "curl_get.h"
#include "support/logger.h"

namespace VelcorLib {

namespace {

constexpr int32_t kDefaultConnectTimeoutSeconds = 5;
constexpr int kErrNotImplemented = 180;
// The CRL service's codes.
constexpr CurlGetCodes kCrlCodes{503, 500, 501, 502};

}  // namespace

X509CurlCrlClientOnline::X509CurlCrlClientOnline()
    : m_pCurlLogger(new Logger(u"X509CurlCrlClientOnline")),
      m_nConnectTimeout(kDefaultConnectTimeoutSeconds), m_nTimeout(0)
{}

X509CurlCrlClientOnline::X509CurlCrlClientOnline(const X509CurlCrlClientOnline& other)
    : X509CrlClientOnline(other), m_pCurlLogger(new Logger(u"X509CurlCrlClientOnline")),
      m_nConnectTimeout(other.m_nConnectTimeout), m_nTimeout(other.m_nTimeout)
{}

X509CurlCrlClientOnline& X509CurlCrlClientOnline::operator=(const X509CurlCrlClientOnline& other)
{
    if (this != &other) {
        X509CrlClientOnline::operator=(other);
        m_nConnectTimeout = other.m_nConnectTimeout;
        m_nTimeout = other.m_nTimeout;
    }
    return *this;
}

X509CurlCrlClientOnline::~X509CurlCrlClientOnline() {}

void X509CurlCrlClientOnline::SetConnectTimeout(int32_t seconds)
{
    m_nConnectTimeout = seconds;
}

int32_t X509CurlCrlClientOnline::GetConnectTimeout() const
{
    return m_nConnectTimeout;
}

void X509CurlCrlClientOnline::SetTimeout(int32_t seconds)
{
    m_nTimeout = seconds;
}

int32_t X509CurlCrlClientOnline::GetTimeout() const
{
    return m_nTimeout;
}

size_t X509CurlCrlClientOnline::write_callback(char* data, size_t size, size_t count, void* userptr)
{
    return CurlGetWrite(data, size, count, userptr);
}

void X509CurlCrlClientOnline::GetCrlEncoded(const char16_t* url,
                                            tarnstd::TarnArray<unsigned char>& out) const
{
    Logger& log = *m_pCurlLogger;
    if (!url || !*url) {
        if (log.IsErrorEnabled())
            log.Error(u"Server address not set");
        CryptException::Throw(CryptException::kErrBadParameter, nullptr);
    }
    if (GetUseProxy()) {
        if (GetProxyAddress().empty()) {
            if (log.IsErrorEnabled())
                log.Error(u"UseProxy set true, but proxy server address not set");
            CryptException::Throw(CryptException::kErrBadParameter, nullptr);
        }
        CryptException::Throw(kErrNotImplemented, nullptr);
    }
    CaCertificateView cas;
    if (!CollectCaCertificates(GetCACertificates(), cas))
        CryptException::Throw(CryptException::kErrInternal, nullptr);
    CurlGetSettings settings;
    settings.connectTimeout = m_nConnectTimeout;
    settings.timeout = m_nTimeout;
    settings.maxBytes = CrlDownloadCap();
    settings.caCertificates = cas.stack.get();
    CurlGet(log, url, settings, kCrlCodes, out, &write_callback);
}

}  // namespace VelcorLib
