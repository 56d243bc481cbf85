#pragma once

#include <velcor/AlgorithmConstraintSet.h>
#include <velcor/CommitmentType.h>
#include <velcor/SignerRules.h>
#include <velcor/TrustCondition.h>

namespace VelcorLib {

// The rules a policy applies to every signature. Parts are owned and null
// when the document leaves them out; signer and verifier rules are both set
// or both null. An attributeTrustCondition is read and not kept. 102
// "pRules = NULL"; the failures of the parts. A failed constructor leaves
// nothing allocated.
class VELCOR_API CommonRules
{
public:
    CommonRules();
    explicit CommonRules(const ESI_CommonRules* rules);
    CommonRules(const CommonRules& other);
    CommonRules& operator=(const CommonRules& other);
    virtual ~CommonRules();

    const SignerRules* GetSignerRules() const { return m_pSignerRules; }
    const VerifierRules* GetVerifierRules() const { return m_pVerifierRules; }
    const SigningCertTrustCondition* GetSigningCertTrustCondition() const
    {
        return m_pSigningCertTrustCondition;
    }
    const TimeStampTrustCondition* GetTimeStampTrustCondition() const
    {
        return m_pTimeStampTrustCondition;
    }
    const AlgorithmConstraintSet* GetAlgorithmConstraintSet() const
    {
        return m_pAlgorithmConstraintSet;
    }
    const tarnstd::TarnVector<SignaturePolicyExtension>& GetSignaturePolicyExtensions() const
    {
        return m_vExtensions;
    }

protected:
    // The parts shared with commitment rules, from their structures (any
    // may be null); a failure leaves this object's parts as they were.
    void ParseParts(const ESI_SignerAndVerifierRules* rules,
                    const ESI_SigningCertTrustCondition* signingCert,
                    const ESI_TimestampTrustCondition* timeStamp,
                    const ESI_AlgorithmConstraintSet* algorithms,
                    const stack_st_ESI_SIGN_POL_EXTN* extensions);

private:
    void ParseESICommonRules(const ESI_CommonRules* rules);

    SignerRules* m_pSignerRules;                              // owned
    VerifierRules* m_pVerifierRules;                          // owned
    SigningCertTrustCondition* m_pSigningCertTrustCondition;  // owned
    TimeStampTrustCondition* m_pTimeStampTrustCondition;      // owned
    AlgorithmConstraintSet* m_pAlgorithmConstraintSet;        // owned
    tarnstd::TarnVector<SignaturePolicyExtension> m_vExtensions;
};

// A commitment rule: the same parts for the listed commitment types.
// 102 "pRule = NULL".
class VELCOR_API CommitmentRule : public CommonRules
{
public:
    CommitmentRule();
    explicit CommitmentRule(const ESI_CommitmentRule* rule);
    CommitmentRule(const CommitmentRule& other);
    CommitmentRule& operator=(const CommitmentRule& other);
    ~CommitmentRule() override;

    const tarnstd::TarnVector<SelectedCommitmentType>& GetSelectedCommitmentTypes() const
    {
        return m_vSelectedCommitmentTypes;
    }

private:
    void ParseESICommitmentRule(const ESI_CommitmentRule* rule);

    tarnstd::TarnVector<SelectedCommitmentType> m_vSelectedCommitmentTypes;
};

// How a verifier's host softens two signer rules.
class VELCOR_API SignaturePolicyOverrides
{
public:
    SignaturePolicyOverrides();
    SignaturePolicyOverrides(const SignaturePolicyOverrides& other);
    SignaturePolicyOverrides& operator=(const SignaturePolicyOverrides& other);
    ~SignaturePolicyOverrides();

    // Attribute OIDs the verifier does not demand even when mandated.
    const tarnstd::TarnVector<tarnstd::TarnString>& GetIgnoredSignedAttributes() const
    {
        return m_vIgnoredSignedAttributes;
    }
    tarnstd::TarnVector<tarnstd::TarnString>& GetIgnoredSignedAttributes()
    {
        return m_vIgnoredSignedAttributes;
    }
    // 1 by default; 0 skips the certificate-information rule.
    int GetCheckMandatedCertificateInfo() const { return m_nCheckMandatedCertificateInfo; }
    void SetCheckMandatedCertificateInfo(int check) { m_nCheckMandatedCertificateInfo = check; }

private:
    tarnstd::TarnVector<tarnstd::TarnString> m_vIgnoredSignedAttributes;
    int m_nCheckMandatedCertificateInfo;
};

}  // namespace VelcorLib
