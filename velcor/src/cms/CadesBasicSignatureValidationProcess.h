#pragma once
// The basic signature validation process of ETSI EN 319 102-1 over one
// CAdES signer: format checking, identification of the signing
// certificate, validation-context initialisation, X.509 certificate
// validation, cryptographic verification and signature acceptance, each run
// as a building block whose report the process keeps.
#include <brasko/TarnArray.h>
#include <velcor/BasicSignatureValidationProcessReport.h>
#include <velcor/SignedCades.h>
#include <velcor/ValidationProcess.h>
#include <velcor/X509Certificate.h>
#include <velcor/velcor_export.h>

class Logger;  // the support layer's per-object logger (internal)

namespace VelcorLib {

// The signature and the chain policy are borrowed and must outlive Execute
// and the report's chains. Execute throws 102 without a signature standard
// and 115 without a signature; every finding is a value in the report. A
// second Execute releases the first report and keeps the validation time
// the first run filled in.
class VELCOR_API CadesBasicSignatureValidationProcess : public ValidationProcess
{
public:
    CadesBasicSignatureValidationProcess();
    // Copies settings, borrowed pointers, digest, certificate and a Clone of
    // the report; the copy makes its own logger.
    CadesBasicSignatureValidationProcess(const CadesBasicSignatureValidationProcess& other);
    CadesBasicSignatureValidationProcess&
    operator=(const CadesBasicSignatureValidationProcess& other);
    ~CadesBasicSignatureValidationProcess() override;

    void Execute() override;
    cptValidationProcessType GetType() const override;  // vptBasicSignatureValidation
    ValidationReport* GetValidationReport() override;
    const ValidationReport* GetValidationReport() const override;
    // vptTS103173, vptEN319122_1 and vptRFC3161; any other: 102.
    void SetSignatureStandard(cptSignatureStandard standard) override;
    // Deletes the report; GetValidationReport is null afterwards.
    virtual void Release();

    void SetSignature(SignedCades::SignerInfo* signature);
    // The digest of the signed document, for a detached signature whose
    // content is not at hand.
    void SetSignerDocumentDigest(const tarnstd::TarnArray<unsigned char>& digest);
    // The candidate before Execute; after Execute the certificate it
    // identified (empty when none was).
    void SetSigningCertificate(const X509Certificate& certificate);
    const X509Certificate& GetSigningCertificate() const { return m_signingCertificate; }
    X509Certificate& GetSigningCertificate() { return m_signingCertificate; }

protected:
    // Nonzero: the process goes on.
    int ExecuteFormatChecking();
    int ExecuteSigningCertificateIdentification(X509Certificate& certificate);
    int ExecuteValidationContextInitialization();
    int ExecuteX509CertificateValidation(const X509Certificate& certificate);
    int ExecuteCryptographicVerification(const X509Certificate& certificate);
    int ExecuteSignatureAcceptanceValidation();

    SignedCades::SignerInfo* m_pSignature;  // borrowed from SetSignature's caller
    tarnstd::TarnArray<unsigned char> m_aSignerDocumentDigest;
    X509Certificate m_signingCertificate;
    BasicSignatureValidationProcessReport* m_pReport;  // owned; null before Execute
    Logger* m_pLogger;  // owned, named "CadesBasicSignatureValidationProcess"

private:
    void SetTotal(ValidationReport::cptReportTotalStatus status,
                  ValidationBlockReport::cptReportSubStatus subStatus);
};

}  // namespace VelcorLib
