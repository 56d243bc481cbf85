// The signature-policy document and its validation policy.
#include <velcor/CryptHash.h>
#include <velcor/SignaturePolicy.h>

#include <memory>
#include <string>

#include <openssl/objects.h>

#include "esi_read.h"
#include "support/text.h"

namespace VelcorLib {

using esi::Fail;

namespace {

using PolicyPtr = std::unique_ptr<ESI_SignaturePolicy, decltype(&ESI_SIGNATURE_POLICY_free)>;

// The whole input must be one policy: a template d2i stops after the first
// object, so trailing bytes would otherwise survive into Export().
PolicyPtr DecodePolicy(const unsigned char* der, size_t length)
{
    // d2i advances p past what it consumed, which is what the check below compares with the end of
    // the input. The length is tested against LONG_MAX first because d2i takes a long; a larger
    // input yields a null policy and fails in the same way as unreadable bytes.
    const unsigned char* p = der;
    PolicyPtr policy(length <= static_cast<size_t>(LONG_MAX)
                         ? d2i_ESI_SIGNATURE_POLICY(nullptr, &p, static_cast<long>(length))
                         : nullptr,
                     &ESI_SIGNATURE_POLICY_free);
    // For a 300-byte input holding a 290-byte policy, p stops at der + 290 and the input is
    // refused, although a policy was decoded.
    if (!policy || p != der + length)
        Fail(CryptException::kErrAsn1Decoding, u"pPolicy=NULL");
    return policy;
}

}  // namespace

// ---- SignatureValidationPolicy ----------------------------------------------

SignatureValidationPolicy::SignatureValidationPolicy() : m_nNotBefore(0), m_nNotAfter(0) {}

SignatureValidationPolicy::SignatureValidationPolicy(const ESI_SignatureValidationPolicy* policy)
    : m_nNotBefore(0), m_nNotAfter(0)
{
    ParseESISignatureValidationPolicy(policy);
}

SignatureValidationPolicy::SignatureValidationPolicy(const SignatureValidationPolicy& other) =
    default;
SignatureValidationPolicy&
SignatureValidationPolicy::operator=(const SignatureValidationPolicy& other) = default;
SignatureValidationPolicy::~SignatureValidationPolicy() = default;

// Appends to the rule and extension lists without clearing them, so it has to run on a fresh
// object; the constructor above is its one caller here.
void SignatureValidationPolicy::ParseESISignatureValidationPolicy(
    const ESI_SignatureValidationPolicy* policy)
{
    if (!policy)
        Fail(CryptException::kErrBadParameter, u"pValidationPolicy = NULL");
    const ESI_SigningPeriod* period = policy->signingPeriod;  // signingPeriod
    if (!period)
        Fail(CryptException::kErrAsn1Decoding, u"pValidationPolicy->signingPeriod = NULL");
    m_nNotBefore = esi::ReadTime(period->notBefore);                       // notBefore
    // A missing notAfter is stored as 0, so code that compares times must treat 0 as no upper
    // limit given, not as a moment in 1970.
    m_nNotAfter = period->notAfter ? esi::ReadTime(period->notAfter) : 0;  // notAfter
    m_commonRules = CommonRules(policy->commonRules);                      // commonRules
    const STACK_OF(ESI_COMMITMENT_RULE)* rules = policy->commitmentRules;  // commitmentRules
    // OpenSSL returns -1 as the count of a null stack, so absent commitment rules simply skip the
    // loop.
    for (int i = 0; i < sk_ESI_COMMITMENT_RULE_num(rules); ++i) {
        const ESI_CommitmentRule* rule = sk_ESI_COMMITMENT_RULE_value(rules, i);
        if (rule)
            m_vCommitmentRules.Add(CommitmentRule(rule));
    }
    esi::ReadExtensions(m_vExtensions, policy->signPolExtensions);  // signPolExtensions
}

// ---- SignaturePolicy ---------------------------------------------------------

SignaturePolicy::SignaturePolicy() : m_nHashAlgorithm(0), m_nDateOfIssue(0) {}

SignaturePolicy::SignaturePolicy(const tarnstd::TarnArray<unsigned char>& der)
    : m_nHashAlgorithm(0), m_nDateOfIssue(0)
{
    Decode(der);
}

// Parsing comes first because it rejects a null policy before the encoder sees it. The bytes kept
// here are a fresh encoding of the structure, whereas Decode keeps the caller's bytes unchanged;
// Export and ComputePolicyHash work on whichever was stored.
SignaturePolicy::SignaturePolicy(const ESI_SignaturePolicy* policy)
    : m_nHashAlgorithm(0), m_nDateOfIssue(0)
{
    ParseESISignaturePolicy(policy);
    // With a null output pointer, i2d allocates the buffer itself, and it must be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    int n = i2d_ESI_SIGNATURE_POLICY(policy, &der);
    if (n < 1)
        Fail(CryptException::kErrAsn1Encoding, u"i2d_ESI_SIGNATURE_POLICY() failed");
    // Assign may throw while allocating, so the buffer is freed on that path too before the
    // exception goes on.
    try {
        m_aEncoded.Assign(der, static_cast<size_t>(n));
    } catch (...) {
        OPENSSL_free(der);
        throw;
    }
    OPENSSL_free(der);
}

SignaturePolicy::SignaturePolicy(const SignaturePolicy& other) = default;
SignaturePolicy& SignaturePolicy::operator=(const SignaturePolicy& other) = default;
SignaturePolicy::~SignaturePolicy() = default;

void SignaturePolicy::Decode(const tarnstd::TarnArray<unsigned char>& der)
{
    // Empty input is reported as a bad parameter here, before DecodePolicy could report it as a
    // decoding error.
    if (der.GetSize() == 0)
        Fail(CryptException::kErrBadParameter, u"SignaturePolicy::Decode() - policy is empty");
    PolicyPtr policy = DecodePolicy(der.GetData(), der.GetSize());
    // Read into a fresh object and take it over only when all of it was
    // read: a second Decode never appends to the first one's lists, and a
    // failed one leaves this object as it was.
    SignaturePolicy decoded;
    decoded.ParseESISignaturePolicy(policy.get());
    // The input is kept byte for byte, not encoded again, so that ComputePolicyHash later covers
    // the encoding that was received.
    decoded.m_aEncoded = der;
    *this = decoded;
}

void SignaturePolicy::ParseESISignaturePolicy(const ESI_SignaturePolicy* policy)
{
    if (!policy)
        Fail(CryptException::kErrBadParameter, u"pPolicy=NULL");
    const ASN1_OBJECT* alg = nullptr;  // signPolicyHashAlg
    // Fetches only the algorithm's object identifier; its parameters are not looked at.
    X509_ALGOR_get0(&alg, nullptr, nullptr, policy->signPolicyHashAlg);
    int nid = alg ? OBJ_obj2nid(alg) : NID_undef;
    if (nid == NID_undef)
        Fail(CryptException::kErrAlgorithmNotSupported,
             u"SignaturePolicy::ParseESISignaturePolicy() - parsing signature policy hash "
             u"algorithm failed.");
    m_nHashAlgorithm = nid;
    // Without a signPolicyHash, m_aHashValue keeps its previous content, which is empty on the
    // fresh objects this method is called on.
    if (const ASN1_OCTET_STRING* hash = policy->signPolicyHash)  // signPolicyHash
        m_aHashValue.Assign(ASN1_STRING_get0_data(hash),
                            static_cast<size_t>(ASN1_STRING_length(hash)));
    ParseESISignPolicyInfo(policy->signPolicyInfo);  // signPolicyInfo
}

void SignaturePolicy::ParseESISignPolicyInfo(const ESI_SignPolicyInfo* info)
{
    if (!info)
        Fail(CryptException::kErrBadParameter, u"pPolicyInfo=NULL");
    m_szOID = esi::OidText(info->signPolicyIdentifier);   // signPolicyIdentifier
    m_nDateOfIssue = esi::ReadTime(info->dateOfIssue);    // dateOfIssue
    const GENERAL_NAMES* names = info->policyIssuerName;  // policyIssuerName
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (!name)
            continue;
        // a later name of the same kind replaces an earlier one
        if (name->type == GEN_DIRNAME) {
            m_issuerName = X509Name(name->d.directoryName);
        } else if (name->type == GEN_URI) {
            const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            // Built from pointer and length, because an ASN.1 string carries its own length and
            // need not be read up to a terminator.
            m_szURI = tarnstd::TarnString(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                                          static_cast<size_t>(ASN1_STRING_length(uri)));
        }
    }
    m_wszFieldOfApplication = esi::DirectoryText(  // fieldOfApplication
        info->fieldOfApplication, u"Failed to convert Field of Application to UTF8.");
    m_validationPolicy =  // signatureValidationPolicy
        SignatureValidationPolicy(info->signatureValidationPolicy);
    esi::ReadExtensions(m_vExtensions, info->signPolExtensions);  // signPolExtensions
}

// The digest is chosen by nid alone, not by the algorithm stored in the document, so a caller who
// wants to compare the result with GetHashValue has to pass GetHashAlgorithmNID.
tarnstd::TarnArray<unsigned char> SignaturePolicy::ComputePolicyHash(int nid) const
{
    if (m_aEncoded.GetSize() == 0)
        Fail(CryptException::kErrBadParameter,
             u"SignaturePolicy::ComputePolicyHash() - policy is empty");
    CryptHash::cptHashAlgorithm alg = CryptHash::GetHashAlgorithmByNID(nid);
    // SignaturePolicy ::= SEQUENCE { signPolicyHashAlg, signPolicyInfo, ... }:
    // the two elements are taken as they stand inside the held bytes.
    const unsigned char* p = m_aEncoded.GetData();
    // ASN1_get_object moves p past the outer tag and length and sets bit 0x80 on error. The length
    // it reports is not used further, since an indefinite-length header gives none; the end of the
    // held bytes bounds the reads instead.
    long length = 0;
    int tag = 0, cls = 0;
    const long total = static_cast<long>(m_aEncoded.GetSize());
    if (ASN1_get_object(&p, &length, &tag, &cls, total) & 0x80)
        Fail(CryptException::kErrAsn1Decoding);
    const unsigned char* end = m_aEncoded.GetData() + total;
    const unsigned char* start = p;
    // The parsed objects are dropped at once; they are decoded only so that p moves to the end of
    // each element. Suppose the outer header takes 3 bytes, the algorithm 13 and the policy info
    // 200: start is at offset 3, p ends at offset 216, and 213 bytes are hashed. A signPolicyHash
    // that follows stays outside the range.
    X509_ALGOR* algor = d2i_X509_ALGOR(nullptr, &p, end - p);
    X509_ALGOR_free(algor);
    if (!algor)
        Fail(CryptException::kErrAsn1Decoding);
    ESI_SignPolicyInfo* info = d2i_ESI_SIGN_POLICY_INFO(nullptr, &p, end - p);
    ESI_SIGN_POLICY_INFO_free(info);
    if (!info)
        Fail(CryptException::kErrAsn1Decoding);
    CryptHash hash(alg);
    hash.Update(start, static_cast<uint64_t>(p - start));
    tarnstd::TarnArray<unsigned char> out;
    hash.Finish(out);
    return out;
}

tarnstd::TarnString SignaturePolicy::GetHashAlgorithmOID() const
{
    // OBJ_nid2obj hands out an entry of OpenSSL's own table, on which ASN1_OBJECT_free has no
    // effect.
    ASN1_OBJECT* obj = OBJ_nid2obj(m_nHashAlgorithm);
    tarnstd::TarnString text = esi::OidText(obj);
    ASN1_OBJECT_free(obj);
    return text;
}

tarnstd::TarnString SignaturePolicy::GetHashAlgorithmName() const
{
    // This is OpenSSL's long name, such as "sha256", and SignaturePolicyAttribute uses it to look
    // up the digest. A number without a name gives an empty string; the 0 of a default-constructed
    // policy gives "undefined".
    const char* name = OBJ_nid2ln(m_nHashAlgorithm);
    return tarnstd::TarnString(name ? name : "");
}

tarnstd::TarnString SignaturePolicy::GetHashValueHex() const
{
    std::string hex = BytesToHex(m_aHashValue.GetData(), m_aHashValue.GetSize(), 0, nullptr);
    return tarnstd::TarnString(hex.c_str());
}

}  // namespace VelcorLib
