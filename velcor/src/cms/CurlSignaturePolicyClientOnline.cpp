// The signature-policy download over velcor's one libcurl GET.
#include <velcor/CryptException.h>
#include <velcor/CurlSignaturePolicyClientOnline.h>

#include <climits>
#include <exception>

#include "curl_get.h"
#include "support/logger.h"

namespace VelcorLib {

namespace {

enum : int
{
    kErrPolicyTimeout = 600,
    kErrPolicyConnect = 602,
    kErrPolicyUnavailable = 603,
    kErrPolicyResponse = 604,
};

int32_t Seconds(long value)
{
    // out of range goes to CurlGet as -1, which it refuses with 102
    return value < 0 || value > INT32_MAX ? -1 : static_cast<int32_t>(value);
}

}  // namespace

CurlSignaturePolicyClientOnline::CurlSignaturePolicyClientOnline()
    : m_pLogger(new Logger(u"CurlSignaturePolicyClientOnline")), m_nConnectTimeout(5), m_nTimeout(0)
{}

CurlSignaturePolicyClientOnline::CurlSignaturePolicyClientOnline(
    const CurlSignaturePolicyClientOnline& other)
    : SignaturePolicyClientOnline(other), m_pLogger(new Logger(u"CurlSignaturePolicyClientOnline")),
      m_nConnectTimeout(other.m_nConnectTimeout), m_nTimeout(other.m_nTimeout)
{}

CurlSignaturePolicyClientOnline&
CurlSignaturePolicyClientOnline::operator=(const CurlSignaturePolicyClientOnline& other)
{
    SignaturePolicyClientOnline::operator=(other);
    m_nConnectTimeout = other.m_nConnectTimeout;
    m_nTimeout = other.m_nTimeout;
    return *this;
}

CurlSignaturePolicyClientOnline::~CurlSignaturePolicyClientOnline() = default;

size_t CurlSignaturePolicyClientOnline::write_callback(char* data, size_t size, size_t count,
                                                       void* userData)
{
    auto* sink = static_cast<CurlGetSink*>(userData);
    const size_t written = CurlGetWrite(data, size, count, userData);
    // A document past the bound is a bad reply (604), not a failed
    // connection: the code travels in the sink and CurlGet rethrows it once
    // libcurl has returned.
    if (written == 0 && sink && sink->tooLarge && !sink->failure)
        sink->failure = std::make_exception_ptr(
            CryptException(kErrPolicyResponse, u"Signature policy larger than 1 MiB"));
    return written;
}

void CurlSignaturePolicyClientOnline::GetPolicyEncoded(const tarnstd::TarnStringW& url,
                                                       tarnstd::TarnArray<unsigned char>& der) const
{
    CurlGetSettings settings;
    settings.connectTimeout = Seconds(m_nConnectTimeout);
    settings.timeout = Seconds(m_nTimeout);
    settings.maxBytes = kMaxPolicyBytes;
    const CurlGetCodes codes{kErrPolicyTimeout, kErrPolicyConnect, kErrPolicyUnavailable,
                             kErrPolicyResponse};
    CurlGet(*m_pLogger, url.c_str(), settings, codes, der, &write_callback);
}

}  // namespace VelcorLib
