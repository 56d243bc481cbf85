// CAdES signing, co-signing, upgrade and size estimate. The CMS engine
// does the work on a structure of its own and installs or splices the
// result; this file adds the CAdES attributes through its signer hook and
// the signature time stamps through the CMS signers' splice.
#include <velcor/SignaturePolicy.h>
#include <velcor/SignedCades.h>
#include <velcor/SignerCades.h>

#include <memory>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "signed_cades_util.h"
#include "signed_cms_estimate.h"
#include "signing_shared.h"
#include "support/logger.h"
#include "support/narrow.h"
#include "support/ossl_ptr.h"

namespace VelcorLib {

namespace {

using cades::Fail;

// The signer's digest as the CMS engine picks it: its own setting, else
// the hash of its certificate's signature algorithm.
const EVP_MD* SignerDigest(const SignerCms& signer)
{
    // An explicit setting wins, and cptHashNone leaves the choice to the certificate. The pointer
    // is a borrowed digest method, so callers don't free it.
    if (signer.GetHashAlgorithm() != CryptHash::cptHashNone)
        return CryptHash::GetHashEVP(signer.GetHashAlgorithm());
    tarnstd::TarnString name = signer.GetCertificate().GetHashAlgorithmName();
    // A null or empty name ends in null instead of a lookup; EstimateSize turns that into
    // kErrAlgorithmNotSupported.
    if (!name.c_str() || !name.c_str()[0])
        return nullptr;
    return CryptHash::GetHashEVPByName(name.c_str());
}

// The request a signing call hands to the engine's signer hook, cleared
// however the call ends.
class PendingRequest
{
public:
    // Binds to the container's own two members, because AddSignerCms reads the request from there.
    // The signer is kept by address, so it must outlive this object; the signing calls hold it by
    // reference for their whole run.
    PendingRequest(const SignerCades*& signer, SignedCades::cptCadesType& type,
                   const SignerCades& value, SignedCades::cptCadesType typeValue)
        : m_signer(signer), m_type(type)
    {
        m_signer = &value;
        m_type = typeValue;
    }
    ~PendingRequest()
    {
        // Runs on a throw too. With the pointer null again, AddSignerCms goes back to the plain
        // CMS route. The members are reset to null and cptCadesNone, not to earlier values, so
        // requests can't be nested on one container.
        m_signer = nullptr;
        m_type = SignedCades::cptCadesNone;
    }
    // A copy would clear the request at its own end, while the first holder's signing call could
    // still be running.
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

private:
    const SignerCades*& m_signer;
    SignedCades::cptCadesType& m_type;
};

// BES leaves the policy out even when the signer has one. The other types take it if it is set:
// cptCadesT with a null policy gives false and signs without the attribute. That EPES must have
// one is checked separately, in AddSignerCades and EstimateSize.
bool HasPolicyFor(const SignerCades& signer, SignedCades::cptCadesType type)
{
    return type != SignedCades::cptCadesBES && signer.GetSignaturePolicy() != nullptr;
}

// An empty text counts as not set, so no attribute with an empty value is produced.
bool HasMimeType(const SignerCades& signer)
{
    const tarnstd::TarnStringW& text = signer.GetMimeType();
    return text.c_str() && text.c_str()[0];
}

}  // namespace

// ---- Signing -----------------------------------------------------------------

void SignedCades::Sign(const SignerCades& signer, cptCadesType type, int detached)
{
    const long typeValue = type;
    cms::LogSigner(m_pCadesLogger, u"Sign", signer, &typeValue, detached ? u"TRUE" : u"FALSE");
    {
        // The block ends the request before the upgrade below starts, so nothing done there finds
        // a pending signer. The request must be set before SignedCms::Sign, which comes back
        // through AddSignerCms to have the CAdES attributes added.
        PendingRequest pending(m_pPendingSigner, m_ePendingType, signer, type);
        cms::SignerNamesChecked checked(signer);
        SignedCms::Sign(signer, cptCmsSigned, detached);
    }
    // Guards the GetSignerInfo(0) below against an empty list.
    if (GetSignerInfoCount() == 0)
        Fail(m_pCadesLogger, cades::kErrNoSigner, u"Sign: Signer is not present.",
             u"SignedCades - no signer");
    // A signature time stamp is taken over the finished signature value, so it can't be made in
    // the signer hook like the signed attributes. Types up to EPES are complete at this point. If
    // the upgrade throws, for example on a null time-stamp client, nothing here takes the
    // signature back.
    if (type > cptCadesEPES)
        GetSignerInfo(0)->Upgrade(type, signer.GetTspClient());
}

void SignedCades::SignDigest(const SignerCades& signer, cptCadesType type,
                             const tarnstd::TarnArray<unsigned char>& digest)
{
    const long typeValue = type;
    cms::LogSigner(m_pCadesLogger, u"SignDigest", signer, &typeValue, nullptr);
    // Refused before the request is set and before the engine runs, so the held structure isn't
    // touched.
    if (digest.GetSize() == 0)
        Fail(m_pCadesLogger, CryptException::kErrBadParameter,
             u"SignDigest: Bad parameter - hash is empty", u"SignedCades - hash is empty.");
    {
        // Same sequence as in Sign: set the request, let the engine call the hook, clear the
        // request, then stamp the new signer.
        PendingRequest pending(m_pPendingSigner, m_ePendingType, signer, type);
        cms::SignerNamesChecked checked(signer);
        SignedCms::SignDigest(signer, cptCmsSigned, digest);
    }
    if (GetSignerInfoCount() == 0)
        Fail(m_pCadesLogger, cades::kErrNoSigner, u"SignDigest: Signer is not present.",
             u"SignedCades - no signer");
    // As after Sign, the new signer is looked up at index 0; CoSign has to take the last index
    // instead.
    if (type > cptCadesEPES)
        GetSignerInfo(0)->Upgrade(type, signer.GetTspClient());
}

void SignedCades::CoSign(const SignerCades& signer, cptCadesType type)
{
    const long typeValue = type;
    cms::LogSigner(m_pCadesLogger, u"CoSign", signer, &typeValue, nullptr);
    {
        PendingRequest pending(m_pPendingSigner, m_ePendingType, signer, type);
        cms::SignerNamesChecked checked(signer);
        SignedCms::CoSign(signer);
    }
    // Read after the engine has run, so it includes the new signer: with two signers before the
    // call the count is 3 and index 2 is upgraded.
    const size_t count = GetSignerInfoCount();
    if (count == 0)
        Fail(m_pCadesLogger, cades::kErrNoSigner, u"CoSign: Signer is not present.",
             u"SignedCades - no signer");
    // The new SignerInfo is spliced in after the existing ones, so it is
    // the last entry; the signers that were there keep their bytes.
    if (type > cptCadesEPES)
        GetSignerInfo(count - 1)->Upgrade(type, signer.GetTspClient());
}

// Override that the CMS engine calls while it builds a signer. With a request pending, the signer
// from the request is used in place of the `signer` argument, because the argument's type carries
// no policy or mime type. Without one, the base class adds a plain CMS signer.
CMS_SignerInfo* SignedCades::AddSignerCms(CMS_ContentInfo* cms, const SignerCms& signer,
                                          unsigned int flags)
{
    if (!m_pPendingSigner)
        return SignedCms::AddSignerCms(cms, signer, flags);
    return AddSignerCades(cms, *m_pPendingSigner, m_ePendingType, flags);
}

// Adds a signer and its CAdES signed attributes to `cms`. The attributes have to be in place
// before the signature value is computed, since that value covers them. Checks on the arguments
// come first, so a signer refused by them leaves `cms` as it was.
CMS_SignerInfo* SignedCades::AddSignerCades(CMS_ContentInfo* cms, const SignerCades& signer,
                                            cptCadesType type, unsigned int flags)
{
    if (!cms)
        Fail(m_pCadesLogger, CryptException::kErrBadParameter,
             u"AddSignerCades: Bad parameter - pCms is null", u"SignedCades - pCms=NULL");
    const X509Certificate& cert = signer.GetCertificate();
    if (!cert.GetX509())
        Fail(m_pCadesLogger, cades::kErrNoCertificate,
             u"AddSignerCades: Signer certificate is null.");
    if (!cert.HasPrivateKey())
        Fail(m_pCadesLogger, cades::kErrNoPrivateKey,
             u"AddSignerCades: Signer private key is not set.");
    // Just EPES insists on a policy. A T request without one passes here and HasPolicyFor later
    // leaves the attribute out.
    if (type == cptCadesEPES && !signer.GetSignaturePolicy())
        Fail(m_pCadesLogger, cades::kErrNoPolicy,
             u"AddSignerCades: Signer signature policy is null.");

    // The certificate check, the digest and the OpenSSL signer; the checks
    // SignedCms::AddSignerCms makes first were made above (the private key
    // check alone costs as much as encoding an attribute).
    CMS_SignerInfo* si = cms::AddCheckedSigner(m_pLogger, cms, signer, flags);
    // The digest is read back from the new SignerInfo instead of the signer's settings, so the
    // certificate hash below follows the algorithm this signer really carries. The get0 calls lend
    // pointers that belong to `si`.
    X509_ALGOR* digestAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, nullptr);
    const ASN1_OBJECT* digestOid = nullptr;
    if (digestAlg)
        X509_ALGOR_get0(&digestOid, nullptr, nullptr, digestAlg);
    // NID_undef covers both a missing algorithm and an OID that OpenSSL has no number for; neither
    // can select a hash for the certificate identifier.
    const int digestNid = digestOid ? OBJ_obj2nid(digestOid) : NID_undef;
    if (digestNid == NID_undef)
        Fail(m_pCadesLogger, CryptException::kErrAlgorithmNotSupported,
             u"AddSignerCades: pDigest is null");

    // ESS: version 1 for SHA-1, version 2 otherwise (the attribute decides).
    SigningCertificateAttribute signingCertificate(cert, nullptr,
                                                   CryptHash::GetHashAlgorithmByNID(digestNid));
    // A failed construction shows up as a null attribute, so each of the three attribute objects
    // is tested before it is added.
    if (!signingCertificate.GetX509Attr())
        Fail(m_pCadesLogger, cades::kErrAttribute,
             u"AddSignerCades: Cannot create signing certificate attribute - GetX509Attr()=NULL");
    // The add1 call stores a copy, so the local attribute object keeps and frees its own.
    if (!CMS_signed_add1_attr(si, signingCertificate.GetX509Attr()))
        Fail(m_pCadesLogger, cades::kErrAttribute,
             u"AddSignerCades: Cannot add signing certificate attribute - CMS_signed_add1_attr() "
             u"failed.");
    // HasPolicyFor has tested the pointer, which makes the dereference below valid. For EPES it
    // holds because of the check at the top.
    if (HasPolicyFor(signer, type)) {
        SignaturePolicyAttribute policy(*signer.GetSignaturePolicy());
        if (!policy.GetX509Attr())
            Fail(m_pCadesLogger, cades::kErrAttribute,
                 u"AddSignerCades: Cannot create signature policy attribute - GetX509Attr()=NULL");
        if (!CMS_signed_add1_attr(si, policy.GetX509Attr()))
            Fail(m_pCadesLogger, cades::kErrAttribute,
                 u"AddSignerCades: Cannot add signature policy attribute - CMS_signed_add1_attr() "
                 u"failed.");
    }
    // Independent of the type, so a BES signature carries it too. EstimateSize collects its
    // attributes under the same conditions; an attribute added here has to be added there as well,
    // or the estimate comes out too small.
    if (HasMimeType(signer)) {
        MimeTypeAttribute mimeType(signer.GetMimeType().c_str());
        if (!mimeType.GetX509Attr())
            Fail(m_pCadesLogger, cades::kErrAttribute,
                 u"AddSignerCades: Cannot create mime type attribute - GetX509Attr()=NULL");
        if (!CMS_signed_add1_attr(si, mimeType.GetX509Attr()))
            Fail(
                m_pCadesLogger, cades::kErrAttribute,
                u"AddSignerCades: Cannot add mime type attribute - CMS_signed_add1_attr() failed.");
    }
    return si;
}

// ---- Upgrade -----------------------------------------------------------------

void SignedCades::Upgrade(cptCadesType type, const MirvanLib::TspClient* client)
{
    m_pCadesLogger->InfoF(u"Upgrade(Type:%ld)", static_cast<long>(type));
    // Tested first so that a container holding no structure gets its own error code instead of the
    // one for a missing signer.
    if (!m_pCms)
        Fail(m_pCadesLogger, cades::kErrNotPresent, u"Upgrade: CMS not present - m_pCms is null");
    // One count serves both loops: an upgrade adds unsigned attributes to existing signers and no
    // signers.
    const size_t count = GetSignerInfoCount();
    if (count == 0)
        Fail(m_pCadesLogger, cades::kErrNoSigner, u"Upgrade: Signer is not present.");
    // Every refusal before the first exchange: a refused upgrade changes
    // nothing.
    for (size_t i = 0; i < count; ++i)
        GetSignerInfo(i)->PrepareUpgrade(type);
    // The entries keep their addresses while the held bytes are decoded
    // again, so each signer is upgraded in place, through the virtual
    // getters a derived container overrides.
    for (size_t i = 0; i < count; ++i)
        GetSignerInfo(i)->Upgrade(type, client);
}

// Tells whether a signature time stamp has to be added and throws when the upgrade must be
// refused. It changes nothing, which lets the container run it over all signers first.
// SignerInfo::Upgrade calls it again, so that an upgrade started on a single signer is checked as
// well.
bool SignedCades::SignerInfo::PrepareUpgrade(cptCadesType type) const
{
    // Version 2 is counted only when version 1 is absent. A signer carrying one of each therefore
    // counts as 1 and passes, while two of version 1 count as 2 and are refused.
    int count = GetSignedAttrCount(cades::kOidSigningCertificate);
    if (count == 0)
        count = GetSignedAttrCount(cades::kOidSigningCertificateV2);
    if (count == 0)
        Fail(m_pCadesLogger, cades::kErrNoSigningCert,
             u"Upgrade: Missing signing certificate attribute.");
    if (count > 1) {
        m_pCadesLogger->ErrorF(u"Upgrade: More signing certificate attributes (AttrCount=%d).",
                               count);
        // The line with the count is already logged, so Fail gets no logger and just clears the
        // OpenSSL queue and throws.
        Fail(nullptr, cades::kErrSeveralSigningCerts, nullptr);
    }
    // Comes after the attribute checks, so a request for BES or EPES is still refused when the
    // signing certificate attribute is missing.
    if (type <= cptCadesEPES) {
        m_pCadesLogger->Debug(u"Upgrade: CAdES-BES or CADES-EPES upgrade not necessary.");
        return false;
    }
    // T asks for a new stamp even beside an existing one, whereas a higher type needs one only if
    // there is none. On a signer that already has a signature stamp, T gives true and a higher
    // type gives false; the latter then also passes the archive check below.
    const bool wanted = type == cptCadesT || !HasUnsignedAttribute(cades::kOidSignatureTimeStamp);
    // An archive time stamp covers the unsigned attributes as they stand
    // (v2) or must stay the last time stamp of the signature (v3): a new
    // signature time stamp after any of them breaks or contradicts it.
    if (wanted && (HasUnsignedAttribute(cades::kOidArchiveTimeStamp) ||
                   HasUnsignedAttribute(cades::kOidArchiveTimeStampV2) ||
                   HasUnsignedAttribute(cades::kOidArchiveTimeStampV3)))
        Fail(m_pCadesLogger, CryptException::kErrBadParameter,
             u"Upgrade: Cannot add signature timestamp. Archive timestamp found.");
    return wanted;
}

void SignedCades::SignerInfo::Upgrade(cptCadesType type, const MirvanLib::TspClient* client)
{
    m_pCadesLogger->InfoF(u"Upgrade(Signer:%ls Type:%ld)",
                          m_certificate.GetX509() ? m_certificate.GetSubjectStringX500(0).c_str()
                                                  : u"",
                          static_cast<long>(type));
    // Throws before the time-stamp exchange, so a refused signer keeps its bytes.
    const bool wanted = PrepareUpgrade(type);
    // PrepareUpgrade returns false for two reasons: the type needs no stamp, or the stamp is
    // already there. This test ends the first case; the second goes on to the owner's update
    // without a new stamp.
    if (type <= cptCadesEPES)
        return;
    if (wanted)
        AddTimeStamp(const_cast<MirvanLib::TspClient*>(client));
    // Reached for types above EPES whether or not a stamp was just added. The cast is needed
    // because the entry refers to its owner through a const pointer.
    const_cast<SignedCades*>(m_pCadesOwner)->UpdateSignerCades(*this);
}

void SignedCades::SignerInfo::AddTimeStamp(MirvanLib::TspClient* client)
{
    m_pCadesLogger->Debug(u"Adding timestamp...");
    // Reached with null when the signer or the host supplied no client; refused before the base
    // class starts the exchange.
    if (!client)
        Fail(m_pCadesLogger, CryptException::kErrBadParameter,
             u"AddTimeStamp: Bad parameter - pTspClient is null",
             u"SignedCades::SignerInfo - pTspClient=NULL");
    SignedCms::SignerInfo::AddTimeStamp(client);
    // The owner decoded the edited bytes and parsed its entries again
    // (type T, the level estimate); a copy takes its entry's values.
    const size_t count = m_pCadesOwner->GetSignerInfoCount();
    // Matters when this object is a host's copy and not the owner's entry. The match goes by the
    // OpenSSL signer that both point at. When this object is itself the entry, the `entry != this`
    // test skips it and nothing is copied.
    for (size_t i = 0; i < count; ++i) {
        const SignerInfo* entry = m_pCadesOwner->GetSignerInfo(i);
        if (entry && entry != this && entry->m_pSigner == m_pSigner) {
            *this = *entry;
            return;
        }
    }
}

// ---- Size estimate -------------------------------------------------------

unsigned long SignedCades::EstimateSize(const SignerCades& signer, cptCadesType type,
                                        int detached) const
{
    const X509Certificate& cert = signer.GetCertificate();
    {
        tarnstd::TarnString serial = cert.GetSerialNumberStringDec();
        tarnstd::TarnStringW issuer = cert.GetIssuerStringX500(0);
        m_pCadesLogger->InfoF(u"EstimateSize(CertSN:%hs CertIssuer:%ls Type:%ld Detached:%ls)",
                              serial.c_str() ? serial.c_str() : "",
                              issuer.c_str() ? issuer.c_str() : u"", static_cast<long>(type),
                              detached ? u"TRUE" : u"FALSE");
    }
    // Attached content is part of the size, so it must be set. A detached signature doesn't
    // contain it and can be estimated without it.
    if (!detached && m_aContent.GetSize() == 0)
        Fail(m_pCadesLogger, cades::kErrNoContent,
             u"EstimateSize: Signed content not set - m_aContent is empty");
    if (!cert.GetX509())
        Fail(m_pCadesLogger, cades::kErrNoCertificate,
             u"EstimateSize: Signer certificate is null.");
    // The key is handed to the size calculation below because the length of the signature value
    // depends on it, so the EVP key itself has to exist, not just the flag.
    if (!cert.HasPrivateKey() || !cert.GetPrivateKey() || !cert.GetPrivateKey()->GetKeyEVP())
        Fail(m_pCadesLogger, cades::kErrNoPrivateKey,
             u"EstimateSize: Signer private key is not set.");
    if (type == cptCadesEPES && !signer.GetSignaturePolicy())
        Fail(m_pCadesLogger, cades::kErrNoPolicy,
             u"EstimateSize: Signer signature policy is null.");
    const EVP_MD* md = SignerDigest(signer);
    if (!md)
        Fail(m_pCadesLogger, CryptException::kErrAlgorithmNotSupported,
             u"EstimateSize: pDigest is null");

    // Owned here and freed on each way out, the throwing ones included.
    std::unique_ptr<STACK_OF(X509), X509StackFree> certs(
        const_cast<SignedCades*>(this)->EnumSignerCertificates(signer, 1));
    // Empties the queue so that errors logged after the calculation come from this estimate.
    ERR_clear_error();
    // The first form reads m_aContent in place without copying, so the array must stay unchanged
    // while the BIO lives. With no content, a detached estimate still gets a valid, empty BIO.
    BioPtr content(m_aContent.GetSize() != 0
                       ? BIO_new_mem_buf(m_aContent.GetData(), ToInt(m_aContent.GetSize()))
                       : BIO_new(BIO_s_mem()));
    if (!content)
        Fail(m_pCadesLogger, CryptException::kErrOutOfMemory, u"EstimateSize: pBioContent=NULL");
    int flags = SignSizeFlags(signer, detached);

    // Every attribute Sign adds besides the standard ones, the mime type
    // included; with them the engine also adds messageDigest and
    // contentType, which the estimate then counts even without the
    // standard set.
    struct AttrStackFree
    {
        // Frees the elements with the stack, as the stack owns the copies pushed onto it.
        void operator()(STACK_OF(X509_ATTRIBUTE) * s) const noexcept
        {
            sk_X509_ATTRIBUTE_pop_free(s, X509_ATTRIBUTE_free);
        }
    };
    std::unique_ptr<STACK_OF(X509_ATTRIBUTE), AttrStackFree> attrs(sk_X509_ATTRIBUTE_new_null());
    if (!attrs)
        Fail(m_pCadesLogger, CryptException::kErrOutOfMemory, u"EstimateSize: no memory");
    // Takes temporaries, which are gone after the call, so the stack receives a duplicate of the
    // attribute.
    auto push = [&](const X509Attribute& attr, const char16_t* missing) {
        if (!attr.GetX509Attr())
            Fail(m_pCadesLogger, cades::kErrAttribute, missing);
        OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free> copy(X509_ATTRIBUTE_dup(attr.GetX509Attr()));
        if (!copy || !sk_X509_ATTRIBUTE_push(attrs.get(), copy.get()))
            Fail(m_pCadesLogger, CryptException::kErrInternal,
                 u"EstimateSize: X509_ATTRIBUTE_dup() failed - pCertAttr=NULL");
        // Given up only once the stack has taken the copy. Before that a failed push would leak it
        // without the holder; keeping it afterwards would free it twice.
        copy.release();
    };
    // Hashes with the digest SignerDigest chose, as the hash length and the attribute version
    // affect the size.
    push(SigningCertificateAttribute(cert, nullptr,
                                     CryptHash::GetHashAlgorithmByNID(EVP_MD_get_type(md))),
         u"EstimateSize: Signing certificate attribute - GetX509Attr()=NULL");
    if (HasPolicyFor(signer, type))
        push(SignaturePolicyAttribute(*signer.GetSignaturePolicy()),
             u"EstimateSize: Signature policy attribute - GetX509Attr()=NULL");
    if (HasMimeType(signer))
        push(MimeTypeAttribute(signer.GetMimeType().c_str()),
             u"EstimateSize: Mime type attribute - GetX509Attr()=NULL");

    const long size =
        TARN_PKCS7_GetSignSize(cert.GetX509(), cert.GetPrivateKey()->GetKeyEVP(), certs.get(),
                               content.get(), flags, md, attrs.get(), nullptr);
    // Zero and negative results both end in a return of 0, unlike the checks above, which throw.
    // Callers have to treat 0 as a failed estimate. Only a negative result has OpenSSL errors
    // logged.
    if (size <= 0) {
        m_pCadesLogger->Error(u"EstimateSize: Failed to estimate signature size.");
        if (size < 0) {
            m_pCadesLogger->Error(u"EstimateSize: TARN_PKCS7_GetSignSize() failed.");
            m_pCadesLogger->LogOpenSslErrors("openssl errors:");
        }
        ERR_clear_error();
        return 0;
    }
    unsigned long result = static_cast<unsigned long>(size);
    // Types above T add a time stamp to a new signer too.
    if (type > cptCadesEPES)
        result += GetTimeStampReserve();
    return result;
}

}  // namespace VelcorLib
