#pragma once

#include <velcor/X509CrlClient.h>
#include <velcor/velcor_export.h>

#include <memory>

class Logger;  // the support layer's per-object logger (internal)

namespace VelcorLib {

// Makes a time-bound request timeless: GetCrlAfterTime answers with this
// object's GetCrl, whatever the time and the issuer.
//
// The inner source is borrowed. Without one, both requests throw
// CryptException 102 "_crlClient=NULL"; the inner source's exceptions pass
// through unchanged.
//
// Layout: the vtable pointer, the inner source, the logger
// ("X509CrlClientTimeLimitless").
class VELCOR_API X509CrlClientTimeLimitless : public X509CrlClient
{
public:
    explicit X509CrlClientTimeLimitless(X509CrlClient* client);
    X509CrlClientTimeLimitless(const X509CrlClientTimeLimitless& other);
    X509CrlClientTimeLimitless& operator=(const X509CrlClientTimeLimitless& other);
    ~X509CrlClientTimeLimitless() override;

    X509Crl* GetCrl(const X509Certificate& cert) override;
    X509Crl* GetCrlAfterTime(const X509Certificate& cert, const int64_t& time,
                             const X509Certificate* issuer) override;

private:
    X509CrlClient* m_pCrlClient;        // borrowed from the constructor's caller
    std::unique_ptr<Logger> m_pLogger;  // owned
};

}  // namespace VelcorLib
