// The X.509 certificate validation block: whether the signing certificate
// (or a time-stamping unit's certificate) chains to a trust anchor at the
// validation time, whether a certificate of the chain is revoked, whether
// the revocation data of every chain element is fresh enough, and whether
// the certificate is meant for the purpose (extended key usages, qualified
// certificate statements, the list of trusted time-stamping units).
#pragma once
#include <velcor/CryptException.h>
#include <velcor/ValidationBlock.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509CertificateValidationReport.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Crl.h>
#include <velcor/velcor_export.h>

#include <dostel/OcspResponse.h>

#include <cstdint>
#include <memory>

class Logger;

namespace VelcorLib {

class X509Chain;

class X509CertificateValidationException;  // internal to libvelcor

// The block verifies under a private copy of the host's chain policy, so the
// host's policy never carries the validation callbacks. Purposes 4 (signing)
// and 9 (time-stamp signing) only. The chain of the last run belongs to the
// report; its policy pointer is detached.
class VELCOR_API X509CertificateValidationBlock : public ValidationBlock
{
public:
    X509CertificateValidationBlock();
    X509CertificateValidationBlock(const X509CertificateValidationBlock& other);
    X509CertificateValidationBlock& operator=(const X509CertificateValidationBlock& other);
    ~X509CertificateValidationBlock();

    void SetValidationTime(int64_t time) { m_nValidationTime = time; }
    int64_t GetValidationTime() const { return m_nValidationTime; }
    void SetCertificate(const X509Certificate& certificate);
    const X509Certificate& GetCertificate() const { return m_certificate; }
    // Borrowed; it must outlive Process. The block never changes it.
    void SetChainPolicy(X509ChainPolicyTL* policy) { m_pChainPolicy = policy; }
    X509ChainPolicyTL* GetChainPolicy() const { return m_pChainPolicy; }
    // The chain of the last run (owned by the report), or null.
    X509Chain* GetChain() { return m_report.GetCertificateChain(); }
    const X509Chain* GetChain() const { return m_report.GetCertificateChain(); }
    const X509CertificateValidationReport& GetX509CertificateValidationReport() const
    {
        return m_report;
    }
    void Process() override;

private:
    // The steps after the chain was built; each false one has written the
    // report's outcome.
    void ReportRevocation(const X509CertificateValidationException& e);
    bool CheckRevocationFreshness();
    bool CheckExtendedKeyUsages(int purpose);
    bool CheckTrustedTsu();
    bool CheckQcStatements();
    void FailChainConstraints(const char16_t* issue);

    int64_t m_nValidationTime;
    X509Certificate m_certificate;
    X509ChainPolicyTL* m_pChainPolicy;  // borrowed
    X509CertificateValidationReport m_report;
    Logger* m_pLogger;  // owned
};

}  // namespace VelcorLib
