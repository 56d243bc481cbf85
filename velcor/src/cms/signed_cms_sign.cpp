// CMS signing: a new signature over the held content or over a caller's
// digest, and one more signer added to the held signed data.
//
// Every operation builds on a structure of its own and touches the object
// only when the signature is finished: a new signature installs its own
// DER, a co-signature splices the new SignerInfo (with the certificates
// and the digest algorithm the set lacks) into the held bytes, so the
// bytes earlier signers made stay exactly as they were.
#include <velcor/CryptUtils.h>
#include <velcor/SignedCms.h>
#include <velcor/SignerCms.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/asn1t.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "key_error_map.h"
#include "platform/kernel/kernel.h"
#include "signed_cms_prepared.h"
#include "signing_shared.h"
#include "support/cms_certificate_set.h"
#include "support/logger.h"
#include "support/narrow.h"
#include "support/ossl_ptr.h"
#include "vector_swap.h"

namespace VelcorLib {

namespace {

enum : int
{
    kErrNoCertificate = 105,
    kErrNoPrivateKey = 106,
    kErrSignerRefused = 120,
    kErrNoContent = 121,
    kErrContentMismatch = 122,
    kErrHashSize = 136,
    kErrNotSupported = 115,
};

using CmsPtr = OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using X509Ptr = OsslPtr<X509, X509_free>;
using MdCtxPtr = OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using PkeyCtxPtr = OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using CertStackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

struct CrlStackFree
{
    void operator()(STACK_OF(X509_CRL) * s) const noexcept
    {
        sk_X509_CRL_pop_free(s, X509_CRL_free);
    }
};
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

// A finishing step failed: the key provider's reason decides the code.
[[noreturn]] void FailSignature(Logger* log, const char16_t* line)
{
    const int code = cms::CurrentKeyErrorCode();
    Fail(log, code, line);
}

// The signer's digest: its own setting, else the hash of its
// certificate's signature algorithm; null when neither names one.
const EVP_MD* SignerDigest(const SignerCms& signer)
{
    if (signer.GetHashAlgorithm() != CryptHash::cptHashNone)
        return CryptHash::GetHashEVP(signer.GetHashAlgorithm());
    tarnstd::TarnString name = signer.GetCertificate().GetHashAlgorithmName();
    if (!name.c_str() || !name.c_str()[0])
        return nullptr;
    return CryptHash::GetHashEVPByName(name.c_str());
}

unsigned BaseFlags(const SignerCms& signer)
{
    unsigned flags = CMS_BINARY | CMS_NOSMIMECAP;
    if (signer.GetAttributeOption() == SignerCms::cptAttributesNone)
        flags |= CMS_NOATTR;
    return flags;
}

const EVP_MD* DigestOfSigner(CMS_SignerInfo* si)
{
    X509_ALGOR* digestAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, nullptr);
    if (!digestAlg)
        return nullptr;
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, digestAlg);
    return oid ? EVP_get_digestbyobj(oid) : nullptr;
}

bool IsPssKey(EVP_PKEY* key)
{
    return key && EVP_PKEY_is_a(key, "RSA-PSS");
}

// RSASSA-PSS with the signature's digest for the message and MGF1, and a
// salt as long as the digest (RFC 4055 §3.1, RFC 8017 §9.1). The
// AlgorithmIdentifier names exactly these parameters, so any verifier
// reads them from the signature.
bool SetPssPadding(EVP_PKEY_CTX* ctx, const EVP_MD* md)
{
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) > 0 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) > 0 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) > 0;
}

// RFC 4055 §3.1
//   RSASSA-PSS-params ::= SEQUENCE {
//      hashAlgorithm      [0] HashAlgorithm    DEFAULT sha1,
//      maskGenAlgorithm   [1] MaskGenAlgorithm DEFAULT mgf1SHA1,
//      saltLength         [2] INTEGER          DEFAULT 20,
//      trailerField       [3] TrailerField     DEFAULT trailerFieldBC }
// OpenSSL's CMS names an RSA signer rsaEncryption whatever its key; a PSS
// key's signature gets its real AlgorithmIdentifier here.
bool SetPssAlgorithm(CMS_SignerInfo* si, const EVP_MD* md)
{
    X509_ALGOR* sigAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, nullptr, &sigAlg);
    if (!sigAlg)
        return false;
    OsslPtr<RSA_PSS_PARAMS, RSA_PSS_PARAMS_free> params(RSA_PSS_PARAMS_new());
    if (!params)
        return false;
    const bool sha1 = EVP_MD_get_type(md) == NID_sha1;
    if (!sha1) {
        params->hashAlgorithm = X509_ALGOR_new();
        OsslPtr<X509_ALGOR, X509_ALGOR_free> mgfHash(X509_ALGOR_new());
        params->maskGenAlgorithm = X509_ALGOR_new();
        if (!params->hashAlgorithm || !mgfHash || !params->maskGenAlgorithm)
            return false;
        X509_ALGOR_set_md(params->hashAlgorithm, md);
        X509_ALGOR_set_md(mgfHash.get(), md);
        ASN1_STRING* packed = ASN1_item_pack(mgfHash.get(), ASN1_ITEM_rptr(X509_ALGOR), nullptr);
        if (!packed)
            return false;
        if (!X509_ALGOR_set0(params->maskGenAlgorithm, OBJ_nid2obj(NID_mgf1), V_ASN1_SEQUENCE,
                             packed)) {
            ASN1_STRING_free(packed);
            return false;
        }
    }
    const int saltLength = EVP_MD_get_size(md);
    if (saltLength != 20) {
        params->saltLength = ASN1_INTEGER_new();
        if (!params->saltLength || !ASN1_INTEGER_set(params->saltLength, saltLength))
            return false;
    }
    ASN1_STRING* packed = ASN1_item_pack(params.get(), ASN1_ITEM_rptr(RSA_PSS_PARAMS), nullptr);
    if (!packed)
        return false;
    if (!X509_ALGOR_set0(sigAlg, OBJ_nid2obj(NID_rsassaPss), V_ASN1_SEQUENCE, packed)) {
        ASN1_STRING_free(packed);
        return false;
    }
    return true;
}

// The signature over a finished digest, for a signer without signed
// attributes: a DigestInfo under PKCS#1 v1.5, PSS, or DER ECDSA.
int SignDigestValue(CMS_SignerInfo* si, const unsigned char* digest, unsigned length)
{
    EVP_PKEY* key = nullptr;
    CMS_SignerInfo_get0_algs(si, &key, nullptr, nullptr, nullptr);
    const EVP_MD* md = DigestOfSigner(si);
    if (!key || !md)
        return 0;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0)
        return 0;
    if (IsPssKey(key) && (!SetPssPadding(ctx.get(), md) || !SetPssAlgorithm(si, md)))
        return 0;
    size_t size = 0;
    if (EVP_PKEY_sign(ctx.get(), nullptr, &size, digest, length) <= 0 || size == 0)
        return 0;
    unsigned char* sig = static_cast<unsigned char*>(OPENSSL_malloc(size));
    if (!sig)
        return 0;
    if (EVP_PKEY_sign(ctx.get(), sig, &size, digest, length) <= 0) {
        OPENSSL_free(sig);
        return 0;
    }
    ASN1_STRING_set0(CMS_SignerInfo_get0_signature(si), sig, static_cast<int>(size));
    return 1;
}

// Puts the signer's signed attributes in the order of `sorted`, the order
// their DER carries them: the encoding of a SET OF is sorted, while
// OpenSSL keeps the order of insertion in memory and a decode keeps the
// stored one. Then the structure reads as its own DER decoded would. The
// signature is over the DER, so it does not change; on a failure the
// attributes stay as they were.
void StoreInOrder(CMS_SignerInfo* si, STACK_OF(X509_ATTRIBUTE) * sorted)
{
    const int count = CMS_signed_get_attr_count(si);
    if (count != sk_X509_ATTRIBUTE_num(sorted))
        return;
    bool same = true;
    for (int i = 0; same && i < count; ++i)
        same = CMS_signed_get_attr(si, i) == sk_X509_ATTRIBUTE_value(sorted, i);
    if (same)
        return;
    int added = 0;
    while (added < count && CMS_signed_add1_attr(si, sk_X509_ATTRIBUTE_value(sorted, added)))
        ++added;
    if (added != count) {
        while (added > 0) {
            --added;
            X509_ATTRIBUTE_free(CMS_signed_delete_attr(si, count + added));
        }
        ERR_clear_error();
        return;
    }
    for (int i = 0; i < count; ++i)
        X509_ATTRIBUTE_free(CMS_signed_delete_attr(si, 0));
}

// With signed attributes the digest becomes the message-digest attribute
// and the eContentType the content-type attribute; without, the digest is
// signed as it is.
int FinishFromDigest(CMS_ContentInfo* cms, CMS_SignerInfo* si, const unsigned char* digest,
                     unsigned length, unsigned flags,
                     int (*signSigner)(CMS_SignerInfo*, unsigned int))
{
    EVP_PKEY* key = nullptr;
    CMS_SignerInfo_get0_algs(si, &key, nullptr, nullptr, nullptr);
    if (!key)
        return 0;
    // "Present, even if empty": OpenSSL makes the stack for every signer
    // that is to carry attributes.
    if (CMS_signed_get_attr_count(si) < 0)
        return SignDigestValue(si, digest, length);
    if (!CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest,
                                     static_cast<int>(length)))
        return 0;
    const ASN1_OBJECT* type = CMS_get0_eContentType(cms);
    if (!type || !CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, type, -1))
        return 0;
    // OpenSSL marks the encapsulated content "partial" until its own final
    // step; nothing here reads that mark, so it is left alone.
    return signSigner(si, flags);
}

// ---- Where a co-signature goes in the held bytes -----------------------
//
// A small BER reader over element headers: the support layer's view names
// the SignerInfos and the certificates, but a co-signature also needs the
// sets around them.

struct Header
{
    size_t headerLength = 0;
    size_t contentLength = 0;  // definite lengths only
    bool indefinite = false;
    unsigned char identifier = 0;
};

bool ReadHeader(const unsigned char* der, size_t length, size_t at, Header& h)
{
    if (at + 2 > length)
        return false;
    h.identifier = der[at];
    if ((h.identifier & 0x1F) == 0x1F)
        return false;  // no high tag numbers in a SignedData's frame
    size_t p = at + 1;
    unsigned char first = der[p++];
    h.indefinite = false;
    if (first < 0x80) {
        h.contentLength = first;
    } else if (first == 0x80) {
        h.indefinite = true;
        h.contentLength = 0;
    } else {
        size_t n = first & 0x7F;
        if (n > sizeof(size_t) || p + n > length)
            return false;
        size_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v = (v << 8) | der[p++];
        h.contentLength = v;
    }
    h.headerLength = p - at;
    if (!h.indefinite && h.contentLength > length - p)
        return false;
    return true;
}

// The whole length of the element at `at` (an indefinite one up to and
// including its end-of-contents); 0 when it does not parse.
size_t ElementLength(const unsigned char* der, size_t length, size_t at, int depth = 0)
{
    Header h;
    if (depth > 64 || !ReadHeader(der, length, at, h))
        return 0;
    if (!h.indefinite)
        return h.headerLength + h.contentLength;
    size_t p = at + h.headerLength;
    while (p + 2 <= length) {
        if (der[p] == 0 && der[p + 1] == 0)
            return p + 2 - at;
        size_t n = ElementLength(der, length, p, depth + 1);
        if (n == 0)
            return 0;
        p += n;
    }
    return 0;
}

struct Child
{
    size_t offset;
    size_t length;
    unsigned char identifier;
};

// The children of the constructed element at `at`, and where its content
// ends (before an end-of-contents).
bool Children(const unsigned char* der, size_t length, size_t at, std::vector<Child>& out,
              size_t& contentEnd)
{
    Header h;
    if (!ReadHeader(der, length, at, h) || !(h.identifier & 0x20))
        return false;
    size_t p = at + h.headerLength;
    const size_t end = h.indefinite ? length : p + h.contentLength;
    out.clear();
    while (p < end) {
        if (h.indefinite && p + 2 <= length && der[p] == 0 && der[p + 1] == 0)
            break;
        size_t n = ElementLength(der, length, p);
        if (n == 0 || n > end - p)
            return false;
        out.push_back(Child{p, n, der[p]});
        p += n;
    }
    if (h.indefinite && !(p + 2 <= length && der[p] == 0 && der[p + 1] == 0))
        return false;
    contentEnd = p;
    return true;
}

// RFC 5652 §5.1: where the sets of a SignedData sit in `der`.
struct SignedDataFrame
{
    size_t signedData = 0;
    size_t digestAlgorithms = 0;
    size_t digestAlgorithmsEnd = 0;
    std::vector<Child> digestAlgorithmList;
    size_t encapEnd = 0;
    bool hasCertificates = false;
    size_t certificates = 0;
    size_t certificatesEnd = 0;
    size_t signerInfos = 0;
    size_t signerInfosEnd = 0;
};

bool ReadFrame(const std::vector<unsigned char>& bytes, SignedDataFrame& f)
{
    const unsigned char* der = bytes.data();
    const size_t length = bytes.size();
    std::vector<Child> outer;
    size_t end = 0;
    if (!Children(der, length, 0, outer, end) || outer.size() != 2 || outer[1].identifier != 0xA0)
        return false;
    std::vector<Child> explicitContent;
    if (!Children(der, length, outer[1].offset, explicitContent, end) ||
        explicitContent.size() != 1 || explicitContent[0].identifier != 0x30)
        return false;
    f.signedData = explicitContent[0].offset;
    std::vector<Child> fields;
    if (!Children(der, length, f.signedData, fields, end) || fields.size() < 4 ||
        fields[1].identifier != 0x31)
        return false;
    f.digestAlgorithms = fields[1].offset;
    if (!Children(der, length, f.digestAlgorithms, f.digestAlgorithmList, f.digestAlgorithmsEnd))
        return false;
    f.encapEnd = fields[2].offset + fields[2].length;
    for (size_t i = 3; i < fields.size(); ++i) {
        if (fields[i].identifier == 0xA0) {
            std::vector<Child> certs;
            f.hasCertificates = true;
            f.certificates = fields[i].offset;
            if (!Children(der, length, f.certificates, certs, f.certificatesEnd))
                return false;
        }
    }
    const Child& last = fields.back();
    if (last.identifier != 0x31)
        return false;
    f.signerInfos = last.offset;
    std::vector<Child> signers;
    return Children(der, length, f.signerInfos, signers, f.signerInfosEnd);
}

bool Splice(std::vector<unsigned char>& bytes, size_t container, size_t at,
            const std::vector<unsigned char>& insert)
{
    std::vector<unsigned char> out;
    if (!SpliceCms(bytes.data(), bytes.size(), container, at, 0, insert.data(), insert.size(), out))
        return false;
    bytes.swap(out);
    return true;
}

template <typename T, int (*I2d)(const T*, unsigned char**)>
std::vector<unsigned char> DerOf(const T* value)
{
    std::vector<unsigned char> out;
    unsigned char* der = nullptr;
    int n = I2d(value, &der);
    if (n > 0 && der)
        out.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

// The DER straight into the array a decode may keep as its held bytes:
// a large embedded content is encoded once, never copied on. Empty when
// the encoding fails.
tarnstd::TarnArray<unsigned char> CmsDerBytes(CMS_ContentInfo* cms)
{
    tarnstd::TarnArray<unsigned char> out;
    const int n = i2d_CMS_ContentInfo(cms, nullptr);
    if (n <= 0)
        return out;
    out.SetSize(static_cast<size_t>(n));
    unsigned char* p = out.GetData();
    if (i2d_CMS_ContentInfo(cms, &p) != n)
        out.RemoveAll();
    return out;
}

std::vector<unsigned char> CmsDer(CMS_ContentInfo* cms)
{
    std::vector<unsigned char> out;
    unsigned char* der = nullptr;
    int n = i2d_CMS_ContentInfo(cms, &der);
    if (n > 0 && der)
        out.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

// The DER of the SignerInfo in `der` whose signature octets are `sig`.
std::vector<unsigned char> SignerInfoDer(const std::vector<unsigned char>& der,
                                         const ASN1_OCTET_STRING* sig)
{
    std::vector<unsigned char> out;
    CmsDerView view;
    if (!sig || !ReadCmsDerView(der.data(), der.size(), view, false))
        return out;
    const unsigned char* want = ASN1_STRING_get0_data(sig);
    const size_t wantLength = static_cast<size_t>(ASN1_STRING_length(sig));
    for (const CmsSignerView& s : view.signers) {
        Header h;
        if (!ReadHeader(der.data(), der.size(), s.signature.offset, h) || h.indefinite)
            continue;
        if (h.contentLength == wantLength &&
            std::memcmp(der.data() + s.signature.offset + h.headerLength, want, wantLength) == 0) {
            out.assign(der.begin() + static_cast<long>(s.element.offset),
                       der.begin() + static_cast<long>(s.element.offset + s.element.length));
            return out;
        }
    }
    return out;
}

// [0] IMPLICIT CertificateSet holding `content`, in DER.
std::vector<unsigned char> CertificateSet(const std::vector<unsigned char>& content)
{
    std::vector<unsigned char> out;
    int n = ToInt(content.size());
    int total = n < 0 ? -1 : ASN1_object_size(1, n, 0);
    if (total < 0)
        return out;
    out.resize(static_cast<size_t>(total));
    unsigned char* p = out.data();
    ASN1_put_object(&p, 1, n, 0, V_ASN1_CONTEXT_SPECIFIC);
    std::memcpy(p, content.data(), content.size());
    return out;
}

bool SameCertificate(X509* a, STACK_OF(X509) * list)
{
    for (int i = 0; i < sk_X509_num(list); ++i)
        if (X509_cmp(a, sk_X509_value(list, i)) == 0)
            return true;
    return false;
}

// Detached content a co-signer is given must be what the existing signers
// signed: the message digest of the first signer that carries one is
// compared with the content's digest under that signer's algorithm.
void CheckDetachedContent(const SignedCms& cms, Logger* log)
{
    const tarnstd::TarnArray<unsigned char>& content = cms.GetContent();
    for (size_t i = 0; i < cms.GetSignerInfoCount(); ++i) {
        const SignedCms::SignerInfo& s = *cms.GetSignerInfo(i);
        const tarnstd::TarnArray<unsigned char>& expected = s.GetHashValue();
        if (expected.GetSize() == 0)
            continue;
        const EVP_MD* md = EVP_get_digestbynid(s.GetHashAlgorithmNID());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        if (!md || !EVP_Digest(content.GetData(), content.GetSize(), digest, &length, md, nullptr))
            Fail(log, CryptException::kErrAlgorithmNotSupported,
                 u"CoSign: the signed content's digest cannot be computed.");
        if (length != expected.GetSize() || std::memcmp(digest, expected.GetData(), length) != 0)
            Fail(log, kErrContentMismatch,
                 u"CoSign: the content is not the content the existing signers signed.");
        return;
    }
}

// Type 2: the new signer (the only one) gets its signature time stamp
// from the signer's client. The signature is installed first, so a failed
// exchange leaves it finished, without the stamp, and the failure passes
// on.
void FinishType(SignedCms& cms, const SignerCms& signer, SignedCms::cptCmsType type)
{
    if (type != SignedCms::cptCmsTimeStamped)
        return;
    SignedCms::SignerInfo* info = cms.GetSignerInfo(0);
    if (info)
        info->Upgrade(type, signer.GetTspClient());
}

// ---- A new signature's structure, kept -------------------------------------

// The stored DER of `x` is exactly `der[tlv]`.
template <typename T, int (*I2d)(const T*, unsigned char**)>
bool EncodesTo(const T* x, const tarnstd::TarnArray<unsigned char>& der, const CmsTlv& tlv)
{
    std::vector<unsigned char> mine = DerOf<T, I2d>(x);
    return !mine.empty() && mine.size() == tlv.length &&
           std::memcmp(mine.data(), der.GetData() + tlv.offset, tlv.length) == 0;
}

// Whether `cms`, just encoded to `der`, reads as a decode of `der` would:
// the certificates and the signed attributes of its only signer in stored
// order, no CRLs or unsigned attributes, and single-valued attributes
// only (i2d sorts a SET OF values too, so an attribute's own encoding
// would not show a different order in memory). Anything else is decoded.
bool ReadsAsItsDer(CMS_ContentInfo* cms, CMS_SignerInfo* si,
                   const tarnstd::TarnArray<unsigned char>& der)
{
    CmsDerView view;
    if (!ReadCmsDerView(der.GetData(), der.GetSize(), view, false) || view.signers.size() != 1 ||
        sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms)) != 1 || !view.crls.empty() ||
        CMS_unsigned_get_attr_count(si) > 0)
        return false;
    CrlStackPtr crls(CMS_get1_crls(cms));
    if (crls && sk_X509_CRL_num(crls.get()) > 0)
        return false;
    CertStackPtr certs(CMS_get1_certs(cms));
    const size_t certCount = certs ? static_cast<size_t>(sk_X509_num(certs.get())) : 0;
    if (certCount != view.certificates.size())
        return false;
    for (size_t i = 0; i < certCount; ++i)
        if (view.certificates[i].identifier != 0x30 ||
            !EncodesTo<X509, i2d_X509>(sk_X509_value(certs.get(), static_cast<int>(i)), der,
                                       view.certificates[i]))
            return false;

    const int count = CMS_signed_get_attr_count(si);
    const CmsTlv& signedAttrs = view.signers[0].signedAttrs;
    if (count <= 0)
        return !signedAttrs.present;
    std::vector<Child> stored;
    size_t end = 0;
    if (!signedAttrs.present ||
        !Children(der.GetData(), der.GetSize(), signedAttrs.offset, stored, end) ||
        stored.size() != static_cast<size_t>(count))
        return false;
    for (int i = 0; i < count; ++i) {
        X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, i);
        const Child& c = stored[static_cast<size_t>(i)];
        if (!attr || X509_ATTRIBUTE_count(attr) != 1 ||
            !EncodesTo<X509_ATTRIBUTE, i2d_X509_ATTRIBUTE>(
                attr, der, CmsTlv{true, c.identifier, c.offset, c.length}))
            return false;
    }
    return true;
}

// A decoded SignerInfo knows neither its certificate nor a key until a
// verification names them; the signing one knows both, the private key
// included. The certificate is named once to swap the private key for the
// certificate's public one (OpenSSL has no way to drop the key), then
// forgotten.
void ForgetSigner(CMS_SignerInfo* si)
{
    X509* cert = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, &cert, nullptr, nullptr);
    if (cert)
        CMS_SignerInfo_set1_signer_cert(si, cert);
    CMS_SignerInfo_set1_signer_cert(si, nullptr);
}

// Installs a new signature's DER through the object's own Decode, with the
// structure it was encoded from on offer when that structure reads as the
// DER would, and the DER's storage itself on offer to become the held
// bytes (`bytes` is empty afterwards when it was taken); a failure anywhere
// leaves the object as Decode leaves it.
void InstallSigned(SignedCms& target, CmsPtr cms, CMS_SignerInfo* si,
                   tarnstd::TarnArray<unsigned char>& bytes, const SignerCms& signer)
{
    CMS_ContentInfo* offered = nullptr;
    if (ReadsAsItsDer(cms.get(), si, bytes)) {
        ForgetSigner(si);
        offered = cms.release();
    }
    ERR_clear_error();
    // The signer's certificate as a decode would read it: without the key.
    // Should that copy fail, the decode parses the certificate itself.
    std::unique_ptr<X509Certificate> keyless;
    if (offered && signer.GetCertificate().GetX509()) {
        try {
            keyless = std::make_unique<X509Certificate>(signer.GetCertificate());
            keyless->SetPrivateKey(nullptr);
        } catch (...) {
            keyless.reset();
            ERR_clear_error();
        }
    }
    cms::PreparedCmsOffer offer(offered, bytes.GetData(), bytes.GetSize(), keyless.get(), &bytes);
    target.Decode(bytes);
}

}  // namespace

namespace cms {

namespace {
thread_local PreparedCmsOffer* t_offer = nullptr;
}  // namespace

PreparedCmsOffer::PreparedCmsOffer(CMS_ContentInfo* cms, const unsigned char* der, size_t length,
                                   const X509Certificate* signerCertificate,
                                   tarnstd::TarnArray<unsigned char>* bytes)
    : m_pCms(cms), m_bTaken(false), m_pSignerCertificate(signerCertificate), m_pDer(der),
      m_nLength(length), m_pOuter(t_offer), m_pBytes(bytes)
{
    t_offer = this;
}

PreparedCmsOffer::~PreparedCmsOffer()
{
    t_offer = m_pOuter;
    CMS_ContentInfo_free(m_pCms);
}

CMS_ContentInfo* TakePreparedCms(const unsigned char* der, size_t length)
{
    PreparedCmsOffer* offer = t_offer;
    if (!offer || !offer->m_pCms || !der || length != offer->m_nLength ||
        std::memcmp(der, offer->m_pDer, length) != 0)
        return nullptr;
    CMS_ContentInfo* cms = offer->m_pCms;
    offer->m_pCms = nullptr;
    offer->m_bTaken = true;
    return cms;
}

bool TakePreparedBytes(const tarnstd::TarnArray<unsigned char>& der,
                       tarnstd::TarnArray<unsigned char>& into)
{
    PreparedCmsOffer* offer = t_offer;
    if (!offer || !offer->m_bTaken || !offer->m_pBytes || offer->m_pBytes != &der ||
        into.GetSize() != 0)
        return false;
    SwapStorage(into, *offer->m_pBytes);
    offer->m_pBytes = nullptr;
    return true;
}

const X509Certificate* OfferedCertificate(const X509* cert)
{
    const PreparedCmsOffer* offer = t_offer;
    if (!offer || !offer->m_bTaken || !cert || !offer->m_pSignerCertificate ||
        offer->m_pSignerCertificate->GetX509() != cert)
        return nullptr;
    return offer->m_pSignerCertificate;
}

}  // namespace cms

namespace cms {

namespace {

thread_local const X509* t_namesChecked = nullptr;

// Whether `name` surely prints as GetSubjectStringX500(0) prints it: every
// value is a string of one byte per character, and every byte ASCII. The
// printing then writes only ASCII (RFC 2253 escapes, control bytes as
// "\XX"), which every later step of it keeps. Other names may print as
// well; the caller prints those to find out.
bool NameSurelyPrints(const X509_NAME* name)
{
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
        if (!value)
            return false;
        switch (ASN1_STRING_type(value)) {
        case V_ASN1_UTF8STRING:
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_T61STRING:
        case V_ASN1_VISIBLESTRING:
        case V_ASN1_NUMERICSTRING:
            break;
        default:
            return false;
        }
        const unsigned char* bytes = ASN1_STRING_get0_data(value);
        const int length = ASN1_STRING_length(value);
        for (int k = 0; k < length; ++k)
            if (bytes[k] >= 0x80)
                return false;
    }
    return true;
}

}  // namespace

void LogSigner(Logger* log, const char16_t* operation, const SignerCms& signer, const long* type,
               const char16_t* detached)
{
    const X509Certificate& cert = signer.GetCertificate();
    if (!log || !log->WritesInfo()) {
        // No line to write; the names must still print. A name not surely
        // printable is printed the usual way, which refuses one that does
        // not print with its code and line.
        const X509* x509 = cert.GetX509();
        if (!x509 || x509 == t_namesChecked)
            return;
        if (!NameSurelyPrints(X509_get_subject_name(x509)))
            cert.GetSubjectStringX500(0);
        if (!NameSurelyPrints(X509_get_issuer_name(x509)))
            cert.GetIssuerStringX500(0);
        return;
    }
    tarnstd::TarnStringW subject = cert.GetSubjectStringX500(0);
    tarnstd::TarnStringW issuer = cert.GetIssuerStringX500(0);
    tarnstd::TarnString serial = cert.GetSerialNumberStringDec();
    const char16_t* s = subject.c_str() ? subject.c_str() : u"";
    const char16_t* i = issuer.c_str() ? issuer.c_str() : u"";
    const char* n = serial.c_str() ? serial.c_str() : "";
    if (type && detached)
        log->InfoF(u"%ls(Signer:%ls CertSN:%hs CertIssuer:%ls Type:%ld Detached:%ls)", operation, s,
                   n, i, *type, detached);
    else if (type)
        log->InfoF(u"%ls(Signer:%ls CertSN:%hs CertIssuer:%ls Type:%ld)", operation, s, n, i,
                   *type);
    else if (detached)
        log->InfoF(u"%ls(Signer:%ls CertSN:%hs CertIssuer:%ls Detached:%ls)", operation, s, n, i,
                   detached);
    else
        log->InfoF(u"%ls(Signer:%ls CertSN:%hs CertIssuer:%ls)", operation, s, n, i);
}

SignerNamesChecked::SignerNamesChecked(const SignerCms& signer) : m_pOuter(t_namesChecked)
{
    t_namesChecked = signer.GetCertificate().GetX509();
}

SignerNamesChecked::~SignerNamesChecked()
{
    t_namesChecked = m_pOuter;
}

}  // namespace cms

// ---- Public operations -----------------------------------------------------

void SignedCms::Sign(const SignerCms& signer, cptCmsType type, int detached)
{
    cms::LogSigner(m_pLogger, u"Sign", signer, nullptr, detached ? u"TRUE" : u"FALSE");
    if (m_aContent.GetSize() == 0)
        Fail(m_pLogger, kErrNoContent, u"Sign: Signed content not set - m_aContent is empty");
    ERR_clear_error();
    BioPtr content(BIO_new_mem_buf(m_aContent.GetData(), ToInt(m_aContent.GetSize())));
    if (!content)
        Fail(m_pLogger, CryptException::kErrOutOfMemory, u"Sign: pBioContent=NULL");
    CertStackPtr certs(EnumSignerCertificates(signer, 1));

    unsigned flags = BaseFlags(signer);
    if (signer.GetIncludeOption() == SignerCms::cptIncludeNone)
        flags |= CMS_NOCERTS;
    if (detached)
        flags |= CMS_DETACHED;
    CmsPtr cms(CMS_sign(nullptr, nullptr, certs.get(), content.get(), flags | CMS_PARTIAL));
    if (!cms)
        Fail(m_pLogger, CryptException::kErrAsn1Encoding, u"Sign: CMS_sign() failed.");
    CMS_SignerInfo* si = AddSignerCms(cms.get(), signer, flags | CMS_PARTIAL);
    // A reason left from an earlier call must not name this failure.
    tarnwin::SetLastError(0);
    if (!FinalizeSigner(cms.get(), si, content.get(), flags))
        FailSignature(m_pLogger, u"Sign: FinalizeSigner() failed.");
    tarnstd::TarnArray<unsigned char> der = CmsDerBytes(cms.get());
    if (der.GetSize() == 0)
        Fail(m_pLogger, CryptException::kErrAsn1Encoding, u"Sign: i2d_CMS_ContentInfo() failed.");
    InstallSigned(*this, std::move(cms), si, der, signer);
    FinishType(*this, signer, type);
}

void SignedCms::SignDigest(const SignerCms& signer, cptCmsType type,
                           const tarnstd::TarnArray<unsigned char>& digest)
{
    cms::LogSigner(m_pLogger, u"SignDigest", signer, nullptr, nullptr);
    if (digest.GetSize() == 0)
        Fail(m_pLogger, CryptException::kErrBadParameter,
             u"SignDigest: Bad parameter - hash is empty", u"SignedCms - hash is empty.");
    const EVP_MD* md = SignerDigest(signer);
    if (!md)
        Fail(m_pLogger, CryptException::kErrAlgorithmNotSupported, u"SignDigest: pDigest is null");
    if (static_cast<size_t>(EVP_MD_get_size(md)) != digest.GetSize())
        Fail(m_pLogger, kErrHashSize, u"SignDigest: Bad hash size");
    ERR_clear_error();
    CertStackPtr certs(EnumSignerCertificates(signer, 1));

    unsigned flags = BaseFlags(signer) | CMS_DETACHED;
    if (signer.GetIncludeOption() == SignerCms::cptIncludeNone)
        flags |= CMS_NOCERTS;
    CmsPtr cms(CMS_sign(nullptr, nullptr, certs.get(), nullptr, flags | CMS_PARTIAL));
    if (!cms)
        Fail(m_pLogger, CryptException::kErrAsn1Encoding, u"SignDigest: CMS_sign() failed.");
    CMS_SignerInfo* si = AddSignerCms(cms.get(), signer, flags | CMS_PARTIAL);
    std::vector<unsigned char> value(digest.GetData(), digest.GetData() + digest.GetSize());
    tarnwin::SetLastError(0);
    if (!FinalizeDigestSigner(cms.get(), si, value.data(), static_cast<unsigned>(value.size()),
                              flags))
        FailSignature(m_pLogger, u"SignDigest: FinalizeDigestSigner() failed.");
    tarnstd::TarnArray<unsigned char> der = CmsDerBytes(cms.get());
    if (der.GetSize() == 0)
        Fail(m_pLogger, CryptException::kErrAsn1Encoding,
             u"SignDigest: i2d_CMS_ContentInfo() failed.");
    InstallSigned(*this, std::move(cms), si, der, signer);
    FinishType(*this, signer, type);
}

void SignedCms::CoSign(const SignerCms& signer)
{
    cms::LogSigner(m_pLogger, u"CoSign", signer, nullptr, nullptr);
    if (!m_pCms || m_aEncoded.GetSize() == 0)
        Fail(m_pLogger, kErrNotSupported, u"CoSign: CMS not present - m_pCms is null");
    if (m_aContent.GetSize() == 0)
        Fail(m_pLogger, kErrNoContent, u"CoSign: Signed content not set - m_aContent is empty");
    if (m_bDetached)
        CheckDetachedContent(*this, m_pLogger);

    ERR_clear_error();
    BioPtr content(BIO_new_mem_buf(m_aContent.GetData(), ToInt(m_aContent.GetSize())));
    if (!content)
        Fail(m_pLogger, CryptException::kErrOutOfMemory, u"CoSign: pBioContent=NULL");
    // The new signer is made on a structure of its own, decoded from the
    // held bytes; the object changes only once the signature is finished.
    const unsigned char* p = m_aEncoded.GetData();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, ToLong(m_aEncoded.GetSize())));
    if (!cms)
        Fail(m_pLogger, CryptException::kErrInternal, u"CoSign: d2i_CMS_ContentInfo() failed.");
    CertStackPtr before(CMS_get1_certs(cms.get()));
    AddSignerCertificates(cms.get(), signer);

    unsigned flags = BaseFlags(signer) | CMS_NOCERTS;
    if (m_bDetached)
        flags |= CMS_DETACHED;
    CMS_SignerInfo* si = AddSignerCms(cms.get(), signer, flags | CMS_PARTIAL);
    tarnwin::SetLastError(0);
    if (!FinalizeSigner(cms.get(), si, content.get(), flags))
        FailSignature(m_pLogger, u"CoSign: FinalizeSigner() failed.");

    // The pieces to add, each as OpenSSL encodes it.
    std::vector<unsigned char> fresh = CmsDer(cms.get());
    std::vector<unsigned char> signerDer = SignerInfoDer(fresh, CMS_SignerInfo_get0_signature(si));
    std::vector<unsigned char> newCerts;
    CertStackPtr after(CMS_get1_certs(cms.get()));
    for (int i = 0; i < sk_X509_num(after.get()); ++i) {
        X509* cert = sk_X509_value(after.get(), i);
        if (before && SameCertificate(cert, before.get()))
            continue;
        std::vector<unsigned char> der = DerOf<X509, i2d_X509>(cert);
        if (der.empty())
            Fail(m_pLogger, CryptException::kErrAsn1Encoding, u"CoSign: i2d_X509() failed.");
        newCerts.insert(newCerts.end(), der.begin(), der.end());
    }
    X509_ALGOR* digestAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, nullptr);
    std::vector<unsigned char> digestDer;
    if (digestAlg)
        digestDer = DerOf<X509_ALGOR, i2d_X509_ALGOR>(digestAlg);
    if (signerDer.empty() || digestDer.empty())
        Fail(m_pLogger, CryptException::kErrAsn1Encoding,
             u"CoSign: the new signer could not be encoded.");

    // Spliced from the back to the front of the SignedData; the frame is
    // read again after each edit, as lengths in front may have grown.
    std::vector<unsigned char> bytes(m_aEncoded.GetData(),
                                     m_aEncoded.GetData() + m_aEncoded.GetSize());
    SignedDataFrame frame;
    bool ok = ReadFrame(bytes, frame) &&
              Splice(bytes, frame.signerInfos, frame.signerInfosEnd, signerDer);
    if (ok && !newCerts.empty()) {
        ok = ReadFrame(bytes, frame);
        if (ok && frame.hasCertificates)
            ok = Splice(bytes, frame.certificates, frame.certificatesEnd, newCerts);
        else if (ok)
            ok = Splice(bytes, frame.signedData, frame.encapEnd, CertificateSet(newCerts));
    }
    if (ok) {
        ok = ReadFrame(bytes, frame);
        bool present = false;
        const ASN1_OBJECT* wanted = nullptr;
        X509_ALGOR_get0(&wanted, nullptr, nullptr, digestAlg);
        for (const Child& c : frame.digestAlgorithmList) {
            const unsigned char* q = bytes.data() + c.offset;
            OsslPtr<X509_ALGOR, X509_ALGOR_free> alg(d2i_X509_ALGOR(nullptr, &q, ToLong(c.length)));
            const ASN1_OBJECT* oid = nullptr;
            if (alg)
                X509_ALGOR_get0(&oid, nullptr, nullptr, alg.get());
            if (oid && wanted && OBJ_cmp(oid, wanted) == 0)
                present = true;
        }
        if (ok && !present)
            ok = Splice(bytes, frame.digestAlgorithms, frame.digestAlgorithmsEnd, digestDer);
    }
    ERR_clear_error();
    if (!ok)
        Fail(m_pLogger, CryptException::kErrInternal,
             u"CoSign: the new signer could not be added to the held bytes.");
    Decode(tarnstd::TarnArray<unsigned char>(bytes.data(), bytes.size()));
}

// ---- Protected steps -------------------------------------------------------

CMS_SignerInfo* SignedCms::AddSignerCms(CMS_ContentInfo* cms, const SignerCms& signer,
                                        unsigned int flags)
{
    if (!cms)
        Fail(m_pLogger, CryptException::kErrBadParameter,
             u"AddSignerCms: Bad parameter - pCms is null", u"SignedCms - pCms=NULL");
    const X509Certificate& cert = signer.GetCertificate();
    if (!cert.GetX509())
        Fail(m_pLogger, kErrNoCertificate, u"AddSignerCms: Signer certificate is null.");
    if (!cert.HasPrivateKey())
        Fail(m_pLogger, kErrNoPrivateKey, u"AddSignerCms: Signer private key is not set.");
    return cms::AddCheckedSigner(m_pLogger, cms, signer, flags);
}

CMS_SignerInfo* cms::AddCheckedSigner(Logger* log, CMS_ContentInfo* cms, const SignerCms& signer,
                                      unsigned int flags)
{
    const X509Certificate& cert = signer.GetCertificate();
    cert.Verify(signer.GetVerifyOption(), CryptUtils::GetCurrentTimeUTC(), nullptr, nullptr,
                nullptr);
    const EVP_MD* md = SignerDigest(signer);
    if (!md)
        Fail(log, CryptException::kErrAlgorithmNotSupported, u"AddSignerCms: pDigest is null");
    ERR_clear_error();
    CMS_SignerInfo* si =
        CMS_add1_signer(cms, cert.GetX509(), cert.GetPrivateKey()->GetKeyEVP(), md, flags);
    if (!si)
        Fail(log, kErrSignerRefused, u"AddSignerCms: CMS_add1_signer() failed.");
    return si;
}

STACK_OF(X509) * SignedCms::EnumSignerCertificates(const SignerCms& signer, int skipSigner)
{
    const X509Certificate& cert = signer.GetCertificate();
    const SignerCms::cptIncludeOption option = signer.GetIncludeOption();
    if (option != SignerCms::cptIncludeNone && !cert.GetX509())
        Fail(m_pLogger, kErrNoCertificate, u"EnumSignerCertificates: Signer certificate is null.");
    CertStackPtr list(sk_X509_new_null());
    if (!list)
        Fail(m_pLogger, CryptException::kErrOutOfMemory, u"EnumSignerCertificates: no memory");
    // Each certificate goes in once: OpenSSL refuses to add one the set
    // already holds, so an extra certificate that repeats a chain element,
    // or the signer certificate OpenSSL adds itself, would fail the whole
    // signature.
    auto push = [&](const X509* x, const char16_t* line, const char16_t* message) {
        X509* probe = const_cast<X509*>(x);
        if (skipSigner && option != SignerCms::cptIncludeNone &&
            X509_cmp(probe, cert.GetX509()) == 0)
            return;
        for (int i = 0; i < sk_X509_num(list.get()); ++i)
            if (X509_cmp(probe, sk_X509_value(list.get(), i)) == 0)
                return;
        // Shared by reference: nothing changes a certificate once made, and
        // a duplicate would decode its public key again.
        X509Ptr copy(X509_up_ref(probe) == 1 ? probe : nullptr);
        if (!copy || !sk_X509_push(list.get(), copy.get()))
            Fail(m_pLogger, CryptException::kErrInternal, line, message);
        copy.release();
    };

    if (option == SignerCms::cptIncludeSignerCert && !skipSigner)
        push(cert.GetX509(), u"EnumSignerCertificates: X509_dup() failed - pSignerCert=NULL",
             u"pSignerCert==NULL");
    if (option == SignerCms::cptIncludeChainNoRoot || option == SignerCms::cptIncludeWholeChain) {
        if (!signer.GetTrustStore())
            Fail(m_pLogger, CryptException::kErrBadParameter,
                 u"EnumSignerCertificates: Trust store not set - signer.GetTrustStore()=NULL",
                 u"signer.GetTrustStore()==NULL");
        X509ChainPolicy policy;
        policy.SetRevocationOption(X509ChainPolicy::revOptNone);
        policy.SetTrustStore(signer.GetTrustStore());
        if (signer.GetExtraStore())
            policy.SetExtraStore(signer.GetExtraStore());
        X509Chain chain(&policy);
        chain.Build(&cert, CryptUtils::GetCurrentTimeUTC());
        const tarnstd::TarnVector<X509ChainElement>& elements = chain.GetElements();
        size_t count = elements.GetSize();
        if (option == SignerCms::cptIncludeChainNoRoot && count > 0)
            --count;
        for (size_t i = skipSigner ? 1 : 0; i < count; ++i) {
            const X509Certificate* element = elements.GetAt(i).GetCertificate();
            if (!element || !element->GetX509())
                Fail(m_pLogger, CryptException::kErrInternal,
                     u"EnumSignerCertificates: element.GetCertificate().GetX509()=NULL");
            push(element->GetX509(),
                 u"EnumSignerCertificates: X509_dup() failed - pElementCert=NULL", u"pCert==NULL");
        }
    }
    const tarnstd::TarnVector<X509Certificate>& extra = signer.GetCertificates();
    for (size_t i = 0; i < extra.GetSize(); ++i) {
        if (!extra.GetAt(i).GetX509())
            Fail(m_pLogger, CryptException::kErrBadParameter,
                 u"EnumSignerCertificates: cert.GetX509()=NULL",
                 u"signer.GetCertificates().GetX509()==NULL");
        push(extra.GetAt(i).GetX509(), u"EnumSignerCertificates: X509_dup() failed - pCert=NULL",
             u"pCert==NULL");
    }
    return list.release();
}

void SignedCms::AddSignerCertificates(CMS_ContentInfo* cms, const SignerCms& signer)
{
    if (!cms)
        Fail(m_pLogger, CryptException::kErrBadParameter,
             u"AddSignerCertificates: Bad parameter - pCms is null", u"SignedCms - pCms=NULL");
    CertStackPtr wanted(EnumSignerCertificates(signer, 0));
    CertStackPtr held(CMS_get1_certs(cms));
    for (int i = 0; i < sk_X509_num(wanted.get()); ++i) {
        X509* cert = sk_X509_value(wanted.get(), i);
        if (!cert)
            Fail(m_pLogger, CryptException::kErrInternal,
                 u"AddSignerCertificates: pSignerCert is null");
        bool present = false;
        for (int j = 0; held && j < sk_X509_num(held.get()); ++j) {
            X509* other = sk_X509_value(held.get(), j);
            if (!other)
                Fail(m_pLogger, CryptException::kErrInternal,
                     u"AddSignerCertificates: pCmsCert is null");
            if (X509_cmp(cert, other) == 0)
                present = true;
        }
        // Added once, also when the signer's list names it twice.
        for (int j = 0; !present && j < i; ++j)
            present = X509_cmp(cert, sk_X509_value(wanted.get(), j)) == 0;
        if (!present && !CMS_add1_cert(cms, cert))
            Fail(m_pLogger, CryptException::kErrInternal,
                 u"AddSignerCertificates: CMS_add1_cert() failed.");
    }
}

// The content is in memory and always binary: it is digested as it is, in
// place of a chain of digest BIOs.
int SignedCms::FinalizeSigner(CMS_ContentInfo* cms, CMS_SignerInfo* signer, BIO* content,
                              unsigned int flags)
{
    if (!cms || !signer || !content)
        return 0;
    char* data = nullptr;
    const long length = BIO_get_mem_data(content, &data);
    if (length < 0 || (length > 0 && !data))
        return 0;
    ASN1_OCTET_STRING** pos = CMS_get0_content(cms);
    if (!pos)
        return 0;
    if (*pos && !((*pos)->flags & ASN1_STRING_FLAG_CONT)) {
        // Embedded content already signed by others: this signer must sign
        // the same bytes.
        if (ASN1_STRING_length(*pos) != length ||
            std::memcmp(ASN1_STRING_get0_data(*pos), data, static_cast<size_t>(length)) != 0) {
            ERR_raise(ERR_LIB_CMS, CMS_R_CONTENT_VERIFY_ERROR);
            return 0;
        }
    } else if (!(flags & CMS_DETACHED)) {
        // New embedded content; the CONT mark OpenSSL sets on an octet
        // string still to be filled is cleared, or its own readers would
        // take the content as empty.
        if (!*pos)
            *pos = ASN1_OCTET_STRING_new();
        if (!*pos || !ASN1_OCTET_STRING_set(*pos, reinterpret_cast<unsigned char*>(data),
                                            static_cast<int>(length)))
            return 0;
        (*pos)->flags &= ~ASN1_STRING_FLAG_CONT;
    }
    const EVP_MD* md = DigestOfSigner(signer);
    if (!md)
        return 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    if (!EVP_Digest(data, static_cast<size_t>(length), digest, &digestLength, md, nullptr))
        return 0;
    return FinishFromDigest(cms, signer, digest, digestLength, flags, &SignedCms::SignSigner);
}

int SignedCms::FinalizeDigestSigner(CMS_ContentInfo* cms, CMS_SignerInfo* signer,
                                    unsigned char* digest, unsigned int length, unsigned int flags)
{
    if (!cms || !signer || !digest || length == 0)
        return 0;
    return FinishFromDigest(cms, signer, digest, length, flags, &SignedCms::SignSigner);
}

int SignedCms::SignSigner(CMS_SignerInfo* signer, unsigned int flags)
{
    if (!signer)
        return 0;
    const EVP_MD* md = DigestOfSigner(signer);
    EVP_PKEY* key = nullptr;
    CMS_SignerInfo_get0_algs(signer, &key, nullptr, nullptr, nullptr);
    if (!md || !key)
        return 0;
    if (!(flags & CMS_NOATTR) &&
        CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1) < 0 &&
        !AddSigningTime(signer, nullptr))
        return 0;

    // The attributes in the order the output will carry them: a SET OF in
    // DER is sorted, and OpenSSL's signing item sorts the (temporary)
    // stack it encodes.
    STACK_OF(X509_ATTRIBUTE)* attrs = sk_X509_ATTRIBUTE_new_null();
    if (!attrs)
        return 0;
    const int count = CMS_signed_get_attr_count(signer);
    for (int i = 0; i < count; ++i) {
        if (!sk_X509_ATTRIBUTE_push(attrs, CMS_signed_get_attr(signer, i))) {
            sk_X509_ATTRIBUTE_free(attrs);
            return 0;
        }
    }
    unsigned char* der = nullptr;
    const int derLength =
        ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attrs), &der, ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
    if (derLength > 0 && der)
        StoreInOrder(signer, attrs);
    sk_X509_ATTRIBUTE_free(attrs);
    if (derLength <= 0 || !der) {
        OPENSSL_free(der);
        return 0;
    }
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> encoded(
        der, [](unsigned char* d) { OPENSSL_free(d); });

    MdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
    if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key) <= 0)
        return 0;
    if (IsPssKey(key) && (!SetPssPadding(pctx, md) || !SetPssAlgorithm(signer, md)))
        return 0;
    size_t size = 0;
    if (EVP_DigestSignUpdate(ctx.get(), encoded.get(), static_cast<size_t>(derLength)) <= 0 ||
        EVP_DigestSignFinal(ctx.get(), nullptr, &size) <= 0 || size == 0)
        return 0;
    unsigned char* sig = static_cast<unsigned char*>(OPENSSL_malloc(size));
    if (!sig)
        return 0;
    if (EVP_DigestSignFinal(ctx.get(), sig, &size) <= 0) {
        OPENSSL_free(sig);
        return 0;
    }
    ASN1_STRING_set0(CMS_SignerInfo_get0_signature(signer), sig, static_cast<int>(size));
    return 1;
}

int SignedCms::AddSigningTime(CMS_SignerInfo* signer, ASN1_TIME* time)
{
    if (!signer)
        return 0;
    OsslPtr<ASN1_TIME, ASN1_TIME_free> now;
    if (!time) {
        // RFC 5652 §11.3: UTCTime through 2049, GeneralizedTime after.
        now.reset(X509_time_adj(nullptr, 0, nullptr));
        if (!now)
            return 0;
        time = now.get();
    }
    return CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, time->type, time, -1) ? 1 : 0;
}

}  // namespace VelcorLib
