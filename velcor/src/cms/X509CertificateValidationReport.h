#pragma once
#include <dostel/OcspSingleResponse.h>
#include <velcor/ValidationBlockReport.h>

#include <cstdint>

namespace VelcorLib {

class X509Chain;
class RevocationFreshnessCheckerReport;

// The X.509 certificate validation: the chain it built, the revocation
// found for the signing certificate (reason in RFC 5280 numbers for CRLs
// and OCSP alike, -1 for none; times in seconds since 1970 UTC, 0 when
// unknown) and the report of the freshness checker it ran. Only the
// indication lines are printed.
class VELCOR_API X509CertificateValidationReport : public ValidationBlockReport
{
public:
    X509CertificateValidationReport();
    X509CertificateValidationReport(const X509CertificateValidationReport& other);
    X509CertificateValidationReport& operator=(const X509CertificateValidationReport& other);
    ~X509CertificateValidationReport() override;

    X509CertificateValidationReport* Clone() const override;
    std::basic_ostream<char16_t>& Print(std::basic_ostream<char16_t>& os) const override;

    X509Chain* GetCertificateChain() const { return m_pCertificateChain; }
    // Adopts `chain` and deletes the chain held before (unless it is the
    // same one). The chain's policy pointer is cleared: the policy it was
    // built under belonged to the validation run and does not outlive it.
    void SetCertificateChain(X509Chain* chain);

    DostelLib::OcspSingleResponse::ocspRevocationReason GetCertificateRevocationReason() const
    {
        return m_eCertificateRevocationReason;
    }
    void SetCertificateRevocationReason(DostelLib::OcspSingleResponse::ocspRevocationReason reason);
    int64_t GetCertificateRevocationTime() const { return m_nCertificateRevocationTime; }
    void SetCertificateRevocationTime(int64_t time);
    int64_t GetNextUpdate() const { return m_nNextUpdate; }
    void SetNextUpdate(int64_t time);

    const RevocationFreshnessCheckerReport* GetRevocationFreshnessCheckerReport() const
    {
        return m_pRevocationFreshnessCheckerReport;
    }
    RevocationFreshnessCheckerReport* GetRevocationFreshnessCheckerReport()
    {
        return m_pRevocationFreshnessCheckerReport;
    }
    // Adopts `report` and deletes the one held before (unless the same).
    void SetRevocationFreshnessCheckerReport(RevocationFreshnessCheckerReport* report);

private:
    X509Chain* m_pCertificateChain;  // owned; its policy pointer is null
    DostelLib::OcspSingleResponse::ocspRevocationReason m_eCertificateRevocationReason;
    int64_t m_nCertificateRevocationTime;
    int64_t m_nNextUpdate;
    RevocationFreshnessCheckerReport* m_pRevocationFreshnessCheckerReport;  // owned
    Logger* m_pLogger;  // owned, named "X509CertificateValidationReport"
};

}  // namespace VelcorLib
