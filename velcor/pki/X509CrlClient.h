#pragma once

#include <velcor/velcor_export.h>

#include <cstdint>

namespace VelcorLib {

class X509Certificate;
class X509Crl;

// A source of CRLs for chain building. A returned CRL belongs to the source
// that produced it (for a source that forwards, to the inner source that
// answered): the caller never frees it and uses it only until the next call
// on that source, or until that source is destroyed. Null means "no CRL for
// this request", never an error.
//
// Layout: the vtable pointer only; slots: destructor, GetCrl,
// GetCrlAfterTime.
class VELCOR_API X509CrlClient
{
public:
    X509CrlClient();
    X509CrlClient(const X509CrlClient& other);
    X509CrlClient& operator=(const X509CrlClient& other);
    virtual ~X509CrlClient();

    // A CRL for the certificate, or null.
    virtual X509Crl* GetCrl(const X509Certificate& cert) = 0;
    // A CRL for the certificate issued at or after `time` (seconds since
    // 1970 UTC), or null. `issuer` issued the certificate; it may be null.
    virtual X509Crl* GetCrlAfterTime(const X509Certificate& cert, const int64_t& time,
                                     const X509Certificate* issuer) = 0;
};

}  // namespace VelcorLib
