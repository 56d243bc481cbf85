// CAdES verification: the CMS checks, the ESS signing-certificate
// identifier (RFC 2634 §5.4, RFC 5035) and the signature policy named by
// the signer (ETSI TR 102 272), then the signer's certificate. The first
// failure is kept and thrown at the end, so a signer's records are filled
// as far as they can be.
#include <velcor/SignaturePolicy.h>
#include <velcor/SignaturePolicyClient.h>
#include <velcor/SignaturePolicyVerifier.h>
#include <velcor/SignedCades.h>
#include <velcor/TarnExceptionStore.h>
#include <velcor/VerifierCades.h>
#include <velcor/X509ChainPolicy.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "att_signcertv2.h"
#include "exception_wrapper.h"
#include "policy_chain_conditions.h"
#include "signed_cades_util.h"
#include "support/logger.h"
#include "support/narrow.h"
#include "support/ossl_ptr.h"

namespace VelcorLib {

namespace {

using cades::Fail;

// RFC 3161 §2.3: a time-stamp token's certificate is checked for the
// time-stamping purpose.
constexpr int kPurposeTimeStampSign = 9;

// Gives VerifyCades a chain policy of its own to write the purpose into, so the host's object
// stays as it was. A null host policy yields a default one.
std::unique_ptr<X509ChainPolicy> CopyOf(const X509ChainPolicy* host)
{
    if (!host)
        return std::unique_ptr<X509ChainPolicy>(new X509ChainPolicy());
    // The derived kind is tested first, because copying it through the base class would cut off
    // its trust list part.
    if (const auto* tl = dynamic_cast<const X509ChainPolicyTL*>(host))
        return std::unique_ptr<X509ChainPolicy>(new X509ChainPolicyTL(*tl));
    return std::unique_ptr<X509ChainPolicy>(new X509ChainPolicy(*host));
}

// The one identifier the check compares, whatever the version.
struct EssIdentifier
{
    // These pointers are borrowed from the decoded attribute and are valid just as long as it is.
    // A hash or digest left null means nothing usable was found.
    const ASN1_OCTET_STRING* hash = nullptr;
    const TARN_ESS_ISSUER_SERIAL* issuerSerial = nullptr;
    const EVP_MD* md = nullptr;
};

// Returns true for an empty array as well.
bool AllZero(const tarnstd::TarnArray<unsigned char>& bytes)
{
    for (size_t i = 0; i < bytes.GetSize(); ++i)
        if (bytes.GetData()[i] != 0)
            return false;
    return true;
}

// One signing-certificate attribute value (`oid` names its version)
// against the signer's certificate: RFC 2634 §5.4, RFC 5035: "The first
// certificate identified in the sequence of certificate identifiers MUST
// be the certificate used to verify the signature."
void CompareSigningCert(Logger* log, const char* oid,
                        const tarnstd::TarnArray<unsigned char>& value, const X509* cert)
{
    // Both holders live to the end of the function because `id` points into whichever one is
    // filled.
    OsslPtr<TARN_ESS_SIGNING_CERT, TARN_ESS_SIGNING_CERT_free> v1;
    OsslPtr<TARN_ESS_SIGNING_CERT_V2, TARN_ESS_SIGNING_CERT_V2_free> v2;
    EssIdentifier id;
    // d2i moves the pointer it is given, hence the separate variable.
    const unsigned char* p = value.GetData();
    // Any other OID, a null one included, is decoded as version 2.
    if (oid && std::strcmp(oid, cades::kOidSigningCertificate) == 0) {
        // SigningCertificate ::= SEQUENCE { certs SEQUENCE OF ESSCertID,
        //                                   policies SEQUENCE OF PolicyInformation OPTIONAL }
        // ESSCertID ::= SEQUENCE { certHash Hash (SHA-1), issuerSerial IssuerSerial OPTIONAL }
        v1.reset(d2i_TARN_ESS_SIGNING_CERT(nullptr, &p, ToLong(value.GetSize())));
        if (!v1)
            Fail(log, cades::kErrAttributeDecode,
                 u"VerifySigningCert: Decode signing certificate attribute error.");
        if (!v1->cert_ids)
            Fail(log, CryptException::kErrInternal,
                 u"VerifySigningCert: pEssSignCert->cert_ids is null.",
                 u"SignedCades::SignerInfo - pEssCertIds=NULL");
        // For an empty sequence the stack returns null here; `id` then stays empty and the check
        // after both branches refuses it.
        const TARN_ESS_CERT_ID* first = sk_TARN_ESS_CERT_ID_value(v1->cert_ids, 0);
        if (first) {
            id.hash = first->hash;
            id.issuerSerial = first->issuer_serial;
            // Version 1 has no algorithm field, so the digest is fixed.
            id.md = EVP_sha1();
        }
    } else {
        // SigningCertificateV2 ::= SEQUENCE { certs SEQUENCE OF ESSCertIDv2, policies ... }
        // ESSCertIDv2 ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier DEFAULT sha256,
        //                            certHash Hash, issuerSerial IssuerSerial OPTIONAL }
        v2.reset(d2i_TARN_ESS_SIGNING_CERT_V2(nullptr, &p, ToLong(value.GetSize())));
        if (!v2)
            Fail(log, cades::kErrAttributeDecode,
                 u"VerifySigningCert: Decode signing certificate V2 attribute error.");
        if (!v2->cert_ids)
            Fail(log, CryptException::kErrInternal,
                 u"VerifySigningCert: pEssCertIdsV2->certs is null.",
                 u"SignedCades::SignerInfo - pEssCertIdsV2=NULL");
        const TARN_ESS_CERT_ID_V2* first = sk_TARN_ESS_CERT_ID_V2_value(v2->cert_ids, 0);
        if (first) {
            id.hash = first->hash;
            id.issuerSerial = first->issuer_serial;
            const ASN1_OBJECT* alg = nullptr;
            if (first->hash_alg)
                X509_ALGOR_get0(&alg, nullptr, nullptr, first->hash_alg);
            // A left-out algorithm means the default, SHA-256. A stated one that OpenSSL doesn't
            // know gives null and is refused below instead of falling back to the default.
            id.md = alg ? EVP_get_digestbyobj(alg) : EVP_sha256();
        }
    }
    if (!id.hash || !id.md)
        Fail(log, CryptException::kErrAlgorithmNotSupported,
             u"VerifySigningCert: Unsupported hash algorithm.");

    // The field is optional; without it the certificate hash alone decides.
    if (id.issuerSerial) {
        // Only directory names can name an issuer; other kinds are passed.
        const GENERAL_NAMES* names = id.issuerSerial->issuer;
        // Each directory name present must equal the certificate's issuer, so one wrong name among
        // several is enough to fail. A list without directory names goes on to the serial number.
        for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
            if (name && name->type == GEN_DIRNAME &&
                X509_NAME_cmp(name->d.directoryName, X509_get_issuer_name(cert)) != 0)
                Fail(log, cades::kErrSigningCertMismatch,
                     u"VerifySigningCert: Certificate issuer does not match the signing "
                     u"certificate.");
        }
        // Once issuerSerial is present, a missing serial counts as a mismatch.
        if (!id.issuerSerial->serial ||
            ASN1_INTEGER_cmp(id.issuerSerial->serial, X509_get0_serialNumber(cert)) != 0)
            Fail(log, cades::kErrSigningCertMismatch,
                 u"VerifySigningCert: Certificate serial number does not match the signing "
                 u"certificate.");
    }
    // The stated length is compared before any bytes, which keeps the memcmp below within both
    // buffers. With SHA-256 the size is 32, so a 20-byte hash is refused here.
    const int size = EVP_MD_get_size(id.md);
    if (size != ASN1_STRING_length(id.hash))
        Fail(log, CryptException::kErrInternal,
             u"VerifySigningCert: Certificate hash size incorrect.", u"nHashSize=pHash->length()");
    unsigned char computed[EVP_MAX_MD_SIZE];
    unsigned int computedLength = 0;
    // The digest is taken over the certificate's DER encoding, which is what the identifier's hash
    // covers.
    if (!X509_digest(cert, id.md, computed, &computedLength))
        Fail(log, cades::kErrCertHash, u"VerifySigningCert: Failed to compute certificate hash.");
    if (computedLength != static_cast<unsigned int>(size) ||
        std::memcmp(computed, ASN1_STRING_get0_data(id.hash), computedLength) != 0)
        Fail(log, cades::kErrSigningCertMismatch,
             u"VerifySigningCert: Certificate hash does not match the signing certificate.");
}

}  // namespace

// ---- SignedCades -------------------------------------------------------------

void SignedCades::Verify(const VerifierCades& verifier, cptCadesType type)
{
    m_pCadesLogger->InfoF(u"Verify(VerifyOption:%d)", static_cast<int>(verifier.GetVerifyOption()));
    if (!m_pCms)
        Fail(m_pCadesLogger, cades::kErrNotPresent, u"Verify: CMS not present - m_pCms is null");
    // Without this check a structure with no signers would run through the loop zero times and
    // count as verified.
    if (GetSignerInfoCount() == 0)
        Fail(m_pCadesLogger, cades::kErrNoSigner, u"Verify: Signer is not present.");
    // The first signer that fails throws out of the loop, so those after it aren't verified and
    // keep their earlier records. Returning normally means that each signer passed.
    for (size_t i = 0; i < GetSignerInfoCount(); ++i)
        GetSignerInfo(i)->Verify(verifier, type);
}

void SignedCades::VerifyDigest(const VerifierCades& verifier,
                               const tarnstd::TarnArray<unsigned char>& digest, cptCadesType type)
{
    m_pCadesLogger->InfoF(u"VerifyDigest(VerifyOption:%d)",
                          static_cast<int>(verifier.GetVerifyOption()));
    if (!m_pCms)
        Fail(m_pCadesLogger, cades::kErrNotPresent,
             u"VerifyDigest: CMS not present - m_pCms is null");
    if (GetSignerInfoCount() == 0)
        Fail(m_pCadesLogger, cades::kErrNoSigner, u"VerifyDigest: Signer is not present.");
    // One digest is handed to each signer in turn, and here too the first failure ends the loop.
    for (size_t i = 0; i < GetSignerInfoCount(); ++i)
        GetSignerInfo(i)->VerifyDigest(verifier, digest, type);
}

// ---- SignedCades::SignerInfo ---------------------------------------------------

void SignedCades::SignerInfo::Verify(const VerifierCades& verifier, cptCadesType type)
{
    m_pCadesLogger->Info(u"Verify()");
    if (!m_pSigner)
        Fail(m_pCadesLogger, cades::kErrNoSigner, u"Verify: Signer is not present.");
    // A detached signature has nothing to hash until the host sets the content; the VerifyDigest
    // route skips this test because it brings the hash with it.
    if (m_pOwner->IsDetached() && m_pOwner->GetContent().GetSize() == 0)
        Fail(m_pCadesLogger, cades::kErrNoContent,
             u"Verify: Signed content not set - m_aContent is empty");
    // The content is hashed inside the signature check with the signer's
    // own digestAlgorithm through EVP, so every digest OpenSSL knows (SHA-3
    // included) is verified, not only those of the hash enumeration.
    VerifyCades(verifier, nullptr, type);
}

void SignedCades::SignerInfo::VerifyDigest(const VerifierCades& verifier,
                                           const tarnstd::TarnArray<unsigned char>& digest,
                                           cptCadesType type)
{
    // The non-null pointer is what selects the digest route in VerifyCades; an empty digest and a
    // missing signer are refused there.
    VerifyCades(verifier, &digest, type);
}

// Works in two stages. The first checks the signature, content type, signing certificate, policy
// and time stamps, and stops at its first failure. The second checks the certificate and the
// policy rules even after such a failure, so that the records are filled. A failure of the first
// stage takes precedence when the result is thrown.
void SignedCades::SignerInfo::VerifyCades(const VerifierCades& verifier,
                                          const tarnstd::TarnArray<unsigned char>* digest,
                                          cptCadesType type)
{
    if (m_pCadesLogger->IsInfoEnabled())
        m_pCadesLogger->InfoF(
            u"VerifyDigest(Signer:%ls VerifyOption:%d)",
            m_certificate.GetX509() ? m_certificate.GetSubjectStringX500(0).c_str() : u"",
            static_cast<int>(verifier.GetVerifyOption()));
    // Starts from zero so that the bits describe this run. They are set one by one after each
    // check passes: signature 0x1 and content type 0x4 give 0x5, the signing certificate makes it
    // 0x15, and a checked certificate 0x17. A time stamp failure leaves 0x8 clear.
    m_nVerifyInfo = 0;
    // A verify time of 0 stands for the current time.
    const int64_t now = verifier.GetVerifyTime() != 0 ? verifier.GetVerifyTime()
                                                      : static_cast<int64_t>(std::time(nullptr));
    // cptCadesNone means the level found when this entry was parsed.
    const cptCadesType asked = type == cptCadesNone ? m_eCadesType : type;
    if (!m_pSigner)
        Fail(m_pCadesLogger, cades::kErrNoSigner, u"VerifyDigest: Signer is not present.");
    if (digest && digest->GetSize() == 0)
        Fail(m_pCadesLogger, cades::kErrNoContent, u"VerifyDigest: Content hash is empty");

    // Stamps are looked at only when the requested level is above EPES; a BES check passes over
    // those a signer carries.
    const bool stamped = asked > cptCadesEPES && m_vSignatureTimeStamps.GetSize() > 0;
    // Both records are allocated before the old ones are deleted. If memory runs out here, the
    // members still point at the earlier records.
    std::unique_ptr<VerificationData> data(new VerificationData());
    std::unique_ptr<TimeStampVerificationData> tsData(stamped ? new TimeStampVerificationData()
                                                              : nullptr);
    // From here on, pointers a host took from the previous verification are no longer valid.
    delete m_pVerificationData;
    m_pVerificationData = data.release();
    delete m_pTimeStampVerificationData;
    m_pTimeStampVerificationData = tsData.release();
    m_pLoadedPolicy = nullptr;

    X509* held = nullptr;
    CMS_SignerInfo_get0_algs(m_pSigner, nullptr, &held, nullptr, nullptr);
    // The certificate already attached to the signer goes first; the verifier's list is searched
    // only when there is none.
    const X509* cert =
        held ? held : FindSignerCertificate(m_pSigner, &verifier.GetSignerCertificates());
    if (!cert)
        Fail(m_pCadesLogger, cades::kErrNoSignerCertificate,
             u"VerifyDigest: Signer's certificate not found.");
    // OpenSSL's signature check takes the public key from the attached certificate, so one found
    // in the verifier's list is attached first. It stays attached after this call, and the set1
    // call takes its own reference.
    if (!held)
        CMS_SignerInfo_set1_signer_cert(m_pSigner, const_cast<X509*>(cert));

    const tarnstd::TarnString& contentType = m_pOwner->GetContentType();
    // True when the signed content is itself a time-stamp token. The policy checks are then
    // skipped and the chain is checked for the time-stamping purpose.
    const bool token =
        contentType.c_str() && std::strcmp(contentType.c_str(), cades::kOidTstInfo) == 0;

    TarnExceptionStore kept;
    // The policy's chain conditions live in a private copy of the host's
    // chain policy, with the trust store that copy points at: the host's
    // object is never written, and nothing of this run outlives it.
    std::unique_ptr<PolicyChainConditions> conditions;
    const SignaturePolicy* policy = nullptr;
    // Shared by both stages: the certificate check and VerifyTimeValidity read it after the time
    // stamp check had it.
    int64_t time = now;
    try {
        if (digest)
            VerifySignature(m_pSigner, digest->GetData(),
                            static_cast<unsigned int>(digest->GetSize()));
        else
            VerifySignature(m_pSigner);
        m_nVerifyInfo |= cades::kVerifiedSignature;
        VerifyContentType(m_strContentType);
        m_nVerifyInfo |= cades::kVerifiedContentType;
        // Ties the signature to this certificate: the signature check alone would accept another
        // certificate with the same key.
        VerifySigningCert(m_signingCertificate, cert);
        m_nVerifyInfo |= cades::kVerifiedSigningCert;
        // Needs all three: a policy identifier in the signature, a verifier that asks for the
        // check, and content that isn't a time-stamp token. Otherwise `policy` and `conditions`
        // stay null and the second stage uses a plain copy of the chain policy.
        if (m_bPolicyId && verifier.GetCheckSignaturePolicy() && !token) {
            policy = LoadSignaturePolicy(verifier);
            m_pLoadedPolicy = policy;
            m_pVerificationData->SetSignaturePolicy(policy);
            X509ChainPolicy fallback;
            const X509ChainPolicy* host =
                verifier.GetChainPolicy() ? verifier.GetChainPolicy() : &fallback;
            conditions.reset(
                new PolicyChainConditions(*host, this, policy->GetSignatureValidationPolicy()));
        }
        if (asked > cptCadesEPES) {
            // A level the signer does not reach is a failure, never a pass.
            if (!stamped)
                Fail(m_pCadesLogger, cades::kErrTypeInvalid, u"Verify: Signature type invalid.");
            time = now;
            VerifySignatureTimeStamps(m_vSignatureTimeStamps, verifier, time);
            m_nVerifyInfo |= cades::kVerifiedTimeStamp;
        }
    } catch (...) {
        // Stores the failure and goes on to the second stage. If the store is still empty
        // afterwards, the exception is passed on at once, as it would otherwise be lost and the
        // signer would seem to pass.
        KeepFirstFailure(kept);
        if (kept.IsEmpty())
            throw;  // of a kind that cannot be kept
    }

    try {
        std::unique_ptr<X509ChainPolicy> plain;
        X509ChainPolicy* chainPolicy = nullptr;
        // Null when no policy applies, and also when the first stage failed before the conditions
        // were built.
        if (conditions) {
            chainPolicy = &conditions->GetChainPolicy();
        } else {
            plain = CopyOf(verifier.GetChainPolicy());
            chainPolicy = plain.get();
        }
        // Written to a private copy in both cases, so the purpose doesn't carry over to the host's
        // later checks.
        if (token)
            chainPolicy->SetPurpose(kPurposeTimeStampSign);
        const VerifierCms::cptVerifyOption option = verifier.GetVerifyOption();
        // With any other option the certificate isn't checked, and bit 0x2 stays clear to show it.
        if (option == VerifierCms::cptVerifyCertificate ||
            option == VerifierCms::cptVerifyWholeChain) {
            VerifyCertificate(cert, option, time, chainPolicy);
            m_nVerifyInfo |= cades::kVerifiedCertificate;
        }
        // Both are tested because `policy` is set first: if building the conditions threw, it is
        // non-null while `conditions` is null.
        if (policy && conditions) {
            SignaturePolicyVerifier rules(this, &policy->GetSignatureValidationPolicy(),
                                          verifier.GetSignaturePolicyOverrides());
            rules.VerifyFormat(policy);
            rules.VerifyTimeValidity(time);
            rules.VerifySignerRules(m_pOwner);
            rules.VerifyVerifierRules();
            // Reads the chain from the record created in this call, not from one of an earlier
            // verification.
            rules.VerifyAlgorithmConstraints(m_pVerificationData->GetChain());
            rules.VerifyCommitmentRules();
        }
    } catch (...) {
        // Throws the first stage's failure if there was one, so a later error doesn't hide it.
        // With an empty store control reaches the plain `throw` and the current exception goes on.
        kept.ReThrow();
        throw;
    }
    // Reached when the second stage passed. A failure kept from the first stage is still thrown;
    // with an empty store this returns and the signer is verified.
    kept.ReThrow();
}

// Both versions of the attribute may be carried (a signer adds version 1
// beside version 2 for verifiers that know only the first); each is a
// signed statement of the signer's certificate, so each must name it.
// Reading one and passing over the other would let a signature name two
// certificates at once.
void SignedCades::SignerInfo::VerifySigningCert(const SigningCertificateAttribute& attr,
                                                const X509* cert)
{
    m_pCadesLogger->Debug(u"VerifySigningCert()");
    if (!cert)
        Fail(m_pCadesLogger, CryptException::kErrBadParameter,
             u"VerifySigningCert: Bad parameter - pSignerCert is null",
             u"SignedCades::SignerInfo - pSignerCert=NULL");
    // Two attributes of the same kind could name different certificates, so they are refused
    // before either is read.
    if (m_nSigningCertCount > 1)
        Fail(m_pCadesLogger, cades::kErrSeveralSigningCerts,
             u"VerifySigningCert: Signed attribute signing certificate occurs more than once.");
    const tarnstd::TarnArray<unsigned char> value = attr.GetValue();
    if (value.GetSize() == 0)
        Fail(m_pCadesLogger, cades::kErrNoSigningCert,
             u"VerifySigningCert: attr.GetValue() is empty");
    const tarnstd::TarnString oid = attr.GetOID();
    // Compares the attribute handed in; the rest of the method looks for the other version and
    // holds it to the same certificate.
    CompareSigningCert(m_pCadesLogger, oid.c_str(), value, cert);

    // The other version can only be looked up in the OpenSSL signer. Without one, the comparison
    // above is the whole check.
    if (!m_pSigner)
        return;
    const bool v1 = oid.c_str() && std::strcmp(oid.c_str(), cades::kOidSigningCertificate) == 0;
    const bool v2 = oid.c_str() && std::strcmp(oid.c_str(), cades::kOidSigningCertificateV2) == 0;
    if (!v1 && !v2)
        return;
    // For an attribute of version 2 this is the version 1 OID, and the other way round.
    const char* other = v1 ? cades::kOidSigningCertificateV2 : cades::kOidSigningCertificate;
    const int count = GetSignedAttrCount(other);
    if (count == 0)
        return;
    // Repeats the count on the signer itself for both versions, so with both present there is
    // exactly one of each from here on.
    if (count > 1 || GetSignedAttrCount(oid.c_str()) > 1)
        Fail(m_pCadesLogger, cades::kErrSeveralSigningCerts,
             u"VerifySigningCert: Signed attribute signing certificate occurs more than once.");
    // The 1 restricts the text to dotted numbers, so it is never looked up as a name. The search
    // below starts at -1, which means from the first attribute.
    OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free> obj(OBJ_txt2obj(other, 1));
    const int at = obj ? CMS_signed_get_attr_by_OBJ(m_pSigner, obj.get(), -1) : -1;
    X509_ATTRIBUTE* second = at >= 0 ? CMS_signed_get_attr(m_pSigner, at) : nullptr;
    // The attribute must hold exactly one value. With none or several, `first` stays null and the
    // decode error below follows, so a second value can't go unnoticed.
    const ASN1_TYPE* first =
        second && X509_ATTRIBUTE_count(second) == 1 ? X509_ATTRIBUTE_get0_type(second, 0) : nullptr;
    if (!first || first->type != V_ASN1_SEQUENCE || !first->value.sequence)
        Fail(m_pCadesLogger, cades::kErrAttributeDecode,
             v1 ? u"VerifySigningCert: Decode signing certificate V2 attribute error."
                : u"VerifySigningCert: Decode signing certificate attribute error.");
    // For a SEQUENCE the ASN1_TYPE holds the complete encoding, tag and length included, which is
    // the form the d2i functions expect.
    const tarnstd::TarnArray<unsigned char> otherValue(
        ASN1_STRING_get0_data(first->value.sequence),
        static_cast<size_t>(ASN1_STRING_length(first->value.sequence)));
    CompareSigningCert(m_pCadesLogger, other, otherValue, cert);
}

// Finds the policy that the signature names and checks it by OID and by document hash before
// handing it out. The caller doesn't own the result, and VerifyCades stores the pointer in its
// records.
const SignaturePolicy*
SignedCades::SignerInfo::LoadSignaturePolicy(const VerifierCades& verifier) const
{
    if (!m_bPolicyId)
        Fail(m_pCadesLogger, cades::kErrNoPolicyId,
             u"LoadSignaturePolicy: Signature policy attribute is not set",
             u"GetSignaturePolicy() = NULL");
    // A decode error noted when the attribute was parsed is raised here, when the policy is
    // needed, with its own code.
    if (m_nPolicyIdError != 0)
        Fail(m_pCadesLogger, m_nPolicyIdError,
             u"LoadSignaturePolicy: Signature policy attribute does not decode");
    // A policy set on the verifier goes first and the client is asked only when there is none.
    // Both kinds pass through the same OID and hash checks below.
    const SignaturePolicy* policy = verifier.GetSignaturePolicy();
    if (!policy && verifier.GetSignaturePolicyClient())
        policy = verifier.GetSignaturePolicyClient()->GetSignaturePolicy(
            m_signaturePolicy.GetPolicyOID());
    if (!policy)
        Fail(m_pCadesLogger, cades::kErrNoPolicy, u"LoadSignaturePolicy: Signature policy not set",
             u"pSignPolicy = NULL");
    const tarnstd::TarnString& want = m_signaturePolicy.GetPolicyOID();
    const tarnstd::TarnString& have = policy->GetOID();
    // A missing OID on either side counts as a mismatch.
    if (!want.c_str() || !have.c_str() || std::strcmp(want.c_str(), have.c_str()) != 0)
        Fail(m_pCadesLogger, cades::kErrPolicyMismatch,
             u"LoadSignaturePolicy: Signature policy OID mismatch");

    // The signature-policy identifier's sigPolicyHash (RFC 5126 §5.8.1) is
    // the hash of the policy document the signer meant. Whoever answers a policy download could
    // otherwise hand over any document under the same OID. An empty or
    // all-zero value names no document (seen in real signatures whose
    // validators accept them) and is passed with a Warning.
    const tarnstd::TarnArray<unsigned char>& stated = m_signaturePolicy.GetHashValue();
    if (stated.GetSize() == 0 || AllZero(stated)) {
        m_pCadesLogger->Warning(
            u"LoadSignaturePolicy: sigPolicyHash is empty - the policy document is not compared.");
        return policy;
    }
    // Hashed with the algorithm the signer stated, since the two values can be compared only under
    // the same one.
    const tarnstd::TarnArray<unsigned char> actual =
        policy->ComputePolicyHash(m_signaturePolicy.GetHashAlgorithmNID());
    // The sizes are compared first so that memcmp stays within both arrays. `stated` has at least
    // one byte here, so an empty computed hash can't match.
    if (actual.GetSize() != stated.GetSize() ||
        std::memcmp(actual.GetData(), stated.GetData(), stated.GetSize()) != 0)
        Fail(m_pCadesLogger, cades::kErrPolicyMismatch,
             u"LoadSignaturePolicy: sigPolicyHash mismatch", u"sigPolicyHash mismatch");
    return policy;
}

}  // namespace VelcorLib
