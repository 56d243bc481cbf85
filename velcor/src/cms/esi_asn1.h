#pragma once
// The ETSI signature-policy module (RFC 3125 Annex A, ETSI TR 102 272) on
// OpenSSL's ASN.1 templates. Internal to libvelcor; never installed.
//
// Tagging follows the documents that are in use, not a strict reading of
// RFC 3125's EXPLICIT TAGS module: the integers inside PolicyConstraints
// and GeneralSubtree and a trust point's pathLenConstraint are IMPLICIT
// ([0] 80 01 00 in real documents), every container tag is EXPLICIT, and
// a CommitmentType's texts are EXPLICIT because DirectoryString is an
// untagged CHOICE, which X.680 does not allow to be tagged implicitly.
#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <velcor/SignaturePolicyExtension.h>

// SignPolExtn ::= SEQUENCE { extnID OBJECT IDENTIFIER, extnValue OCTET STRING }
struct ESI_SignPolExtn_st
{
    ASN1_OBJECT* extnID;
    ASN1_OCTET_STRING* extnValue;
};
typedef ESI_SignPolExtn ESI_SIGN_POL_EXTN;
DEFINE_STACK_OF(ESI_SIGN_POL_EXTN)

// RevReq ::= SEQUENCE { enuRevReq EnuRevReq, exRevReq SignPolExtensions OPTIONAL }
struct ESI_RevReq_st
{
    ASN1_ENUMERATED* enuRevReq;
    STACK_OF(ESI_SIGN_POL_EXTN) * exRevReq;
};

// CertRevReq ::= SEQUENCE { endCertRevReq RevReq, caCerts [0] RevReq }
struct ESI_CertRevReq_st
{
    ESI_RevReq* endCertRevReq;
    ESI_RevReq* caCerts;
};

// PolicyConstraints ::= SEQUENCE {
//   requireExplicitPolicy [0] SkipCerts OPTIONAL,
//   inhibitPolicyMapping  [1] SkipCerts OPTIONAL }
struct ESI_PolicyConstraints_st
{
    ASN1_INTEGER* requireExplicitPolicy;
    ASN1_INTEGER* inhibitPolicyMapping;
};

// GeneralSubtree ::= SEQUENCE { base GeneralName,
//   minimum [0] BaseDistance DEFAULT 0, maximum [1] BaseDistance OPTIONAL }
struct ESI_GeneralSubtree_st
{
    GENERAL_NAME* base;
    ASN1_INTEGER* minimum;
    ASN1_INTEGER* maximum;
};
typedef ESI_GeneralSubtree ESI_GENERAL_SUBTREE;
DEFINE_STACK_OF(ESI_GENERAL_SUBTREE)

// NameConstraints ::= SEQUENCE {
//   permittedSubtrees [0] GeneralSubtrees OPTIONAL,
//   excludedSubtrees  [1] GeneralSubtrees OPTIONAL }
struct ESI_NameConstraints_st
{
    STACK_OF(ESI_GENERAL_SUBTREE) * permittedSubtrees;
    STACK_OF(ESI_GENERAL_SUBTREE) * excludedSubtrees;
};

// CertificateTrustPoint ::= SEQUENCE {
//   trustpoint          Certificate,
//   pathLenConstraint   [0] PathLenConstraint OPTIONAL,
//   acceptablePolicySet [1] AcceptablePolicySet OPTIONAL,
//   nameConstraints     [2] NameConstraints OPTIONAL,
//   policyConstraints   [3] PolicyConstraints OPTIONAL }
struct ESI_CertificateTrustPoint_st
{
    X509* trustpoint;
    ASN1_INTEGER* pathLenConstraint;
    STACK_OF(ASN1_OBJECT) * acceptablePolicySet;
    ESI_NameConstraints* nameConstraints;
    ESI_PolicyConstraints* policyConstraints;
};
typedef ESI_CertificateTrustPoint ESI_CERTIFICATE_TRUST_POINT;
DEFINE_STACK_OF(ESI_CERTIFICATE_TRUST_POINT)

// AlgAndLength ::= SEQUENCE { algID OBJECT IDENTIFIER,
//   minKeyLength INTEGER OPTIONAL, other SignPolExtensions OPTIONAL }
struct ESI_AlgAndLength_st
{
    ASN1_OBJECT* algID;
    ASN1_INTEGER* minKeyLength;
    STACK_OF(ESI_SIGN_POL_EXTN) * other;
};
typedef ESI_AlgAndLength ESI_ALG_AND_LENGTH;
DEFINE_STACK_OF(ESI_ALG_AND_LENGTH)

// AlgorithmConstraintSet ::= SEQUENCE {
//   signerAlgorithmConstraints  [0] AlgorithmConstraints OPTIONAL,
//   eeCertAlgorithmConstraints  [1] ... , caCertAlgorithmConstraints [2] ...,
//   aaCertAlgorithmConstraints  [3] ... , tsaCertAlgorithmConstraints [4] ... }
struct ESI_AlgorithmConstraintSet_st
{
    STACK_OF(ESI_ALG_AND_LENGTH) * signerAlgorithmConstraints;
    STACK_OF(ESI_ALG_AND_LENGTH) * eeCertAlgorithmConstraints;
    STACK_OF(ESI_ALG_AND_LENGTH) * caCertAlgorithmConstraints;
    STACK_OF(ESI_ALG_AND_LENGTH) * aaCertAlgorithmConstraints;
    STACK_OF(ESI_ALG_AND_LENGTH) * tsaCertAlgorithmConstraints;
};

// AttributeConstraints ::= SEQUENCE {
//   attributeTypeConstraints  [0] SEQUENCE OF AttributeType OPTIONAL,
//   attributeValueConstraints [1] SEQUENCE OF Attribute OPTIONAL }
typedef struct ESI_AttributeConstraints_st
{
    STACK_OF(ASN1_OBJECT) * attributeTypeConstraints;
    STACK_OF(X509_ATTRIBUTE) * attributeValueConstraints;
} ESI_AttributeConstraints;

// AttributeTrustCondition ::= SEQUENCE {
//   attributeMandated BOOLEAN, howCertAttribute HowCertAttribute,
//   attrCertificateTrustTrees [0] CertificateTrustTrees OPTIONAL,
//   attrRevReq [1] CertRevReq OPTIONAL,
//   attributeConstraints [2] AttributeConstraints OPTIONAL }
typedef struct ESI_AttributeTrustCondition_st
{
    ASN1_BOOLEAN attributeMandated;
    ASN1_ENUMERATED* howCertAttribute;
    STACK_OF(ESI_CERTIFICATE_TRUST_POINT) * attrCertificateTrustTrees;
    ESI_CertRevReq* attrRevReq;
    ESI_AttributeConstraints* attributeConstraints;
} ESI_AttributeTrustCondition;

// DeltaTime ::= SEQUENCE { deltaSeconds INTEGER, deltaMinutes INTEGER,
//   deltaHours INTEGER, deltaDays INTEGER }
struct ESI_DeltaTime_st
{
    ASN1_INTEGER* deltaSeconds;
    ASN1_INTEGER* deltaMinutes;
    ASN1_INTEGER* deltaHours;
    ASN1_INTEGER* deltaDays;
};

// TimestampTrustCondition ::= SEQUENCE {
//   ttsCertificateTrustTrees [0] CertificateTrustTrees OPTIONAL,
//   ttsRevReq [1] CertRevReq OPTIONAL, ttsNameConstraints [2] NameConstraints OPTIONAL,
//   cautionPeriod [3] DeltaTime OPTIONAL, signatureTimestampDelay [4] DeltaTime OPTIONAL }
struct ESI_TimestampTrustCondition_st
{
    STACK_OF(ESI_CERTIFICATE_TRUST_POINT) * ttsCertificateTrustTrees;
    ESI_CertRevReq* ttsRevReq;
    ESI_NameConstraints* ttsNameConstraints;
    ESI_DeltaTime* cautionPeriod;
    ESI_DeltaTime* signatureTimestampDelay;
};

// SigningCertTrustCondition ::= SEQUENCE {
//   signerTrustTrees CertificateTrustTrees, signerRevReq CertRevReq }
struct ESI_SigningCertTrustCondition_st
{
    STACK_OF(ESI_CERTIFICATE_TRUST_POINT) * signerTrustTrees;
    ESI_CertRevReq* signerRevReq;
};

// SignerRules ::= SEQUENCE {
//   externalSignedData BOOLEAN OPTIONAL,
//   mandatedSignedAttr CMSAttrs, mandatedUnsignedAttr CMSAttrs,
//   mandatedCertificateRef [0] CertRefReq DEFAULT signerOnly,
//   mandatedCertificateInfo [1] CertInfoReq DEFAULT none,
//   signPolExtensions [2] SignPolExtensions OPTIONAL }
// externalSignedData reads -1 when absent, 0 for FALSE and non-zero for TRUE.
struct ESI_SignerRules_st
{
    ASN1_BOOLEAN externalSignedData;
    STACK_OF(ASN1_OBJECT) * mandatedSignedAttr;
    STACK_OF(ASN1_OBJECT) * mandatedUnsignedAttr;
    ASN1_ENUMERATED* mandatedCertificateRef;
    ASN1_ENUMERATED* mandatedCertificateInfo;
    STACK_OF(ESI_SIGN_POL_EXTN) * signPolExtensions;
};

// VerifierRules ::= SEQUENCE { mandatedUnsignedAttr MandatedUnsignedAttr,
//   signPolExtensions SignPolExtensions OPTIONAL }
struct ESI_VerifierRules_st
{
    STACK_OF(ASN1_OBJECT) * mandatedUnsignedAttr;
    STACK_OF(ESI_SIGN_POL_EXTN) * signPolExtensions;
};

// SignerAndVerifierRules ::= SEQUENCE { signerRules SignerRules, verifierRules VerifierRules }
typedef struct ESI_SignerAndVerifierRules_st
{
    ESI_SignerRules* signerRules;
    ESI_VerifierRules* verifierRules;
} ESI_SignerAndVerifierRules;

// CommitmentType ::= SEQUENCE { identifier CommitmentTypeIdentifier,
//   fieldOfApplication [0] FieldOfApplication OPTIONAL,
//   semantics [1] DirectoryString OPTIONAL }
struct ESI_CommitmentType_st
{
    ASN1_OBJECT* identifier;
    ASN1_STRING* fieldOfApplication;
    ASN1_STRING* semantics;
};

// SelectedCommitmentTypes ::= SEQUENCE OF CHOICE {
//   empty NULL, recognizedCommitmentType CommitmentType }
struct ESI_SelectedCommitmentType_st
{
    int type;  // 0 empty, 1 recognizedCommitmentType
    union
    {
        ASN1_NULL* empty;
        ESI_CommitmentType* recognizedCommitmentType;
    } value;
};
typedef ESI_SelectedCommitmentType ESI_SELECTED_COMMITMENT_TYPE;
DEFINE_STACK_OF(ESI_SELECTED_COMMITMENT_TYPE)

// CommitmentRule ::= SEQUENCE { selCommitmentTypes SelectedCommitmentTypes,
//   signerAndVeriferRules [0] ..., signingCertTrustCondition [1] ...,
//   timeStampTrustCondition [2] ..., attributeTrustCondition [3] ...,
//   algorithmConstraintSet [4] ..., signPolExtensions [5] ... (all OPTIONAL) }
struct ESI_CommitmentRule_st
{
    STACK_OF(ESI_SELECTED_COMMITMENT_TYPE) * selCommitmentTypes;
    ESI_SignerAndVerifierRules* signerAndVeriferRules;
    ESI_SigningCertTrustCondition* signingCertTrustCondition;
    ESI_TimestampTrustCondition* timeStampTrustCondition;
    ESI_AttributeTrustCondition* attributeTrustCondition;
    ESI_AlgorithmConstraintSet* algorithmConstraintSet;
    STACK_OF(ESI_SIGN_POL_EXTN) * signPolExtensions;
};
typedef ESI_CommitmentRule ESI_COMMITMENT_RULE;
DEFINE_STACK_OF(ESI_COMMITMENT_RULE)

// CommonRules ::= SEQUENCE { the six fields of CommitmentRule after
//   selCommitmentTypes, tags [0] to [5], all OPTIONAL }
struct ESI_CommonRules_st
{
    ESI_SignerAndVerifierRules* signerAndVeriferRules;
    ESI_SigningCertTrustCondition* signingCertTrustCondition;
    ESI_TimestampTrustCondition* timeStampTrustCondition;
    ESI_AttributeTrustCondition* attributeTrustCondition;
    ESI_AlgorithmConstraintSet* algorithmConstraintSet;
    STACK_OF(ESI_SIGN_POL_EXTN) * signPolExtensions;
};

// SigningPeriod ::= SEQUENCE { notBefore GeneralizedTime, notAfter GeneralizedTime OPTIONAL }
typedef struct ESI_SigningPeriod_st
{
    ASN1_GENERALIZEDTIME* notBefore;
    ASN1_GENERALIZEDTIME* notAfter;
} ESI_SigningPeriod;

// SignatureValidationPolicy ::= SEQUENCE { signingPeriod SigningPeriod,
//   commonRules CommonRules, commitmentRules CommitmentRules,
//   signPolExtensions SignPolExtensions OPTIONAL }
struct ESI_SignatureValidationPolicy_st
{
    ESI_SigningPeriod* signingPeriod;
    ESI_CommonRules* commonRules;
    STACK_OF(ESI_COMMITMENT_RULE) * commitmentRules;
    STACK_OF(ESI_SIGN_POL_EXTN) * signPolExtensions;
};

// SignPolicyInfo ::= SEQUENCE { signPolicyIdentifier SignPolicyId,
//   dateOfIssue GeneralizedTime, policyIssuerName PolicyIssuerName,
//   fieldOfApplication FieldOfApplication,
//   signatureValidationPolicy SignatureValidationPolicy,
//   signPolExtensions SignPolExtensions OPTIONAL }
struct ESI_SignPolicyInfo_st
{
    ASN1_OBJECT* signPolicyIdentifier;
    ASN1_GENERALIZEDTIME* dateOfIssue;
    GENERAL_NAMES* policyIssuerName;
    ASN1_STRING* fieldOfApplication;
    ESI_SignatureValidationPolicy* signatureValidationPolicy;
    STACK_OF(ESI_SIGN_POL_EXTN) * signPolExtensions;
};

// SignaturePolicy ::= SEQUENCE { signPolicyHashAlg AlgorithmIdentifier,
//   signPolicyInfo SignPolicyInfo, signPolicyHash SignPolicyHash OPTIONAL }
struct ESI_SignaturePolicy_st
{
    X509_ALGOR* signPolicyHashAlg;
    ESI_SignPolicyInfo* signPolicyInfo;
    ASN1_OCTET_STRING* signPolicyHash;
};

DECLARE_ASN1_FUNCTIONS_name(ESI_SignPolExtn,
                            ESI_SIGN_POL_EXTN) DECLARE_ASN1_FUNCTIONS_name(ESI_RevReq, ESI_REV_REQ)
    DECLARE_ASN1_FUNCTIONS_name(ESI_CertRevReq, ESI_CERT_REV_REQ) DECLARE_ASN1_FUNCTIONS_name(
        ESI_PolicyConstraints,
        ESI_POLICY_CONSTRAINTS) DECLARE_ASN1_FUNCTIONS_name(ESI_GeneralSubtree, ESI_GENERAL_SUBTREE)
        DECLARE_ASN1_FUNCTIONS_name(
            ESI_NameConstraints,
            ESI_NAME_CONSTRAINTS) DECLARE_ASN1_FUNCTIONS_name(ESI_CertificateTrustPoint,
                                                              ESI_CERTIFICATE_TRUST_POINT)
            DECLARE_ASN1_FUNCTIONS_name(
                ESI_AlgAndLength,
                ESI_ALG_AND_LENGTH) DECLARE_ASN1_FUNCTIONS_name(ESI_AlgorithmConstraintSet,
                                                                ESI_ALGORITHM_CONSTRAINT_SET)
                DECLARE_ASN1_FUNCTIONS_name(ESI_AttributeConstraints, ESI_ATTRIBUTE_CONSTRAINTS)
                    DECLARE_ASN1_FUNCTIONS_name(
                        ESI_AttributeTrustCondition,
                        ESI_ATTRIBUTE_TRUST_CONDITION) DECLARE_ASN1_FUNCTIONS_name(ESI_DeltaTime,
                                                                                   ESI_DELTA_TIME)
                        DECLARE_ASN1_FUNCTIONS_name(ESI_TimestampTrustCondition,
                                                    ESI_TIMESTAMP_TRUST_CONDITION)
                            DECLARE_ASN1_FUNCTIONS_name(ESI_SigningCertTrustCondition,
                                                        ESI_SIGNING_CERT_TRUST_CONDITION)
                                DECLARE_ASN1_FUNCTIONS_name(ESI_SignerRules, ESI_SIGNER_RULES)
                                    DECLARE_ASN1_FUNCTIONS_name(ESI_VerifierRules,
                                                                ESI_VERIFIER_RULES)
                                        DECLARE_ASN1_FUNCTIONS_name(ESI_SignerAndVerifierRules,
                                                                    ESI_SIGNER_AND_VERIFIER_RULES)
                                            DECLARE_ASN1_FUNCTIONS_name(ESI_CommitmentType,
                                                                        ESI_COMMITMENT_TYPE)
                                                DECLARE_ASN1_FUNCTIONS_name(
                                                    ESI_SelectedCommitmentType,
                                                    ESI_SELECTED_COMMITMENT_TYPE)
                                                    DECLARE_ASN1_FUNCTIONS_name(ESI_CommitmentRule,
                                                                                ESI_COMMITMENT_RULE)
                                                        DECLARE_ASN1_FUNCTIONS_name(
                                                            ESI_CommonRules, ESI_COMMON_RULES)
                                                            DECLARE_ASN1_FUNCTIONS_name(
                                                                ESI_SigningPeriod,
                                                                ESI_SIGNING_PERIOD)
                                                                DECLARE_ASN1_FUNCTIONS_name(
                                                                    ESI_SignatureValidationPolicy,
                                                                    ESI_SIGNATURE_VALIDATION_POLICY)
                                                                    DECLARE_ASN1_FUNCTIONS_name(
                                                                        ESI_SignPolicyInfo,
                                                                        ESI_SIGN_POLICY_INFO)
                                                                        DECLARE_ASN1_FUNCTIONS_name(
                                                                            ESI_SignaturePolicy,
                                                                            ESI_SIGNATURE_POLICY)
