/*
 * Checks a CMS signer and a signature-policy document against the rules the policy states, and
 * carries the policy's trust conditions into an X509ChainPolicy. The Load methods write that chain
 * policy, so they have to run before a chain is built with it; the Verify methods only read, and
 * report the first broken rule by an exception. Apart from VerifyFormat, which judges the document
 * it is given, they work on the signer, validation policy and overrides that the object borrows.
 * LoadChainConditionExtension applies just the first trust point and relies on VerifyFormat having
 * refused documents where that would lose constraints.
 */
#include <velcor/CryptException.h>
#include <velcor/SignaturePolicyVerifier.h>
#include <velcor/SigningCertificateAttribute.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509MemoryStore.h>

#include <mirvan/TspCertificate.h>
#include <mirvan/TspTimeStamp.h>

#include <ctime>
#include <string>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "esi_asn1.h"
#include "support/logger.h"
#include "support/ossl_ptr.h"
#include "throw_logged.h"

namespace VelcorLib {

namespace {

// These codes tell the caller which kind of rule was broken. A missing input, such as a null
// signer or chain, is reported with CryptException::kErrInternal instead, so the two cases can be
// told apart.
constexpr int kErrSigningPeriod = 168;
constexpr int kErrContentPlacement = 169;
constexpr int kErrAttributeMissing = 170;
// Shared by the certificate reference rule and the certificate information rule; the log text
// tells which of them failed.
constexpr int kErrCertificateRule = 171;
constexpr int kErrAlgorithm = 172;
constexpr int kErrCommitmentRules = 173;
constexpr int kErrRevocation = 174;
// Used for faults of the policy document itself, and also for a trust point that the host does not
// trust.
constexpr int kErrFormat = 175;

constexpr const char16_t* kAlgorithmMismatch =
    u"CheckAlgorithmConstraints: Signature or certificate algorithm mistmatch.";

using PolicyPtr = OsslPtr<ESI_SignaturePolicy, ESI_SIGNATURE_POLICY_free>;

// Turns an OpenSSL NID into dotted text; the last argument of OBJ_obj2txt asks for digits even
// when the object has a name. An unknown algorithm gives an empty string, which callers have to
// treat as "no OID" and not as something to look up.
tarnstd::TarnString OidOfNid(int nid)
{
    const ASN1_OBJECT* obj = nid == NID_undef ? nullptr : OBJ_nid2obj(nid);
    char buf[128];
    if (!obj || OBJ_obj2txt(buf, sizeof buf, obj, 1) <= 0)
        return tarnstd::TarnString("");
    return tarnstd::TarnString(buf);
}

// Widens byte by byte, which is right for ASCII only. The callers pass std::to_string output, so
// digits and a minus sign are all it sees.
std::u16string Ascii16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// The size of the certificate's public key in bits (RSA modulus, EC field,
// DSA prime); 0 when there is no key to measure.
int KeyBits(const X509Certificate& cert)
{
    // X509_get0_pubkey lends the key without adding a reference, so it must not be freed here. The
    // 0 returned for a missing key fails any minimum length above zero in CheckKeyLength.
    EVP_PKEY* key = cert.GetX509() ? X509_get0_pubkey(cert.GetX509()) : nullptr;
    return key ? EVP_PKEY_get_bits(key) : 0;
}

// Gives the OID of the key type, for example 1.2.840.113549.1.1.1 for an RSA key, as opposed to
// the algorithm the certificate was signed with. The object returned through alg still belongs to
// the certificate and is not freed.
tarnstd::TarnString KeyAlgorithmOID(const X509Certificate& cert)
{
    X509_PUBKEY* pub = cert.GetX509() ? X509_get_X509_PUBKEY(cert.GetX509()) : nullptr;
    ASN1_OBJECT* alg = nullptr;
    char buf[128];
    if (!pub || !X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, pub) || !alg ||
        OBJ_obj2txt(buf, sizeof buf, alg, 1) <= 0)
        return tarnstd::TarnString("");
    return tarnstd::TarnString(buf);
}

bool Contains(const tarnstd::TarnVector<tarnstd::TarnString>& list, const tarnstd::TarnString& s)
{
    for (size_t i = 0; i < list.GetSize(); ++i)
        if (list.GetAt(i) == s)
            return true;
    return false;
}

// Looks only at the OIDs and ignores minimum key lengths, which CheckKeyLength applies separately
// once the algorithm is known to be listed.
bool Named(const tarnstd::TarnVector<AlgAndLength>& allowed, const tarnstd::TarnString& oid)
{
    for (size_t i = 0; i < allowed.GetSize(); ++i)
        if (allowed.GetAt(i).GetOID() == oid)
            return true;
    return false;
}

// The store whose certificates the chain policy trusts for a signer's
// chain: an X509ChainPolicyTL keeps the signature anchors apart from the
// time-stamp ones.
X509Store* SignerTrustStore(const X509ChainPolicy& policy)
{
    if (const auto* tl = dynamic_cast<const X509ChainPolicyTL*>(&policy))
        return tl->GetTrustStoreSig();
    return policy.GetTrustStore();
}

bool IsTrustedBy(const X509Store* store, const X509Certificate& cert)
{
    // A host without a trust store trusts nothing, so a policy that names a trust point is then
    // refused.
    if (!store || !cert.GetX509())
        return false;
    // The local vector keeps the certificates alive while their raw X509 pointers are compared
    // below.
    const tarnstd::TarnVector<X509Certificate> anchors = store->GetCertificates();
    for (size_t i = 0; i < anchors.GetSize(); ++i) {
        X509* anchor = anchors.GetAt(i).GetX509();
        // X509_cmp compares whole certificates, so another certificate with the same subject or
        // key does not count as the anchor.
        if (anchor && X509_cmp(anchor, cert.GetX509()) == 0)
            return true;
    }
    return false;
}

// Tests the optional fields for presence, not content: a path length of 0 is a constraint too,
// because the pointer is set.
bool HasConstraints(const ESI_CertificateTrustPoint* point)
{
    return point->pathLenConstraint || point->acceptablePolicySet || point->nameConstraints ||
           point->policyConstraints;
}

bool AnyNameConstraints(const STACK_OF(ESI_CERTIFICATE_TRUST_POINT) * points)
{
    // OpenSSL reports -1 elements for a null stack, so an absent list runs no iteration and counts
    // as having no name constraints.
    for (int i = 0; i < sk_ESI_CERTIFICATE_TRUST_POINT_num(points); ++i)
        if (sk_ESI_CERTIFICATE_TRUST_POINT_value(points, i)->nameConstraints)
            return true;
    return false;
}

}  // namespace

// The three pointers are borrowed and must outlive the verifier; only the logger is owned. Any of
// them may be null here, since each method checks for the ones it cannot do without, and null
// overrides simply relax nothing.
SignaturePolicyVerifier::SignaturePolicyVerifier(const SignedCms::SignerInfo* signer,
                                                 const SignatureValidationPolicy* policy,
                                                 const SignaturePolicyOverrides* overrides)
    : m_pSigner(signer), m_pValidator(policy), m_pOverrides(overrides),
      m_pLogger(new Logger(u"SignaturePolicyVerifier"))
{}

// The copy shares the borrowed objects but needs a logger of its own, because the destructor
// deletes it and a shared one would be deleted twice.
SignaturePolicyVerifier::SignaturePolicyVerifier(const SignaturePolicyVerifier& other)
    : m_pSigner(other.m_pSigner), m_pValidator(other.m_pValidator),
      m_pOverrides(other.m_pOverrides), m_pLogger(new Logger(u"SignaturePolicyVerifier"))
{}

SignaturePolicyVerifier& SignaturePolicyVerifier::operator=(const SignaturePolicyVerifier& other)
{
    // The logger is left alone: both objects keep their own, which also makes self-assignment
    // harmless.
    m_pSigner = other.m_pSigner;
    m_pValidator = other.m_pValidator;
    m_pOverrides = other.m_pOverrides;
    return *this;
}

SignaturePolicyVerifier::~SignaturePolicyVerifier()
{
    delete m_pLogger;
}

void SignaturePolicyVerifier::SetPolicyValidator(const SignatureValidationPolicy* policy)
{
    m_pValidator = policy;
}

void SignaturePolicyVerifier::SetPolicyOverrides(const SignaturePolicyOverrides* overrides)
{
    m_pOverrides = overrides;
}

void SignaturePolicyVerifier::VerifyError(const char16_t* logText, int code,
                                          const char16_t* message) const
{
    // Every failure in the class ends here. It must not return: callers go on to dereference the
    // pointer they have just tested, with no return statement of their own.
    ThrowLogged(m_pLogger, logText, code, message);
}

// A non-zero longName looks the name up among OpenSSL's long names, otherwise among the short
// ones. With longName set, "sha256" gives 2.16.840.1.101.3.4.2.1. Unknown names become NID_undef
// and so an empty string, which the caller has to handle.
tarnstd::TarnString SignaturePolicyVerifier::HashAlgorithmNameToOID(const tarnstd::TarnString& name,
                                                                    int longName) const
{
    if (!name.c_str() || name.empty())
        return tarnstd::TarnString("");
    return OidOfNid(longName ? OBJ_ln2nid(name.c_str()) : OBJ_sn2nid(name.c_str()));
}

const CommonRules& SignaturePolicyVerifier::GetCommonRules() const
{
    // The validation policy may be absent from construction or cleared through SetPolicyValidator,
    // so it is checked at each use. The reference returned lives inside that policy and is valid
    // no longer than it is.
    if (!m_pValidator)
        VerifyError(u"GetCommonRules: Validator is not set.", CryptException::kErrInternal,
                    u"_validator=NULL");
    return m_pValidator->GetCommonRules();
}

const tarnstd::TarnVector<CommitmentRule>& SignaturePolicyVerifier::GetCommitmentRules() const
{
    if (!m_pValidator)
        VerifyError(u"GetCommitmentRules: Validator is not set.", CryptException::kErrInternal,
                    u"_validator=NULL");
    return m_pValidator->GetCommitmentRules();
}

// ---- conditions for the signer's chain -------------------------------------

// Everything is read and checked first; the chain policy changes only once
// nothing can fail, so a refused policy leaves it as it was.
void SignaturePolicyVerifier::LoadChainConditionExtension(X509ChainPolicy* chainPolicy,
                                                          X509MemoryStore* trustStore)
{
    if (!m_pSigner)
        VerifyError(u"LoadChainConditionExtension: Sign is not set.", CryptException::kErrInternal,
                    u"_sign=NULL");
    if (!chainPolicy)
        VerifyError(u"LoadChainConditionExtension: ChainPolicy is not set.",
                    CryptException::kErrInternal, u"chainPolicy=NULL");
    // A policy without a signer trust condition, or with an empty list of trust points, asks for
    // nothing here and leaves the host's settings in force.
    const SigningCertTrustCondition* cond = GetCommonRules().GetSigningCertTrustCondition();
    if (!cond || cond->GetTrustTrees().GetSize() == 0)
        return;
    // Only the first trust point counts; VerifyFormat refuses documents
    // whose other trust points carry constraints of their own.
    const CertificateTrustPoint& point = cond->GetTrustTrees().GetAt(0);
    const X509Certificate& anchor = point.GetTrustPoint();
    // A trust point may come without a certificate; then no anchor is checked or added, but its
    // other constraints below still apply.
    if (anchor.GetX509()) {
        if (!trustStore)
            VerifyError(u"LoadChainConditionExtension: ChainPolicy trust store is not set.",
                        CryptException::kErrInternal, u"trustStore=NULL");
        // Whoever wrote or served the document must not choose what the
        // signer's chain is judged against: the policy may only pick among
        // the anchors the host already trusts.
        if (!IsTrustedBy(SignerTrustStore(*chainPolicy), anchor))
            VerifyError(u"LoadChainConditionExtension: Trust point is not a trust anchor of the "
                        u"chain policy.",
                        kErrFormat, u"Trust point is not trusted");
        // Added only after the trust check, so a refused anchor does not end up in the caller's
        // store.
        trustStore->AddCertificate(anchor);
    }
    // An empty store is not installed, because it would replace the host's anchors with none. The
    // chain policy is handed the caller's pointer, so the caller has to keep the store alive as
    // long as the chain policy may use it.
    if (trustStore && trustStore->GetCertificates().GetSize() > 0) {
        // Must make the same distinction as SignerTrustStore: the store that was consulted for
        // trust is the one replaced, and the time-stamp anchors of an X509ChainPolicyTL stay
        // untouched.
        if (auto* tl = dynamic_cast<X509ChainPolicyTL*>(chainPolicy))
            tl->SetTrustStoreSig(trustStore);
        else
            chainPolicy->SetTrustStore(trustStore);
    }
    // The pointer separates "no limit stated" from a limit of 0; when it is null, the host's own
    // path length remains.
    if (const uint32_t* pathLen = point.GetPathLenConstraint())
        chainPolicy->SetMaxPathLen(
            static_cast<int>(*pathLen));  // the decoder keeps it <= INT32_MAX
    if (point.GetAcceptablePolicySet().GetSize() > 0) {
        chainPolicy->SetAcceptablePolicies(point.GetAcceptablePolicySet());
        // OpenSSL enforces acceptable policies only with the policy check on
        // (X509_VERIFY_PARAM_add0_policy does not switch it on by itself).
        chainPolicy->SetCheckPolicy(1);
    }
    // This flag and the next are only ever switched on. A policy that does not ask for them leaves
    // a stricter host setting as it was.
    if (point.GetRequireExplicitPolicy())
        chainPolicy->SetRequireExplicitPolicy(1);
    if (point.GetInhibitPolicyMapping())
        chainPolicy->SetInhibitPolicyMapping(1);
}

// Maps the two revocation requirements, one for the end certificate and one for the CA
// certificates, to a single option (which certificates) and a single mode (which source). With end
// clrCheck and CA noCheck the result is revOptEndEntity with revCrl; with ocspCheck for both it is
// revOptAllButSelfSigned with revOcsp.
void SignaturePolicyVerifier::LoadRevocationConditionExtension(X509ChainPolicy* chainPolicy)
{
    if (!m_pSigner)
        VerifyError(u"LoadRevocationConditionExtension: Sign is not set.",
                    CryptException::kErrInternal, u"_sign=NULL");
    if (!chainPolicy)
        VerifyError(u"LoadRevocationConditionExtension: ChainPolicy is not set.",
                    CryptException::kErrInternal, u"chainPolicy=NULL");
    const SigningCertTrustCondition* cond = GetCommonRules().GetSigningCertTrustCondition();
    const CertRevReq* req = cond ? cond->GetRevocationRequirements() : nullptr;
    if (!req)
        return;
    const RevReq::cptEnuRevReq end =
        req->GetEndCertRevocationRequirements().GetRevocationRequirements();
    const RevReq::cptEnuRevReq ca =
        req->GetCACertstRevocationRequirements().GetRevocationRequirements();
    X509ChainPolicy::cptRevocationOption option = X509ChainPolicy::revOptAllButSelfSigned;
    // The chain policy holds one mode for the whole chain, so differing requirements fit only when
    // the CA side wants no check at all. End noCheck with CA clrCheck, or clrCheck with ocspCheck,
    // cannot be expressed and is refused.
    if (ca == RevReq::noCheck && end != RevReq::noCheck)
        option = X509ChainPolicy::revOptEndEntity;
    else if (end != ca)
        VerifyError(u"LoadRevocationConditionExtension: Not supported revocation mode.",
                    kErrRevocation, u"Not supported revocation check of chain.");
    // Starts from the host's mode, because the noCheck case below sets the option alone and keeps
    // the mode as it is.
    X509ChainPolicy::cptRevocationMode mode = chainPolicy->GetRevocationMode();
    switch (end) {
    case RevReq::clrCheck:
        mode = X509ChainPolicy::revCrl;
        break;
    case RevReq::ocspCheck:
        mode = X509ChainPolicy::revOcsp;
        break;
    case RevReq::eitherCheck:
        mode = X509ChainPolicy::revOcspOrCrl;
        break;
    // Reached only when the CA requirement is noCheck as well; other pairs with this value have
    // been refused above.
    case RevReq::noCheck:
        option = X509ChainPolicy::revOptNone;
        break;
    default: {
        // bothCheck, other and values outside the enumeration
        const std::u16string message =
            u"Revocation mode: " + Ascii16(std::to_string(static_cast<int32_t>(end)));
        VerifyError(u"LoadRevocationConditionExtension: Not supported revocation mode.",
                    kErrRevocation, message.c_str());
    }
    }
    // Both values are written after the last check that can throw, so an unsupported requirement
    // leaves the chain policy unchanged.
    chainPolicy->SetRevocationOption(option);
    chainPolicy->SetRevocationMode(mode);
}

void SignaturePolicyVerifier::LoadTimestampConditionExtension(X509ChainPolicy* chainPolicy)
{
    if (!m_pSigner)
        VerifyError(u"LoadTimestampConditionExtension: Sign is not set.",
                    CryptException::kErrInternal, u"_sign=NULL");
    if (!chainPolicy)
        VerifyError(u"LoadTimestampConditionExtension: ChainPolicy is not set.",
                    CryptException::kErrInternal, u"chainPolicy=NULL");
    // Only the caution period is taken over from the time-stamp condition. Without a condition or
    // a period, the host's default stays.
    const TimeStampTrustCondition* cond = GetCommonRules().GetTimeStampTrustCondition();
    const DeltaTime* caution = cond ? cond->GetCautionPeriod() : nullptr;
    if (!caution)
        return;
    // DeltaTime fields are never negative (the decoder refuses them).
    CautionPeriod period;
    // The fields are copied one to one without carrying over: a period of 90 minutes stays 0 hours
    // and 90 minutes.
    period.seconds = static_cast<uint32_t>(caution->m_nSeconds);
    period.minutes = static_cast<uint32_t>(caution->m_nMinutes);
    period.hours = static_cast<uint32_t>(caution->m_nHours);
    period.days = static_cast<uint32_t>(caution->m_nDays);
    chainPolicy->SetDefaultCautionPeriod(period);
}

// ---- the document -----------------------------------------------------------

void SignaturePolicyVerifier::VerifyFormat(const SignaturePolicy* policy) const
{
    // Judges the document passed in and uses neither the signer nor the stored validation policy,
    // so it can run before either is set. The checks go in order and the first failure throws; a
    // document with several faults therefore reports only the first one.
    if (!policy)
        VerifyError(u"VerifyFormat: Policy is not set.", CryptException::kErrInternal,
                    u"policy=NULL");
    const SignaturePolicy& p = *policy;
    if (p.GetHashAlgorithmNID() == NID_undef)
        VerifyError(u"VerifyFormat: HashAlgorithm is not set.", kErrFormat,
                    u"GetHashAlgorithmNID() = NID_undef");
    if (p.GetOID().empty())
        VerifyError(u"VerifyFormat: Policy OID is not set.", kErrFormat, u"GetOID() is empty");
    if (p.GetDateOfIssue() == 0)
        VerifyError(u"VerifyFormat: Date of issue is not set.", kErrFormat,
                    u"GetDateOfIssue() = 0");
    // -1: a time the decoder could not read (no "Z" nor offset)
    if (p.GetDateOfIssue() < 0)
        VerifyError(u"VerifyFormat: Date of issue is not readable.", kErrFormat,
                    u"GetDateOfIssue() < 0");
    // Either name is enough: the issuer is refused only when both the common name and the
    // organization are empty.
    if (p.GetIssuerName().GetCommonName().empty() && p.GetIssuerName().GetOrganization().empty())
        VerifyError(u"VerifyFormat: Issuer name CN or O is not set.", kErrFormat,
                    u"GetIssuerName().GetCommonName() or GetIssuerName().GetOrganization() is "
                    u"empty");
    if (p.GetURI().empty())
        VerifyError(u"VerifyFormat: URL address is not set.", kErrFormat, u"GetURI() is empty");
    if (p.GetFieldOfApplication().empty())
        VerifyError(u"VerifyFormat: FieldofApplication is not set.", kErrFormat,
                    u"GetFieldOfApplication() is empty");
    const SignatureValidationPolicy& validator = p.GetSignatureValidationPolicy();
    if (validator.GetNotBefore() == 0)
        VerifyError(u"VerifyFormat: Validation - GetNotBefore is not set.", kErrFormat,
                    u"validator.GetNotBefore() = 0");
    if (validator.GetNotAfter() == 0)
        VerifyError(u"VerifyFormat: Validation - GetNotAfter is not set.", kErrFormat,
                    u"validator.GetNotAfter() = 0");
    // VerifySignerRules, VerifyVerifierRules and VerifyAlgorithmConstraints treat absent rules as
    // "nothing to check". Requiring them here keeps a document from passing merely because it
    // leaves them out.
    const CommonRules& rules = validator.GetCommonRules();
    if (!rules.GetSignerRules())
        VerifyError(u"VerifyFormat: Validation - SignerRules are not set.", kErrFormat,
                    u"commonSignerRules = NULL");
    if (!rules.GetVerifierRules())
        VerifyError(u"VerifyFormat: Validation - VerifierRules are not set.", kErrFormat,
                    u"commonVerifierRules = NULL");
    // This condition is optional as a whole, but once present it must be complete: at least one
    // trust point, acceptable policies and an explicit-policy demand on the first one, and
    // revocation requirements.
    if (const SigningCertTrustCondition* cond = rules.GetSigningCertTrustCondition()) {
        if (cond->GetTrustTrees().GetSize() == 0)
            VerifyError(u"VerifyFormat: Validation (TrustCondition) - TrustTrees are not set.",
                        kErrFormat, u"GetTrustTrees() is empty");
        // Only the first trust point is examined because it is the one LoadChainConditionExtension
        // applies.
        const CertificateTrustPoint& first = cond->GetTrustTrees().GetAt(0);
        if (first.GetAcceptablePolicySet().GetSize() == 0)
            VerifyError(
                u"VerifyFormat: Validation (TrustCondition) - Acceptable policies are not set.",
                kErrFormat, u"GetAcceptablePolicySet() is empty");
        if (!first.GetRequireExplicitPolicy())
            VerifyError(u"VerifyFormat: Validation (TrustCondition) - Explicit policy is not set.",
                        kErrFormat, u"GetRequireExplicitPolicy() = NULL");
        if (!cond->GetRevocationRequirements())
            VerifyError(
                u"VerifyFormat: Validation (RevocationRequirements) - Requirements are not set.",
                kErrFormat, u"GetRevocationRequirements() = NULL");
    }
    if (!rules.GetTimeStampTrustCondition())
        VerifyError(u"VerifyFormat: Validation - TimeStampCondition is not set.", kErrFormat,
                    u"GetTimeStampTrustCondition() = NULL");
    if (!rules.GetAlgorithmConstraintSet())
        VerifyError(u"VerifyFormat: Validation - AlgorithmConstraints are not set.", kErrFormat,
                    u"GetAlgorithmConstraintSet() = NULL");
    if (p.GetHashValue().GetSize() == 0)
        VerifyError(u"VerifyFormat: Policy hash is not set.", kErrFormat,
                    u"GetHashValue() is empty");
    // The stored hash is what signers copy into their signatures: one that
    // does not match the document would vouch for another document.
    tarnstd::TarnArray<unsigned char> computed;
    // A failure to compute the hash is reported as a format error like the rest, so callers do not
    // meet whatever code the hashing raised.
    try {
        computed = p.ComputePolicyHash(p.GetHashAlgorithmNID());
    } catch (const CryptException&) {
        VerifyError(u"VerifyFormat: Policy hash cannot be computed.", kErrFormat,
                    u"ComputePolicyHash() failed");
    }
    if (!(computed == p.GetHashValue()))
        VerifyError(u"VerifyFormat: Policy hash does not match the document.", kErrFormat,
                    u"GetHashValue() differs from the computed hash");
    // Runs last, once the decoded fields and the hash have passed, because it has to decode the
    // document a second time.
    VerifyDocumentParts(p);
}

// Parts the decoded classes do not keep, read from the document itself:
// applying a policy without them would apply a weaker policy than written.
void SignaturePolicyVerifier::VerifyDocumentParts(const SignaturePolicy& policy) const
{
    const tarnstd::TarnArray<unsigned char>& der = policy.Export();
    // The d2i function advances the pointer it is given, so it gets this separate variable.
    // PolicyPtr owns the decoded structure, and the raw pointers taken from it below are valid
    // only while doc lives.
    const unsigned char* in = der.GetData();
    PolicyPtr doc(in ? d2i_ESI_SIGNATURE_POLICY(nullptr, &in, static_cast<long>(der.GetSize()))
                     : nullptr);
    // Each level is tested before the next is followed; a document that fails to decode and one
    // without common rules both end as null and are refused together.
    const ESI_CommonRules* rules =
        doc && doc->signPolicyInfo && doc->signPolicyInfo->signatureValidationPolicy
            ? doc->signPolicyInfo->signatureValidationPolicy->commonRules
            : nullptr;
    if (!rules)
        VerifyError(u"VerifyFormat: Policy cannot be read.", kErrFormat, u"commonRules = NULL");
    const ESI_SigningCertTrustCondition* signer = rules->signingCertTrustCondition;
    const ESI_TimestampTrustCondition* tsa = rules->timeStampTrustCondition;
    // Name constraints are looked for in every trust point of both lists and directly in the
    // time-stamp condition, not just in the first trust point.
    if ((signer && AnyNameConstraints(signer->signerTrustTrees)) ||
        (tsa && (tsa->ttsNameConstraints || AnyNameConstraints(tsa->ttsCertificateTrustTrees))))
        VerifyError(u"VerifyFormat: Validation (TrustCondition) - Name constraints are not "
                    u"supported.",
                    kErrFormat, u"nameConstraints are set");
    if (rules->attributeTrustCondition)
        VerifyError(u"VerifyFormat: Validation - AttributeTrustCondition is not supported.",
                    kErrFormat, u"attributeTrustCondition is set");
    // VerifyFormat has already demanded acceptable policies on the first trust point, so that one
    // is counted. A total above 1 means a later trust point has constraints that would never be
    // applied; later points that only name an anchor are accepted.
    int constrained = 0;
    for (int i = 0; signer && i < sk_ESI_CERTIFICATE_TRUST_POINT_num(signer->signerTrustTrees); ++i)
        if (HasConstraints(sk_ESI_CERTIFICATE_TRUST_POINT_value(signer->signerTrustTrees, i)))
            ++constrained;
    if (constrained > 1)
        VerifyError(u"VerifyFormat: Validation (TrustCondition) - More than one trust point has "
                    u"constraints.",
                    kErrFormat, u"several trust points carry constraints");
}

// Checks a moment, in seconds since 1970, against the policy's signing period. Both ends are
// inclusive: with a period of 1000 to 2000, the times 1000 and 2000 pass, while 999 and 2001 are
// refused.
void SignaturePolicyVerifier::VerifyTimeValidity(const int64_t& time) const
{
    if (!m_pValidator)
        VerifyError(u"VerifyTimeValidity: Validator is not set.", CryptException::kErrInternal,
                    u"_validator=NULL");
    // A time of 0 stands for "now", so the epoch itself cannot be asked about.
    const int64_t when = time != 0 ? time : static_cast<int64_t>(std::time(nullptr));
    const int64_t notBefore = m_pValidator->GetNotBefore();
    const int64_t notAfter = m_pValidator->GetNotAfter();
    if (when < notBefore)
        VerifyError(u"VerifyTimeValidity: Sign is not yet valid.", kErrSigningPeriod,
                    u"Signature policy is not yet valid.");
    // a notAfter before notBefore (0 when absent) sets no limit
    if (notAfter >= notBefore && notAfter < when)
        VerifyError(u"VerifyTimeValidity: Sign has expired.", kErrSigningPeriod,
                    u"Signature policy has expired.");
}

// ---- signer and verifier rules ---------------------------------------------

void SignaturePolicyVerifier::VerifySignerRules(const SignedCms* signedData) const
{
    // Applies the signer rules in a fixed order: content placement, signed attributes, unsigned
    // attributes, certificate reference, then certificate information. The overrides can relax
    // only the second and the last of these.
    if (!m_pSigner)
        VerifyError(u"VerifySignerRules: Sign is not set.", CryptException::kErrInternal,
                    u"_sign=NULL");
    const SignerRules* rules = GetCommonRules().GetSignerRules();
    if (!rules)
        return;
    // Checked after the rules, so a null message is an error only when there are signer rules to
    // apply to it.
    if (!signedData)
        VerifyError(u"VerifySignerRules: SignedData is not set.", CryptException::kErrInternal,
                    u"signedData=NULL");
    if (const int* external = rules->GetExternalSignedData()) {
        // Both sides are reduced to true or false first, since either may use any non-zero value
        // for true. When the policy does not state the placement, the pointer is null and both
        // forms are accepted.
        if ((*external != 0) != (signedData->IsDetached() != 0))
            VerifyError(*external ? u"VerifySignerRules: Signature should be external."
                                  : u"VerifySignerRules: Signature should be internal.",
                        kErrContentPlacement, u"");
    }
    const tarnstd::TarnVector<tarnstd::TarnString>& mandated = rules->GetMandatedSignedAttributes();
    for (size_t i = 0; i < mandated.GetSize(); ++i) {
        const tarnstd::TarnString& oid = mandated.GetAt(i);
        // An attribute on the ignore list is skipped even though the policy mandates it. The
        // comparison is on exact OID text, so the list has to use the same dotted form as the
        // policy.
        if (m_pOverrides && Contains(m_pOverrides->GetIgnoredSignedAttributes(), oid))
            continue;
        if (!m_pSigner->HasSignedAttribute(oid.c_str()))
            VerifyError(u"VerifySignerRules: Required signed attribute is missing.",
                        kErrAttributeMissing, u"");
    }
    const tarnstd::TarnVector<tarnstd::TarnString>& unsignedOids =
        rules->GetMandatedUnsignedAttributes();
    // The ignore list covers signed attributes, so it is not consulted for these.
    for (size_t i = 0; i < unsignedOids.GetSize(); ++i)
        if (!m_pSigner->HasUnsignedAttribute(unsignedOids.GetAt(i).c_str()))
            VerifyError(u"VerifySignerRules: Required unsigned attribute is missing.",
                        kErrAttributeMissing, u"");
    VerifyCertificateReference(*rules);
    // Only an explicit 0 turns the certificate information check off; without overrides it runs.
    // The certificate reference check above has been made by then and cannot be switched off.
    if (m_pOverrides && m_pOverrides->GetCheckMandatedCertificateInfo() == 0)
        return;
    VerifyCertificateInfo(*rules, *signedData);
}

// Counted in the identifiers of the signer's signing-certificate attribute;
// a signer with both versions is read through version 1, as its parse does.
void SignaturePolicyVerifier::VerifyCertificateReference(const SignerRules& rules) const
{
    // Stays 0 when the signer has no underlying structure or carries neither attribute version.
    // Both known rules then fail, since they need exactly one or at least two identifiers.
    size_t ids = 0;
    if (CMS_SignerInfo* si = m_pSigner->m_pSigner) {
        // Passing -1 starts the search at the first attribute, and a negative result means not
        // found, so version 2 is tried only when version 1 is absent.
        int at = CMS_signed_get_attr_by_NID(si, NID_id_smime_aa_signingCertificate, -1);
        if (at < 0)
            at = CMS_signed_get_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, -1);
        if (at >= 0)
            ids = SigningCertificateAttribute(CMS_signed_get_attr(si, at))
                      .GetCertificateIdentifiers()
                      .GetSize();
    }
    switch (rules.GetMandatedCertificateReference()) {
    case SignerRules::signerOnly:
        if (ids != 1)
            VerifyError(u"VerifySignerRules: Signature should contain only end signer certificate.",
                        kErrCertificateRule, u"");
        break;
    case SignerRules::fullPath:
        // Two is the least a path can have: the signer's certificate and one issuer.
        if (ids < 2)
            VerifyError(u"VerifySignerRules: Signature should contain full certification path.",
                        kErrCertificateRule, u"");
        break;
    default: {
        // A rule outside the table demands something unknown: refusing it
        // beats passing every signature unchecked.
        const std::u16string message =
            u"mandatedCertificateRef: " +
            Ascii16(std::to_string(static_cast<int32_t>(rules.GetMandatedCertificateReference())));
        VerifyError(u"VerifySignerRules: Not supported certificate reference rule.",
                    kErrCertificateRule, message.c_str());
    }
    }
}

// Counts the certificates carried in the CMS message itself, whereas VerifyCertificateReference
// counts identifiers inside a signed attribute. A message can satisfy one rule and break the
// other.
void SignaturePolicyVerifier::VerifyCertificateInfo(const SignerRules& rules,
                                                    const SignedCms& signedData) const
{
    const size_t certs = signedData.GetCertificates().GetSize();
    switch (rules.GetMandatedCertificateInfo()) {
    // Unlike the certificate reference, this rule has a value that demands nothing, so any number
    // of certificates passes.
    case SignerRules::infoNone:
        break;
    case SignerRules::infoSignerOnly:
        if (certs != 1)
            VerifyError(u"VerifySignerRules: CMS should contain only end signer certificate.",
                        kErrCertificateRule, u"");
        break;
    case SignerRules::infoFullPath:
        if (certs < 2)
            VerifyError(u"VerifySignerRules: CMS should contain full certification path.",
                        kErrCertificateRule, u"");
        break;
    // A value outside the three known ones is refused, with its number in the message, rather than
    // taken as "no demand".
    default: {
        const std::u16string message =
            u"mandatedCertificateInfo: " +
            Ascii16(std::to_string(static_cast<int32_t>(rules.GetMandatedCertificateInfo())));
        VerifyError(u"VerifySignerRules: Not supported certificate information rule.",
                    kErrCertificateRule, message.c_str());
    }
    }
}

// Requires the unsigned attributes that the verifier rules name, in addition to those
// VerifySignerRules takes from the signer rules. No override applies here.
void SignaturePolicyVerifier::VerifyVerifierRules() const
{
    if (!m_pSigner)
        VerifyError(u"VerifyVerifierRules: Sign is not set.", CryptException::kErrInternal,
                    u"_sign=NULL");
    const VerifierRules* rules = GetCommonRules().GetVerifierRules();
    if (!rules)
        return;
    const tarnstd::TarnVector<tarnstd::TarnString>& mandated =
        rules->GetMandatedUnsignedAttributes();
    for (size_t i = 0; i < mandated.GetSize(); ++i)
        if (!m_pSigner->HasUnsignedAttribute(mandated.GetAt(i).c_str()))
            VerifyError(u"VerifyVerifierRules: Required unsigned attribute is missing.",
                        kErrAttributeMissing, u"");
}

// ---- algorithms ---------------------------------------------------------------

void SignaturePolicyVerifier::VerifyAlgorithmConstraints(const X509Chain* chain) const
{
    // Expects the chain with the end entity at index 0 and each issuer right after the certificate
    // it signed. Four separate lists are applied: for the signer, the CA certificates, the end
    // entity and the time-stamp authorities.
    if (!m_pSigner)
        VerifyError(u"VerifyAlgorithmConstraints: Sign is not set.", CryptException::kErrInternal,
                    u"_sign=NULL");
    if (!chain)
        VerifyError(u"VerifyAlgorithmConstraints: Chain is not set.", CryptException::kErrInternal,
                    u"chain=NULL");
    const tarnstd::TarnVector<X509Certificate> certs = chain->EnumCertificates();
    // An empty chain is an error even if the policy has no algorithm constraints, and the index
    // arithmetic below depends on at least one certificate.
    if (certs.GetSize() == 0)
        VerifyError(u"VerifyAlgorithmConstraints: Chain is empty.", CryptException::kErrInternal,
                    u"");
    const AlgorithmConstraintSet* set = GetCommonRules().GetAlgorithmConstraintSet();
    if (!set)
        return;
    CheckSignerAlgorithm(set->GetSignerAlgorithmConstraints(), certs.GetAt(0));
    const size_t last = certs.GetSize() - 1;
    // Every CA certificate, the root included: a weak intermediate breaks
    // the chain as surely as a weak root. A chain of one certificate is
    // checked as CA and as end entity.
    for (size_t i = last;; --i) {
        // The issuer is the next certificate up; the last one has none above it and is paired with
        // itself. For three certificates the pairs are (2, 2) and then (1, 2).
        CheckCertificateAlgorithm(set->GetCACertsAlgorithmConstraints(), certs.GetAt(i),
                                  certs.GetAt(i < last ? i + 1 : i));
        // Index 0 is the end entity and is checked after the loop, so the walk stops at 1, or at 0
        // for a single certificate. Testing before the decrement also keeps the unsigned index
        // from wrapping below zero.
        if (i <= 1)
            break;
    }
    // The end entity's signature was made with the key of certificate 1; in a chain of one
    // certificate it is paired with itself.
    CheckCertificateAlgorithm(set->GetEndEntityCertsAlgorithmConstraints(), certs.GetAt(0),
                              certs.GetAt(last > 0 ? 1 : 0));
    CheckTimeStampAlgorithms(set->GetTSACertsAlgorithmConstraints());
}

// Requires the OID to be listed. An empty OID means the algorithm could not be identified and is
// reported as an internal error, not as a mismatch with the policy.
void SignaturePolicyVerifier::CheckAlgorithmConstraints(
    const tarnstd::TarnVector<AlgAndLength>& allowed, const tarnstd::TarnString& oid) const
{
    if (oid.empty())
        VerifyError(u"CheckAlgorithmConstraints: Search hash OID is not set, unknown algorithm.",
                    CryptException::kErrInternal, u"hashOID is empty");
    if (!Named(allowed, oid))
        VerifyError(kAlgorithmMismatch, kErrAlgorithm, u"");
}

// Applies each entry whose OID is among oids, so the strictest one decides: with 2048 listed for
// the digest and 3072 for the key type, a 2048-bit key is refused. Entries without a minimum are
// passed over, and so are entries for other algorithms.
void SignaturePolicyVerifier::CheckKeyLength(const tarnstd::TarnVector<AlgAndLength>& allowed,
                                             const tarnstd::TarnVector<tarnstd::TarnString>& oids,
                                             int keyBits) const
{
    for (size_t i = 0; i < allowed.GetSize(); ++i) {
        const AlgAndLength& entry = allowed.GetAt(i);
        const uint32_t* min = entry.GetMinKeyLength();
        // Widening to 64 bits keeps the comparison signed; in 32 bits a negative size would turn
        // into a huge unsigned number and pass.
        if (min && Contains(oids, entry.GetOID()) && static_cast<int64_t>(keyBits) < *min)
            VerifyError(u"CheckAlgorithmConstraints: Key is shorter than the policy allows.",
                        kErrAlgorithm, u"");
    }
}

// The signer's digest must be listed; an entry for that digest, the
// signature algorithm or the key's algorithm may demand a key length of
// the signer's own key (`cert`, the end entity of its chain).
void SignaturePolicyVerifier::CheckSignerAlgorithm(const tarnstd::TarnVector<AlgAndLength>& allowed,
                                                   const X509Certificate& cert) const
{
    const tarnstd::TarnString digest = m_pSigner->GetHashAlgorithmOID();
    // Listing is required of the digest alone. The signature algorithm and key type collected
    // below serve only to find minimum key lengths.
    CheckAlgorithmConstraints(allowed, digest);
    tarnstd::TarnVector<tarnstd::TarnString> oids;
    oids.Add(digest);
    oids.Add(OidOfNid(m_pSigner->GetSignatureAlgorithmNID()));
    oids.Add(KeyAlgorithmOID(cert));
    CheckKeyLength(allowed, oids, KeyBits(cert));
}

// A certificate's entry may name its signature algorithm
// (sha256WithRSAEncryption) or that algorithm's digest (sha256): policies
// list either. Key lengths apply to the issuer's key, which made the
// signature.
void SignaturePolicyVerifier::CheckCertificateAlgorithm(
    const tarnstd::TarnVector<AlgAndLength>& allowed, const X509Certificate& cert,
    const X509Certificate& issuer) const
{
    const tarnstd::TarnString signature = cert.GetSignatureAlgorithmOID();
    // The hash name is looked up among the long names. If it is unknown the digest stays empty,
    // and the certificate can then pass only through its signature algorithm.
    const tarnstd::TarnString digest = HashAlgorithmNameToOID(cert.GetHashAlgorithmName(), 1);
    if (signature.empty())
        VerifyError(u"CheckAlgorithmConstraints: Search hash OID is not set, unknown algorithm.",
                    CryptException::kErrInternal, u"hashOID is empty");
    // One match is enough. A certificate signed with sha256WithRSAEncryption passes if the policy
    // lists either that OID or the one of sha256, and fails if both are missing.
    if (!Named(allowed, signature) && (digest.empty() || !Named(allowed, digest)))
        VerifyError(kAlgorithmMismatch, kErrAlgorithm, u"");
    tarnstd::TarnVector<tarnstd::TarnString> oids;
    oids.Add(signature);
    // An unknown digest is left out so that an empty string cannot match a policy entry.
    if (!digest.empty())
        oids.Add(digest);
    // The key type is the issuer's, not the certificate's own: an EC certificate issued under an
    // RSA key is measured by the RSA entries.
    oids.Add(KeyAlgorithmOID(issuer));
    CheckKeyLength(allowed, oids, KeyBits(issuer));
}

// Tokens without the authority's certificate cannot be judged and are
// skipped.
void SignaturePolicyVerifier::CheckTimeStampAlgorithms(
    const tarnstd::TarnVector<AlgAndLength>& allowed) const
{
    // Goes through all signature time-stamps of the signer, and the first authority certificate
    // with an unlisted hash algorithm throws.
    const tarnstd::TarnVector<TimeStampAttribute>& stamps = m_pSigner->GetSignatureTimeStamps();
    for (size_t i = 0; i < stamps.GetSize(); ++i) {
        const MirvanLib::TspCertificate* tsa = stamps.GetAt(i).GetTimeStamp().GetTsaCertificate();
        if (!tsa)
            continue;
        const tarnstd::TarnString name(tsa->GetHashAlgorithmName().c_str());
        // A hash name that OpenSSL does not know turns into an empty OID here, so it is refused as
        // an unknown algorithm instead of being skipped.
        CheckAlgorithmConstraints(allowed, HashAlgorithmNameToOID(name, 1));
    }
}

// Commitment rules are not evaluated, so the method accepts only policies whose rules demand
// nothing and refuses the others, rather than letting a stated demand go unnoticed.
void SignaturePolicyVerifier::VerifyCommitmentRules() const
{
    const tarnstd::TarnVector<CommitmentRule>& rules = GetCommitmentRules();
    if (rules.GetSize() == 0)
        return;
    if (rules.GetSize() > 1)
        VerifyError(u"VerifyCommitmentRules: Commitment rules vector has more than 1 item.",
                    kErrCommitmentRules, u"Commitment rules are not supported.");
    const tarnstd::TarnVector<SelectedCommitmentType>& types =
        rules.GetAt(0).GetSelectedCommitmentTypes();
    // A single rule is harmless if it selects no commitment type or just one empty entry. Two
    // entries are refused even when both are empty.
    if (types.GetSize() == 0 || (types.GetSize() == 1 && types.GetAt(0).IsEmpty()))
        return;
    VerifyError(u"VerifyCommitmentRules: Commitment rules vector has more than 1 item or an item "
                u"is not empty.",
                kErrCommitmentRules, u"Commitment rules are not supported.");
}

}  // namespace VelcorLib
