// CAdES baseline signed data: the container, its baseline signer list and
// the signers' archive time stamps as parsed from the held bytes.
#include <velcor/ATSHashIndexAttribute.h>
#include <velcor/ATSHashIndexV2Attribute.h>
#include <velcor/ATSHashIndexV3Attribute.h>
#include <velcor/SignedCades2.h>
#include <velcor/SignerCades.h>
#include <velcor/VerificationData.h>

#include <memory>
#include <new>
#include <string>
#include <utility>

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

// ---- SignedCades2 ------------------------------------------------------------

SignedCades2::SignedCades2()
    : SignedCades(), m_pCades2Logger(new Logger(u"SignedCades2")), m_pvSigners2(nullptr)
{}

SignedCades2::SignedCades2(const tarnstd::TarnArray<unsigned char>& content)
    : SignedCades(content), m_pCades2Logger(new Logger(u"SignedCades2")), m_pvSigners2(nullptr)
{}

// Delegating to the content constructor means the object counts as constructed before Decode runs,
// so a Decode that throws still gets the destructor, which frees the logger and any list. Signer
// entries are not copied from the source. They are parsed anew, so their owner pointers name this
// object.
SignedCades2::SignedCades2(const SignedCades2& other) : SignedCades2(other.m_aContent)
{
    // A source that holds no bytes has only content to sign; there is nothing to decode, and the
    // signer list stays null.
    if (other.m_aEncoded.GetSize() != 0)
        Decode(other.m_aEncoded);
}

SignedCades2::~SignedCades2()
{
    // Both objects are owned by this class and have to go here: once the base destructors run, a
    // virtual call no longer reaches this class's FreeCms.
    delete m_pCades2Logger;
    m_pCades2Logger = nullptr;
    delete m_pvSigners2;
    m_pvSigners2 = nullptr;
}

// Parses into a temporary container and commits only afterwards. A throw while decoding unwinds
// `fresh` and leaves this object's bytes and lists as they were.
void SignedCades2::Decode(const tarnstd::TarnArray<unsigned char>& der)
{
    SignedCades2 fresh;
    DecodeFresh(fresh, der);
    TakeCades2Parsed(fresh);
}

// Commits a finished parse. The base levels take their state first, then this class's list changes
// places with that of `fresh`, whose destructor later frees what this object held before.
void SignedCades2::TakeCades2Parsed(SignedCades2& fresh)
{
    TakeCadesParsed(fresh);
    std::swap(m_pvSigners2, fresh.m_pvSigners2);
    // Has to follow the swap, when `fresh` holds the old entries, and precede the loop below,
    // which must write to the entries that stay in this object.
    cades::KeepEntryAddresses(m_pvSigners2, fresh.m_pvSigners2);
    for (size_t i = 0; m_pvSigners2 && i < m_pvSigners2->GetSize(); ++i) {
        SignerInfo& entry = m_pvSigners2->GetAt(i);
        // The entries were parsed with `fresh` as their owner, and it dies when Decode returns.
        // Each class level keeps its own owner pointer, so all three are redirected; one left out
        // would dangle.
        entry.m_pOwner = this;
        entry.m_pCadesOwner = this;
        entry.m_pCades2Owner = this;
    }
}

// The base parse must come first: building this list reads signer versions from the CMS list, and
// classification reads the container's CRLs and OCSP responses. Without a signer-info stack the
// present list is left alone.
void SignedCades2::ParseCms(CMS_ContentInfo* cms)
{
    SignedCades::ParseCms(cms);
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (!signers)
        return;
    // The CMS list's entries lend their decoded stamps.
    cms::StampSourceScope stamps(this);
    // CMS_get1_certs returns a new stack holding its own references, so it must be freed here,
    // unlike the signer stack above, which still belongs to `cms`.
    std::unique_ptr<STACK_OF(X509), X509StackFree> certs(CMS_get1_certs(cms));
    std::unique_ptr<tarnstd::TarnVector<SignerInfo>> list(
        CreateSignerInfos(this, signers, certs.get()));
    // The old list is deleted only once the new one is complete, so a throw while building keeps
    // the old one in place.
    delete m_pvSigners2;
    m_pvSigners2 = list.release();
}

tarnstd::TarnVector<SignedCades2::SignerInfo>*
SignedCades2::CreateSignerInfos(const SignedCades2* owner, STACK_OF(CMS_SignerInfo) * signers,
                                STACK_OF(X509) * certs)
{
    if (!owner)
        Fail(nullptr, CryptException::kErrBadParameter, nullptr,
             u"SignedCades2 - pSignedCades2=NULL");
    if (!signers)
        Fail(nullptr, CryptException::kErrBadParameter, nullptr, u"SignedCades2 - pSigners=NULL");
    // The callback constructs each entry with placement new directly in the slot it is handed, so
    // an entry is parsed once and not copied in.
    return cades::BuildSignerList<SignerInfo>(
        signers, certs, &CompareSignerCertificate,
        [owner](SignerInfo* slot, CMS_SignerInfo* si, X509* cert, size_t index) {
            SignerInfo& info = *new (slot) SignerInfo(owner, si, cert);
            // The qualified call bypasses virtual dispatch on purpose. The override would read
            // m_pvSigners2, which during ParseCms is still null or the previous list, while the
            // CMS list already describes the new structure.
            const SignedCms::SignerInfo* cms = owner->SignedCms::GetSignerInfo(index);
            if (cms)
                info.m_nVersion = cms->GetVersion();
        });
}

// Resetting the pointer to null matters as much as the delete: GetSignerInfoCount then reports 0
// and GetSignerInfo returns null.
void SignedCades2::FreeCms(int freeContent)
{
    SignedCades::FreeCms(freeContent);
    delete m_pvSigners2;
    m_pvSigners2 = nullptr;
}

// Applies the stricter needs of this kind of signer before the base class adds anything to `cms`,
// so a refusal here leaves the structure untouched.
CMS_SignerInfo* SignedCades2::AddSignerCades(CMS_ContentInfo* cms, const SignerCades& signer,
                                             cptCadesType type, unsigned int flags)
{
    static_cast<void>(type);  // every signer of this kind names its policy
    if (!cms)
        Fail(m_pCades2Logger, CryptException::kErrBadParameter,
             u"AddSignerCades: Bad parameter - pCms is null", u"SignedCades2 - pCms=NULL");
    if (!signer.GetCertificate().GetX509())
        Fail(m_pCades2Logger, cades::kErrNoCertificate,
             u"AddSignerCades: Signer certificate is null.");
    if (!signer.GetCertificate().HasPrivateKey())
        Fail(m_pCades2Logger, cades::kErrNoPrivateKey,
             u"AddSignerCades: Signer private key is not set.");
    // Required whatever type was asked for, because the call below goes on as EPES.
    if (!signer.GetSignaturePolicy())
        Fail(m_pCades2Logger, cades::kErrNoPolicy,
             u"AddSignerCades: Signer signature policy is null.");
    // The caller's type is replaced: a request for cptCadesBES (1) continues as cptCadesEPES (2),
    // so the policy identifier is not left out.
    return SignedCades::AddSignerCades(cms, signer, SignedCades::cptCadesEPES, flags);
}

void SignedCades2::UpdateSignerCades(const SignerInfo& signer)
{
    // An empty list is reported like a missing one; the bad-parameter error at the end is kept for
    // a list that has entries but no match.
    if (!m_pvSigners2 || m_pvSigners2->GetSize() == 0)
        Fail(m_pCades2Logger, CryptException::kErrInternal,
             u"UpdateSignerCades: Signer is not present.", u"SignedCades2 - m_pvSigners=NULL");
    for (size_t i = 0; i < m_pvSigners2->GetSize(); ++i) {
        SignerInfo& entry = m_pvSigners2->GetAt(i);
        if (entry.Equals(signer)) {
            // `signer` may be the list entry itself, which needs no copy. Otherwise the values are
            // assigned in place, so the entry's address does not change.
            if (&entry != &signer)
                entry = signer;
            return;
        }
    }
    Fail(m_pCades2Logger, CryptException::kErrBadParameter,
         u"UpdateSignerCades: Bad parameter - signer not found",
         u"SignedCades2 - signer not found");
}

size_t SignedCades2::GetSignerInfoCount() const
{
    return m_pvSigners2 ? m_pvSigners2->GetSize() : 0;
}

SignedCades2::SignerInfo* SignedCades2::GetSignerInfo(size_t index)
{
    // The count is 0 for a null list, so the comparison also guards the dereference.
    return index < GetSignerInfoCount() ? &m_pvSigners2->GetAt(index) : nullptr;
}

const SignedCades2::SignerInfo* SignedCades2::GetSignerInfo(size_t index) const
{
    return index < GetSignerInfoCount() ? &m_pvSigners2->GetAt(index) : nullptr;
}

// ---- SignedCades2::SignerInfo --------------------------------------------------

SignedCades2::SignerInfo::SignerInfo(const SignedCades2* owner, const CMS_SignerInfo* signer,
                                     const X509* cert)
    : SignedCades::SignerInfo(owner, signer, cert), m_pCades2Owner(owner),
      m_eBaselineType(cptCadesNone), m_pvArchiveVerificationData(nullptr),
      m_pCades2Logger(new Logger(u"SignedCades2.SignerInfo"))
{
    // This level's parsing is done here because a virtual call made while the base constructor
    // runs cannot reach this class's ParseSignerInfo. Stamps come before classification, which
    // counts them.
    try {
        ParseArchiveTimeStampsV3(signer);
        ClassifyBaseline();
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so the raw logger pointer
        // must be released by hand. The base part and the stamp vector clean up after themselves.
        delete m_pCades2Logger;
        m_pCades2Logger = nullptr;
        throw;
    }
}

SignedCades2::SignerInfo::SignerInfo(const SignerInfo& other)
    : SignedCades::SignerInfo(other), m_pCades2Owner(other.m_pCades2Owner),
      m_eBaselineType(other.m_eBaselineType), m_vArchiveTimeStamps(other.m_vArchiveTimeStamps),
      m_pvArchiveVerificationData(nullptr), m_pCades2Logger(nullptr)
{
    // The copy is held by a smart pointer until the logger exists; if creating the logger throws,
    // the copied data is freed and not leaked.
    std::unique_ptr<tarnstd::TarnVector<TimeStampVerificationData>> data(
        other.m_pvArchiveVerificationData
            ? new tarnstd::TarnVector<TimeStampVerificationData>(*other.m_pvArchiveVerificationData)
            : nullptr);
    m_pCades2Logger = new Logger(u"SignedCades2.SignerInfo");
    m_pvArchiveVerificationData = data.release();
}

SignedCades2::SignerInfo& SignedCades2::SignerInfo::operator=(const SignerInfo& other)
{
    if (this != &other) {
        // Both copies are made before any member changes, so running out of memory here leaves the
        // target as it was. The logger is not assigned; each entry keeps its own.
        tarnstd::TarnVector<TimeStampAttribute> stamps(other.m_vArchiveTimeStamps);
        std::unique_ptr<tarnstd::TarnVector<TimeStampVerificationData>> data(
            other.m_pvArchiveVerificationData ? new tarnstd::TarnVector<TimeStampVerificationData>(
                                                    *other.m_pvArchiveVerificationData)
                                              : nullptr);
        SignedCades::SignerInfo::operator=(other);
        m_pCades2Owner = other.m_pCades2Owner;
        m_eBaselineType = other.m_eBaselineType;
        m_vArchiveTimeStamps = stamps;
        delete m_pvArchiveVerificationData;
        m_pvArchiveVerificationData = data.release();
    }
    return *this;
}

SignedCades2::SignerInfo::~SignerInfo()
{
    delete m_pvArchiveVerificationData;
    delete m_pCades2Logger;
}

// Compares identity, not content: same container and same OpenSSL signer object. A copy of an
// entry equals its source, but the same bytes decoded into two containers give entries that are
// not equal.
int SignedCades2::SignerInfo::Equals(const SignerInfo& other) const
{
    return m_pCades2Owner == other.m_pCades2Owner && m_pSigner == other.m_pSigner;
}

void SignedCades2::SignerInfo::ParseSignerInfo(const CMS_SignerInfo* signer, const X509* cert)
{
    if (!signer)
        Fail(m_pCades2Logger, CryptException::kErrBadParameter,
             u"ParseSignerInfo: Bad parameter - pSigner is null",
             u"SignedCades2::SignerInfo - pSigner=NULL");
    // OpenSSL returns -1 when the attribute set is absent and 0 when it is empty; both are
    // refused.
    if (CMS_signed_get_attr_count(signer) <= 0)
        Fail(m_pCades2Logger, cades::kErrCmsDecoding, u"ParseSignerInfo: No signed attributes.");
    // Cleared before the base parse, so that if it throws, the entry does not keep a level worked
    // out from the earlier signer.
    m_eBaselineType = cptCadesNone;
    SignedCades::SignerInfo::ParseSignerInfo(signer, cert);
    ParseArchiveTimeStampsV3(signer);
    ClassifyBaseline();
}

void SignedCades2::SignerInfo::ParseArchiveTimeStampsV3(const CMS_SignerInfo* signer)
{
    // The parse can run again on the same entry; without clearing, the stamps would be added a
    // second time.
    m_vArchiveTimeStamps.RemoveAll();
    if (!signer)
        return;
    OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free> oid(OBJ_txt2obj(cades::kOidArchiveTimeStampV3, 1));
    if (!oid)
        Fail(m_pCades2Logger, CryptException::kErrInternal,
             u"ParseArchiveTimeStamps: pAsn1Obj is null",
             u"SignedCades2::SignerInfo::ParseArchiveTimeStamps - pAsn1Obj = NULL");
    // Each search starts after the index passed in, and -1 starts at the front. With matches at 1
    // and 3 the calls return 1, 3 and then -1, which ends the loop.
    for (int at = CMS_unsigned_get_attr_by_OBJ(signer, oid.get(), -1); at >= 0;
         at = CMS_unsigned_get_attr_by_OBJ(signer, oid.get(), at)) {
        X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(signer, at);
        try {
            m_vArchiveTimeStamps.Add(TimeStampAttribute(attr));
        } catch (const std::bad_alloc&) {
            // Lack of memory says nothing about the stamp. Swallowing it would drop a good stamp
            // and could lower the level without notice.
            throw;
        } catch (...) {
            // As with signature time stamps: a value that is no token
            // cannot be verified and proves nothing.
            m_pCades2Logger->Warning(
                u"ParseArchiveTimeStamps: an archive time stamp that does not decode is skipped.");
        }
    }
    // Skipped values may leave entries in OpenSSL's per-thread error queue, where a later,
    // unrelated call could take them for its own.
    ERR_clear_error();
}

// The rows are applied in order and the last that applies wins. B needs
// the signing-certificate attribute (EN 319 122-1 §5.2.2: B-B "shall"
// carry ESS signing-certificate or signing-certificate-v2), whether or not
// a policy identifier is present too: an EPES signer without it is 0.
void SignedCades2::SignerInfo::ClassifyBaseline()
{
    // One signing-certificate attribute, one signature time stamp and two CRLs step through B and
    // T to LT; one archive time stamp more makes it LTA.
    cptCadesType type = cptCadesNone;
    // Exactly one is needed: with two, this row does not apply, just as with none.
    if (m_nSigningCertCount == 1)
        type = cptCadesB;
    if (m_vSignatureTimeStamps.GetSize() > 0)
        type = cptCadesT;
    // Revocation data belongs to the container, not to one signer, so a single CRL lifts every
    // signer that has reached T. The owner's lists must therefore be filled before this runs.
    if (type == cptCadesT && m_pCades2Owner &&
        (m_pCades2Owner->GetCrls().GetSize() > 0 ||
         m_pCades2Owner->GetOcspResponses().GetSize() > 0))
        type = cptCadesLT;
    // Does not look at the earlier rows: a decoded archive time stamp is enough. Stamps skipped
    // during parsing are not in the list and do not count.
    if (m_vArchiveTimeStamps.GetSize() > 0)
        type = cptCadesLTA;
    m_eBaselineType = type;
}

namespace {

constexpr const char* kOidAtsHashIndex = "0.4.0.1733.2.5";
constexpr const char* kOidAtsHashIndexV2 = "0.4.0.19122.1.4";
constexpr const char* kOidAtsHashIndexV3 = "0.4.0.19122.1.5";

enum : int
{
    kErrNoAtsHashIndex = 156,
    kErrSeveralAtsHashIndexes = 157,
};

}  // namespace

// ETSI EN 319 122-1 §5.5.2: the ats-hash-index is an unsigned attribute of
// the archive time stamp's own signer, present once.
X509_ATTRIBUTE* SignedCades2::SignerInfo::GetATSHashIndex(const char* oid) const
{
    if (!m_pSigner)
        Fail(m_pCades2Logger, CryptException::kErrInternal, u"GetATSHashIndex: m_pSigner is null",
             u"SignedCades2::SignerInfo - m_pSigner = NULL");
    // A null `oid` gives a null object and so ends in the same error as an OID that cannot be
    // converted.
    OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free> obj(oid ? OBJ_txt2obj(oid, 1) : nullptr);
    if (!obj)
        Fail(m_pCades2Logger, CryptException::kErrInternal, u"GetATSHashIndex: pAsn1Obj is null",
             u"GetATSHashIndex - pAsn1Obj = NULL");
    int count = 0;
    // Counts to the end without stopping at the first match, since a repeated attribute must be
    // told apart from a single one.
    for (int at = CMS_unsigned_get_attr_by_OBJ(m_pSigner, obj.get(), -1); at >= 0;
         at = CMS_unsigned_get_attr_by_OBJ(m_pSigner, obj.get(), at))
        ++count;
    if (count != 1) {
        const std::u16string text(oid, oid + std::char_traits<char>::length(oid));  // ASCII
        m_pCades2Logger->ErrorF(
            count == 0 ? u"GetATSHashIndex: Unsigned attribute ats-hash-index (%ls) not found."
                       : u"GetATSHashIndex: Unsigned attribute ats-hash-index (%ls) occurs more "
                         u"than once.",
            text.c_str());
        // The message was logged above with the OID filled in, so Fail gets neither logger nor
        // message, only the code (156 for none, 157 for several) and the OID.
        Fail(nullptr, count == 0 ? kErrNoAtsHashIndex : kErrSeveralAtsHashIndexes, nullptr,
             text.c_str());
    }
    // Searched again because the counting loop ended with a negative index. The result is borrowed
    // from m_pSigner: callers must not free it or use it after the structure is gone.
    return CMS_unsigned_get_attr(m_pSigner, CMS_unsigned_get_attr_by_OBJ(m_pSigner, obj.get(), -1));
}

X509_ATTRIBUTE* SignedCades2::SignerInfo::GetATSHashIndex() const
{
    return GetATSHashIndex(kOidAtsHashIndex);
}

X509_ATTRIBUTE* SignedCades2::SignerInfo::GetATSHashIndexV2() const
{
    return GetATSHashIndex(kOidAtsHashIndexV2);
}

X509_ATTRIBUTE* SignedCades2::SignerInfo::GetATSHashIndexV3() const
{
    return GetATSHashIndex(kOidAtsHashIndexV3);
}

ATSHashIndexAttribute SignedCades2::SignerInfo::ParseATSHashIndex(X509_ATTRIBUTE* attr) const
{
    if (!attr)
        Fail(m_pCades2Logger, CryptException::kErrBadParameter, u"ParseATSHashIndex: pAttr is null",
             u"SignedCades2::SignerInfo - pAttr = NULL");
    return ATSHashIndexAttribute(attr);
}

ATSHashIndexV2Attribute SignedCades2::SignerInfo::ParseATSHashIndexV2(X509_ATTRIBUTE* attr) const
{
    if (!attr)
        Fail(m_pCades2Logger, CryptException::kErrBadParameter,
             u"ParseATSHashIndexV2: pAttr is null", u"SignedCades2::SignerInfo - pAttr = NULL");
    return ATSHashIndexV2Attribute(attr);
}

ATSHashIndexV3Attribute SignedCades2::SignerInfo::ParseATSHashIndexV3(X509_ATTRIBUTE* attr) const
{
    if (!attr)
        Fail(m_pCades2Logger, CryptException::kErrBadParameter,
             u"ParseATSHashIndexV3: pAttr is null", u"SignedCades2::SignerInfo - pAttr = NULL");
    return ATSHashIndexV3Attribute(attr);
}

// Checks that an archive time stamp token has one readable hash index. The token is itself CMS
// signed data, so it is decoded with this same class. The parsed index is thrown away; the outcome
// is only whether something throws.
void SignedCades2::SignerInfo::ReadArchiveHashIndex(const unsigned char* token, size_t length) const
{
    SignedCades2 tsa;
    tsa.Decode(tarnstd::TarnArray<unsigned char>(token, length));
    if (tsa.GetSignerInfoCount() == 0)
        Fail(m_pCades2Logger, cades::kErrNoSignerCertificate,
             u"VerifyArchiveTimeStamp: pTsaSigners is empty", u"pTsaSigners->IsEmpty()");
    // The hash index is looked up on the token's own signer, so with two signers it would be
    // unclear whose index counts.
    if (tsa.GetSignerInfoCount() > 1)
        Fail(m_pCades2Logger, cades::kErrCmsDecoding,
             u"VerifyArchiveTimeStamp: Multiple TSA signers found.", u"pTsaSigners->GetSize() > 1");
    // Versions are tried in the order 1, 2, 3 and the first one present decides: with versions 1
    // and 3 both there, only 1 is read. The last branch does not count first, so a signer with
    // none of them fails with 156 naming the version 3 OID.
    const SignerInfo& signer = *tsa.GetSignerInfo(0);
    // A version that is absent is passed over; one present twice fails.
    if (signer.GetUnsignedAttrCount(kOidAtsHashIndex) > 0)
        signer.ParseATSHashIndex(signer.GetATSHashIndex());
    else if (signer.GetUnsignedAttrCount(kOidAtsHashIndexV2) > 0)
        signer.ParseATSHashIndexV2(signer.GetATSHashIndexV2());
    else
        signer.ParseATSHashIndexV3(signer.GetATSHashIndexV3());
}

}  // namespace VelcorLib
