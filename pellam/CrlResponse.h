#pragma once

#include <brasko/TarnStringW.h>
#include <pellam/X509Crl.h>
#include <pellam/X509CrlCertificate.h>
#include <pellam/pellam_export.h>

#include <cstdint>

namespace PellamLib {

// The result of one CRL fetch: a CRL with, from the XML CRL service, the
// certificate of its issuer; or the error code and message the service
// sent. CrlClient::SendRequest resets it and fills it.
//
// The response owns copies of what it is given: SetCrl and SetIssuerCert
// copy the object first and only then release the one held, so passing
// the response's own GetCrl() is safe; a copy that fails (CrlException
// 111) leaves the response as it was. Pointers from GetCrl and
// GetIssuerCert stay valid until the object is replaced, Reset or
// destroyed.
//
// The issuer certificate is what the service sent, unchecked: it is not
// matched against the CRL's issuer nor verified, and the CRL's signature is
// not verified either. A caller that relies on the CRL verifies it against
// an issuer it already trusts.
//
// Layout shared with velcor, which reads the CRL pointer in place: the
// vtable pointer (the destructor is the only virtual operation), then the
// fields below in their order.
class PELLAM_API CrlResponse
{
public:
    CrlResponse();  // empty message, code 0, no CRL, no certificate
    CrlResponse(const CrlResponse& other);
    // Builds the copies first; self-assignment changes nothing.
    CrlResponse& operator=(const CrlResponse& other);
    virtual ~CrlResponse();

    void Reset();

    tarnstd::TarnStringW GetErrorMessage() const;
    void SetErrorMessage(const tarnstd::TarnStringW& message);
    unsigned int GetErrorCode() const;
    void SetErrorCode(const unsigned int& code);

    // The held CRL, or null; the response keeps it.
    const X509Crl* GetCrl() const;
    // Holds a copy of *crl (the caller keeps its own), or none for null.
    void SetCrl(const X509Crl* crl);
    // The issuer certificate the service sent (unchecked), or null.
    const X509CrlCertificate* GetIssuerCert() const;
    void SetIssuerCert(const X509CrlCertificate* certificate);

private:
    tarnstd::TarnStringW m_wszErrorMessage;
    uint32_t m_nErrorCode;
    X509Crl* m_pCrl;                    // owned, or null
    X509CrlCertificate* m_pIssuerCert;  // owned, or null
};

}  // namespace PellamLib
