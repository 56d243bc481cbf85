// The templates of the ETSI signature-policy module; see esi_asn1.h for the
// tagging and why it differs from RFC 3125's EXPLICIT TAGS module.
#include "esi_asn1.h"

// An extension is an id with its value held as raw octets, so one with an unknown id still decodes
// and can be written back unchanged. The later templates reuse this type for their optional
// extension lists, where an absent list reads as null. Those lists are untagged in some sequences
// but carry [2] in SignerRules and [5] in CommitmentRule and CommonRules. Here and below, the
// order of the entries is the order on the wire, and the macro decides whether a field may be
// missing, so changing either changes which documents can be read.
ASN1_SEQUENCE(ESI_SIGN_POL_EXTN) = {
    ASN1_SIMPLE(ESI_SignPolExtn, extnID, ASN1_OBJECT),
    ASN1_SIMPLE(ESI_SignPolExtn, extnValue, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END_name(ESI_SignPolExtn, ESI_SIGN_POL_EXTN)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_SignPolExtn, ESI_SIGN_POL_EXTN)

ASN1_SEQUENCE(ESI_REV_REQ) = {
    ASN1_SIMPLE(ESI_RevReq, enuRevReq, ASN1_ENUMERATED),
    ASN1_SEQUENCE_OF_OPT(ESI_RevReq, exRevReq, ESI_SIGN_POL_EXTN),
} ASN1_SEQUENCE_END_name(ESI_RevReq, ESI_REV_REQ)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_RevReq, ESI_REV_REQ)

ASN1_SEQUENCE(ESI_CERT_REV_REQ) = {
    ASN1_SIMPLE(ESI_CertRevReq, endCertRevReq, ESI_REV_REQ),
    ASN1_EXP(ESI_CertRevReq, caCerts, ESI_REV_REQ, 0),
} ASN1_SEQUENCE_END_name(ESI_CertRevReq, ESI_CERT_REV_REQ)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_CertRevReq, ESI_CERT_REV_REQ)

ASN1_SEQUENCE(ESI_POLICY_CONSTRAINTS) = {
    ASN1_IMP_OPT(ESI_PolicyConstraints, requireExplicitPolicy, ASN1_INTEGER, 0),
    ASN1_IMP_OPT(ESI_PolicyConstraints, inhibitPolicyMapping, ASN1_INTEGER, 1),
} ASN1_SEQUENCE_END_name(ESI_PolicyConstraints, ESI_POLICY_CONSTRAINTS)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_PolicyConstraints, ESI_POLICY_CONSTRAINTS)

ASN1_SEQUENCE(ESI_GENERAL_SUBTREE) = {
    ASN1_SIMPLE(ESI_GeneralSubtree, base, GENERAL_NAME),
    ASN1_IMP_OPT(ESI_GeneralSubtree, minimum, ASN1_INTEGER, 0),
    ASN1_IMP_OPT(ESI_GeneralSubtree, maximum, ASN1_INTEGER, 1),
} ASN1_SEQUENCE_END_name(ESI_GeneralSubtree, ESI_GENERAL_SUBTREE)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_GeneralSubtree, ESI_GENERAL_SUBTREE)

ASN1_SEQUENCE(ESI_NAME_CONSTRAINTS) = {
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_NameConstraints, permittedSubtrees, ESI_GENERAL_SUBTREE, 0),
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_NameConstraints, excludedSubtrees, ESI_GENERAL_SUBTREE, 1),
} ASN1_SEQUENCE_END_name(ESI_NameConstraints, ESI_NAME_CONSTRAINTS)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_NameConstraints, ESI_NAME_CONSTRAINTS)

ASN1_SEQUENCE(ESI_CERTIFICATE_TRUST_POINT) = {
    ASN1_SIMPLE(ESI_CertificateTrustPoint, trustpoint, X509),
    ASN1_IMP_OPT(ESI_CertificateTrustPoint, pathLenConstraint, ASN1_INTEGER, 0),
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_CertificateTrustPoint, acceptablePolicySet, ASN1_OBJECT, 1),
    ASN1_EXP_OPT(ESI_CertificateTrustPoint, nameConstraints, ESI_NAME_CONSTRAINTS, 2),
    ASN1_EXP_OPT(ESI_CertificateTrustPoint, policyConstraints, ESI_POLICY_CONSTRAINTS, 3),
} ASN1_SEQUENCE_END_name(ESI_CertificateTrustPoint, ESI_CERTIFICATE_TRUST_POINT)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_CertificateTrustPoint, ESI_CERTIFICATE_TRUST_POINT)

ASN1_SEQUENCE(ESI_ALG_AND_LENGTH) = {
    ASN1_SIMPLE(ESI_AlgAndLength, algID, ASN1_OBJECT),
    ASN1_OPT(ESI_AlgAndLength, minKeyLength, ASN1_INTEGER),
    ASN1_SEQUENCE_OF_OPT(ESI_AlgAndLength, other, ESI_SIGN_POL_EXTN),
} ASN1_SEQUENCE_END_name(ESI_AlgAndLength, ESI_ALG_AND_LENGTH)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_AlgAndLength, ESI_ALG_AND_LENGTH)

ASN1_SEQUENCE(ESI_ALGORITHM_CONSTRAINT_SET) = {
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_AlgorithmConstraintSet, signerAlgorithmConstraints,
                             ESI_ALG_AND_LENGTH, 0),
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_AlgorithmConstraintSet, eeCertAlgorithmConstraints,
                             ESI_ALG_AND_LENGTH, 1),
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_AlgorithmConstraintSet, caCertAlgorithmConstraints,
                             ESI_ALG_AND_LENGTH, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_AlgorithmConstraintSet, aaCertAlgorithmConstraints,
                             ESI_ALG_AND_LENGTH, 3),
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_AlgorithmConstraintSet, tsaCertAlgorithmConstraints,
                             ESI_ALG_AND_LENGTH, 4),
} ASN1_SEQUENCE_END_name(ESI_AlgorithmConstraintSet, ESI_ALGORITHM_CONSTRAINT_SET)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_AlgorithmConstraintSet, ESI_ALGORITHM_CONSTRAINT_SET)

ASN1_SEQUENCE(ESI_ATTRIBUTE_CONSTRAINTS) = {
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_AttributeConstraints, attributeTypeConstraints, ASN1_OBJECT, 0),
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_AttributeConstraints, attributeValueConstraints,
                             X509_ATTRIBUTE, 1),
} ASN1_SEQUENCE_END_name(ESI_AttributeConstraints, ESI_ATTRIBUTE_CONSTRAINTS)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_AttributeConstraints, ESI_ATTRIBUTE_CONSTRAINTS)

ASN1_SEQUENCE(ESI_ATTRIBUTE_TRUST_CONDITION) = {
    ASN1_SIMPLE(ESI_AttributeTrustCondition, attributeMandated, ASN1_BOOLEAN),
    ASN1_SIMPLE(ESI_AttributeTrustCondition, howCertAttribute, ASN1_ENUMERATED),
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_AttributeTrustCondition, attrCertificateTrustTrees,
                             ESI_CERTIFICATE_TRUST_POINT, 0),
    ASN1_EXP_OPT(ESI_AttributeTrustCondition, attrRevReq, ESI_CERT_REV_REQ, 1),
    ASN1_EXP_OPT(ESI_AttributeTrustCondition, attributeConstraints, ESI_ATTRIBUTE_CONSTRAINTS, 2),
} ASN1_SEQUENCE_END_name(ESI_AttributeTrustCondition, ESI_ATTRIBUTE_TRUST_CONDITION)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_AttributeTrustCondition, ESI_ATTRIBUTE_TRUST_CONDITION)

ASN1_SEQUENCE(ESI_DELTA_TIME) = {
    ASN1_SIMPLE(ESI_DeltaTime, deltaSeconds, ASN1_INTEGER),
    ASN1_SIMPLE(ESI_DeltaTime, deltaMinutes, ASN1_INTEGER),
    ASN1_SIMPLE(ESI_DeltaTime, deltaHours, ASN1_INTEGER),
    ASN1_SIMPLE(ESI_DeltaTime, deltaDays, ASN1_INTEGER),
} ASN1_SEQUENCE_END_name(ESI_DeltaTime, ESI_DELTA_TIME)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_DeltaTime, ESI_DELTA_TIME)

ASN1_SEQUENCE(ESI_TIMESTAMP_TRUST_CONDITION) = {
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_TimestampTrustCondition, ttsCertificateTrustTrees,
                             ESI_CERTIFICATE_TRUST_POINT, 0),
    ASN1_EXP_OPT(ESI_TimestampTrustCondition, ttsRevReq, ESI_CERT_REV_REQ, 1),
    ASN1_EXP_OPT(ESI_TimestampTrustCondition, ttsNameConstraints, ESI_NAME_CONSTRAINTS, 2),
    ASN1_EXP_OPT(ESI_TimestampTrustCondition, cautionPeriod, ESI_DELTA_TIME, 3),
    ASN1_EXP_OPT(ESI_TimestampTrustCondition, signatureTimestampDelay, ESI_DELTA_TIME, 4),
} ASN1_SEQUENCE_END_name(ESI_TimestampTrustCondition, ESI_TIMESTAMP_TRUST_CONDITION)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_TimestampTrustCondition, ESI_TIMESTAMP_TRUST_CONDITION)

ASN1_SEQUENCE(ESI_SIGNING_CERT_TRUST_CONDITION) = {
    ASN1_SEQUENCE_OF(ESI_SigningCertTrustCondition, signerTrustTrees,
                     ESI_CERTIFICATE_TRUST_POINT),
    ASN1_SIMPLE(ESI_SigningCertTrustCondition, signerRevReq, ESI_CERT_REV_REQ),
} ASN1_SEQUENCE_END_name(ESI_SigningCertTrustCondition, ESI_SIGNING_CERT_TRUST_CONDITION)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_SigningCertTrustCondition, ESI_SIGNING_CERT_TRUST_CONDITION)

ASN1_SEQUENCE(ESI_SIGNER_RULES) = {
    // Not ASN1_FBOOLEAN/ASN1_TBOOLEAN: those fold "absent" into a default.
    ASN1_OPT(ESI_SignerRules, externalSignedData, ASN1_BOOLEAN),
    ASN1_SEQUENCE_OF(ESI_SignerRules, mandatedSignedAttr, ASN1_OBJECT),
    ASN1_SEQUENCE_OF(ESI_SignerRules, mandatedUnsignedAttr, ASN1_OBJECT),
    ASN1_EXP_OPT(ESI_SignerRules, mandatedCertificateRef, ASN1_ENUMERATED, 0),
    ASN1_EXP_OPT(ESI_SignerRules, mandatedCertificateInfo, ASN1_ENUMERATED, 1),
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_SignerRules, signPolExtensions, ESI_SIGN_POL_EXTN, 2),
} ASN1_SEQUENCE_END_name(ESI_SignerRules, ESI_SIGNER_RULES)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_SignerRules, ESI_SIGNER_RULES)

ASN1_SEQUENCE(ESI_VERIFIER_RULES) = {
    ASN1_SEQUENCE_OF(ESI_VerifierRules, mandatedUnsignedAttr, ASN1_OBJECT),
    ASN1_SEQUENCE_OF_OPT(ESI_VerifierRules, signPolExtensions, ESI_SIGN_POL_EXTN),
} ASN1_SEQUENCE_END_name(ESI_VerifierRules, ESI_VERIFIER_RULES)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_VerifierRules, ESI_VERIFIER_RULES)

ASN1_SEQUENCE(ESI_SIGNER_AND_VERIFIER_RULES) = {
    ASN1_SIMPLE(ESI_SignerAndVerifierRules, signerRules, ESI_SIGNER_RULES),
    ASN1_SIMPLE(ESI_SignerAndVerifierRules, verifierRules, ESI_VERIFIER_RULES),
} ASN1_SEQUENCE_END_name(ESI_SignerAndVerifierRules, ESI_SIGNER_AND_VERIFIER_RULES)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_SignerAndVerifierRules, ESI_SIGNER_AND_VERIFIER_RULES)

ASN1_SEQUENCE(ESI_COMMITMENT_TYPE) = {
    ASN1_SIMPLE(ESI_CommitmentType, identifier, ASN1_OBJECT),
    ASN1_EXP_OPT(ESI_CommitmentType, fieldOfApplication, DIRECTORYSTRING, 0),
    ASN1_EXP_OPT(ESI_CommitmentType, semantics, DIRECTORYSTRING, 1),
} ASN1_SEQUENCE_END_name(ESI_CommitmentType, ESI_COMMITMENT_TYPE)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_CommitmentType, ESI_COMMITMENT_TYPE)

ASN1_CHOICE(ESI_SELECTED_COMMITMENT_TYPE) = {
    ASN1_SIMPLE(ESI_SelectedCommitmentType, value.empty, ASN1_NULL),
    ASN1_SIMPLE(ESI_SelectedCommitmentType, value.recognizedCommitmentType, ESI_COMMITMENT_TYPE),
} ASN1_CHOICE_END_name(ESI_SelectedCommitmentType, ESI_SELECTED_COMMITMENT_TYPE)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_SelectedCommitmentType, ESI_SELECTED_COMMITMENT_TYPE)

ASN1_SEQUENCE(ESI_COMMITMENT_RULE) = {
    ASN1_SEQUENCE_OF(ESI_CommitmentRule, selCommitmentTypes, ESI_SELECTED_COMMITMENT_TYPE),
    ASN1_EXP_OPT(ESI_CommitmentRule, signerAndVeriferRules, ESI_SIGNER_AND_VERIFIER_RULES, 0),
    ASN1_EXP_OPT(ESI_CommitmentRule, signingCertTrustCondition, ESI_SIGNING_CERT_TRUST_CONDITION,
                 1),
    ASN1_EXP_OPT(ESI_CommitmentRule, timeStampTrustCondition, ESI_TIMESTAMP_TRUST_CONDITION, 2),
    ASN1_EXP_OPT(ESI_CommitmentRule, attributeTrustCondition, ESI_ATTRIBUTE_TRUST_CONDITION, 3),
    ASN1_EXP_OPT(ESI_CommitmentRule, algorithmConstraintSet, ESI_ALGORITHM_CONSTRAINT_SET, 4),
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_CommitmentRule, signPolExtensions, ESI_SIGN_POL_EXTN, 5),
} ASN1_SEQUENCE_END_name(ESI_CommitmentRule, ESI_COMMITMENT_RULE)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_CommitmentRule, ESI_COMMITMENT_RULE)

ASN1_SEQUENCE(ESI_COMMON_RULES) = {
    ASN1_EXP_OPT(ESI_CommonRules, signerAndVeriferRules, ESI_SIGNER_AND_VERIFIER_RULES, 0),
    ASN1_EXP_OPT(ESI_CommonRules, signingCertTrustCondition, ESI_SIGNING_CERT_TRUST_CONDITION, 1),
    ASN1_EXP_OPT(ESI_CommonRules, timeStampTrustCondition, ESI_TIMESTAMP_TRUST_CONDITION, 2),
    ASN1_EXP_OPT(ESI_CommonRules, attributeTrustCondition, ESI_ATTRIBUTE_TRUST_CONDITION, 3),
    ASN1_EXP_OPT(ESI_CommonRules, algorithmConstraintSet, ESI_ALGORITHM_CONSTRAINT_SET, 4),
    ASN1_EXP_SEQUENCE_OF_OPT(ESI_CommonRules, signPolExtensions, ESI_SIGN_POL_EXTN, 5),
} ASN1_SEQUENCE_END_name(ESI_CommonRules, ESI_COMMON_RULES)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_CommonRules, ESI_COMMON_RULES)

ASN1_SEQUENCE(ESI_SIGNING_PERIOD) = {
    ASN1_SIMPLE(ESI_SigningPeriod, notBefore, ASN1_GENERALIZEDTIME),
    ASN1_OPT(ESI_SigningPeriod, notAfter, ASN1_GENERALIZEDTIME),
} ASN1_SEQUENCE_END_name(ESI_SigningPeriod, ESI_SIGNING_PERIOD)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_SigningPeriod, ESI_SIGNING_PERIOD)

ASN1_SEQUENCE(ESI_SIGNATURE_VALIDATION_POLICY) = {
    ASN1_SIMPLE(ESI_SignatureValidationPolicy, signingPeriod, ESI_SIGNING_PERIOD),
    ASN1_SIMPLE(ESI_SignatureValidationPolicy, commonRules, ESI_COMMON_RULES),
    ASN1_SEQUENCE_OF(ESI_SignatureValidationPolicy, commitmentRules, ESI_COMMITMENT_RULE),
    ASN1_SEQUENCE_OF_OPT(ESI_SignatureValidationPolicy, signPolExtensions, ESI_SIGN_POL_EXTN),
} ASN1_SEQUENCE_END_name(ESI_SignatureValidationPolicy, ESI_SIGNATURE_VALIDATION_POLICY)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_SignatureValidationPolicy, ESI_SIGNATURE_VALIDATION_POLICY)

ASN1_SEQUENCE(ESI_SIGN_POLICY_INFO) = {
    ASN1_SIMPLE(ESI_SignPolicyInfo, signPolicyIdentifier, ASN1_OBJECT),
    ASN1_SIMPLE(ESI_SignPolicyInfo, dateOfIssue, ASN1_GENERALIZEDTIME),
    ASN1_SEQUENCE_OF(ESI_SignPolicyInfo, policyIssuerName, GENERAL_NAME),
    ASN1_SIMPLE(ESI_SignPolicyInfo, fieldOfApplication, DIRECTORYSTRING),
    ASN1_SIMPLE(ESI_SignPolicyInfo, signatureValidationPolicy, ESI_SIGNATURE_VALIDATION_POLICY),
    ASN1_SEQUENCE_OF_OPT(ESI_SignPolicyInfo, signPolExtensions, ESI_SIGN_POL_EXTN),
} ASN1_SEQUENCE_END_name(ESI_SignPolicyInfo, ESI_SIGN_POLICY_INFO)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_SignPolicyInfo, ESI_SIGN_POLICY_INFO)

ASN1_SEQUENCE(ESI_SIGNATURE_POLICY) = {
    ASN1_SIMPLE(ESI_SignaturePolicy, signPolicyHashAlg, X509_ALGOR),
    ASN1_SIMPLE(ESI_SignaturePolicy, signPolicyInfo, ESI_SIGN_POLICY_INFO),
    ASN1_OPT(ESI_SignaturePolicy, signPolicyHash, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END_name(ESI_SignaturePolicy, ESI_SIGNATURE_POLICY)
IMPLEMENT_ASN1_FUNCTIONS_name(ESI_SignaturePolicy, ESI_SIGNATURE_POLICY)
