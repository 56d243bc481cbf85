#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnVector.h>
#include <velcor/velcor_export.h>

// The structures of the signature-policy module that the policy classes are
// built from; libvelcor defines them with its ASN.1 templates.
typedef struct ESI_SignPolExtn_st ESI_SignPolExtn;
typedef struct ESI_RevReq_st ESI_RevReq;
typedef struct ESI_CertRevReq_st ESI_CertRevReq;
typedef struct ESI_PolicyConstraints_st ESI_PolicyConstraints;
typedef struct ESI_GeneralSubtree_st ESI_GeneralSubtree;
typedef struct ESI_NameConstraints_st ESI_NameConstraints;
typedef struct ESI_CertificateTrustPoint_st ESI_CertificateTrustPoint;
typedef struct ESI_AlgAndLength_st ESI_AlgAndLength;
typedef struct ESI_AlgorithmConstraintSet_st ESI_AlgorithmConstraintSet;
typedef struct ESI_DeltaTime_st ESI_DeltaTime;
typedef struct ESI_TimestampTrustCondition_st ESI_TimestampTrustCondition;
typedef struct ESI_SigningCertTrustCondition_st ESI_SigningCertTrustCondition;
typedef struct ESI_SignerRules_st ESI_SignerRules;
typedef struct ESI_VerifierRules_st ESI_VerifierRules;
typedef struct ESI_CommitmentType_st ESI_CommitmentType;
typedef struct ESI_SelectedCommitmentType_st ESI_SelectedCommitmentType;
typedef struct ESI_CommitmentRule_st ESI_CommitmentRule;
typedef struct ESI_CommonRules_st ESI_CommonRules;
typedef struct ESI_SignatureValidationPolicy_st ESI_SignatureValidationPolicy;
typedef struct ESI_SignPolicyInfo_st ESI_SignPolicyInfo;
typedef struct ESI_SignaturePolicy_st ESI_SignaturePolicy;
typedef struct ESI_SignerAndVerifierRules_st ESI_SignerAndVerifierRules;
struct stack_st_ESI_ALG_AND_LENGTH;
struct stack_st_ESI_SIGN_POL_EXTN;
struct stack_st_ESI_CERTIFICATE_TRUST_POINT;

namespace VelcorLib {

// One SignPolExtn of a signature policy: the extension's OID as dotted text
// and the bytes of its extnValue.
struct VELCOR_API SignaturePolicyExtension
{
    SignaturePolicyExtension();
    // 102 "pSignExt = NULL" for a null structure.
    explicit SignaturePolicyExtension(const ESI_SignPolExtn* extension);

    tarnstd::TarnString m_szOID;
    tarnstd::TarnArray<unsigned char> m_aValue;

private:
    void ParseESISignPolExtn(const ESI_SignPolExtn* extension);
};

}  // namespace VelcorLib
