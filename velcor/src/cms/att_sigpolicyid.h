#pragma once
// The signature-policy identifier attribute's value (RFC 5126 5.8.1) on
// OpenSSL's ASN.1 templates, and the builder of a new value. Internal.
#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/evp.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <velcor/SignaturePolicyAttribute.h>

// OtherHashAlgAndValue ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier, hashValue OCTET STRING }
typedef struct ESI_OtherHashAlgAndValue_st
{
    X509_ALGOR* hashAlgorithm;
    ASN1_OCTET_STRING* hashValue;
} ESI_OtherHashAlgAndValue;

// SigPolicyQualifierInfo ::= SEQUENCE { sigPolicyQualifierId SigPolicyQualifierId,
//   sigQualifier ANY DEFINED BY sigPolicyQualifierId }
//   SPuri ::= IA5String; SPUserNotice ::= SEQUENCE { noticeRef NoticeReference
//   OPTIONAL, explicitText DisplayText OPTIONAL }
struct ESI_SigPolicyQualifierInfo_st
{
    ASN1_OBJECT* sigPolicyQualifierId;
    union
    {
        ASN1_IA5STRING* spuri;  // id-spq-ets-uri
        USERNOTICE* unotice;    // id-spq-ets-unotice
        ASN1_TYPE* other;       // any other qualifier, kept opaque
    } sigQualifier;
};
typedef ESI_SigPolicyQualifierInfo ESI_SIG_POLICY_QUALIFIER_INFO;
DEFINE_STACK_OF(ESI_SIG_POLICY_QUALIFIER_INFO)

// SignaturePolicyId ::= SEQUENCE { sigPolicyId SigPolicyId,
//   sigPolicyHash SigPolicyHash,
//   sigPolicyQualifiers SEQUENCE SIZE (1..MAX) OF SigPolicyQualifierInfo OPTIONAL }
typedef struct ESI_SignaturePolicyId_st
{
    ASN1_OBJECT* sigPolicyId;
    ESI_OtherHashAlgAndValue* sigPolicyHash;
    STACK_OF(ESI_SIG_POLICY_QUALIFIER_INFO) * sigPolicyQualifiers;
} ESI_SignaturePolicyId;

// SignaturePolicyIdentifier ::= CHOICE { signaturePolicyId SignaturePolicyId,
//   signaturePolicyImplied SignaturePolicyImplied }   -- NULL
typedef struct ESI_SignaturePolicyIdentifier_st
{
    int type;
    union
    {
        ESI_SignaturePolicyId* signaturePolicyId;
        ASN1_NULL* signaturePolicyImplied;
    } value;
} ESI_SignaturePolicyIdentifier;

DECLARE_ASN1_FUNCTIONS_name(ESI_OtherHashAlgAndValue, ESI_OTHER_HASH_ALG_AND_VALUE)
    DECLARE_ASN1_FUNCTIONS_name(ESI_SigPolicyQualifierInfo, ESI_SIG_POLICY_QUALIFIER_INFO)
        DECLARE_ASN1_FUNCTIONS_name(ESI_SignaturePolicyId, ESI_SIGNATURE_POLICY_ID)
            DECLARE_ASN1_FUNCTIONS_name(ESI_SignaturePolicyIdentifier,
                                        ESI_SIGNATURE_POLICY_IDENTIFIER)

    // A new SignaturePolicyIdentifier choosing signaturePolicyId, for the caller
    // to free; null on any failure (nothing is left allocated). `policyOID` is
    // read as dotted digits only; `hashValue` must hold exactly the digest's
    // size; `uri` and `userNoticeUtf8` may be null.
    ESI_SignaturePolicyIdentifier* TARN_Attr_SignaturePolicyIdentifier_Create(
        const char* policyOID, const EVP_MD* digest, const unsigned char* hashValue,
        size_t hashLength, const char* uri, const char* userNoticeUtf8);
