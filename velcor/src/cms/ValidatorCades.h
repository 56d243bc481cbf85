#pragma once
// Validates one signer of a decoded CAdES signature with the basic
// signature validation process or the validation process for signatures
// with time, and keeps the process (and so its report) until the next run.
#include <brasko/TarnArray.h>
#include <velcor/SignedCades.h>
#include <velcor/Validator.h>
#include <velcor/velcor_export.h>

class Logger;  // the support layer's per-object logger (internal)

namespace VelcorLib {

class X509Certificate;
class X509ChainPolicyTL;

// The signed data and the chain policy are borrowed and must outlive the
// validator and every report obtained from it. The chain policy is never
// changed by a run.
//
// Validate and ValidateDigest throw CryptException 115 (no signed data),
// 102 (no signature standard; an unsupported process type) or 163 (the
// process cannot be made, also for a signer index past the last signer);
// every finding about the signature is a value in the report. A new run
// deletes the previous process: reports and signing-certificate pointers
// obtained before become invalid.
//
// A copy takes the settings and the borrowed pointers, holds no process and
// no pointer into the source's process.
class VELCOR_API ValidatorCades : public Validator
{
public:
    ValidatorCades();
    ValidatorCades(const ValidatorCades& other);
    ValidatorCades& operator=(const ValidatorCades& other);

    void Validate() override;
    // vptTS103173 and vptEN319122_1 only; any other: 102.
    void SetSignatureStandard(ValidationProcess::cptSignatureStandard standard) override;
    ValidationReport* GetValidationReport() override;
    const ValidationReport* GetValidationReport() const override;
    ~ValidatorCades() override;
    // As Validate, for a detached signature whose content is not at hand:
    // `digest` is the signed document's digest under the signer's digest
    // algorithm.
    virtual void ValidateDigest(const tarnstd::TarnArray<unsigned char>& digest);

    SignedCades* GetSignedCades() const { return m_pSignedCades; }
    void SetSignedCades(SignedCades* signedCades);
    // Before a run: the host's candidate (borrowed). After a run: the
    // certificate the process identified (owned by the process), or null.
    // The certificate identified by a run is the candidate of the next run
    // unless the host sets another one.
    X509Certificate* GetSigningCertificate() const { return m_pSigningCertificate; }
    void SetSigningCertificate(X509Certificate* certificate);
    X509ChainPolicyTL* GetChainPolicy() const { return m_pChainPolicy; }
    void SetChainPolicy(X509ChainPolicyTL* policy);

protected:
    // 115 without signed data, 138 without signers, 103 for an index past
    // the last signer.
    SignedCades::SignerInfo& GetSignature(uint64_t index);
    // A new process of `type`, filled from the settings; 102 for a type
    // other than 0 and 1, 163 when it cannot be filled.
    ValidationProcess* CreateValidationProcess(ValidationProcess::cptValidationProcessType type);

private:
    void Run(const tarnstd::TarnArray<unsigned char>* digest, const char16_t* operation);
    X509Certificate* ProcessSigningCertificate() const;

    SignedCades* m_pSignedCades;              // borrowed from SetSignedCades's caller
    ValidationProcess* m_pValidationProcess;  // owned; null before the first run
    X509Certificate* m_pSigningCertificate;   // borrowed candidate, or into m_pValidationProcess
    X509ChainPolicyTL* m_pChainPolicy;        // borrowed from SetChainPolicy's caller
    Logger* m_pLogger;                        // owned, named "ValidatorCades"
};

}  // namespace VelcorLib
