#pragma once
// The validation process for signatures with time of ETSI EN 319 102-1 over
// one CAdES signer: the basic validation, the signature time stamps (each
// validated as a signature of its own), the comparison of the best
// signature time with revocation and validity, the revocation freshness at
// that time and the signature acceptance.
#include <brasko/TarnArray.h>
#include <brasko/TarnVector.h>
#include <velcor/SignatureWithTimeValidationProcessReport.h>
#include <velcor/SignedCades.h>
#include <velcor/ValidationProcess.h>
#include <velcor/X509Certificate.h>
#include <velcor/velcor_export.h>

#include <cstdint>

class Logger;  // the support layer's per-object logger (internal)

namespace MirvanLib {
class TspTimeStamp;
}

namespace VelcorLib {

// The signature, the chain policy and the time-stamp tokens are borrowed:
// they must outlive Execute and the report (a time-stamp report points at
// its token). Execute throws 102 without a signature standard, 115 without
// a signature and 163 when the inner basic process cannot be made; every
// finding is a value in the report.
//
// The best signature time starts at the current time, whatever validation
// time the host set: a host's time is no proof of existence. It is lowered
// only by the time of a signature time stamp that passed.
class VELCOR_API CadesSignatureWithTimeValidationProcess : public ValidationProcess
{
public:
    CadesSignatureWithTimeValidationProcess();
    // Copies settings, borrowed pointers, digest, certificate, best signature
    // time, token list and a Clone of the report; the copy makes its own
    // logger.
    CadesSignatureWithTimeValidationProcess(const CadesSignatureWithTimeValidationProcess& other);
    CadesSignatureWithTimeValidationProcess&
    operator=(const CadesSignatureWithTimeValidationProcess& other);
    ~CadesSignatureWithTimeValidationProcess() override;

    void Execute() override;
    cptValidationProcessType GetType() const override;  // vptSignatureWithTimeValidation
    ValidationReport* GetValidationReport() override;
    const ValidationReport* GetValidationReport() const override;
    // vptTS103173 and vptEN319122_1; any other: 102.
    void SetSignatureStandard(cptSignatureStandard standard) override;
    // Deletes the report; GetValidationReport is null afterwards.
    virtual void Release();

    void SetSignature(SignedCades::SignerInfo* signature);
    void SetSignerDocumentDigest(const tarnstd::TarnArray<unsigned char>& digest);
    // The candidate before Execute; after Execute the certificate the basic
    // validation identified (empty when none was).
    void SetSigningCertificate(const X509Certificate& certificate);
    const X509Certificate& GetSigningCertificate() const { return m_signingCertificate; }
    X509Certificate& GetSigningCertificate() { return m_signingCertificate; }
    // After Execute: the signature time stamps that passed.
    const tarnstd::TarnVector<const MirvanLib::TspTimeStamp*>& GetTimeStamps() const
    {
        return m_vTimeStamps;
    }

protected:
    // Nonzero: the process goes on.
    int InitTimeStampTokens();
    int ExecuteBasicSignatureValidation();
    int ExecuteSignatureTimeStampValidation();
    int ExecuteComparingTimes();
    int ExecuteRevocationFreshnesValidation();
    int ExecuteSignatureAcceptanceValidation();

    SignedCades::SignerInfo* m_pSignature;  // borrowed from SetSignature's caller
    tarnstd::TarnArray<unsigned char> m_aSignerDocumentDigest;
    X509Certificate m_signingCertificate;
    int64_t m_nBestSignatureTime;
    tarnstd::TarnVector<const MirvanLib::TspTimeStamp*> m_vTimeStamps;  // borrowed entries
    SignatureWithTimeValidationProcessReport* m_pReport;  // owned; null before Execute
    Logger* m_pLogger;  // owned, named "CadesSignatureWithTimeValidationProcess"

private:
    void SetTotal(ValidationReport::cptReportTotalStatus status,
                  ValidationBlockReport::cptReportSubStatus subStatus);
    void SetBestSignatureTime(int64_t time);
    bool KeepsImprint(const MirvanLib::TspTimeStamp& token);
};

}  // namespace VelcorLib
