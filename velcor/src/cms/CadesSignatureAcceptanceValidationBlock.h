// The signature acceptance validation block: the signed attributes a CAdES
// signature must carry (ESS signing certificate, signing time, content
// type), then the algorithms of the signature and of every certificate,
// CRL and OCSP response of the signer's chain.
#pragma once
#include <brasko/TarnArray.h>
#include <brasko/TarnVector.h>
#include <velcor/SignatureAcceptanceValidationReport.h>
#include <velcor/SignedCades.h>
#include <velcor/SigningCertificate.h>
#include <velcor/ValidationBlock.h>
#include <velcor/velcor_export.h>

class Logger;

namespace VelcorLib {

class X509Chain;

// Accepted: SHA-2 digests for the signer; RSA with SHA-2 (or plain
// rsaEncryption) for the signer, every chain certificate, CRL and OCSP
// response; certificate keys of at least 2048 bits. ECDSA, RSA-PSS and
// SHA-3 are therefore always refused.
class VELCOR_API CadesSignatureAcceptanceValidationBlock : public ValidationBlock
{
public:
    CadesSignatureAcceptanceValidationBlock();
    CadesSignatureAcceptanceValidationBlock(const CadesSignatureAcceptanceValidationBlock& other);
    CadesSignatureAcceptanceValidationBlock&
    operator=(const CadesSignatureAcceptanceValidationBlock& other);
    ~CadesSignatureAcceptanceValidationBlock();

    void SetSignature(SignedCades::SignerInfo* signature) { m_pSignature = signature; }
    void SetChain(X509Chain* chain) { m_pChain = chain; }
    // 0 for a time-stamp token's signer, which carries no signing time.
    void SetRequireAttrSigningTime(int require) { m_bRequireAttrSigningTime = require; }
    const SignatureAcceptanceValidationReport& GetSignatureAcceptanceValidationReport() const
    {
        return m_report;
    }
    void Process() override;

    // Whether every ESS certificate identifier names a certificate of the
    // chain or one of `otherCertificates` (DER); 0 for an empty list.
    static int
    IsValidChain(tarnstd::TarnVector<SigningCertificate>& identifiers,
                 const tarnstd::TarnVector<tarnstd::TarnArray<unsigned char>>& otherCertificates,
                 X509Chain* chain);
    static int IsValidHashAlgorithm(const int& nid);        // SHA-224 to SHA-512
    static int IsValidSignatureAlgorithm(const int& nid);   // RSA with SHA-2 only
    static int IsValidSignatureKeyLength(const int& bits);  // 2048 and more

private:
    SignedCades::SignerInfo* m_pSignature;  // borrowed
    X509Chain* m_pChain;                    // borrowed
    SignatureAcceptanceValidationReport m_report;
    int m_bRequireAttrSigningTime;
    Logger* m_pLogger;  // owned

    bool CheckSignedAttributes();
    void CheckAlgorithms();
};

}  // namespace VelcorLib
