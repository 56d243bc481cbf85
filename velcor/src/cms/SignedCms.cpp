// CMS signed data: decoding over held bytes, the parse that fills the
// fields, and the container's accessors.
#include <velcor/SignedCms.h>

#include <dostel/OcspException.h>
#include <mirvan/TspException.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include "ocsp_response_der.h"
#include "signed_cms_prepared.h"
#include "signer_stamp_source.h"
#include "support/cms_certificate_set.h"
#include "support/logger.h"
#include "support/narrow.h"
#include "support/ossl_ptr.h"
#include "support/tarn_util.h"
#include "support/text.h"
#include "vector_swap.h"
#include "x509_certificate_share.h"

namespace VelcorLib {

namespace {

enum : int
{
    kErrCmsDecoding = 114,
    kErrNotSupported = 115,
    kErrNoContent = 121,
};

using CmsPtr = OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;

struct CrlStackFree
{
    void operator()(STACK_OF(X509_CRL) * s) const noexcept
    {
        sk_X509_CRL_pop_free(s, X509_CRL_free);
    }
};
using CertStackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;
using CrlStackPtr = std::unique_ptr<STACK_OF(X509_CRL), CrlStackFree>;

[[noreturn]] void Fail(Logger* log, int code, const char16_t* line,
                       const char16_t* message = nullptr)
{
    if (log && line) {
        log->Error(line);
        log->LogOpenSslErrors("openssl errors:");
    }
    ERR_clear_error();
    CryptException::Throw(code, tarnstd::TarnStringW(message));
}

tarnstd::TarnString DottedOid(const ASN1_OBJECT* oid)
{
    char buf[256];
    int n = OBJ_obj2txt(buf, sizeof buf, oid, 1);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
        return tarnstd::TarnString();
    return tarnstd::TarnString(buf);
}

// The dotted text of the OID element at `tlv` in `der`; empty when it is
// not one.
tarnstd::TarnString DottedOidAt(const unsigned char* der, const CmsTlv& tlv)
{
    const unsigned char* p = der + tlv.offset;
    OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free> oid(d2i_ASN1_OBJECT(nullptr, &p, ToLong(tlv.length)));
    ERR_clear_error();
    return oid ? DottedOid(oid.get()) : tarnstd::TarnString();
}

// Whether `content` is byte for byte the eContent of `der` (read as `view`),
// whose octets may lie in several segments.
bool HoldsEmbeddedContent(const tarnstd::TarnArray<unsigned char>& der, const CmsDerView& view,
                          const tarnstd::TarnArray<unsigned char>& content)
{
    if (!view.hasContent)
        return false;
    size_t at = 0;
    for (const CmsTlv& part : view.eContentParts) {
        if (part.length > content.GetSize() - at ||
            (part.length != 0 &&
             std::memcmp(content.GetData() + at, der.GetData() + part.offset, part.length) != 0))
            return false;
        at += part.length;
    }
    return at == content.GetSize();
}

// The eContent of a structure held beside its bytes `der` (read as
// `view`) is a second copy of octets `der` carries already, as large as
// the document: a DER (primitive) OCTET STRING's octets are lent from
// `der` instead, and OpenSSL's copy is freed. OpenSSL frees no data of a
// string marked ASN1_STRING_FLAG_NDEF, and the mark changes only how the
// string would be encoded again, which never happens to a held structure
// (every edit splices the held bytes). The object keeps the structure and
// its bytes together (TakeParsed, FreeCms), so the octets live as long as
// the structure. A constructed (BER) eContent, whose segments OpenSSL
// joined, keeps its own copy.
void LendContentOctets(ASN1_OCTET_STRING* content, const tarnstd::TarnArray<unsigned char>& der,
                       const CmsDerView& view)
{
    if (!view.hasContent || view.eContentParts.size() != 1 ||
        (content->flags & (ASN1_STRING_FLAG_NDEF | ASN1_STRING_FLAG_CONT)) != 0)
        return;
    const CmsTlv& part = view.eContentParts[0];
    const int length = ASN1_STRING_length(content);
    if (part.length == 0 || length < 0 || static_cast<size_t>(length) != part.length ||
        part.length > der.GetSize() || part.offset > der.GetSize() - part.length)
        return;
    unsigned char* lent = const_cast<unsigned char*>(der.GetData()) + part.offset;
    if (std::memcmp(ASN1_STRING_get0_data(content), lent, part.length) != 0)
        return;
    ASN1_STRING_set0(content, lent, length);  // frees OpenSSL's copy
    content->flags |= ASN1_STRING_FLAG_NDEF;
}

const char kOcspResponseFormat[] = "1.3.6.1.5.5.7.16.2";  // id-ri-ocsp-response
const char kOcspBasicFormat[] = "1.3.6.1.5.5.7.48.1.1";   // id-pkix-ocsp-basic

// [0] { OCTET STRING content } in DER; empty when it cannot be made.
std::vector<unsigned char> ExplicitOctetString(const tarnstd::TarnArray<unsigned char>& content)
{
    std::vector<unsigned char> out;
    int n = ToInt(content.GetSize());
    int inner = n < 0 ? -1 : ASN1_object_size(0, n, V_ASN1_OCTET_STRING);
    int outer = inner < 0 ? -1 : ASN1_object_size(1, inner, 0);
    if (outer < 0)
        return out;
    out.resize(static_cast<size_t>(outer));
    unsigned char* p = out.data();
    ASN1_put_object(&p, 1, inner, 0, V_ASN1_CONTEXT_SPECIFIC);
    ASN1_put_object(&p, 0, n, V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL);
    std::memcpy(p, content.GetData(), content.GetSize());
    return out;
}

}  // namespace

// ---- SignedCms -------------------------------------------------------------

SignedCms::SignedCms()
    : m_pCms(nullptr), m_nVersion(0), m_bDetached(0), m_pLogger(new Logger(u"SignedCms")),
      m_pvSigners(nullptr)
{}

SignedCms::SignedCms(const tarnstd::TarnArray<unsigned char>& content) : SignedCms()
{
    m_aContent = content;
}

SignedCms::SignedCms(const SignedCms& other) : SignedCms()
{
    m_aContent = other.m_aContent;
    if (other.m_aEncoded.GetSize() != 0)
        Decode(other.m_aEncoded);
}

SignedCms::~SignedCms()
{
    delete m_pLogger;
    m_pLogger = nullptr;
    SignedCms::FreeCms(1);
}

void SignedCms::Decode(const unsigned char* der, long size)
{
    if (!der)
        Fail(m_pLogger, CryptException::kErrBadParameter, u"Decode: pMsg is NULL", u"pMsg=NULL");
    if (size <= 0)
        Fail(m_pLogger, CryptException::kErrBadParameter, u"Decode: Invalid nSize", u"nSize<=0");
    Decode(tarnstd::TarnArray<unsigned char>(der, static_cast<size_t>(size)));
}

void SignedCms::Decode(const tarnstd::TarnArray<unsigned char>& der)
{
    SignedCms fresh;
    DecodeFresh(fresh, der);
    TakeParsed(fresh);
}

void SignedCms::DecodeFresh(SignedCms& fresh, const tarnstd::TarnArray<unsigned char>& der)
{
    if (m_pLogger)
        m_pLogger->Debug(u"Decoding...");
    if (der.GetSize() == 0)
        Fail(m_pLogger, CryptException::kErrBadParameter, u"Decode: Bad parameter - msg is empty.",
             u"SignedCms - Crypto message is empty.");

    ERR_clear_error();
    // A signing operation installing its own DER offers the structure it
    // encoded; any other bytes are decoded.
    CmsPtr cms(cms::TakePreparedCms(der.GetData(), der.GetSize()));
    if (!cms) {
        const unsigned char* p = der.GetData();
        cms.reset(d2i_CMS_ContentInfo(nullptr, &p, ToLong(der.GetSize())));
    }
    if (!cms)
        Fail(m_pLogger, kErrCmsDecoding, u"Decode: d2i_CMS_ContentInfo() failed.");

    // A new signature's own bytes are handed over, not copied.
    if (!cms::TakePreparedBytes(der, fresh.m_aEncoded))
        fresh.m_aEncoded = der;
    // A detached signature is decoded with the caller's content, which may
    // be large: it is lent, never copied. An embedded one brings its own;
    // when that is the content held already (a signature just made over
    // it, a content embedded by SetDetached), the held copy is lent too,
    // and the parse keeps it as it is.
    bool lend = CMS_is_detached(cms.get()) == 1;
    if (!lend && m_aContent.GetSize() != 0) {
        CmsDerView view;
        lend =
            ReadCmsDerView(fresh.m_aEncoded.GetData(), fresh.m_aEncoded.GetSize(), view, false) &&
            HoldsEmbeddedContent(fresh.m_aEncoded, view, m_aContent);
    }
    fresh.m_pCms = cms.release();
    if (lend)
        cms::SwapStorage(fresh.m_aContent, m_aContent);
    try {
        fresh.ParseCms(fresh.m_pCms);
    } catch (...) {
        if (lend)
            cms::SwapStorage(fresh.m_aContent, m_aContent);
        throw;
    }
}

void SignedCms::TakeParsed(SignedCms& fresh)
{
    // The two fields whose exchange allocates go first, so that a failure
    // there changes nothing; everything after it only swaps.
    DostelLib::OcspVector<DostelLib::OcspResponse> responses(m_vOcspResponses);
    m_vOcspResponses = fresh.m_vOcspResponses;
    try {
        m_strContentType = fresh.m_strContentType;
    } catch (...) {
        m_vOcspResponses = responses;
        throw;
    }
    std::swap(m_pCms, fresh.m_pCms);
    std::swap(m_pvSigners, fresh.m_pvSigners);
    std::swap(m_nVersion, fresh.m_nVersion);
    std::swap(m_bDetached, fresh.m_bDetached);
    cms::SwapStorage(m_aContent, fresh.m_aContent);
    cms::SwapStorage(m_vCertificates, fresh.m_vCertificates);
    cms::SwapStorage(m_vCrls, fresh.m_vCrls);
    cms::SwapStorage(m_vAttributeCerts, fresh.m_vAttributeCerts);
    cms::SwapStorage(m_aEncoded, fresh.m_aEncoded);
    for (size_t i = 0; m_pvSigners && i < m_pvSigners->GetSize(); ++i)
        m_pvSigners->GetAt(i).m_pOwner = this;
}

// RFC 5652 §5.2: eContent [0] EXPLICIT OCTET STRING OPTIONAL. The edit is
// a splice of the held bytes, never a re-encoding: signers' unsorted
// attributes and BER lengths elsewhere keep their bytes.
void SignedCms::SetDetached(int detached)
{
    const int want = detached ? 1 : 0;
    m_pLogger->InfoF(u"SetDetached(Detached:%ls)", want ? u"TRUE" : u"FALSE");
    if (want == m_bDetached)
        return;
    if (!m_pCms)
        Fail(m_pLogger, kErrNotSupported, u"SetDetached: CMS not present - m_pCms is null");
    if (!want && m_aContent.GetSize() == 0)
        Fail(m_pLogger, kErrNoContent,
             u"SetDetached: Signed content not set - m_aContent is empty");
    CmsDerView view;
    if (!ReadCmsDerView(m_aEncoded.GetData(), m_aEncoded.GetSize(), view, false))
        Fail(m_pLogger, CryptException::kErrInternal, u"SetDetached: CMS_set_detached() failed.");

    std::vector<unsigned char> edited;
    bool ok = false;
    if (want) {
        ok = view.hasContent && SpliceCms(m_aEncoded.GetData(), m_aEncoded.GetSize(),
                                          view.encapContentInfo.offset, view.eContentElement.offset,
                                          view.eContentElement.length, nullptr, 0, edited);
    } else {
        std::vector<unsigned char> element = ExplicitOctetString(m_aContent);
        ok = !element.empty() &&
             SpliceCms(m_aEncoded.GetData(), m_aEncoded.GetSize(), view.encapContentInfo.offset,
                       view.eContentType.offset + view.eContentType.length, 0, element.data(),
                       element.size(), edited);
    }
    if (!ok)
        Fail(m_pLogger, CryptException::kErrInternal, u"SetDetached: CMS_set_detached() failed.");
    Decode(tarnstd::TarnArray<unsigned char>(edited.data(), edited.size()));
}

tarnstd::TarnArray<unsigned char> SignedCms::Encode() const
{
    if (m_pLogger)
        m_pLogger->Debug(u"Encoding...");
    return m_aEncoded;
}

size_t SignedCms::GetSignerInfoCount() const
{
    return m_pvSigners ? m_pvSigners->GetSize() : 0;
}

// The bound is this class's own list, not the virtual count: a derived
// class reaches the CMS entries through these (SignedCms::GetSignerInfo)
// while its own list, which its count reports, is still being built.
SignedCms::SignerInfo* SignedCms::GetSignerInfo(size_t index)
{
    return m_pvSigners && index < m_pvSigners->GetSize() ? &m_pvSigners->GetAt(index) : nullptr;
}

const SignedCms::SignerInfo* SignedCms::GetSignerInfo(size_t index) const
{
    return m_pvSigners && index < m_pvSigners->GetSize() ? &m_pvSigners->GetAt(index) : nullptr;
}

void SignedCms::FreeCms(int freeContent)
{
    delete m_pvSigners;
    m_pvSigners = nullptr;
    CMS_ContentInfo_free(m_pCms);
    m_pCms = nullptr;
    m_nVersion = 0;
    m_bDetached = 0;
    if (freeContent)
        m_aContent.RemoveAll();
    m_strContentType = tarnstd::TarnString();
    m_vCertificates.RemoveAll();
    m_vCrls.RemoveAll();
    m_vOcspResponses = DostelLib::OcspVector<DostelLib::OcspResponse>();
    m_aEncoded.RemoveAll();
}

tarnstd::TarnString SignedCms::ParseContentType(const ASN1_OBJECT* oid)
{
    if (!oid)
        Fail(nullptr, CryptException::kErrBadParameter, nullptr, u"SignedCms - pContentType=NULL");
    tarnstd::TarnString text = DottedOid(oid);
    if (text.c_str() == nullptr || text.c_str()[0] == '\0')
        Fail(nullptr, CryptException::kErrAsn1Decoding, nullptr);
    return text;
}

int SignedCms::CompareSignerCertificate(CMS_SignerInfo* signer, X509* cert)
{
    if (!signer)
        Fail(nullptr, CryptException::kErrBadParameter, nullptr, u"pSignerId==NULL");
    if (!cert)
        Fail(nullptr, CryptException::kErrBadParameter, nullptr, u"pCert==NULL");
    // Both identifier kinds (issuer and serial, subject key identifier).
    int result = CMS_SignerInfo_cert_cmp(signer, cert);
    ERR_clear_error();
    return result == 0 ? 0 : -1;
}

// RFC 5652 §5.1
//   SignedData ::= SEQUENCE {
//      version CMSVersion, digestAlgorithms, encapContentInfo,
//      certificates [0] OPTIONAL, crls [1] OPTIONAL, signerInfos }
// The versions, the "other" revocation choices and the attribute
// certificates come from the held bytes: OpenSSL 3.0 has no getters for
// them.
void SignedCms::ParseCms(CMS_ContentInfo* cms)
{
    m_pLogger->Debug(u"Parsing...");
    if (!cms)
        Fail(m_pLogger, CryptException::kErrBadParameter, u"ParseCms: Bad parameter - pCms is null",
             u"SignedCms - pCms=NULL");
    // Enveloped or other content types never reach the SignedData getters.
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed)
        Fail(m_pLogger, kErrCmsDecoding, u"ParseCms: pSignedData=NULL");
    CmsDerView view;
    if (!ReadCmsDerView(m_aEncoded.GetData(), m_aEncoded.GetSize(), view, false) ||
        view.version < 0 ||
        view.signers.size() !=
            static_cast<size_t>(sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms))))
        Fail(m_pLogger, kErrCmsDecoding, u"ParseCms: pSignedData=NULL");

    m_nVersion = static_cast<uint32_t>(view.version);
    m_bDetached = CMS_is_detached(cms) ? 1 : 0;

    ASN1_OCTET_STRING** contentPos = CMS_get0_content(cms);
    if (!contentPos)
        Fail(m_pLogger, CryptException::kErrInternal, u"ParseCms: pContentPos=NULL");
    if (*contentPos && cms == m_pCms)
        LendContentOctets(*contentPos, m_aEncoded, view);
    if (*contentPos) {
        // The segments of a constructed (BER) OCTET STRING joined, straight
        // from the held bytes into the content's one copy; a content lent
        // by DecodeFresh is already that copy and is left untouched.
        if (!HoldsEmbeddedContent(m_aEncoded, view, m_aContent)) {
            size_t total = 0;
            for (const CmsTlv& part : view.eContentParts)
                total += part.length;
            tarnstd::TarnArray<unsigned char> joined(total);
            for (const CmsTlv& part : view.eContentParts)
                joined.Append(m_aEncoded.GetData() + part.offset, part.length);
            cms::SwapStorage(m_aContent, joined);
        }
    } else if (!m_bDetached) {
        Fail(m_pLogger, kErrCmsDecoding, u"ParseCms: *pContentPos=NULL");
    }

    // Any eContentType is taken: eContent is always an OCTET STRING, and
    // signed data inside signed data is real (cades-bes-signeddata-*).
    const ASN1_OBJECT* type = CMS_get0_eContentType(cms);
    if (!type)
        Fail(m_pLogger, CryptException::kErrAsn1Decoding, u"ParseCms: pContentType=NULL");
    m_strContentType = ParseContentType(type);

    CertStackPtr certs(CMS_get1_certs(cms));
    ParseCertificates(certs.get());
    CrlStackPtr crls(CMS_get1_crls(cms));
    ParseCRLs(crls.get());
    ParseOcspRespones(view);
    ParseAttributeCerts(view);
    CreateSignerInfos(cms, certs.get(), view);
    ERR_clear_error();
}

// Filled in place: this runs on a fresh object (see DecodeFresh). The
// signer's certificate of a signature just made is parsed already: its
// fields are copied.
void SignedCms::ParseCertificates(STACK_OF(X509) * certs)
{
    if (!certs)
        return;
    m_vCertificates.RemoveAll();
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        const X509* cert = sk_X509_value(certs, i);
        const X509Certificate* parsed = cms::OfferedCertificate(cert);
        if (parsed)
            m_vCertificates.Add(*parsed);
        else
            m_vCertificates.Add(SharedCertificate(cert));
    }
}

void SignedCms::ParseCRLs(STACK_OF(X509_CRL) * crls)
{
    if (!crls)
        return;
    tarnstd::TarnVector<X509Crl> list;
    for (int i = 0; i < sk_X509_CRL_num(crls); ++i)
        list.Add(X509Crl(sk_X509_CRL_value(crls, i)));
    m_vCrls = list;
}

// RFC 5652 §10.2.1: RevocationInfoChoices, the SignedData's crls [1]. The
// view reads only SignedData, so no other content type reaches here.
const std::vector<CmsRevocationChoiceView>&
SignedCms::cms_get0_revocation_choices(const CmsDerView& view)
{
    return view.crls;
}

// Unsigned revocation data may come from anyone after signing: a value
// that is no OCSP response is skipped with a Warning and never fails the
// decode.
void SignedCms::ParseOcspRespones(const CmsDerView& view)
{
    const unsigned char* der = m_aEncoded.GetData();
    for (const CmsRevocationChoiceView& choice : cms_get0_revocation_choices(view)) {
        if (!choice.format.present)
            continue;
        tarnstd::TarnString format = DottedOidAt(der, choice.format);
        bool basic = std::strcmp(format.c_str() ? format.c_str() : "", kOcspBasicFormat) == 0;
        bool response = std::strcmp(format.c_str() ? format.c_str() : "", kOcspResponseFormat) == 0;
        if (!basic && !response) {
            m_pLogger->WarningF(u"ParseCms: other revocation format %hs skipped.", format.c_str());
            continue;
        }
        std::vector<unsigned char> resp =
            OcspResponseDer(der + choice.value.offset, choice.value.length, basic);
        if (resp.empty()) {
            m_pLogger->Warning(u"ParseCms: an OCSP value that does not decode was skipped.");
            continue;
        }
        try {
            DostelLib::OcspResponse r;
            r.Decode(resp.data(), static_cast<unsigned long>(resp.size()));
            m_vOcspResponses.Add(r);
        } catch (const DostelLib::OcspException&) {
            // A response the OCSP library refuses is unsigned data like any
            // other: skipped, the decode goes on.
            m_pLogger->Warning(u"ParseCms: an OCSP response the OCSP library refuses was skipped.");
        }
    }
}

// RFC 5652 §10.2.2: v1AttrCert [1] and v2AttrCert [2] are IMPLICIT
// SEQUENCEs; with the tag turned back into 0x30 each stands alone.
void SignedCms::ParseAttributeCerts(const CmsDerView& view)
{
    tarnstd::TarnVector<tarnstd::TarnArray<unsigned char>> list;
    for (const CmsTlv& choice : view.certificates) {
        if (choice.identifier != 0xA1 && choice.identifier != 0xA2)
            continue;
        tarnstd::TarnArray<unsigned char> bytes(m_aEncoded.GetData() + choice.offset,
                                                choice.length);
        bytes[0] = 0x30;
        list.Add(bytes);
    }
    m_vAttributeCerts = list;
}

void SignedCms::CreateSignerInfos(CMS_ContentInfo* cms, STACK_OF(X509) * certs,
                                  const CmsDerView& view)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (!signers)
        Fail(m_pLogger, CryptException::kErrBadParameter, nullptr, u"SignedCms - pSigners=NULL");
    auto* list = new tarnstd::TarnVector<SignerInfo>();
    std::unique_ptr<tarnstd::TarnVector<SignerInfo>> hold(list);
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, i);
        if (!si)
            Fail(m_pLogger, CryptException::kErrInternal, nullptr);
        X509* cert = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, &cert, nullptr, nullptr);
        for (int c = 0; !cert && certs && c < sk_X509_num(certs); ++c) {
            X509* candidate = sk_X509_value(certs, c);
            if (!candidate)
                Fail(m_pLogger, CryptException::kErrInternal, nullptr);
            if (CompareSignerCertificate(si, candidate) == 0)
                cert = candidate;  // the first match in the set
        }
        SignerInfo info(this, si, cert);
        // The i-th CMS_SignerInfo after d2i is the i-th SignerInfo stored.
        info.m_nVersion = static_cast<uint32_t>(view.signers[static_cast<size_t>(i)].version);
        list->Add(info);
    }
    delete m_pvSigners;
    m_pvSigners = hold.release();
}

// ---- SignedCms::SignerInfo -------------------------------------------------

SignedCms::SignerInfo::SignerInfo(const SignedCms* owner, const CMS_SignerInfo* signer,
                                  const X509* cert)
    : m_pOwner(owner), m_pSigner(const_cast<CMS_SignerInfo*>(signer)), m_nVersion(0),
      m_nVerifyInfo(0), m_eType(cptCmsNone), m_nSigningTime(0), m_nHashAlgorithm(0),
      m_nSignatureAlgorithm(0), m_pVerificationData(nullptr), m_pTimeStampVerificationData(nullptr),
      m_pLogger(new Logger(u"SignedCms.SignerInfo"))
{
    if (!owner) {
        delete m_pLogger;
        Fail(nullptr, CryptException::kErrBadParameter, nullptr, u"SignedCms - pSignedCms=NULL");
    }
    try {
        ParseSignerInfo(signer, cert);
    } catch (...) {
        delete m_pLogger;
        throw;
    }
}

SignedCms::SignerInfo::SignerInfo(const SignerInfo& other)
    : m_pOwner(other.m_pOwner), m_pSigner(other.m_pSigner), m_nVersion(other.m_nVersion),
      m_nVerifyInfo(other.m_nVerifyInfo), m_eType(other.m_eType),
      m_strContentType(other.m_strContentType), m_nSigningTime(other.m_nSigningTime),
      m_nHashAlgorithm(other.m_nHashAlgorithm), m_nSignatureAlgorithm(other.m_nSignatureAlgorithm),
      m_aHashValue(other.m_aHashValue), m_aSignatureValue(other.m_aSignatureValue),
      m_certificate(other.m_certificate), m_pVerificationData(nullptr),
      m_vSignatureTimeStamps(other.m_vSignatureTimeStamps), m_pTimeStampVerificationData(nullptr),
      m_pLogger(nullptr)
{
    std::unique_ptr<VerificationData> data(
        other.m_pVerificationData ? other.m_pVerificationData->Clone() : nullptr);
    std::unique_ptr<TimeStampVerificationData> tsData(
        other.m_pTimeStampVerificationData ? other.m_pTimeStampVerificationData->Clone() : nullptr);
    m_pLogger = new Logger(u"SignedCms.SignerInfo");
    m_pVerificationData = data.release();
    m_pTimeStampVerificationData = tsData.release();
}

SignedCms::SignerInfo& SignedCms::SignerInfo::operator=(const SignerInfo& other)
{
    if (this != &other) {
        SignerInfo copy(other);
        Swap(copy);
    }
    return *this;
}

void SignedCms::SignerInfo::Swap(SignerInfo& other) noexcept
{
    std::swap(m_pOwner, other.m_pOwner);
    std::swap(m_pSigner, other.m_pSigner);
    std::swap(m_nVersion, other.m_nVersion);
    std::swap(m_nVerifyInfo, other.m_nVerifyInfo);
    std::swap(m_eType, other.m_eType);
    std::swap(m_nSigningTime, other.m_nSigningTime);
    std::swap(m_nHashAlgorithm, other.m_nHashAlgorithm);
    std::swap(m_nSignatureAlgorithm, other.m_nSignatureAlgorithm);
    std::swap(m_pVerificationData, other.m_pVerificationData);
    std::swap(m_pTimeStampVerificationData, other.m_pTimeStampVerificationData);
    // The value fields have no swap of their own; their copies were made
    // in `other` already, so these assignments only copy bytes.
    m_strContentType = other.m_strContentType;
    m_aHashValue = other.m_aHashValue;
    m_aSignatureValue = other.m_aSignatureValue;
    m_certificate = other.m_certificate;
    m_vSignatureTimeStamps = other.m_vSignatureTimeStamps;
}

SignedCms::SignerInfo::~SignerInfo()
{
    delete m_pLogger;
    delete m_pVerificationData;
    delete m_pTimeStampVerificationData;
}

int SignedCms::SignerInfo::Equals(const SignerInfo& other) const
{
    return m_pOwner == other.m_pOwner && m_pSigner == other.m_pSigner ? 1 : 0;
}

tarnstd::TarnString SignedCms::SignerInfo::GetHashAlgorithmName() const
{
    const char* name = OBJ_nid2ln(m_nHashAlgorithm);
    return tarnstd::TarnString(name);
}

tarnstd::TarnString SignedCms::SignerInfo::GetSignatureAlgorithmName() const
{
    const char* name = OBJ_nid2ln(m_nSignatureAlgorithm);
    return tarnstd::TarnString(name);
}

tarnstd::TarnString SignedCms::SignerInfo::GetHashAlgorithmOID() const
{
    if (m_nHashAlgorithm == NID_undef)
        return tarnstd::TarnString();
    return DottedOid(OBJ_nid2obj(m_nHashAlgorithm));
}

namespace {

// The owner's certificate that holds `cert` itself, or null: ParseCms
// builds them from the same X509 objects (shared, not duplicated), so a
// copy of it costs no second parse.
const X509Certificate* OwnersCertificate(const SignedCms* owner, const X509* cert)
{
    if (!owner)
        return nullptr;
    const tarnstd::TarnVector<X509Certificate>& parsed = owner->GetCertificates();
    for (size_t i = 0; i < parsed.GetSize(); ++i)
        if (parsed.GetAt(i).GetX509() == cert)
            return &parsed.GetAt(i);
    return nullptr;
}

}  // namespace

// RFC 5652 §5.3: SignerInfo; the signed attributes of §11.1-11.3.
void SignedCms::SignerInfo::ParseSignerInfo(const CMS_SignerInfo* signer, const X509* cert)
{
    if (!signer)
        Fail(m_pLogger, CryptException::kErrBadParameter, nullptr,
             u"SignedCms.SignerInfo - pSigner=NULL");
    auto* si = const_cast<CMS_SignerInfo*>(signer);
    m_eType = cptCmsNone;

    X509_ALGOR* digestAlg = nullptr;
    X509_ALGOR* signatureAlg = nullptr;
    X509* known = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, &known, &digestAlg, &signatureAlg);
    const ASN1_OBJECT* oid = nullptr;
    if (!digestAlg)
        Fail(m_pLogger, kErrCmsDecoding, u"ParseSignerInfo: digestAlgorithm missing.");
    X509_ALGOR_get0(&oid, nullptr, nullptr, digestAlg);
    m_nHashAlgorithm = OBJ_obj2nid(oid);
    if (m_nHashAlgorithm == NID_undef)
        Fail(m_pLogger, CryptException::kErrAlgorithmNotSupported,
             u"ParseSignerInfo: m_nHashAlgorithm == NID_undef");
    if (!signatureAlg)
        Fail(m_pLogger, kErrCmsDecoding, u"ParseSignerInfo: signatureAlgorithm missing.");
    X509_ALGOR_get0(&oid, nullptr, nullptr, signatureAlg);
    m_nSignatureAlgorithm = OBJ_obj2nid(oid);
    if (m_nSignatureAlgorithm == NID_undef)
        Fail(m_pLogger, CryptException::kErrAlgorithmNotSupported,
             u"ParseSignerInfo: m_nSignatureAlgorithm == NID_undef");

    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
    if (!signature || ASN1_STRING_length(signature) <= 0)
        Fail(m_pLogger, kErrCmsDecoding, u"ParseSignerInfo: No signature data.");
    m_aSignatureValue.Assign(ASN1_STRING_get0_data(signature),
                             static_cast<size_t>(ASN1_STRING_length(signature)));

    const X509* chosen = cert ? cert : known;
    // One the set does not hold (a signer certificate OpenSSL was given
    // apart from it) is parsed here.
    if (const X509Certificate* parsed = chosen ? OwnersCertificate(m_pOwner, chosen) : nullptr)
        m_certificate = *parsed;
    else if (chosen)
        m_certificate = X509Certificate(chosen);

    m_strContentType = tarnstd::TarnString();
    m_nSigningTime = 0;
    m_aHashValue.RemoveAll();
    if (CMS_signed_get_attr_count(si) > 0) {
        if (GetSignedAttrCount(NID_pkcs9_contentType) > 0)
            m_strContentType = ParseContentType(GetContentTypeAttr());
        if (GetSignedAttrCount(NID_pkcs9_signingTime) > 0)
            m_nSigningTime = ParseSigningTime(GetSigningTimeAttr());
        int at = CMS_signed_get_attr_by_NID(si, NID_pkcs9_messageDigest, -1);
        X509_ATTRIBUTE* digest = at >= 0 ? CMS_signed_get_attr(si, at) : nullptr;
        ASN1_TYPE* value = digest ? X509_ATTRIBUTE_get0_type(digest, 0) : nullptr;
        if (value && value->type == V_ASN1_OCTET_STRING)
            m_aHashValue.Assign(ASN1_STRING_get0_data(value->value.octet_string),
                                static_cast<size_t>(ASN1_STRING_length(value->value.octet_string)));
    }
    m_eType = cptCmsSigned;
    ParseSignatureTimeStamps(si);
    if (m_vSignatureTimeStamps.GetSize() > 0)
        m_eType = cptCmsTimeStamped;
    ERR_clear_error();
}

void SignedCms::SignerInfo::ParseSignatureTimeStamps(const CMS_SignerInfo* signer)
{
    auto* si = const_cast<CMS_SignerInfo*>(signer);
    // Each stamp is decoded and copied once, straight into the member: a
    // copy of a stamp copies its token and certificates, which is most of
    // the cost of a decode. The storage is reserved first so that no
    // growth copies them again. The rest of the signer is parsed in place
    // too, and a failure here fails the whole signer.
    // A further signer list built over the same structure takes the
    // stamps its base entry decoded (see signer_stamp_source.h).
    // (The base list directly: the virtual count of a further layer is
    // still zero while its list is built.)
    const SignedCms* source = cms::StampSourceSlot();
    if (source && source->m_pvSigners) {
        for (size_t i = 0; i < source->m_pvSigners->GetSize(); ++i) {
            const SignerInfo& entry = source->m_pvSigners->GetAt(i);
            if (&entry != this && entry.m_pSigner == si) {
                m_vSignatureTimeStamps = entry.m_vSignatureTimeStamps;
                return;
            }
        }
    }
    int count = CMS_unsigned_get_attr_count(si);
    m_vSignatureTimeStamps.RemoveAll();
    if (count > 0)
        m_vSignatureTimeStamps.Reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(si, i);
        if (!attr ||
            OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attr)) != NID_id_smime_aa_timeStampToken)
            continue;
        // A stamp that does not decode (Signature-C-DE_CRY-3.p7m wraps its
        // token in an OCTET STRING) is unsigned data: skipped, not fatal.
        try {
            m_vSignatureTimeStamps.Add(TimeStampAttribute(attr));
        } catch (const CryptException& e) {
            m_pLogger->WarningF(u"ParseSignatureTimeStamps: time stamp %d skipped (%d).", i,
                                e.GetErrorNumber());
        } catch (const MirvanLib::TspException& e) {
            m_pLogger->WarningF(u"ParseSignatureTimeStamps: time stamp %d skipped (%d).", i,
                                e.GetErrorNumber());
        }
    }
    ERR_clear_error();
}

int SignedCms::SignerInfo::GetSignedAttrCount(int nid) const
{
    if (!m_pSigner)
        Fail(m_pLogger, CryptException::kErrInternal, u"GetSignedAttrCount: m_pSigner is null",
             u"SignedCms::SignerInfo - m_pSigner = NULL");
    int n = 0;
    for (int at = CMS_signed_get_attr_by_NID(m_pSigner, nid, -1); at >= 0;
         at = CMS_signed_get_attr_by_NID(m_pSigner, nid, at))
        ++n;
    return n;
}

int SignedCms::SignerInfo::GetUnsignedAttrCount(int nid) const
{
    if (!m_pSigner)
        Fail(m_pLogger, CryptException::kErrInternal, u"GetUnsignedAttrCount: m_pSigner is null",
             u"SignedCms::SignerInfo - m_pSigner = NULL");
    int n = 0;
    for (int at = CMS_unsigned_get_attr_by_NID(m_pSigner, nid, -1); at >= 0;
         at = CMS_unsigned_get_attr_by_NID(m_pSigner, nid, at))
        ++n;
    return n;
}

namespace {

using ObjPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

ObjPtr NumericOid(Logger* log, const char* oid, const char16_t* line)
{
    ObjPtr obj(oid ? OBJ_txt2obj(oid, 1) : nullptr);
    if (!obj)
        Fail(log, CryptException::kErrInternal, line, u"SignedCms::SignerInfo - pAsn1Obj = NULL");
    return obj;
}

}  // namespace

int SignedCms::SignerInfo::GetSignedAttrCount(const char* oid) const
{
    if (!m_pSigner)
        Fail(m_pLogger, CryptException::kErrInternal, u"GetSignedAttrCount: m_pSigner is null",
             u"SignedCms::SignerInfo - m_pSigner = NULL");
    ObjPtr obj = NumericOid(m_pLogger, oid, u"GetSignedAttrCount: pAsn1Obj is null");
    int n = 0;
    for (int at = CMS_signed_get_attr_by_OBJ(m_pSigner, obj.get(), -1); at >= 0;
         at = CMS_signed_get_attr_by_OBJ(m_pSigner, obj.get(), at))
        ++n;
    return n;
}

int SignedCms::SignerInfo::GetUnsignedAttrCount(const char* oid) const
{
    if (!m_pSigner)
        Fail(m_pLogger, CryptException::kErrInternal, u"GetUnsignedAttrCount: m_pSigner is null",
             u"SignedCms::SignerInfo - m_pSigner = NULL");
    ObjPtr obj = NumericOid(m_pLogger, oid, u"GetUnsignedAttrCount: pAsn1Obj is null");
    int n = 0;
    for (int at = CMS_unsigned_get_attr_by_OBJ(m_pSigner, obj.get(), -1); at >= 0;
         at = CMS_unsigned_get_attr_by_OBJ(m_pSigner, obj.get(), at))
        ++n;
    return n;
}

int SignedCms::SignerInfo::HasSignedAttributes() const
{
    if (!m_pSigner)
        Fail(m_pLogger, CryptException::kErrInternal, u"HasSignedAttributes: m_pSigner is null",
             u"SignedCms::SignerInfo - m_pSigner = NULL");
    return CMS_signed_get_attr_count(m_pSigner) > 0 ? 1 : 0;
}

// An OID text that is refused is reported under the asking member's name.
int SignedCms::SignerInfo::HasSignedAttribute(const char* oid) const
{
    NumericOid(m_pLogger, oid, u"HasSignedAttribute: pAsn1Obj is null");
    return GetSignedAttrCount(oid) > 0 ? 1 : 0;
}

int SignedCms::SignerInfo::HasUnsignedAttribute(const char* oid) const
{
    NumericOid(m_pLogger, oid, u"HasUnsignedAttribute: pAsn1Obj is null");
    return GetUnsignedAttrCount(oid) > 0 ? 1 : 0;
}

X509_ATTRIBUTE* SignedCms::SignerInfo::GetContentTypeAttr() const
{
    int n = GetSignedAttrCount(NID_pkcs9_contentType);
    if (n == 0)
        Fail(m_pLogger, 141, u"GetContentTypeAttr: Signed attribute pkcs9_contentType not found.");
    if (n > 1)
        Fail(m_pLogger, 142,
             u"GetContentTypeAttr: Signed attribute pkcs9_contentType occurs more than once.");
    return CMS_signed_get_attr(m_pSigner,
                               CMS_signed_get_attr_by_NID(m_pSigner, NID_pkcs9_contentType, -1));
}

X509_ATTRIBUTE* SignedCms::SignerInfo::GetSigningTimeAttr() const
{
    int n = GetSignedAttrCount(NID_pkcs9_signingTime);
    if (n == 0)
        Fail(m_pLogger, 123, u"GetSigningTimeAttr: Signed attribute pkcs9_signingTime not found.");
    if (n > 1)
        Fail(m_pLogger, 124,
             u"GetSigningTimeAttr: Signed attribute pkcs9_signingTime occurs more than once.");
    return CMS_signed_get_attr(m_pSigner,
                               CMS_signed_get_attr_by_NID(m_pSigner, NID_pkcs9_signingTime, -1));
}

tarnstd::TarnString SignedCms::SignerInfo::ParseContentType(const X509_ATTRIBUTE* attr)
{
    if (!attr)
        Fail(nullptr, CryptException::kErrBadParameter, nullptr,
             u"SignedCms.SignerInfo - pContentType = NULL");
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(const_cast<X509_ATTRIBUTE*>(attr), 0);
    if (!value || value->type != V_ASN1_OBJECT)
        return tarnstd::TarnString();
    return DottedOid(value->value.object);
}

int64_t SignedCms::SignerInfo::ParseSigningTime(const X509_ATTRIBUTE* attr)
{
    if (!attr)
        Fail(nullptr, CryptException::kErrBadParameter, nullptr,
             u"SignedCms.SignerInfo - pTime = NULL");
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(const_cast<X509_ATTRIBUTE*>(attr), 0);
    if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME))
        return 0;
    OsslPtr<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> general(
        ASN1_TIME_to_generalizedtime(value->value.asn1_string, nullptr));
    ERR_clear_error();
    if (!general)
        return 0;
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(general.get())),
                     static_cast<size_t>(ASN1_STRING_length(general.get())));
    int64_t seconds = TARN_ASN1Time2Time(text.c_str());
    return seconds < 0 ? 0 : seconds;
}

tarnstd::TarnArray<unsigned char>
SignedCms::SignerInfo::ComputeSignatureHash(const CMS_SignerInfo* signer,
                                            CryptHash::cptHashAlgorithm algorithm)
{
    if (!signer)
        Fail(nullptr, CryptException::kErrBadParameter,
             u"ComputeSignatureHash: Bad parameter - pSigner is null",
             u"SignedCms::SignerInfo - pSigner=NULL");
    const ASN1_OCTET_STRING* signature =
        CMS_SignerInfo_get0_signature(const_cast<CMS_SignerInfo*>(signer));
    if (!signature || ASN1_STRING_length(signature) <= 0)
        Fail(nullptr, 122, u"ComputeSignatureHash: No signature data.");
    const EVP_MD* md = CryptHash::GetHashEVP(algorithm);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!md ||
        !EVP_Digest(ASN1_STRING_get0_data(signature),
                    static_cast<size_t>(ASN1_STRING_length(signature)), out, &n, md, nullptr))
        Fail(nullptr, CryptException::kErrHashGeneration, nullptr);
    return tarnstd::TarnArray<unsigned char>(out, n);
}

tarnstd::TarnArray<unsigned char> SignedCms::SignerInfo::GetSignatureValueSHA1Hash() const
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (m_aSignatureValue.GetSize() == 0)
        return tarnstd::TarnArray<unsigned char>();
    if (!EVP_Digest(m_aSignatureValue.GetData(), m_aSignatureValue.GetSize(), out, &n, EVP_sha1(),
                    nullptr))
        Fail(m_pLogger, CryptException::kErrHashGeneration, nullptr);
    return tarnstd::TarnArray<unsigned char>(out, n);
}

tarnstd::TarnString SignedCms::SignerInfo::GetSignatureValueSHA1HashHex() const
{
    tarnstd::TarnArray<unsigned char> hash = GetSignatureValueSHA1Hash();
    if (hash.GetSize() == 0)
        return tarnstd::TarnString();
    return tarnstd::TarnString(BytesToHex(hash.GetData(), hash.GetSize(), 0, nullptr).c_str());
}

const X509Chain* SignedCms::SignerInfo::GetX509Chain() const
{
    return m_pVerificationData ? m_pVerificationData->GetChain() : nullptr;
}

int64_t SignedCms::SignerInfo::GetVerifyTime() const
{
    const int64_t* time = m_pVerificationData ? m_pVerificationData->GetVerifyTime() : nullptr;
    return time ? *time : 0;
}

const MirvanLib::TspTimeStamp* SignedCms::SignerInfo::GetTimeStamp() const
{
    return m_pTimeStampVerificationData ? m_pTimeStampVerificationData->GetTimeStamp() : nullptr;
}

int64_t SignedCms::SignerInfo::GetTimeStampVerifyTime() const
{
    const int64_t* time =
        m_pTimeStampVerificationData ? m_pTimeStampVerificationData->GetVerifyTime() : nullptr;
    return time ? *time : 0;
}

const X509Chain* SignedCms::SignerInfo::GetTimeStampChain() const
{
    return m_pTimeStampVerificationData ? m_pTimeStampVerificationData->GetChain() : nullptr;
}

}  // namespace VelcorLib
