// The X.509 certificate validation block: whether the signing certificate
// (or a time-stamping unit's certificate) chains to a trust anchor at the
// validation time, whether a certificate of the chain is revoked, whether
// the revocation data of every chain element is fresh enough, and whether
// the certificate is meant for the purpose (extended key usages, qualified
// certificate statements, the list of trusted time-stamping units).
#pragma once
#include <velcor/CryptException.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509CertificateValidationReport.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Crl.h>

#include <dostel/OcspResponse.h>

#include <cstdint>
#include <memory>

#include "ValidationBlock.h"

class Logger;

namespace VelcorLib {

class X509Chain;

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

// The block verifies under a private copy of the host's chain policy, so the
// host's policy never carries the validation callbacks. Purposes 4 (signing)
// and 9 (time-stamp signing) only. The chain of the last run belongs to the
// report; its policy pointer is detached.
class X509CertificateValidationBlock : public ValidationBlock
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
