// The size estimate of a signature before it is made: a host that reserves
// a field in a document for the signature needs an upper bound first.
//
// RFC 5652 §5.1-§5.3: ContentInfo { OID, [0] SignedData { version,
// digestAlgorithms SET, encapContentInfo { eContentType, [0] OCTET STRING },
// [0] certificates, signerInfos SET { SignerInfo { version, sid,
// digestAlgorithm, [0] signedAttrs, signatureAlgorithm, signature,
// [1] unsignedAttrs } } } }. Every part is counted with its largest form.
#include "signed_cms_estimate.h"

#include <velcor/SignedCms.h>
#include <velcor/SignerCms.h>

#include <ctime>
#include <memory>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include "support/logger.h"
#include "support/narrow.h"
#include "support/ossl_ptr.h"
#include "support/tarn_bt.h"

namespace {

// Octets of a DER length field for `n` content octets.
long L(long n)
{
    if (n < 0x80)
        return 1;
    long count = 0;
    for (unsigned long v = static_cast<unsigned long>(n); v != 0; v >>= 8)
        ++count;
    return 1 + count;
}

// An element of `n` content octets with its identifier and length.
long Tlv(long n)
{
    return n + L(n) + 1;
}

long ObjectSize(int nid)
{
    const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
    int n = obj ? i2d_ASN1_OBJECT(obj, nullptr) : -1;
    return n > 0 ? n : -1;
}

// AlgorithmIdentifier { OID, NULL }: the NULL makes it an upper bound for
// the forms without parameters.
long AlgorithmSize(int nid)
{
    long oid = ObjectSize(nid);
    return oid < 0 ? -1 : Tlv(oid + 2);
}

using AttributePtr = OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;

long AttributeSize(const X509_ATTRIBUTE* attr)
{
    int n = attr ? i2d_X509_ATTRIBUTE(attr, nullptr) : -1;
    return n > 0 ? n : -1;
}

// messageDigest, contentType and, unless `withTime` is 0, signingTime as
// the signing engine makes them.
long StandardAttributesSize(const EVP_MD* md, bool withTime)
{
    long total = 0;
    ASN1_OCTET_STRING* digest = ASN1_OCTET_STRING_new();
    const int size = EVP_MD_get_size(md);
    unsigned char zeros[EVP_MAX_MD_SIZE] = {};
    if (!digest || size <= 0 || !ASN1_OCTET_STRING_set(digest, zeros, size)) {
        ASN1_OCTET_STRING_free(digest);
        return -1;
    }
    AttributePtr mdAttr(
        X509_ATTRIBUTE_create(NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest));
    if (!mdAttr) {
        ASN1_OCTET_STRING_free(digest);
        return -1;
    }
    AttributePtr ctAttr(
        X509_ATTRIBUTE_create(NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)));
    long a = AttributeSize(mdAttr.get());
    long b = AttributeSize(ctAttr.get());
    if (a < 0 || b < 0)
        return -1;
    total = a + b;
    if (withTime) {
        // UTCTime until 2049, GeneralizedTime after: the real type of now.
        ASN1_TIME* now = ASN1_TIME_adj(nullptr, std::time(nullptr), 0, 0);
        if (!now)
            return -1;
        const int type = ASN1_STRING_type(now);
        AttributePtr stAttr(X509_ATTRIBUTE_create(NID_pkcs9_signingTime, type, now));
        if (!stAttr) {
            ASN1_TIME_free(now);
            return -1;
        }
        long c = AttributeSize(stAttr.get());
        if (c < 0)
            return -1;
        total += c;
    }
    return total;
}

long AttributesSize(STACK_OF(X509_ATTRIBUTE) * attrs)
{
    long total = 0;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
        long n = AttributeSize(sk_X509_ATTRIBUTE_value(attrs, i));
        if (n < 0)
            return -1;
        total += n;
    }
    return total;
}

// The key type's NID; provider-only key types have no legacy id, so their
// names are asked for instead.
int KeyTypeNid(EVP_PKEY* key)
{
    int id = EVP_PKEY_get_id(key);
    if (id > 0)
        return id;
    static const struct
    {
        const char* name;
        int nid;
    } kTypes[] = {
        {"RSA-PSS", NID_rsassaPss}, {"RSA", NID_rsaEncryption}, {"EC", NID_X9_62_id_ecPublicKey},
        {"DSA", NID_dsa},           {"ED25519", NID_ED25519},   {"ED448", NID_ED448},
    };
    for (const auto& t : kTypes) {
        if (EVP_PKEY_is_a(key, t.name))
            return t.nid;
    }
    const char* name = EVP_PKEY_get0_type_name(key);
    int nid = name ? OBJ_sn2nid(name) : NID_undef;
    return nid != NID_undef ? nid : (name ? OBJ_ln2nid(name) : NID_undef);
}

// signatureAlgorithm. A PSS key signs with RSASSA-PSS, whose parameters
// (RFC 4055 §3.1) name the hash twice and the salt length: counted with
// NULL parameters in both hash identifiers, a salt length of four octets
// and an explicit trailer field.
long SignatureAlgorithmSize(EVP_PKEY* key, long digestAlgorithm)
{
    const int nid = KeyTypeNid(key);
    if (nid == NID_undef)
        return -1;
    if (nid != NID_rsassaPss)
        return AlgorithmSize(nid);
    const long pss = ObjectSize(NID_rsassaPss);
    const long mgf1 = ObjectSize(NID_mgf1);
    if (pss < 0 || mgf1 < 0 || digestAlgorithm < 0)
        return -1;
    const long hash = Tlv(digestAlgorithm);              // [0] hashAlgorithm
    const long mask = Tlv(Tlv(mgf1 + digestAlgorithm));  // [1] maskGenAlgorithm
    const long salt = Tlv(Tlv(4));                       // [2] saltLength
    const long trailer = Tlv(Tlv(1));                    // [3] trailerField
    return Tlv(pss + Tlv(hash + mask + salt + trailer));
}

long CertificateSize(X509* cert)
{
    int n = cert ? i2d_X509(cert, nullptr) : -1;
    return n > 0 ? n : -1;
}

// The content octets the signature would embed.
long ContentSize(BIO* content, int flags)
{
    BioPtr copy(BIO_new(BIO_s_mem()));
    if (!copy || !SMIME_crlf_copy(content, copy.get(), flags))
        return -1;
    char* data = nullptr;
    long n = BIO_get_mem_data(copy.get(), &data);
    return n < 0 ? -1 : n;
}

bool Counted(const std::vector<X509*>& seen, X509* cert)
{
    for (X509* s : seen) {
        if (X509_cmp(s, cert) == 0)
            return true;
    }
    return false;
}

}  // namespace

namespace {

long GetSignSize(X509* signerCert, EVP_PKEY* key, STACK_OF(X509) * certs, BIO* content, int flags,
                 const EVP_MD* md, STACK_OF(X509_ATTRIBUTE) * authAttrs,
                 STACK_OF(X509_ATTRIBUTE) * unauthAttrs)
{
    if (!signerCert || !key || !content || !md) {
        ERR_raise(ERR_LIB_PKCS7, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    const long A = ObjectSize(NID_pkcs7_signed);
    const long V = 3;  // INTEGER 1 (and 3): one content octet
    const long D = AlgorithmSize(EVP_MD_get_type(md));
    if (A < 0 || D < 0)
        return -1;

    long body = V + Tlv(D);

    long F = ObjectSize(NID_pkcs7_data);
    if (F < 0)
        return -1;
    if (!(flags & kSignSizeDetached)) {
        long n = ContentSize(content, flags);
        if (n < 0)
            return -1;
        F += Tlv(Tlv(n));  // [0] { OCTET STRING }
    }
    body += Tlv(F);

    // Every certificate the signature will carry, each once: the extra
    // ones go in whatever the flags say, the signer's own unless 0x2.
    std::vector<X509*> seen;
    long Z = 0;
    if (!(flags & kSignSizeNoCerts)) {
        long n = CertificateSize(signerCert);
        if (n < 0)
            return -1;
        Z += Tlv(n);
        seen.push_back(signerCert);
    }
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        if (!cert)
            return -1;
        if (Counted(seen, cert))
            continue;
        long n = CertificateSize(cert);
        if (n < 0)
            return -1;
        Z += Tlv(n);
        seen.push_back(cert);
    }
    if (Z > 0)
        body += Z + 2 * L(Z) + 2;

    // issuerAndSerialNumber
    int issuer = i2d_X509_NAME(X509_get_issuer_name(signerCert), nullptr);
    int serial = i2d_ASN1_INTEGER(X509_get0_serialNumber(signerCert), nullptr);
    if (issuer <= 0 || serial <= 0)
        return -1;
    long T = V + Tlv(issuer + serial) + D;

    // Signed attributes: the engine adds messageDigest and contentType
    // whenever there are any, and signingTime with the standard set. The
    // S/MIME capabilities are never made (0x200 is always set by the
    // callers), so they are not counted.
    const bool standard = !(flags & kSignSizeNoAttributes);
    if (standard || authAttrs) {
        long U = StandardAttributesSize(md, standard);
        long extra = AttributesSize(authAttrs);
        if (U < 0 || extra < 0)
            return -1;
        U += extra;
        T += U + 2 * L(U) + 2;
    }

    const long S = SignatureAlgorithmSize(key, D);
    const int K = EVP_PKEY_get_size(key);
    if (S < 0 || K <= 0)
        return -1;
    T += S + Tlv(K);

    if (unauthAttrs) {
        long W = AttributesSize(unauthAttrs);
        if (W < 0)
            return -1;
        T += W + 2 * L(W) + 2;
    }
    body += T + 2 * L(T) + 2;
    const long X = A + Tlv(body);
    return X + 2 * L(X) + 2;
}

}  // namespace

long TARN_PKCS7_GetSignSize(X509* signerCert, EVP_PKEY* key, STACK_OF(X509) * certs, BIO* content,
                            int flags, const EVP_MD* md, STACK_OF(X509_ATTRIBUTE) * authAttrs,
                            STACK_OF(X509_ATTRIBUTE) * unauthAttrs)
{
    TARN_BT_CALL("signed_cms_estimate");
    const long size =
        GetSignSize(signerCert, key, certs, content, flags, md, authAttrs, unauthAttrs);
    if (size < 0) {
        tarn_bt_error("TARN_PKCS7_GetSignSize: the size could not be estimated");
        tarn_bt_error_extension(kTarnBtCryptoErrors);
    }
    return size;
}

namespace VelcorLib {

namespace {

[[noreturn]] void Fail(Logger* log, int code, const char16_t* line)
{
    if (log && line)
        log->Error(line);
    ERR_clear_error();
    CryptException::Throw(code, tarnstd::TarnStringW());
}

}  // namespace

void SignedCms::SetTimeStampReserve(unsigned long bytes)
{
    m_nTimeStampReserve = bytes;
}

unsigned long SignedCms::EstimateSize(const SignerCms& signer, cptCmsType type, int detached) const
{
    const X509Certificate& cert = signer.GetCertificate();
    {
        tarnstd::TarnString serial = cert.GetSerialNumberStringDec();
        tarnstd::TarnStringW issuer = cert.GetIssuerStringX500(0);
        m_pLogger->InfoF(u"EstimateSize(CertSN:%hs CertIssuer:%ls Type:%ld Detached:%ls)",
                         serial.c_str() ? serial.c_str() : "",
                         issuer.c_str() ? issuer.c_str() : u"", static_cast<long>(type),
                         detached ? u"TRUE" : u"FALSE");
    }
    if (!detached && m_aContent.GetSize() == 0)
        Fail(m_pLogger, 121, u"EstimateSize: Signed content not set - m_aContent is empty");
    if (!cert.GetX509())
        Fail(m_pLogger, 105, u"EstimateSize: Signer certificate is null.");
    if (!cert.HasPrivateKey() || !cert.GetPrivateKey() || !cert.GetPrivateKey()->GetKeyEVP())
        Fail(m_pLogger, 106, u"EstimateSize: Signer private key is not set.");
    const EVP_MD* md = nullptr;
    if (signer.GetHashAlgorithm() != CryptHash::cptHashNone) {
        md = CryptHash::GetHashEVP(signer.GetHashAlgorithm());
    } else {
        tarnstd::TarnString name = cert.GetHashAlgorithmName();
        if (name.c_str() && name.c_str()[0])
            md = CryptHash::GetHashEVPByName(name.c_str());
    }
    if (!md)
        Fail(m_pLogger, CryptException::kErrAlgorithmNotSupported,
             u"EstimateSize: pDigest is null");

    // The certificates Sign puts in: the chain above the signer and the
    // extra ones (the signer's own is counted by the flags).
    std::unique_ptr<STACK_OF(X509), X509StackFree> certs(
        const_cast<SignedCms*>(this)->EnumSignerCertificates(signer, 1));

    ERR_clear_error();
    BioPtr content(m_aContent.GetSize() != 0
                       ? BIO_new_mem_buf(m_aContent.GetData(), ToInt(m_aContent.GetSize()))
                       : BIO_new(BIO_s_mem()));
    if (!content)
        Fail(m_pLogger, CryptException::kErrOutOfMemory, u"EstimateSize: pBioContent=NULL");

    int flags = SignSizeFlags(signer, detached);

    long size = TARN_PKCS7_GetSignSize(cert.GetX509(), cert.GetPrivateKey()->GetKeyEVP(),
                                       certs.get(), content.get(), flags, md, nullptr, nullptr);
    if (size <= 0) {
        m_pLogger->Error(u"EstimateSize: Failed to estimate signature size.");
        if (size < 0) {
            m_pLogger->Error(u"EstimateSize: TARN_PKCS7_GetSignSize() failed.");
            m_pLogger->LogOpenSslErrors("openssl errors:");
        }
        ERR_clear_error();
        return 0;
    }
    unsigned long result = static_cast<unsigned long>(size);
    if (type == cptCmsTimeStamped)
        result += m_nTimeStampReserve;
    return result;
}

}  // namespace VelcorLib
