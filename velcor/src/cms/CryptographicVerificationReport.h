#pragma once
#include <brasko/TarnString.h>
#include <brasko/TarnVector.h>
#include <velcor/ValidationBlockReport.h>

namespace VelcorLib {

class X509Certificate;

// The cryptographic verification: the certificate whose key checked the
// signature (borrowed: it belongs to the process that ran the block) and
// the URIs of objects that could not be checked.
class VELCOR_API CryptographicVerificationReport : public ValidationBlockReport
{
public:
    CryptographicVerificationReport();
    CryptographicVerificationReport(const CryptographicVerificationReport& other);
    CryptographicVerificationReport& operator=(const CryptographicVerificationReport& other);
    ~CryptographicVerificationReport() override;

    CryptographicVerificationReport* Clone() const override;
    std::basic_ostream<char16_t>& Print(std::basic_ostream<char16_t>& os) const override;

    const X509Certificate* GetSigningCertificate() const { return m_pSigningCertificate; }
    void SetSigningCertificate(const X509Certificate* certificate);
    const tarnstd::TarnVector<tarnstd::TarnString>& GetInvalidObjectURIs() const
    {
        return m_vInvalidObjectURIs;
    }
    tarnstd::TarnVector<tarnstd::TarnString>& GetInvalidObjectURIs()
    {
        return m_vInvalidObjectURIs;
    }
    void AddInvalidObjectURI(const tarnstd::TarnString& uri);

private:
    const X509Certificate* m_pSigningCertificate;  // borrowed from SetSigningCertificate's caller
    tarnstd::TarnVector<tarnstd::TarnString> m_vInvalidObjectURIs;
    Logger* m_pLogger;  // owned, named "CryptographicVerificationReport"
};

}  // namespace VelcorLib
