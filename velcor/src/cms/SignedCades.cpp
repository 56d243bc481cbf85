// CAdES signed data: the container, its signer list and the signers'
// CAdES attributes as parsed from the held bytes.
#include <velcor/SignedCades.h>

#include <memory>
#include <new>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "signed_cades_util.h"
#include "signer_stamp_source.h"
#include "support/logger.h"
#include "support/ossl_ptr.h"

namespace VelcorLib {

using cades::Fail;

// ---- SignedCades -----------------------------------------------------------

SignedCades::SignedCades()
    : SignedCms(), m_pCadesLogger(new Logger(u"SignedCades")), m_pvCadesSigners(nullptr)
{}

// The signer list starts as null, which the accessors treat as no signers; it is filled when a CMS
// structure is parsed.
SignedCades::SignedCades(const tarnstd::TarnArray<unsigned char>& content)
    : SignedCms(content), m_pCadesLogger(new Logger(u"SignedCades")), m_pvCadesSigners(nullptr)
{}

// Signer entries are not copied. The held bytes are decoded again, so the new object gets entries
// tied to its own OpenSSL structure and to itself as owner. Without encoded bytes, the copy has
// the content and no signer list.
SignedCades::SignedCades(const SignedCades& other) : SignedCades(other.m_aContent)
{
    if (other.m_aEncoded.GetSize() != 0)
        Decode(other.m_aEncoded);
}

SignedCades::~SignedCades()
{
    delete m_pCadesLogger;
    m_pCadesLogger = nullptr;
    delete m_pvCadesSigners;
    m_pvCadesSigners = nullptr;
}

// Parsing goes into a temporary object, and this one takes over the result only once that has
// succeeded. If DecodeFresh throws, the signer list held here is still the former one.
void SignedCades::Decode(const tarnstd::TarnArray<unsigned char>& der)
{
    SignedCades fresh;
    DecodeFresh(fresh, der);
    TakeCadesParsed(fresh);
}

void SignedCades::TakeCadesParsed(SignedCades& fresh)
{
    TakeParsed(fresh);
    // The former list moves into the temporary object and is freed along with it when Decode
    // returns.
    std::swap(m_pvCadesSigners, fresh.m_pvCadesSigners);
    cades::KeepEntryAddresses(m_pvCadesSigners, fresh.m_pvCadesSigners);
    // The entries were built with the temporary object as their owner. Both owner pointers, the
    // base's and the CAdES one, must be turned to this object, or they would dangle as soon as
    // Decode returns.
    for (size_t i = 0; m_pvCadesSigners && i < m_pvCadesSigners->GetSize(); ++i) {
        SignerInfo& entry = m_pvCadesSigners->GetAt(i);
        entry.m_pOwner = this;
        entry.m_pCadesOwner = this;
    }
}

// The base parse has to come first: the CAdES entries take their version from the CMS list it
// builds, and their stamps are lent by that list's entries.
void SignedCades::ParseCms(CMS_ContentInfo* cms)
{
    SignedCms::ParseCms(cms);
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (!signers)
        return;
    // Both lists come from the same structure: the CMS list's entries
    // lend their decoded stamps.
    cms::StampSourceScope stamps(this);
    // OpenSSL hands out a new stack with its own reference to each certificate here, so it must be
    // freed, unlike the signer stack above, which still belongs to the structure.
    std::unique_ptr<STACK_OF(X509), X509StackFree> certs(CMS_get1_certs(cms));
    std::unique_ptr<tarnstd::TarnVector<SignerInfo>> list(
        CreateSignerInfos(this, signers, certs.get()));
    // The old list goes only after the new one is complete, so a throw while building leaves the
    // old one in place.
    delete m_pvCadesSigners;
    m_pvCadesSigners = list.release();
}

// The null checks pass no logger to Fail because there is no object here whose logger could be
// used.
tarnstd::TarnVector<SignedCades::SignerInfo>*
SignedCades::CreateSignerInfos(const SignedCades* owner, STACK_OF(CMS_SignerInfo) * signers,
                               STACK_OF(X509) * certs)
{
    if (!owner)
        Fail(nullptr, CryptException::kErrBadParameter, nullptr,
             u"SignedCades - pSignedCades=NULL");
    if (!signers)
        Fail(nullptr, CryptException::kErrBadParameter, nullptr, u"SignedCades - pSigners=NULL");
    // The builder supplies raw storage and the lambda constructs each entry in it by placement
    // new. The index must mean the same signer in both lists, since the version is looked up by
    // position; if the CMS list has no such entry, the version set by the constructor stays.
    return cades::BuildSignerList<SignerInfo>(
        signers, certs, &CompareSignerCertificate,
        [owner](SignerInfo* slot, CMS_SignerInfo* si, X509* cert, size_t index) {
            SignerInfo& info = *new (slot) SignerInfo(owner, si, cert);
            // The version the CMS list read from the held bytes.
            const SignedCms::SignerInfo* cms = owner->SignedCms::GetSignerInfo(index);
            if (cms)
                info.m_nVersion = cms->GetVersion();
        });
}

// The entries refer to signer infos inside the CMS structure, so the list is dropped together with
// it, and GetSignerInfoCount gives 0 from then on.
void SignedCades::FreeCms(int freeContent)
{
    SignedCms::FreeCms(freeContent);
    delete m_pvCadesSigners;
    m_pvCadesSigners = nullptr;
}

size_t SignedCades::GetSignerInfoCount() const
{
    return m_pvCadesSigners ? m_pvCadesSigners->GetSize() : 0;
}

// A null list counts as 0 entries, so this test also keeps the list pointer from being
// dereferenced when nothing has been parsed.
SignedCades::SignerInfo* SignedCades::GetSignerInfo(size_t index)
{
    return index < GetSignerInfoCount() ? &m_pvCadesSigners->GetAt(index) : nullptr;
}

const SignedCades::SignerInfo* SignedCades::GetSignerInfo(size_t index) const
{
    return index < GetSignerInfoCount() ? &m_pvCadesSigners->GetAt(index) : nullptr;
}

// Overwrites the first equal entry by assignment, so its place in the list stays the same. No list
// or an empty one fails with kErrInternal, a signer that matches no entry with kErrBadParameter.
// Passing the matching entry itself changes nothing.
void SignedCades::UpdateSignerCades(const SignerInfo& signer)
{
    if (!m_pvCadesSigners || m_pvCadesSigners->GetSize() == 0)
        Fail(m_pCadesLogger, CryptException::kErrInternal,
             u"UpdateSignerCades: Signer is not present.", u"SignedCades - m_pvSigners=NULL");
    for (size_t i = 0; i < m_pvCadesSigners->GetSize(); ++i) {
        SignerInfo& entry = m_pvCadesSigners->GetAt(i);
        if (entry.Equals(signer)) {
            if (&entry != &signer)
                entry = signer;
            return;
        }
    }
    Fail(m_pCadesLogger, CryptException::kErrBadParameter,
         u"UpdateSignerCades: Bad parameter - signer not found", u"SignedCades - signer not found");
}

// ---- SignedCades::SignerInfo -----------------------------------------------

SignedCades::SignerInfo::SignerInfo(const SignedCades* owner, const CMS_SignerInfo* signer,
                                    const X509* cert)
    : SignedCms::SignerInfo(owner, signer, cert), m_pCadesOwner(owner), m_pLoadedPolicy(nullptr),
      m_eCadesType(cptCadesNone), m_bPolicyId(0),
      m_pCadesLogger(new Logger(u"SignedCades.SignerInfo")), m_nSigningCertCount(0)
{
    // When a constructor throws, its own destructor does not run, so the raw logger pointer has to
    // be deleted here. The base part and the other members are destroyed by the language.
    try {
        ParseCadesAttributes(signer);
    } catch (...) {
        delete m_pCadesLogger;
        m_pCadesLogger = nullptr;
        throw;
    }
}

// The owner and the loaded policy are shared by pointer, and the destructor deletes neither. The
// logger is owned, so each copy makes its own.
SignedCades::SignerInfo::SignerInfo(const SignerInfo& other)
    : SignedCms::SignerInfo(other), m_pCadesOwner(other.m_pCadesOwner),
      m_pLoadedPolicy(other.m_pLoadedPolicy), m_eCadesType(other.m_eCadesType),
      m_vLevelEstimate(other.m_vLevelEstimate), m_bPolicyId(other.m_bPolicyId),
      m_signingCertificate(other.m_signingCertificate), m_signaturePolicy(other.m_signaturePolicy),
      m_mimeType(other.m_mimeType), m_pCadesLogger(new Logger(u"SignedCades.SignerInfo")),
      m_nSigningCertCount(other.m_nSigningCertCount), m_nPolicyIdError(other.m_nPolicyIdError)
{}

// The logger is left out on purpose of ownership: each object keeps the one it was constructed
// with, and assigning the pointer would lead to a double delete.
SignedCades::SignerInfo& SignedCades::SignerInfo::operator=(const SignerInfo& other)
{
    if (this != &other) {
        // Every value is copied before anything here changes.
        SigningCertificateAttribute signingCertificate(other.m_signingCertificate);
        SignaturePolicyAttribute signaturePolicy(other.m_signaturePolicy);
        MimeTypeAttribute mimeType(other.m_mimeType);
        tarnstd::TarnVector<cptCadesLevel> levels(other.m_vLevelEstimate);
        SignedCms::SignerInfo::operator=(other);
        m_pCadesOwner = other.m_pCadesOwner;
        m_pLoadedPolicy = other.m_pLoadedPolicy;
        m_eCadesType = other.m_eCadesType;
        m_vLevelEstimate = levels;
        m_bPolicyId = other.m_bPolicyId;
        m_signingCertificate = signingCertificate;
        m_signaturePolicy = signaturePolicy;
        m_mimeType = mimeType;
        m_nSigningCertCount = other.m_nSigningCertCount;
        m_nPolicyIdError = other.m_nPolicyIdError;
    }
    return *this;
}

SignedCades::SignerInfo::~SignerInfo()
{
    delete m_pCadesLogger;
}

// Only the base class comparison counts. Two signers with different CAdES type, levels or policy
// can be equal, which lets UpdateSignerCades replace an entry with a changed version of the same
// signer.
int SignedCades::SignerInfo::Equals(const SignerInfo& other) const
{
    return SignedCms::SignerInfo::Equals(other);
}

// A non-null result means the attribute is present, not that it was decoded. After a decoding
// failure the flag is still 1, the returned object is a default one and m_nPolicyIdError holds the
// error number.
const SignaturePolicyAttribute* SignedCades::SignerInfo::GetSignaturePolicy() const
{
    return m_bPolicyId ? &m_signaturePolicy : nullptr;
}

// There is no presence flag for the mime type, so an attribute with empty text looks the same as a
// missing one: both give null.
const MimeTypeAttribute* SignedCades::SignerInfo::GetMimeType() const
{
    const tarnstd::TarnStringW& text = m_mimeType.GetMimeTypeString();
    return text.c_str() && text.c_str()[0] ? &m_mimeType : nullptr;
}

// The base parse must run first, as the CAdES step reads m_pSigner and the signature time stamps
// without setting either.
void SignedCades::SignerInfo::ParseSignerInfo(const CMS_SignerInfo* signer, const X509* cert)
{
    SignedCms::SignerInfo::ParseSignerInfo(signer, cert);
    ParseCadesAttributes(signer);
}

// The signed attributes that make a signer CAdES. The
// last rule that applies decides the type: a policy identifier makes EPES
// even without a signing certificate, any signature time stamp makes T.
void SignedCades::SignerInfo::ParseCadesAttributes(const CMS_SignerInfo* signer)
{
    if (!signer)
        Fail(m_pCadesLogger, CryptException::kErrBadParameter,
             u"ParseSignerInfo: Bad parameter - pSigner is null",
             u"SignedCades::SignerInfo - pSigner=NULL");
    // OpenSSL returns -1, not 0, for a signer that has no signed attribute set at all, so the test
    // covers both.
    if (CMS_signed_get_attr_count(signer) <= 0)
        Fail(m_pCadesLogger, cades::kErrCmsDecoding, u"ParseSignerInfo: No signed attributes.");

    // Everything is collected in locals and stored in the members after the last attribute has
    // been parsed, so a failure on the way leaves the earlier values of a parsed signer untouched.
    cptCadesType type = cptCadesNone;
    tarnstd::TarnVector<cptCadesLevel> levels;
    // Decoded in place: a copy of the attribute copies its OpenSSL value.
    std::unique_ptr<SigningCertificateAttribute> signingCertificate;
    SignaturePolicyAttribute signaturePolicy;
    MimeTypeAttribute mimeType;
    int policyId = 0;
    int policyIdError = 0;

    // Counted by the NIDs OpenSSL gives these OIDs, which spares parsing
    // their dotted text on every count; the mime type has none.
    int essCount = GetSignedAttrCount(NID_id_smime_aa_signingCertificate);
    // The second version is counted only when the first is absent. One attribute of each kind
    // therefore gives a count of 1, and GetSigningCertAttr picks the first version by the same
    // rule.
    if (essCount == 0)
        essCount = GetSignedAttrCount(NID_id_smime_aa_signingCertificateV2);
    if (essCount == 1) {
        // The prvalue initialises the new attribute directly: no copy.
        signingCertificate.reset(
            new SigningCertificateAttribute(ParseSigningCertificate(GetSigningCertAttr())));
        type = cptCadesBES;
        levels.Add(cptLevelCadesBES);
        levels.Add(cptLevelBaselineB);
    } else if (essCount > 1) {
        // Recorded, not refused: the signature itself may verify, and the
        // ESS check and Upgrade report it.
        m_pCadesLogger->Warning(
            u"ParseSignerInfo: Signed attribute signing certificate occurs more than once.");
    }
    if (GetSignedAttrCount(NID_id_smime_aa_ets_sigPolicyId) > 0) {
        policyId = 1;
        // Two policy identifiers make this getter throw outside the try block, so they stop the
        // parse, whereas a single one that does not decode is merely recorded below.
        X509_ATTRIBUTE* attr = GetSignaturePolicyAttr();
        if (!attr)
            Fail(m_pCadesLogger, cades::kErrAttributeDecode,
                 u"ParseSignerInfo: pSignaturePolicy=NULL");
        try {
            signaturePolicy = ParseSignaturePolicy(attr);
        } catch (const CryptException& e) {
            // Kept for the policy step: the rest of the signature can still
            // be read and verified.
            policyIdError = e.GetErrorNumber();
            m_pCadesLogger->WarningF(
                u"ParseSignerInfo: the signature policy identifier does not decode (%d).",
                policyIdError);
        }
        // Only the type changes, not the levels: one signing certificate plus a policy gives type
        // EPES with the levels CadesBES and BaselineB.
        type = cptCadesEPES;
    }
    // Nothing is caught here, so a repeated mime type, or one whose decoding throws, fails the
    // whole parse.
    if (GetSignedAttrCount(cades::kOidMimeType) > 0)
        mimeType = ParseMimeType(GetMimeTypeAttr());
    m_eCadesType = type;
    m_vLevelEstimate = levels;
    m_bPolicyId = policyId;
    // Without a single signing certificate, the attribute is reset so that nothing from an earlier
    // parse remains.
    if (signingCertificate)
        m_signingCertificate = *signingCertificate;
    else
        m_signingCertificate.Reset();
    m_signaturePolicy = signaturePolicy;
    m_mimeType = mimeType;
    m_nSigningCertCount = essCount;
    m_nPolicyIdError = policyIdError;
    // A policy loaded earlier went with the former identifier, so the pointer is dropped; it is
    // not deleted, as this object does not own it.
    m_pLoadedPolicy = nullptr;
    // This has to follow the assignments above, because it overrides the type and appends to the
    // level list they set.
    if (m_vSignatureTimeStamps.GetSize() > 0)
        AppendStampLevels();
}

SigningCertificateAttribute
SignedCades::SignerInfo::ParseSigningCertificate(X509_ATTRIBUTE* attr) const
{
    if (!attr)
        Fail(m_pCadesLogger, CryptException::kErrBadParameter,
             u"ParseSigningCertificate: pAttr is null", u"SignedCades::SignerInfo - pAttr = NULL");
    return SigningCertificateAttribute(attr);
}

// An exception from the decoding constructor passes through here; ParseCadesAttributes catches it
// and keeps its number.
SignaturePolicyAttribute SignedCades::SignerInfo::ParseSignaturePolicy(X509_ATTRIBUTE* attr) const
{
    if (!attr)
        Fail(m_pCadesLogger, CryptException::kErrBadParameter,
             u"ParseSignaturePolicy: pAttr is null", u"SignedCades::SignerInfo - pAttr = NULL");
    return SignaturePolicyAttribute(attr);
}

MimeTypeAttribute SignedCades::SignerInfo::ParseMimeType(X509_ATTRIBUTE* attr) const
{
    if (!attr)
        Fail(m_pCadesLogger, CryptException::kErrBadParameter, u"ParseMimeType: pAttr is null",
             u"SignedCades::SignerInfo - pAttr = NULL");
    return MimeTypeAttribute(attr);
}

// Appends without looking for levels already present. The LT levels rest on the mere presence of a
// CRL or OCSP response in the container, and are left out when there is no owner. For example, one
// signing certificate, one stamp and one CRL give type T and six levels: BES and B, then both T
// levels, then both LT levels.
void SignedCades::SignerInfo::AppendStampLevels()
{
    m_eCadesType = cptCadesT;
    m_vLevelEstimate.Add(cptLevelCadesT);
    m_vLevelEstimate.Add(cptLevelBaselineT);
    if (m_pOwner &&
        (m_pOwner->GetCrls().GetSize() > 0 || m_pOwner->GetOcspResponses().GetSize() > 0)) {
        m_vLevelEstimate.Add(cptLevelCadesLT);
        m_vLevelEstimate.Add(cptLevelBaselineLT);
    }
}

// Returns the attribute only if it occurs exactly once, and otherwise fails with the caller's code
// for none or for several. The pointer belongs to the signer info, so callers must not free it.
X509_ATTRIBUTE* SignedCades::SignerInfo::GetSingleSignedAttr(const char* oid,
                                                             const char16_t* getter,
                                                             const char16_t* noun, int noneCode,
                                                             int severalCode) const
{
    // The log lines are made only for a failure: a decode reads each
    // signer's attributes through here.
    if (!m_pSigner)
        Fail(m_pCadesLogger, CryptException::kErrInternal,
             cades::GetterLines(getter, noun).noSigner.c_str(),
             u"SignedCades::SignerInfo - m_pSigner = NULL");
    // The 1 makes OpenSSL accept dotted numbers only, not object names.
    OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free> obj(OBJ_txt2obj(oid, 1));
    if (!obj)
        Fail(m_pCadesLogger, CryptException::kErrInternal,
             cades::GetterLines(getter, noun).noObject.c_str(),
             u"SignedCades::SignerInfo - pAsn1Obj = NULL");
    const int first = CMS_signed_get_attr_by_OBJ(m_pSigner, obj.get(), -1);
    if (first < 0)
        Fail(m_pCadesLogger, noneCode, cades::GetterLines(getter, noun).none.c_str());
    // The search resumes after the first hit. With matches at positions 1 and 3, first is 1 and
    // this call returns 3, so the attribute is refused; a negative result means there is no second
    // one.
    if (CMS_signed_get_attr_by_OBJ(m_pSigner, obj.get(), first) >= 0)
        Fail(m_pCadesLogger, severalCode, cades::GetterLines(getter, noun).several.c_str());
    return CMS_signed_get_attr(m_pSigner, first);
}

// With neither version present, the second one is asked for and the call fails with
// kErrNoSigningCert.
X509_ATTRIBUTE* SignedCades::SignerInfo::GetSigningCertAttr() const
{
    const bool v1 = GetSignedAttrCount(NID_id_smime_aa_signingCertificate) > 0;
    return GetSingleSignedAttr(v1 ? cades::kOidSigningCertificate : cades::kOidSigningCertificateV2,
                               u"GetSigningCertAttr", u"signing certificate",
                               cades::kErrNoSigningCert, cades::kErrSeveralSigningCerts);
}

// Needs exactly one identifier, so ParseCadesAttributes checks the count first and calls this only
// when there is at least one.
X509_ATTRIBUTE* SignedCades::SignerInfo::GetSignaturePolicyAttr() const
{
    return GetSingleSignedAttr(cades::kOidSignaturePolicy, u"GetSignaturePolicyAttr",
                               u"signature policy", cades::kErrNoPolicyId,
                               cades::kErrSeveralPolicyIds);
}

X509_ATTRIBUTE* SignedCades::SignerInfo::GetMimeTypeAttr() const
{
    return GetSingleSignedAttr(cades::kOidMimeType, u"GetMimeTypeAttr", u"mime type",
                               cades::kErrNoMimeType, cades::kErrSeveralMimeTypes);
}

}  // namespace VelcorLib
