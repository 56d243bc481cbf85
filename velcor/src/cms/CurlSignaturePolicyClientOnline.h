#pragma once

#include <velcor/SignaturePolicyClient.h>

#include <cstddef>

namespace VelcorLib {

// The policy download over libcurl: a plain GET with no proxy, no
// redirects, TLS verified against the system store, a connect time-out (5 s
// by default), a whole-transfer time-out (0 stands for 180 s) and a body
// of at most 1 MiB (real policies are a few KiB). Failures: 102 for an
// empty URL ("Server address not set" in the log) or a time-out out of
// range, 600 when the transfer times out, 602 for other transfer failures
// and a reply without status, 603 for 503, 604 for other statuses and for
// a body past the bound. The log names the URL without userinfo and shows
// a failed reply's body bounded and escaped.
class VELCOR_API CurlSignaturePolicyClientOnline : public SignaturePolicyClientOnline
{
public:
    // The largest document accepted.
    static constexpr size_t kMaxPolicyBytes = size_t{1} << 20;

    CurlSignaturePolicyClientOnline();
    CurlSignaturePolicyClientOnline(const CurlSignaturePolicyClientOnline& other);
    CurlSignaturePolicyClientOnline& operator=(const CurlSignaturePolicyClientOnline& other);
    ~CurlSignaturePolicyClientOnline() override;

    void SetConnectTimeout(long seconds) { m_nConnectTimeout = seconds; }
    long GetConnectTimeout() const { return m_nConnectTimeout; }
    // 0 (the default) stands for 180 seconds; GetTimeout still answers 0.
    void SetTimeout(long seconds) { m_nTimeout = seconds; }
    long GetTimeout() const { return m_nTimeout; }

protected:
    void GetPolicyEncoded(const tarnstd::TarnStringW& url,
                          tarnstd::TarnArray<unsigned char>& der) const override;

private:
    // libcurl's write function over the download's sink: appends the bytes
    // and returns their number; 0 (libcurl stops) for a null sink, a failed
    // append or a document past kMaxPolicyBytes.
    static size_t write_callback(char* data, size_t size, size_t count, void* userData);

    std::unique_ptr<Logger> m_pLogger;  // owned, named "CurlSignaturePolicyClientOnline"
    long m_nConnectTimeout;
    long m_nTimeout;
};

}  // namespace VelcorLib
