#pragma once

#include <velcor/X509ClientStack.h>
#include <velcor/X509CrlClient.h>
#include <velcor/velcor_export.h>

#include <memory>

class Logger;  // the support layer's per-object logger (internal)

namespace VelcorLib {

// Asks its clients in the order they were added; the first non-null answer
// wins. An empty list or no answer gives null. Exceptions of a client end
// the search and reach the caller unchanged.
//
// Throws CryptException 102 "cert.GetX509()=NULL" (with an Error line) for
// a certificate object without its certificate, also when the list is
// empty.
//
// Layout: X509CrlClient, then X509ClientStack<X509CrlClient*>, then the
// logger ("X509CrlClientStack"). A copy has a logger of its own; an
// assigned object keeps its own.
class VELCOR_API X509CrlClientStack : public X509CrlClient, public X509ClientStack<X509CrlClient*>
{
public:
    X509CrlClientStack();
    X509CrlClientStack(const X509CrlClientStack& other);
    X509CrlClientStack& operator=(const X509CrlClientStack& other);
    ~X509CrlClientStack() override;

    X509Crl* GetCrl(const X509Certificate& cert) override;
    X509Crl* GetCrlAfterTime(const X509Certificate& cert, const int64_t& time,
                             const X509Certificate* issuer) override;

private:
    std::unique_ptr<Logger> m_pLogger;  // owned, named "X509CrlClientStack"
};

}  // namespace VelcorLib
