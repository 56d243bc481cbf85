// The ESS signing-certificate attribute, both versions.
#include <velcor/SigningCertificateAttribute.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "att_signcertv2.h"
#include "esi_read.h"
#include "support/logger.h"
#include "support/ossl_ptr.h"

namespace VelcorLib {

using esi::Fail;

namespace {

// Builds the CMS attribute that ties a signature to its signer's certificate, and reads such an
// attribute back into a list of identifiers. Building goes from the certificate to DER, through a
// decoded structure for version 1 and through small DER writers for version 2, and ends in an
// attribute with one SEQUENCE value. Reading goes the other way: the attribute's type picks the
// version, and each decoded entry becomes a hash, the name of its algorithm and, where present, a
// serial. Both paths store the attribute in m_pAttribute, but only Decode fills
// m_vCertificateIdentifiers.
const char kSigningCertOid[] = "1.2.840.113549.1.9.16.2.12";  // id-aa-signingCertificate

using AttrPtr = OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using ScPtr = OsslPtr<TARN_ESS_SIGNING_CERT, TARN_ESS_SIGNING_CERT_free>;
using ScV2Ptr = OsslPtr<TARN_ESS_SIGNING_CERT_V2, TARN_ESS_SIGNING_CERT_V2_free>;

// An attribute of `oid` with one SEQUENCE value holding `der`.
X509_ATTRIBUTE* MakeAttribute(const char* oid, unsigned char* der, int length)
{
    // Takes ownership of `der`, an OpenSSL allocation: each path out of here releases it, so the
    // caller must not touch it again. The second argument 1 accepts dotted numbers only, not
    // names.
    Asn1ObjectPtr type(OBJ_txt2obj(oid, 1));
    if (!type) {
        OPENSSL_free(der);
        Fail(CryptException::kErrInternal);
    }
    ASN1_STRING* value = ASN1_STRING_new();
    // ASN1_STRING_set0 hands the buffer to `value` without copying. When there is no string to own
    // it, it has to be freed directly.
    if (value)
        ASN1_STRING_set0(value, der, length);
    else
        OPENSSL_free(der);
    X509_ATTRIBUTE* attr = value
                               ? X509_ATTRIBUTE_create_by_OBJ(nullptr, type.get(), V_ASN1_SEQUENCE,
                                                              ASN1_STRING_get0_data(value), length)
                               : nullptr;
    // The attribute holds its own copy of the bytes, so the string and `der` with it can go,
    // whether or not the attribute was made. A null `value` is ignored.
    ASN1_STRING_free(value);
    if (!attr)
        Fail(CryptException::kErrAsn1Encoding);
    return attr;
}

// The DER of one element: `tag` of `cls` around `content`.
void PutElement(std::vector<unsigned char>& out, int constructed, int tag, int cls,
                const std::vector<unsigned char>& content)
{
    const int length = static_cast<int>(content.size());
    const int total = ASN1_object_size(constructed, length, tag);
    // ASN1_object_size gives the full size, header included, or a negative number when that does
    // not fit an int. A 32-octet OCTET STRING takes 2 + 32 = 34.
    if (total < 0)
        Fail(CryptException::kErrAsn1Encoding);
    const size_t at = out.size();
    // Growing may move the buffer, so `p` is taken only afterwards. For the same reason `content`
    // must not be `out` itself.
    out.resize(at + static_cast<size_t>(total));
    unsigned char* p = out.data() + at;
    // Writes the tag and length and moves `p` past them, so the copy below lands directly behind
    // the header.
    ASN1_put_object(&p, constructed, length, tag, cls);
    std::copy(content.begin(), content.end(), p);
}

// Wraps finished DER in a universal SEQUENCE and returns a new buffer, so calls can be nested from
// the inside out.
std::vector<unsigned char> Sequence(const std::vector<unsigned char>& content)
{
    std::vector<unsigned char> out;
    PutElement(out, 1, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, content);
    return out;
}

// Appends the DER of an OpenSSL object, with its i2d function given as a template argument.
// Starting from a null `der` makes that function allocate the buffer, which is then freed here on
// success and on failure alike.
template <typename T, int (*I2d)(const T*, unsigned char**)>
void AppendDer(std::vector<unsigned char>& out, const T* value)
{
    unsigned char* der = nullptr;
    const int n = I2d(value, &der);
    if (n <= 0 || !der) {
        OPENSSL_free(der);
        Fail(CryptException::kErrAsn1Encoding);
    }
    out.insert(out.end(), der, der + n);
    OPENSSL_free(der);
}

// RFC 5035 §3
//   SigningCertificateV2 ::= SEQUENCE {
//      certs    SEQUENCE OF ESSCertIDv2,
//      policies SEQUENCE OF PolicyInformation OPTIONAL }
//   ESSCertIDv2 ::= SEQUENCE {
//      hashAlgorithm AlgorithmIdentifier DEFAULT {algorithm id-sha256},
//      certHash      Hash,
//      issuerSerial  IssuerSerial OPTIONAL }
//   IssuerSerial ::= SEQUENCE {
//      issuer       GeneralNames,
//      serialNumber CertificateSerialNumber }
// One identifier, the signer's, with its issuer as the one directoryName
// ([4], explicit: Name is a CHOICE). Written straight from the
// certificate's own encodings of its issuer and serial: building the
// structure first would decode a copy of the issuer name only to encode
// it again.
std::vector<unsigned char> SigningCertificateV2Der(X509* cert, const EVP_MD* md)
{
    // The content is assembled in the order the SEQUENCE demands: algorithm if needed, hash, then
    // issuer and serial. `policies` is left out, as it is optional.
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hashLength = 0;
    if (X509_digest(cert, md, hash, &hashLength) != 1)
        Fail(CryptException::kErrAsn1Encoding);
    std::vector<unsigned char> certId;
    if (EVP_MD_get_type(md) != NID_sha256) {  // DER leaves the DEFAULT out
        OsslPtr<X509_ALGOR, X509_ALGOR_free> alg(X509_ALGOR_new());
        if (!alg)
            Fail(CryptException::kErrOutOfMemory);
        X509_ALGOR_set_md(alg.get(), md);
        AppendDer<X509_ALGOR, i2d_X509_ALGOR>(certId, alg.get());
    }
    PutElement(certId, 0, V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL,
               std::vector<unsigned char>(hash, hash + hashLength));
    std::vector<unsigned char> name;
    AppendDer<X509_NAME, i2d_X509_NAME>(name, X509_get_issuer_name(cert));
    std::vector<unsigned char> generalName;
    PutElement(generalName, 1, GEN_DIRNAME, V_ASN1_CONTEXT_SPECIFIC, name);
    // The inner SEQUENCE is GeneralNames with its one entry. The serial is appended behind it, and
    // the next SEQUENCE encloses both as IssuerSerial.
    std::vector<unsigned char> issuerSerial = Sequence(generalName);
    AppendDer<ASN1_INTEGER, i2d_ASN1_INTEGER>(issuerSerial, X509_get0_serialNumber(cert));
    const std::vector<unsigned char> issuerSerialDer = Sequence(issuerSerial);
    certId.insert(certId.end(), issuerSerialDer.begin(), issuerSerialDer.end());
    // From the inside out: the ESSCertIDv2, the `certs` list with this one entry, and
    // SigningCertificateV2 itself.
    return Sequence(Sequence(Sequence(certId)));
}

// The identifier's serial: none when absent or zero; the value when it
// fits, else ULONG_MAX, beside the content octets that tell serials apart.
void ReadSerial(SigningCertificate& id, const TARN_ESS_ISSUER_SERIAL* is)
{
    if (!is || !is->serial || ASN1_STRING_length(is->serial) <= 0)
        return;
    uint64_t value = 0;
    // A serial that does not fit makes OpenSSL queue an error. The mark lets just that error be
    // dropped, as it is an expected outcome, while earlier entries stay queued.
    ERR_set_mark();
    int fits = ASN1_INTEGER_get_uint64(&value, is->serial);
    ERR_pop_to_mark();
    const unsigned char* bytes = ASN1_STRING_get0_data(is->serial);
    size_t n = static_cast<size_t>(ASN1_STRING_length(is->serial));
    bool zero = true;
    // Tests the octets rather than `value`, which is no guide when the conversion failed.
    for (size_t i = 0; i < n; ++i)
        zero = zero && bytes[i] == 0;
    if (zero)
        return;
    // A serial of nine significant octets does not fit 64 bits and gives ULONG_MAX. So does
    // 0x100000000 where unsigned long has 32 bits, although the conversion itself succeeds; hence
    // the second test.
    id.SetSerialBytes(tarnstd::TarnArray<unsigned char>(bytes, n),
                      fits && value <= ULONG_MAX ? static_cast<unsigned long>(value) : ULONG_MAX);
}

// Common to both versions. Without a hash the field keeps its initial state, and of the issuer and
// serial only the serial is taken over.
SigningCertificate IdentifierOf(const ASN1_OCTET_STRING* hash, const char* algorithm,
                                const TARN_ESS_ISSUER_SERIAL* is)
{
    SigningCertificate id;
    id.SetHashAlg(tarnstd::TarnString(algorithm));
    if (hash)
        id.SetHash(tarnstd::TarnArray<unsigned char>(
            ASN1_STRING_get0_data(hash), static_cast<size_t>(ASN1_STRING_length(hash))));
    ReadSerial(id, is);
    return id;
}

// The identifiers of the attribute's first SEQUENCE value; false when it
// does not decode.
bool ReadIdentifiers(X509_ATTRIBUTE* attr, bool v2, tarnstd::TarnVector<SigningCertificate>& out)
{
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
    // An attribute without values gives null here and is refused like a value of another type.
    if (!value || value->type != V_ASN1_SEQUENCE)
        return false;
    const unsigned char* p = ASN1_STRING_get0_data(value->value.sequence);
    const long n = ASN1_STRING_length(value->value.sequence);
    // Entries are added only after the whole structure has decoded, so a false return leaves `out`
    // as it came in.
    if (!v2) {
        ScPtr sc(d2i_TARN_ESS_SIGNING_CERT(nullptr, &p, n));
        if (!sc)
            return false;
        for (int i = 0; i < sk_TARN_ESS_CERT_ID_num(sc->cert_ids); ++i) {
            const TARN_ESS_CERT_ID* id = sk_TARN_ESS_CERT_ID_value(sc->cert_ids, i);
            // Version 1 has no algorithm field: its hash is SHA-1 by definition, so the name is a
            // constant.
            out.Add(IdentifierOf(id->hash, OBJ_nid2ln(NID_sha1), id->issuer_serial));
        }
        return true;
    }
    ScV2Ptr sc(d2i_TARN_ESS_SIGNING_CERT_V2(nullptr, &p, n));
    if (!sc)
        return false;
    for (int i = 0; i < sk_TARN_ESS_CERT_ID_V2_num(sc->cert_ids); ++i) {
        const TARN_ESS_CERT_ID_V2* id = sk_TARN_ESS_CERT_ID_V2_value(sc->cert_ids, i);
        char name[100] = "SHA256";  // RFC 5035's default, OpenSSL's short name
        if (id->hash_alg) {
            const ASN1_OBJECT* oid = nullptr;
            X509_ALGOR_get0(&oid, nullptr, nullptr, id->hash_alg);
            // With 0 as the last argument this gives a name for an OID that OpenSSL knows and
            // dotted numbers for others. On failure the name is emptied, so that the SHA256 preset
            // is not reported for some other algorithm.
            if (OBJ_obj2txt(name, sizeof name, oid, 0) <= 0)
                name[0] = '\0';
        }
        out.Add(IdentifierOf(id->hash, name, id->issuer_serial));
    }
    return true;
}

}  // namespace

SigningCertificateAttribute::SigningCertificateAttribute() {}

SigningCertificateAttribute::SigningCertificateAttribute(x509_attributes_st* attr)
{
    // During construction this runs the class's own Decode, even if a derived class overrides it.
    // If it throws, nothing has been stored yet.
    Decode(static_cast<const X509_ATTRIBUTE*>(attr));
}

SigningCertificateAttribute::SigningCertificateAttribute(
    const X509Certificate& certificate, const tarnstd::TarnVector<X509Certificate>* chain,
    CryptHash::cptHashAlgorithm hash)
{
    // The name may have a null c_str(), which counts as no hash. A lookup that yields cptHashNone
    // is refused too, so a real choice reaches the version test below.
    if (hash == CryptHash::cptHashNone) {
        const tarnstd::TarnString name = certificate.GetHashAlgorithmName();
        hash =
            name.c_str() ? CryptHash::GetHashAlgorithmByName(name.c_str()) : CryptHash::cptHashNone;
        if (hash == CryptHash::cptHashNone)
            Fail(CryptException::kErrBadParameter,
                 u"SigningCertificateAttribute - eHashAlg == CryptHash::cptHashNone");
    }
    m_pAttribute = hash == CryptHash::cptHashSHA1
                       ? CreateSigningCertificate(certificate, chain)
                       : CreateSigningCertificateV2(certificate, chain, hash);
}

SigningCertificateAttribute::SigningCertificateAttribute(const SigningCertificateAttribute& other)
    : X509Attribute(other), m_vCertificateIdentifiers(other.m_vCertificateIdentifiers)
{}

SigningCertificateAttribute&
SigningCertificateAttribute::operator=(const SigningCertificateAttribute& other)
{
    if (this == &other)
        return *this;
    // The list is copied before the base is assigned, so a failure in this copy leaves the object
    // unchanged.
    tarnstd::TarnVector<SigningCertificate> ids(other.m_vCertificateIdentifiers);
    X509Attribute::operator=(other);
    m_vCertificateIdentifiers = ids;
    return *this;
}

SigningCertificateAttribute::~SigningCertificateAttribute()
{
    SigningCertificateAttribute::Reset();
}

void SigningCertificateAttribute::Reset()
{
    X509Attribute::Reset();
    m_vCertificateIdentifiers.RemoveAll();
}

void SigningCertificateAttribute::Decode(const tarnstd::TarnArray<unsigned char>& der)
{
    // The temporary that owns the parsed attribute lives until the end of this full expression, so
    // the pointer stays valid throughout the inner Decode, which keeps only a duplicate.
    Decode(static_cast<const X509_ATTRIBUTE*>(
        esi::ReadWholeAttribute(der, u"SigningCertificateAttribute - attr is empty").get()));
}

// Identifiers are read into a local list and taken with the attribute copy
// only when whole, so a refused decode leaves the object as it was.
void SigningCertificateAttribute::Decode(const x509_attributes_st* attr)
{
    if (!attr)
        Fail(CryptException::kErrBadParameter, u"SigningCertificateAttribute - pAttr is null");
    X509_ATTRIBUTE* given = const_cast<X509_ATTRIBUTE*>(attr);
    // By the NIDs OpenSSL gives both OIDs: the same test as their dotted
    // text, without printing it.
    const int type = OBJ_obj2nid(X509_ATTRIBUTE_get0_object(given));
    const bool v2 = type == NID_id_smime_aa_signingCertificateV2;
    if (!v2 && type != NID_id_smime_aa_signingCertificate)
        Fail(CryptException::kErrAsn1Decoding);
    tarnstd::TarnVector<SigningCertificate> ids;
    if (!ReadIdentifiers(given, v2, ids)) {
        // The verification decodes again and reports it; here the list
        // stays empty.
        Logger log(u"SigningCertificateAttribute");
        log.Warning(u"Decode: the attribute value does not decode.");
        ids.RemoveAll();
    }
    // Empties this thread's whole OpenSSL error queue, including whatever a failed value decode
    // left in it.
    ERR_clear_error();
    // Duplicated before Reset, which also keeps this correct when `attr` is the object's own
    // attribute.
    AttrPtr copy(X509_ATTRIBUTE_dup(given));
    if (!copy)
        Fail(CryptException::kErrOutOfMemory);
    // Reset has to come before both assignments; after them it would discard the new attribute and
    // list.
    Reset();
    m_pAttribute = copy.release();
    m_vCertificateIdentifiers = std::move(ids);
}

X509_ATTRIBUTE*
SigningCertificateAttribute::CreateSigningCertificate(const X509Certificate& certificate,
                                                      const tarnstd::TarnVector<X509Certificate>*)
{
    X509* cert = certificate.GetX509();
    if (!cert)
        Fail(CryptException::kErrBadParameter,
             u"SigningCertificateAttribute - cert.GetX509() == NULL");
    ScPtr sc(TARN_Attr_SigningCertificate_Create(cert));
    unsigned char* der = nullptr;
    // The -1 stands for a structure that could not be created, so one test covers that and a
    // failed encoding. `der` is still null in the first case.
    int n = sc ? i2d_TARN_ESS_SIGNING_CERT(sc.get(), &der) : -1;
    if (n <= 0)
        Fail(CryptException::kErrAsn1Encoding);
    return MakeAttribute(kSigningCertOid, der, n);
}

X509_ATTRIBUTE*
SigningCertificateAttribute::CreateSigningCertificateV2(const X509Certificate& certificate,
                                                        const tarnstd::TarnVector<X509Certificate>*,
                                                        CryptHash::cptHashAlgorithm hash)
{
    X509* cert = certificate.GetX509();
    if (!cert)
        Fail(CryptException::kErrBadParameter,
             u"SigningCertificateAttribute - cert.GetX509() == NULL");
    const EVP_MD* md = CryptHash::GetHashEVP(hash);
    if (!md)
        Fail(CryptException::kErrAlgorithmNotSupported);
    const std::vector<unsigned char> der = SigningCertificateV2Der(cert, md);
    // The bytes are copied into the attribute, so the local vector may end with this function.
    X509_ATTRIBUTE* attr =
        X509_ATTRIBUTE_create_by_NID(nullptr, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE,
                                     der.data(), static_cast<int>(der.size()));
    if (!attr)
        Fail(CryptException::kErrAsn1Encoding);
    return attr;
}

}  // namespace VelcorLib
