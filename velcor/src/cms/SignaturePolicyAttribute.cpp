// The signature-policy identifier attribute and its qualifiers.
#include <velcor/SignaturePolicyAttribute.h>

#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/objects.h>

#include "att_sigpolicyid.h"
#include "esi_read.h"
#include "support/text.h"

namespace VelcorLib {

using esi::Fail;

namespace {

// Decode accepts only attributes of this type, and CreateSignaturePolicy writes the same one, so
// both directions depend on this text.
const char kSigPolicyIdOid[] = "1.2.840.113549.1.9.16.2.15";
// GetType compares the qualifier's identifier text with these two, and its answer decides which
// member of the sigQualifier union is read.
const char kUriOid[] = "1.2.840.113549.1.9.16.5.1";
const char kUserNoticeOid[] = "1.2.840.113549.1.9.16.5.2";

// These deleters let unique_ptr release OpenSSL structures with the matching free function, also
// when Fail throws halfway through a method.
struct IdFree
{
    void operator()(ESI_SignaturePolicyId* p) const { ESI_SIGNATURE_POLICY_ID_free(p); }
};
struct IdentifierFree
{
    void operator()(ESI_SignaturePolicyIdentifier* p) const
    {
        ESI_SIGNATURE_POLICY_IDENTIFIER_free(p);
    }
};
struct AttrFree
{
    void operator()(X509_ATTRIBUTE* p) const { X509_ATTRIBUTE_free(p); }
};
using AttrPtr = std::unique_ptr<X509_ATTRIBUTE, AttrFree>;

}  // namespace

// ---- SignaturePolicyQualifier -----------------------------------------------

SignaturePolicyQualifier::SignaturePolicyQualifier(ESI_SigPolicyQualifierInfo* info)
{
    ParseQualifierInfo(info);
}

SignaturePolicyQualifier::SignaturePolicyQualifier(const SignaturePolicyQualifier& other) = default;
SignaturePolicyQualifier&
SignaturePolicyQualifier::operator=(const SignaturePolicyQualifier& other) = default;
SignaturePolicyQualifier::~SignaturePolicyQualifier() = default;

// Derives the type from the stored identifier on each call, so no separate type field can disagree
// with it. An empty identifier means none, and an unrecognised one means other.
SignaturePolicyQualifier::cptQualifierType SignaturePolicyQualifier::GetType() const
{
    if (m_szQualifierOID.empty())
        return cptQualifierNone;
    if (m_szQualifierOID == kUriOid)
        return cptQualifierURI;
    if (m_szQualifierOID == kUserNoticeOid)
        return cptQualifierUserNotice;
    return cptQualifierOther;
}

void SignaturePolicyQualifier::ParseQualifierInfo(ESI_SigPolicyQualifierInfo* info)
{
    if (!info)
        Fail(CryptException::kErrBadParameter,
             u"SignaturePolicyAttribute - pQualifierInfo is null");
    if (!info->sigPolicyQualifierId)
        Fail(CryptException::kErrInternal);
    // Has to be set before the switch, because GetType reads it; otherwise the type would be none
    // and the qualifier's content would be skipped.
    m_szQualifierOID = esi::OidText(info->sigPolicyQualifierId);  // sigPolicyQualifierId
    switch (GetType()) {
    case cptQualifierURI: {  // SPuri ::= IA5String
        const ASN1_IA5STRING* uri = info->sigQualifier.spuri;
        m_szURI = tarnstd::TarnString(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                                      static_cast<size_t>(ASN1_STRING_length(uri)));
        break;
    }
    case cptQualifierUserNotice: {  // SPUserNotice { noticeRef OPTIONAL, explicitText OPTIONAL }
        // DisplayText may be a BMPString (UTF-16BE), so both texts are
        // converted as Unicode, never taken as narrow bytes.
        const USERNOTICE* notice = info->sigQualifier.unotice;
        // Both parts of the notice are optional and tested separately, so a notice with only an
        // organization leaves the explicit text empty.
        if (notice && notice->exptext)
            m_wszExplicitText = esi::DirectoryText(notice->exptext, nullptr);
        if (notice && notice->noticeref && notice->noticeref->organization)
            m_wszOrganization = esi::DirectoryText(notice->noticeref->organization, nullptr);
        break;
    }
    default:
        break;  // other qualifiers keep only their OID
    }
}

// ---- SignaturePolicyAttribute -------------------------------------------------

SignaturePolicyAttribute::SignaturePolicyAttribute() : m_nHashAlgorithm(0) {}

// Copies the base and the four decoded fields by hand. A field added to the class must also be
// added here, in operator=, in Reset and at the end of Decode, or it is silently lost.
SignaturePolicyAttribute::SignaturePolicyAttribute(const SignaturePolicyAttribute& other)
    : X509Attribute(other), m_szPolicyOID(other.m_szPolicyOID),
      m_nHashAlgorithm(other.m_nHashAlgorithm), m_aHashValue(other.m_aHashValue),
      m_vQualifiers(other.m_vQualifiers)
{}

SignaturePolicyAttribute::SignaturePolicyAttribute(x509_attributes_st* attr) : m_nHashAlgorithm(0)
{
    // The cast selects the Decode overload that takes a structure.
    Decode(static_cast<const X509_ATTRIBUTE*>(attr));
}

// Builds the attribute from the policy's own stored data: its identifier, the hash as the document
// states it, its URI, and the field of application as the user notice. A policy without a stored
// hash, or with one of the wrong length, is refused by CreateSignaturePolicy.
SignaturePolicyAttribute::SignaturePolicyAttribute(const SignaturePolicy& policy)
    : m_nHashAlgorithm(0)
{
    CryptHash::cptHashAlgorithm alg =
        CryptHash::GetHashAlgorithmByName(policy.GetHashAlgorithmName().c_str());
    m_pAttribute = CreateSignaturePolicy(policy.GetOID(), alg, policy.GetHashValue(),
                                         policy.GetURI(), policy.GetFieldOfApplication());
}

SignaturePolicyAttribute& SignaturePolicyAttribute::operator=(const SignaturePolicyAttribute& other)
{
    if (this == &other)
        return *this;
    X509Attribute::operator=(other);
    m_szPolicyOID = other.m_szPolicyOID;
    m_nHashAlgorithm = other.m_nHashAlgorithm;
    m_aHashValue = other.m_aHashValue;
    m_vQualifiers = other.m_vQualifiers;
    return *this;
}

SignaturePolicyAttribute::~SignaturePolicyAttribute()
{
    // The qualified name fixes the call to this class's Reset, which also resets the base part.
    SignaturePolicyAttribute::Reset();
}

void SignaturePolicyAttribute::Reset()
{
    X509Attribute::Reset();
    m_szPolicyOID.clear();
    m_nHashAlgorithm = 0;
    m_aHashValue.RemoveAll();
    m_vQualifiers.RemoveAll();
}

void SignaturePolicyAttribute::Decode(const tarnstd::TarnArray<unsigned char>& der)
{
    // The temporary owner returned by ReadWholeAttribute lives until the end of this statement, so
    // the raw pointer stays valid during the inner Decode, which keeps a duplicate of the
    // attribute.
    Decode(static_cast<const X509_ATTRIBUTE*>(
        esi::ReadWholeAttribute(der, u"SignaturePolicyAttribute - attr is empty").get()));
}

void SignaturePolicyAttribute::Decode(const x509_attributes_st* attr)
{
    if (!attr)
        Fail(CryptException::kErrBadParameter, u"SignaturePolicyAttribute - pAttr is null");
    // The const is cast away for calls that take a non-const pointer, such as
    // X509_ATTRIBUTE_get0_data; the attribute is only read and duplicated.
    X509_ATTRIBUTE* held = const_cast<X509_ATTRIBUTE*>(attr);
    if (GetOID(held) != kSigPolicyIdOid)
        Fail(CryptException::kErrAsn1Decoding);
    // the value must be a SignaturePolicyId; signaturePolicyImplied (NULL)
    // is refused here
    const ASN1_STRING* value = static_cast<const ASN1_STRING*>(
        X509_ATTRIBUTE_get0_data(held, 0, V_ASN1_SEQUENCE, nullptr));
    if (!value)
        Fail(CryptException::kErrAsn1Decoding);
    std::unique_ptr<ESI_SignaturePolicyId, IdFree> id(static_cast<ESI_SignaturePolicyId*>(
        ASN1_item_unpack(value, ASN1_ITEM_rptr(ESI_SIGNATURE_POLICY_ID))));
    if (!id)
        Fail(CryptException::kErrAsn1Decoding);

    // Read into locals and commit at the end: a failed decode leaves the
    // object as it was.
    tarnstd::TarnString oid = esi::OidText(id->sigPolicyId);  // sigPolicyId
    const ASN1_OBJECT* algObj = nullptr;                      // sigPolicyHash
    X509_ALGOR_get0(&algObj, nullptr, nullptr, id->sigPolicyHash->hashAlgorithm);
    // An algorithm OpenSSL does not know is stored as NID_undef, which is 0, and decoding goes on.
    // SignaturePolicy refuses such a document instead.
    int nid = algObj ? OBJ_obj2nid(algObj) : NID_undef;
    const ASN1_OCTET_STRING* hv = id->sigPolicyHash->hashValue;
    tarnstd::TarnArray<unsigned char> hash(ASN1_STRING_get0_data(hv),
                                           static_cast<size_t>(ASN1_STRING_length(hv)));
    tarnstd::TarnVector<SignaturePolicyQualifier> qualifiers;
    for (int i = 0; i < sk_ESI_SIG_POLICY_QUALIFIER_INFO_num(id->sigPolicyQualifiers); ++i) {
        ESI_SigPolicyQualifierInfo* q =
            sk_ESI_SIG_POLICY_QUALIFIER_INFO_value(id->sigPolicyQualifiers, i);
        if (q)
            qualifiers.Add(SignaturePolicyQualifier(q));
    }
    // The caller keeps ownership of attr, so this object needs a duplicate of its own. It stays in
    // the smart pointer until decoded exists, so that a throw before then does not leak it.
    AttrPtr copy(X509_ATTRIBUTE_dup(held));
    if (!copy)
        Fail(CryptException::kErrOutOfMemory);

    SignaturePolicyAttribute decoded;
    decoded.m_pAttribute = copy.release();
    decoded.m_szPolicyOID = oid;
    decoded.m_nHashAlgorithm = nid;
    decoded.m_aHashValue = hash;
    decoded.m_vQualifiers = qualifiers;
    *this = decoded;
}

// Checks the arguments, builds the policy identifier, packs it and wraps it as an attribute. The
// returned structure belongs to the caller; the constructor taking a SignaturePolicy stores it in
// m_pAttribute.
x509_attributes_st* SignaturePolicyAttribute::CreateSignaturePolicy(
    const tarnstd::TarnString& policyOID, CryptHash::cptHashAlgorithm hashAlgorithm,
    const tarnstd::TarnArray<unsigned char>& hashValue, const tarnstd::TarnString& uri,
    const tarnstd::TarnStringW& userNotice)
{
    if (policyOID.empty())
        Fail(CryptException::kErrBadParameter, u"CreateSignaturePolicy - szPolicyId is empty");
    if (hashValue.GetSize() == 0)
        Fail(CryptException::kErrBadParameter, u"CreateSignaturePolicy - aHashValue is empty");
    const EVP_MD* md = CryptHash::GetHashEVP(hashAlgorithm);
    if (!md)
        Fail(CryptException::kErrAlgorithmNotSupported);
    // A hash shorter or longer than the digest is refused rather than read
    // past its end or cut: it comes from a downloaded document.
    if (hashValue.GetSize() != static_cast<size_t>(EVP_MD_get_size(md)))
        Fail(CryptException::kErrBadParameter,
             u"CreateSignaturePolicy - aHashValue does not have the digest's length");
    // Declared outside the condition because its c_str() is passed on below and must still be
    // valid then. An empty notice or URI is passed as null, not as an empty string.
    std::string notice;
    if (!userNotice.empty())
        notice = WideToString(userNotice.c_str(), false);
    std::unique_ptr<ESI_SignaturePolicyIdentifier, IdentifierFree> ident(
        TARN_Attr_SignaturePolicyIdentifier_Create(
            policyOID.c_str(), md, hashValue.GetData(), hashValue.GetSize(),
            uri.empty() ? nullptr : uri.c_str(), notice.empty() ? nullptr : notice.c_str()));
    if (!ident)
        Fail(CryptException::kErrAsn1Encoding);
    // The attribute's value is the chosen SignaturePolicyId itself.
    ASN1_STRING* packed = ASN1_item_pack(ident->value.signaturePolicyId,
                                         ASN1_ITEM_rptr(ESI_SIGNATURE_POLICY_ID), nullptr);
    if (!packed)
        Fail(CryptException::kErrAsn1Encoding);
    // Takes ownership right after the null check, so the packed bytes are released on each later
    // exit.
    std::unique_ptr<ASN1_STRING, decltype(&ASN1_STRING_free)> holder(packed, &ASN1_STRING_free);
    // The second argument 1 makes OpenSSL accept only the dotted number form, not a name.
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> type(OBJ_txt2obj(kSigPolicyIdOid, 1),
                                                                   &ASN1_OBJECT_free);
    if (!type)
        Fail(CryptException::kErrInternal);
    // The packed string holds the complete encoding, outer tag included, and is stored under the
    // type V_ASN1_SEQUENCE, the type Decode asks for when reading the value. OpenSSL copies both
    // the type and the bytes, so holder and type may free theirs on return.
    X509_ATTRIBUTE* attr =
        X509_ATTRIBUTE_create_by_OBJ(nullptr, type.get(), V_ASN1_SEQUENCE,
                                     ASN1_STRING_get0_data(packed), ASN1_STRING_length(packed));
    if (!attr)
        Fail(CryptException::kErrAsn1Encoding);
    return attr;
}

}  // namespace VelcorLib
