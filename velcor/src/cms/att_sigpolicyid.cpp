/*
 * Builds the signature-policy identifier attribute's value and gives OpenSSL the templates to
 * encode, decode and free it. The templates nest from the hash pair and the qualifier up to the
 * identifier, a choice between a full policy id and NULL. The builder fills one such tree from the
 * top down, and the helpers hang optional qualifiers on it. Each new part gets an owner before the
 * next step that can fail, so an early return frees the whole tree.
 */
#include "att_sigpolicyid.h"

#include <cstring>
#include <memory>

// Both fields are mandatory, so the generated new function allocates them along with the parent.
// The builder relies on this when it writes through sigPolicyHash without allocating it.
ASN1_SEQUENCE(ESI_OTHER_HASH_ALG_AND_VALUE) =
    {
        ASN1_SIMPLE(ESI_OtherHashAlgAndValue, hashAlgorithm, X509_ALGOR),
        ASN1_SIMPLE(ESI_OtherHashAlgAndValue, hashValue, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END_name(ESI_OtherHashAlgAndValue, ESI_OTHER_HASH_ALG_AND_VALUE)
        IMPLEMENT_ASN1_FUNCTIONS_name(ESI_OtherHashAlgAndValue, ESI_OTHER_HASH_ALG_AND_VALUE)

    // A qualifier we do not know is kept as any value, so it gives a qualifier
    // of its own type instead of failing the whole attribute.
    ASN1_ADB_TEMPLATE(spq_default) = ASN1_SIMPLE(ESI_SigPolicyQualifierInfo, sigQualifier.other,
                                                 ASN1_ANY);
// Picks the union member from the NID of sigPolicyQualifierId: the URI NID reads spuri, the notice
// NID reads unotice, and any other falls to spq_default. Encoding and freeing make the same
// choice, so the id and the member that is set must always agree.
ASN1_ADB(ESI_SigPolicyQualifierInfo) = {
    ADB_ENTRY(NID_id_smime_spq_ets_sqt_uri,
              ASN1_SIMPLE(ESI_SigPolicyQualifierInfo, sigQualifier.spuri, ASN1_IA5STRING)),
    ADB_ENTRY(NID_id_smime_spq_ets_sqt_unotice,
              ASN1_SIMPLE(ESI_SigPolicyQualifierInfo, sigQualifier.unotice, USERNOTICE)),
} ASN1_ADB_END(ESI_SigPolicyQualifierInfo, 0, sigPolicyQualifierId, 0, &spq_default_tt, NULL);

// The id must stay ahead of the qualifier, because the decoder needs it already read to choose the
// qualifier's type.
ASN1_SEQUENCE(ESI_SIG_POLICY_QUALIFIER_INFO) =
    {
        ASN1_SIMPLE(ESI_SigPolicyQualifierInfo, sigPolicyQualifierId, ASN1_OBJECT),
        ASN1_ADB_OBJECT(ESI_SigPolicyQualifierInfo),
} ASN1_SEQUENCE_END_name(ESI_SigPolicyQualifierInfo, ESI_SIG_POLICY_QUALIFIER_INFO)
        IMPLEMENT_ASN1_FUNCTIONS_name(ESI_SigPolicyQualifierInfo, ESI_SIG_POLICY_QUALIFIER_INFO)

            ASN1_SEQUENCE(ESI_SIGNATURE_POLICY_ID) =
                {
                    ASN1_SIMPLE(ESI_SignaturePolicyId, sigPolicyId, ASN1_OBJECT),
                    ASN1_SIMPLE(ESI_SignaturePolicyId, sigPolicyHash, ESI_OTHER_HASH_ALG_AND_VALUE),
                    ASN1_SEQUENCE_OF_OPT(ESI_SignaturePolicyId, sigPolicyQualifiers,
                                         ESI_SIG_POLICY_QUALIFIER_INFO),
} ASN1_SEQUENCE_END_name(ESI_SignaturePolicyId, ESI_SIGNATURE_POLICY_ID)
                    IMPLEMENT_ASN1_FUNCTIONS_name(ESI_SignaturePolicyId, ESI_SIGNATURE_POLICY_ID)

                        ASN1_CHOICE(ESI_SIGNATURE_POLICY_IDENTIFIER) =
                            {
                                ASN1_SIMPLE(ESI_SignaturePolicyIdentifier, value.signaturePolicyId,
                                            ESI_SIGNATURE_POLICY_ID),
                                ASN1_SIMPLE(ESI_SignaturePolicyIdentifier,
                                            value.signaturePolicyImplied, ASN1_NULL),
} ASN1_CHOICE_END_name(ESI_SignaturePolicyIdentifier, ESI_SIGNATURE_POLICY_IDENTIFIER)
                                IMPLEMENT_ASN1_FUNCTIONS_name(ESI_SignaturePolicyIdentifier,
                                                              ESI_SIGNATURE_POLICY_IDENTIFIER)

                                    namespace
{

    // Frees the identifier with everything attached to it, including the policy id, its hash and
    // the pushed qualifiers.
    struct IdentifierFree
    {
        void operator()(ESI_SignaturePolicyIdentifier* p) const
        {
            ESI_SIGNATURE_POLICY_IDENTIFIER_free(p);
        }
    };
    // Owns a qualifier only until it is in the stack; after that the identifier's deleter reaches
    // it.
    struct QualifierFree
    {
        void operator()(ESI_SigPolicyQualifierInfo* p) const
        {
            ESI_SIG_POLICY_QUALIFIER_INFO_free(p);
        }
    };
    using QualifierPtr = std::unique_ptr<ESI_SigPolicyQualifierInfo, QualifierFree>;

    // Moves the qualifier into the policy id's stack. On success the stack owns it and the
    // caller's pointer is empty; on failure the caller still owns it and frees it on return.
    bool PushQualifier(ESI_SignaturePolicyId * id, QualifierPtr & qualifier)
    {
        // The stack is made on the first push only. With no qualifiers the field stays null and
        // the optional sequence is left out, not encoded as an empty one, which SIZE (1..MAX)
        // forbids.
        if (!id->sigPolicyQualifiers)
            id->sigPolicyQualifiers = sk_ESI_SIG_POLICY_QUALIFIER_INFO_new_null();
        if (!id->sigPolicyQualifiers ||
            !sk_ESI_SIG_POLICY_QUALIFIER_INFO_push(id->sigPolicyQualifiers, qualifier.get()))
            return false;
        // Released only after the push has worked: earlier would leak on failure, and not at all
        // would free the qualifier twice.
        qualifier.release();
        return true;
    }

    // Adds a URI qualifier holding its own copy of the text, without the terminating zero.
    bool AddUri(ESI_SignaturePolicyId * id, const char* uri)
    {
        QualifierPtr q(ESI_SIG_POLICY_QUALIFIER_INFO_new());
        if (!q)
            return false;
        // The id is set before the union member, so that if a later step fails the deleter frees
        // spuri as an IA5String.
        q->sigPolicyQualifierId = OBJ_nid2obj(NID_id_smime_spq_ets_sqt_uri);
        q->sigQualifier.spuri = ASN1_IA5STRING_new();
        if (!q->sigQualifier.spuri ||
            !ASN1_STRING_set(q->sigQualifier.spuri, uri, static_cast<int>(std::strlen(uri))))
            return false;
        return PushQualifier(id, q);
    }

    // Adds a user notice with only its explicit text; noticeRef stays null and is omitted from the
    // encoding.
    bool AddNotice(ESI_SignaturePolicyId * id, const char* noticeUtf8)
    {
        QualifierPtr q(ESI_SIG_POLICY_QUALIFIER_INFO_new());
        if (!q)
            return false;
        q->sigPolicyQualifierId = OBJ_nid2obj(NID_id_smime_spq_ets_sqt_unotice);
        q->sigQualifier.unotice = USERNOTICE_new();
        if (!q->sigQualifier.unotice)
            return false;
        ASN1_STRING* text = ASN1_STRING_type_new(V_ASN1_UTF8STRING);
        // Attached before the null check, so the qualifier already owns the string if setting its
        // text fails.
        q->sigQualifier.unotice->exptext = text;
        if (!text || !ASN1_STRING_set(text, noticeUtf8, static_cast<int>(std::strlen(noticeUtf8))))
            return false;
        return PushQualifier(id, q);
    }

}  // namespace

// Checks the arguments, then builds the tree under one owning pointer. The hash length is tested
// before anything is allocated: with SHA-256 it must be 32, so 20 returns null at once.
ESI_SignaturePolicyIdentifier*
TARN_Attr_SignaturePolicyIdentifier_Create(const char* policyOID, const EVP_MD* digest,
                                           const unsigned char* hashValue, size_t hashLength,
                                           const char* uri, const char* userNoticeUtf8)
{
    if (!policyOID || !digest || !hashValue)
        return nullptr;
    // the hash of a downloaded document is copied only when it has the
    // digest's exact size: never read past a short one
    if (EVP_MD_get_size(digest) <= 0 || hashLength != static_cast<size_t>(EVP_MD_get_size(digest)))
        return nullptr;
    std::unique_ptr<ESI_SignaturePolicyIdentifier, IdentifierFree> ident(
        ESI_SIGNATURE_POLICY_IDENTIFIER_new());
    if (!ident)
        return nullptr;
    ESI_SignaturePolicyId* id = ESI_SIGNATURE_POLICY_ID_new();
    if (!id)
        return nullptr;
    // Index 0 is the first arm of the choice template, signaturePolicyId; 1 would be the NULL arm.
    // Encoding and freeing go by this index, so it must match the member set next. From then on
    // ident owns id.
    ident->type = 0;
    ident->value.signaturePolicyId = id;
    // The generated new function has already put a placeholder object here, so it is let go before
    // the field is overwritten.
    ASN1_OBJECT_free(id->sigPolicyId);
    id->sigPolicyId = OBJ_txt2obj(policyOID, 1);  // dotted digits only
    if (!id->sigPolicyId)
        return nullptr;
    X509_ALGOR_set_md(id->sigPolicyHash->hashAlgorithm, digest);
    // Copies the bytes, so the caller keeps its buffer. The cast cannot overflow, as the length
    // equals the digest's size, itself an int.
    if (!ASN1_OCTET_STRING_set(id->sigPolicyHash->hashValue, hashValue,
                               static_cast<int>(hashLength)))
        return nullptr;
    // The URI is pushed before the notice, which fixes their order in the encoding. A null
    // argument adds no qualifier, but one that is given and cannot be added fails the whole build.
    if (uri && !AddUri(id, uri))
        return nullptr;
    if (userNoticeUtf8 && !AddNotice(id, userNoticeUtf8))
        return nullptr;
    return ident.release();
}
