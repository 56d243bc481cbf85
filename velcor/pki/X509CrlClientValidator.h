#pragma once

#include <velcor/X509CrlClient.h>
#include <velcor/velcor_export.h>

#include <memory>

class Logger;  // the support layer's per-object logger (internal)

namespace VelcorLib {

// Drops a CRL issued outside the certificate's validity: an answer of the
// inner source whose thisUpdate is before the certificate's notBefore or
// after its notAfter becomes null (either bound itself passes). A dropped
// CRL stays owned by the inner source.
//
// The inner source is borrowed. Without one, both requests throw
// CryptException 102 "_crlClient=NULL"; the inner source's exceptions pass
// through unchanged.
//
// Layout: the vtable pointer, the inner source, the logger
// ("X509CrlClientValidator").
class VELCOR_API X509CrlClientValidator : public X509CrlClient
{
public:
    explicit X509CrlClientValidator(X509CrlClient* client);
    X509CrlClientValidator(const X509CrlClientValidator& other);
    X509CrlClientValidator& operator=(const X509CrlClientValidator& other);
    ~X509CrlClientValidator() override;

    X509Crl* GetCrl(const X509Certificate& cert) override;
    X509Crl* GetCrlAfterTime(const X509Certificate& cert, const int64_t& time,
                             const X509Certificate* issuer) override;

private:
    X509Crl* CheckCrlTimeValidation(X509Crl* crl, const X509Certificate& cert);

    X509CrlClient* m_pCrlClient;        // borrowed from the constructor's caller
    std::unique_ptr<Logger> m_pLogger;  // owned
};

}  // namespace VelcorLib
