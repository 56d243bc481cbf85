// CAdES baseline signed data: the container, its baseline signer list and
// the signers' archive time stamps as parsed from the held bytes.
#include <velcor/SignedCades2.h>
#include <velcor/SignerCades.h>
#include <velcor/VerificationData.h>

#include <memory>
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

SignedCades2::SignedCades2(const SignedCades2& other) : SignedCades2(other.m_aContent)
{
    if (other.m_aEncoded.GetSize() != 0)
        Decode(other.m_aEncoded);
}

SignedCades2::~SignedCades2()
{
    delete m_pCades2Logger;
    m_pCades2Logger = nullptr;
    delete m_pvSigners2;
    m_pvSigners2 = nullptr;
}

void SignedCades2::Decode(const tarnstd::TarnArray<unsigned char>& der)
{
    SignedCades2 fresh;
    DecodeFresh(fresh, der);
    TakeCades2Parsed(fresh);
}

void SignedCades2::TakeCades2Parsed(SignedCades2& fresh)
{
    TakeCadesParsed(fresh);
    std::swap(m_pvSigners2, fresh.m_pvSigners2);
    cades::KeepEntryAddresses(m_pvSigners2, fresh.m_pvSigners2);
    for (size_t i = 0; m_pvSigners2 && i < m_pvSigners2->GetSize(); ++i) {
        SignerInfo& entry = m_pvSigners2->GetAt(i);
        entry.m_pOwner = this;
        entry.m_pCadesOwner = this;
        entry.m_pCades2Owner = this;
    }
}

void SignedCades2::ParseCms(CMS_ContentInfo* cms)
{
    SignedCades::ParseCms(cms);
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (!signers)
        return;
    // The CMS list's entries lend their decoded stamps.
    cms::StampSourceScope stamps(this);
    std::unique_ptr<STACK_OF(X509), X509StackFree> certs(CMS_get1_certs(cms));
    std::unique_ptr<tarnstd::TarnVector<SignerInfo>> list(
        CreateSignerInfos(this, signers, certs.get()));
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
    return cades::BuildSignerList<SignerInfo>(
        signers, certs, &CompareSignerCertificate,
        [owner](CMS_SignerInfo* si, X509* cert, size_t index) {
            SignerInfo info(owner, si, cert);
            const SignedCms::SignerInfo* cms = owner->SignedCms::GetSignerInfo(index);
            if (cms)
                info.m_nVersion = cms->GetVersion();
            return info;
        });
}

void SignedCades2::FreeCms(int freeContent)
{
    SignedCades::FreeCms(freeContent);
    delete m_pvSigners2;
    m_pvSigners2 = nullptr;
}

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
    if (!signer.GetSignaturePolicy())
        Fail(m_pCades2Logger, cades::kErrNoPolicy,
             u"AddSignerCades: Signer signature policy is null.");
    return SignedCades::AddSignerCades(cms, signer, SignedCades::cptCadesEPES, flags);
}

void SignedCades2::UpdateSignerCades(const SignerInfo& signer)
{
    if (!m_pvSigners2 || m_pvSigners2->GetSize() == 0)
        Fail(m_pCades2Logger, CryptException::kErrInternal,
             u"UpdateSignerCades: Signer is not present.", u"SignedCades2 - m_pvSigners=NULL");
    for (size_t i = 0; i < m_pvSigners2->GetSize(); ++i) {
        SignerInfo& entry = m_pvSigners2->GetAt(i);
        if (entry.Equals(signer)) {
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
    try {
        ParseArchiveTimeStampsV3(signer);
        ClassifyBaseline();
    } catch (...) {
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
    if (CMS_signed_get_attr_count(signer) <= 0)
        Fail(m_pCades2Logger, cades::kErrCmsDecoding, u"ParseSignerInfo: No signed attributes.");
    m_eBaselineType = cptCadesNone;
    SignedCades::SignerInfo::ParseSignerInfo(signer, cert);
    ParseArchiveTimeStampsV3(signer);
    ClassifyBaseline();
}

void SignedCades2::SignerInfo::ParseArchiveTimeStampsV3(const CMS_SignerInfo* signer)
{
    m_vArchiveTimeStamps.RemoveAll();
    if (!signer)
        return;
    OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free> oid(OBJ_txt2obj(cades::kOidArchiveTimeStampV3, 1));
    if (!oid)
        Fail(m_pCades2Logger, CryptException::kErrInternal,
             u"ParseArchiveTimeStamps: pAsn1Obj is null",
             u"SignedCades2::SignerInfo::ParseArchiveTimeStamps - pAsn1Obj = NULL");
    for (int at = CMS_unsigned_get_attr_by_OBJ(signer, oid.get(), -1); at >= 0;
         at = CMS_unsigned_get_attr_by_OBJ(signer, oid.get(), at)) {
        X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(signer, at);
        try {
            m_vArchiveTimeStamps.Add(TimeStampAttribute(attr));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // As with signature time stamps: a value that is no token
            // cannot be verified and proves nothing.
            m_pCades2Logger->Warning(
                u"ParseArchiveTimeStamps: an archive time stamp that does not decode is skipped.");
        }
    }
    ERR_clear_error();
}

// The rows are applied in order and the last that applies wins. B needs
// the signing-certificate attribute (EN 319 122-1 §5.2.2: B-B "shall"
// carry ESS signing-certificate or signing-certificate-v2), whether or not
// a policy identifier is present too: an EPES signer without it is 0.
void SignedCades2::SignerInfo::ClassifyBaseline()
{
    cptCadesType type = cptCadesNone;
    if (m_nSigningCertCount == 1)
        type = cptCadesB;
    if (m_vSignatureTimeStamps.GetSize() > 0)
        type = cptCadesT;
    if (type == cptCadesT && m_pCades2Owner &&
        (m_pCades2Owner->GetCrls().GetSize() > 0 ||
         m_pCades2Owner->GetOcspResponses().GetSize() > 0))
        type = cptCadesLT;
    if (m_vArchiveTimeStamps.GetSize() > 0)
        type = cptCadesLTA;
    m_eBaselineType = type;
}

}  // namespace VelcorLib
