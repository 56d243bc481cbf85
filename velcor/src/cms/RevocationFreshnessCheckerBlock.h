// The revocation freshness checker: whether the CRL or OCSP response that
// decided a certificate's status was issued recently enough before the
// validation time.
#pragma once
#include <velcor/RevocationFreshnessCheckerReport.h>
#include <velcor/ValidationBlock.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>
#include <velcor/velcor_export.h>

#include <dostel/OcspResponse.h>

#include <cstdint>

class Logger;

namespace VelcorLib {

// An OCSP response (preferred when both are set) is fresh when its
// thisUpdate lies no more than the maximum OCSP freshness (20 s by default)
// before the validation time; a CRL when its nextUpdate is set and not
// before the validation time, and its thisUpdate lies no more than
// nextUpdate - thisUpdate before it. Self-signed certificates pass at once.
// A failure carries sub-status 0; the caller turns it into "try later".
class VELCOR_API RevocationFreshnessCheckerBlock : public ValidationBlock
{
public:
    RevocationFreshnessCheckerBlock();
    RevocationFreshnessCheckerBlock(const RevocationFreshnessCheckerBlock& other);
    RevocationFreshnessCheckerBlock& operator=(const RevocationFreshnessCheckerBlock& other);
    ~RevocationFreshnessCheckerBlock();

    void SetValidationTime(int64_t time) { m_nValidationTime = time; }
    void SetCertificate(const X509Certificate& certificate);
    void SetCrl(const X509Crl* crl) { m_pCrl = crl; }
    void SetOcspResponse(const DostelLib::OcspResponse* response) { m_pOcspResponse = response; }
    void SetMaxOcspResponseFreshness(long seconds) { m_nMaxOcspResponseFreshness = seconds; }
    const RevocationFreshnessCheckerReport& GetRevocationFreshnessCheckerReport() const
    {
        return m_report;
    }
    void Process() override;

private:
    int64_t m_nValidationTime;
    X509Certificate m_certificate;
    const X509Crl* m_pCrl;                           // borrowed
    const DostelLib::OcspResponse* m_pOcspResponse;  // borrowed
    long m_nMaxOcspResponseFreshness;
    RevocationFreshnessCheckerReport m_report;
    Logger* m_pLogger;  // owned
};

}  // namespace VelcorLib
