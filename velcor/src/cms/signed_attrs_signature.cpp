// The signature over a SignerInfo's signed attributes.
#include "signed_attrs_signature.h"

#include <openssl/asn1t.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace VelcorLib {
namespace cms {
namespace {

struct MdCtxFree
{
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct PssFree
{
    void operator()(RSA_PSS_PARAMS* p) const { RSA_PSS_PARAMS_free(p); }
};
struct AlgorFree
{
    void operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); }
};
struct SigFree
{
    void operator()(X509_SIG* p) const { X509_SIG_free(p); }
};
struct AttrStackFree
{
    // The stack borrows the SignerInfo's attributes: only the stack goes.
    void operator()(STACK_OF(X509_ATTRIBUTE) * p) const { sk_X509_ATTRIBUTE_free(p); }
};

// Exactly one attribute of `nid` among the signed ones, with one value, and
// none among the unsigned ones.
bool SignedOnceWithOneValue(const CMS_SignerInfo* si, int nid)
{
    const int at = CMS_signed_get_attr_by_NID(si, nid, -1);
    if (at < 0 || CMS_signed_get_attr_by_NID(si, nid, at) >= 0)
        return false;
    if (X509_ATTRIBUTE_count(CMS_signed_get_attr(si, at)) != 1)
        return false;
    return CMS_unsigned_get_attr_by_NID(si, nid, -1) < 0;
}

// RFC 5652 §11.3: "the signing-time attribute MUST have a single
// attribute value". The attribute is optional; when signed, it is signed
// once with one value (a second attribute fails the parse already).
bool SignedAtMostOnceWithOneValue(const CMS_SignerInfo* si, int nid)
{
    const int at = CMS_signed_get_attr_by_NID(si, nid, -1);
    if (at < 0)
        return true;
    if (CMS_signed_get_attr_by_NID(si, nid, at) >= 0)
        return false;
    return X509_ATTRIBUTE_count(CMS_signed_get_attr(si, at)) == 1;
}

// The canonical DER of the signed attributes: a sorted SET OF.
std::vector<unsigned char> CanonicalAttributes(const CMS_SignerInfo* si)
{
    std::unique_ptr<STACK_OF(X509_ATTRIBUTE), AttrStackFree> attrs(sk_X509_ATTRIBUTE_new_null());
    if (!attrs)
        return {};
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        if (!sk_X509_ATTRIBUTE_push(attrs.get(), CMS_signed_get_attr(si, i)))
            return {};
    }
    unsigned char* der = nullptr;
    // Sorts the temporary stack in place, never the SignerInfo's own.
    const int len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attrs.get()), &der,
                                  ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
    if (len <= 0)
        return {};
    std::vector<unsigned char> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

}  // namespace

// RSASSA-PSS parameters, with the defaults of an absent field: SHA-1,
// MGF1 with SHA-1, a salt of 20 bytes.
bool ReadPssSettings(const X509_ALGOR* sigAlg, PssSettings& out)
{
    out.md = EVP_sha1();
    out.mgf1 = EVP_sha1();
    if (sigAlg->parameter == nullptr || sigAlg->parameter->type == V_ASN1_NULL)
        return true;
    std::unique_ptr<RSA_PSS_PARAMS, PssFree> pss(static_cast<RSA_PSS_PARAMS*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(RSA_PSS_PARAMS), sigAlg->parameter)));
    if (!pss)
        return false;
    if (pss->hashAlgorithm != nullptr) {
        out.md = EVP_get_digestbyobj(pss->hashAlgorithm->algorithm);
        if (out.md == nullptr)
            return false;
    }
    if (pss->maskGenAlgorithm != nullptr) {
        if (OBJ_obj2nid(pss->maskGenAlgorithm->algorithm) != NID_mgf1)
            return false;
        std::unique_ptr<X509_ALGOR, AlgorFree> mask(
            static_cast<X509_ALGOR*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(X509_ALGOR),
                                                               pss->maskGenAlgorithm->parameter)));
        if (!mask)
            return false;
        out.mgf1 = EVP_get_digestbyobj(mask->algorithm);
        if (out.mgf1 == nullptr)
            return false;
    }
    if (pss->saltLength != nullptr) {
        const long salt = ASN1_INTEGER_get(pss->saltLength);
        if (salt < 0 || salt > 0xFFFF)
            return false;
        out.saltLength = static_cast<int>(salt);
    }
    if (pss->trailerField != nullptr && ASN1_INTEGER_get(pss->trailerField) != 1)
        return false;
    return true;
}

// A PKCS#1 v1.5 block whose DigestInfo names `md` without parameters and
// carries `digest`. OpenSSL insists on the NULL; the encoding without it
// is allowed too.
bool DigestInfoWithoutNullMatches(EVP_PKEY* key, const unsigned char* sig, size_t sigLen,
                                  const EVP_MD* md, const unsigned char* digest,
                                  unsigned int digestLen)
{
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return false;
    size_t len = 0;
    if (EVP_PKEY_verify_recover(ctx.get(), nullptr, &len, sig, sigLen) <= 0)
        return false;
    std::vector<unsigned char> block(len);
    if (EVP_PKEY_verify_recover(ctx.get(), block.data(), &len, sig, sigLen) <= 0)
        return false;
    const unsigned char* p = block.data();
    std::unique_ptr<X509_SIG, SigFree> info(d2i_X509_SIG(nullptr, &p, static_cast<long>(len)));
    if (!info || p != block.data() + len)
        return false;
    const X509_ALGOR* alg = nullptr;
    const ASN1_OCTET_STRING* got = nullptr;
    X509_SIG_get0(info.get(), &alg, &got);
    if (OBJ_obj2nid(alg->algorithm) != EVP_MD_get_type(md) || alg->parameter != nullptr)
        return false;
    return got->length == static_cast<int>(digestLen) &&
           CRYPTO_memcmp(got->data, digest, digestLen) == 0;
}

SignedAttrsCheck VerifySignedAttributes(CMS_SignerInfo* si, EVP_PKEY* key)
{
    if (si == nullptr || key == nullptr || CMS_signed_get_attr_count(si) <= 0)
        return SignedAttrsCheck::BadAttributes;
    if (!SignedOnceWithOneValue(si, NID_pkcs9_contentType) ||
        !SignedOnceWithOneValue(si, NID_pkcs9_messageDigest) ||
        !SignedAtMostOnceWithOneValue(si, NID_pkcs9_signingTime))
        return SignedAttrsCheck::BadAttributes;

    X509_ALGOR* digestAlg = nullptr;
    X509_ALGOR* sigAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, &sigAlg);
    if (digestAlg == nullptr || sigAlg == nullptr)
        return SignedAttrsCheck::NoHash;

    // The hash the signature algorithm names, else the digest algorithm.
    const int sigNid = OBJ_obj2nid(sigAlg->algorithm);
    const bool pss = sigNid == NID_rsassaPss;
    PssSettings pssSettings;
    const EVP_MD* md = nullptr;
    bool oneShot = false;  // a signature algorithm with no separate hash (EdDSA)
    int mdNid = NID_undef;
    int pkNid = NID_undef;
    if (pss) {
        if (!ReadPssSettings(sigAlg, pssSettings))
            return SignedAttrsCheck::NoHash;
        md = pssSettings.md;
    } else if (OBJ_find_sigid_algs(sigNid, &mdNid, &pkNid) && mdNid != NID_undef) {
        md = EVP_get_digestbynid(mdNid);
    } else if (sigNid == NID_ED25519 || sigNid == NID_ED448) {
        oneShot = true;
    } else {
        md = EVP_get_digestbyobj(digestAlg->algorithm);
    }
    if (md == nullptr && !oneShot)
        return SignedAttrsCheck::NoHash;

    const std::vector<unsigned char> der = CanonicalAttributes(si);
    const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    if (der.empty() || sig == nullptr)
        return SignedAttrsCheck::BadAttributes;

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> mctx(EVP_MD_CTX_new());
    if (!mctx)
        return SignedAttrsCheck::Broken;
    EVP_PKEY_CTX* pctx = nullptr;  // owned by mctx
    bool ok = EVP_DigestVerifyInit(mctx.get(), &pctx, md, nullptr, key) == 1;
    if (ok && pss) {
        ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, pssSettings.mgf1) > 0 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, pssSettings.saltLength) > 0;
    }
    if (ok && EVP_DigestVerify(mctx.get(), sig->data, static_cast<size_t>(sig->length), der.data(),
                               der.size()) == 1)
        return SignedAttrsCheck::Intact;

    // PKCS#1 v1.5 with a DigestInfo that leaves out the NULL parameters.
    if (!pss && !oneShot && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLen = 0;
        if (EVP_Digest(der.data(), der.size(), digest, &digestLen, md, nullptr) == 1 &&
            DigestInfoWithoutNullMatches(key, sig->data, static_cast<size_t>(sig->length), md,
                                         digest, digestLen)) {
            ERR_clear_error();  // the first attempt's failure is no failure
            return SignedAttrsCheck::Intact;
        }
    }
    return SignedAttrsCheck::Broken;
}

}  // namespace cms
}  // namespace VelcorLib
