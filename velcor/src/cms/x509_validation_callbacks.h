// The exception the X.509 certificate validation block's revocation
// callbacks throw, and the callbacks. Internal to libvelcor; never
// installed.
#pragma once
#include <velcor/CryptException.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Crl.h>

#include <dostel/OcspResponse.h>

#include <cstdint>
#include <memory>

namespace VelcorLib {

// Thrown by the validation's revocation callbacks: the certificate found
// revoked (149) or of unknown status (147), with the CRL or the OCSP
// response that says so. The exception holds its own immutable copies of
// the three (shared by its copies), so the getters stay valid after the
// chain build that threw has unwound. Internal to libvelcor: it never
// leaves the block.
class X509CertificateValidationException : public CryptException
{
public:
    X509CertificateValidationException(const X509Certificate* certificate, const X509Crl* crl,
                                       const DostelLib::OcspResponse* response, int code,
                                       const char16_t* message);
    X509CertificateValidationException(const X509CertificateValidationException& other);
    X509CertificateValidationException& operator=(const X509CertificateValidationException& other);
    ~X509CertificateValidationException() override;

    VELCOR_EXCEPTION_CLONE(X509CertificateValidationException);

    const X509Certificate* GetCertificate() const { return m_pCertificate.get(); }
    const X509Crl* GetCrl() const { return m_pCrl.get(); }
    const DostelLib::OcspResponse* GetOcspResponse() const { return m_pOcspResponse.get(); }

private:
    std::shared_ptr<const X509Certificate> m_pCertificate;           // null when none
    std::shared_ptr<const X509Crl> m_pCrl;                           // null when none
    std::shared_ptr<const DostelLib::OcspResponse> m_pOcspResponse;  // null when none
};

// Builds and throws the exception by value.
[[noreturn]] void ThrowX509CertificateValidationException(const X509Certificate* certificate,
                                                          const X509Crl* crl,
                                                          const DostelLib::OcspResponse* response,
                                                          int code, const char16_t* message);

// The revocation callbacks the block installs into its own copy of the
// chain policy: they throw X509CertificateValidationException 149 for a
// certificate revoked not later than `time`, and (OCSP only) 147 for an
// unknown status. The caution period is not used. An OCSP response with no
// single response throws CryptException 102, with several 101.
void ValidationVerifyCertCrl(const X509Certificate* certificate, const X509Crl& crl, int64_t time,
                             const CautionPeriod& period);
void ValidationVerifyCertOcspResponse(const X509Certificate* certificate,
                                      const DostelLib::OcspResponse& response, int64_t time,
                                      const CautionPeriod& period);

}  // namespace VelcorLib
