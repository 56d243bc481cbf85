// The body the three ats-hash-index versions share.
#include <velcor/ATSHashIndexAttributeBase.h>
#include <velcor/CryptException.h>

#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "ats_asn1.h"
#include "ats_hash_index.h"
#include "esi_read.h"
#include "support/cms_certificate_set.h"
#include "support/ossl_ptr.h"

namespace VelcorLib {

using esi::Fail;

namespace {

using AttrPtr = OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;

CryptHash::cptHashAlgorithm DefaultAlgorithm(int32_t version)
{
    // TS 101 733: hashIndAlgorithm DEFAULT {algorithm id-sha256}
    return version == 1 ? CryptHash::cptHashSHA256 : CryptHash::cptHashNone;
}

const ASN1_ITEM* TemplateOf(int32_t version)
{
    if (version == 2)
        return ASN1_ITEM_rptr(TARN_ATS_HASH_INDEX_V2);
    if (version == 3)
        return ASN1_ITEM_rptr(TARN_ATS_HASH_INDEX_V3);
    return ASN1_ITEM_rptr(TARN_ATS_HASH_INDEX);
}

const char16_t* OidConstantOf(int32_t version)
{
    if (version == 2)
        return u" - oid.compare(OID_ATS_HASH_INDEX_V2) != 0";
    if (version == 3)
        return u" - oid.compare(OID_ATS_HASH_INDEX_V3) != 0";
    return u" - oid.compare(OID_ATS_HASH_INDEX) != 0";
}

[[noreturn]] void FailAs(int code, const char16_t* className, const char16_t* what)
{
    std::u16string text(className);
    text += what;
    Fail(code, text.c_str());
}

struct IndexFree
{
    const ASN1_ITEM* item;
    void operator()(TARN_ATS_HASH_INDEX* p) const noexcept
    {
        ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(p), item);
    }
};

// The whole value read with `item`; null when it does not decode or bytes
// follow.
std::unique_ptr<TARN_ATS_HASH_INDEX, IndexFree> ReadIndex(const ASN1_STRING* value,
                                                          const ASN1_ITEM* item)
{
    const unsigned char* p = ASN1_STRING_get0_data(value);
    const int length = ASN1_STRING_length(value);
    const unsigned char* end = p + length;
    std::unique_ptr<TARN_ATS_HASH_INDEX, IndexFree> index(
        reinterpret_cast<TARN_ATS_HASH_INDEX*>(ASN1_item_d2i(nullptr, &p, length, item)),
        IndexFree{item});
    ERR_clear_error();
    if (index && p != end)
        index.reset();
    return index;
}

// The owner's SignedData and the signer the index belongs to; 102 for
// bytes that are none or a signer past the end.
const CmsSignerView& ReadOwner(const tarnstd::TarnArray<unsigned char>& signedData,
                               size_t signerIndex, CmsDerView& view)
{
    if (!ReadCmsDerView(signedData.GetData(), signedData.GetSize(), view, false))
        Fail(CryptException::kErrBadParameter, u"ATSHashIndexAttributeBase - signedData");
    if (signerIndex >= view.signers.size())
        Fail(CryptException::kErrBadParameter, u"ATSHashIndexAttributeBase - signerIndex");
    return view.signers[signerIndex];
}

}  // namespace

ATSHashIndexAttributeBase::ATSHashIndexAttributeBase(int32_t version)
    : m_eHashAlgorithm(DefaultAlgorithm(version)), m_nVersion(version)
{}

ATSHashIndexAttributeBase::ATSHashIndexAttributeBase(const ATSHashIndexAttributeBase& other)
    : X509Attribute(other), m_eHashAlgorithm(other.m_eHashAlgorithm),
      m_vCertificatesHashIndex(other.m_vCertificatesHashIndex),
      m_vCrlsHashIndex(other.m_vCrlsHashIndex),
      m_vUnsignedAttrValuesHashIndex(other.m_vUnsignedAttrValuesHashIndex),
      m_nVersion(other.m_nVersion)
{}

ATSHashIndexAttributeBase&
ATSHashIndexAttributeBase::operator=(const ATSHashIndexAttributeBase& other)
{
    if (this == &other)
        return *this;
    HashList certificates(other.m_vCertificatesHashIndex);  // copies first: may throw
    HashList crls(other.m_vCrlsHashIndex);
    HashList unsignedAttrs(other.m_vUnsignedAttrValuesHashIndex);
    X509Attribute::operator=(other);
    m_eHashAlgorithm = other.m_eHashAlgorithm;
    m_vCertificatesHashIndex = certificates;
    m_vCrlsHashIndex = crls;
    m_vUnsignedAttrValuesHashIndex = unsignedAttrs;
    return *this;
}

ATSHashIndexAttributeBase::~ATSHashIndexAttributeBase()
{
    ATSHashIndexAttributeBase::Reset();
}

void ATSHashIndexAttributeBase::Reset()
{
    X509Attribute::Reset();
    m_vCertificatesHashIndex.RemoveAll();
    m_vCrlsHashIndex.RemoveAll();
    m_vUnsignedAttrValuesHashIndex.RemoveAll();
    m_eHashAlgorithm = DefaultAlgorithm(m_nVersion);
}

void ATSHashIndexAttributeBase::Decode(const tarnstd::TarnArray<unsigned char>& der)
{
    Decode(static_cast<const x509_attributes_st*>(
        esi::ReadWholeAttribute(der, u"ATSHashIndexAttribute - attr is empty").get()));
}

// Read into locals and taken only when whole, so a failure leaves the
// object as it was.
void ATSHashIndexAttributeBase::DecodeIndex(const x509_attributes_st* attr,
                                            const char16_t* className)
{
    if (!attr)
        FailAs(CryptException::kErrBadParameter, className, u" - pAttr is null");
    X509_ATTRIBUTE* given = const_cast<X509_ATTRIBUTE*>(attr);
    if (GetOID(given) != ats::IndexOid(m_nVersion))
        FailAs(CryptException::kErrAsn1Decoding, className, OidConstantOf(m_nVersion));
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(given, 0);
    if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence)
        FailAs(CryptException::kErrAsn1Decoding, className, u" - strSeq == NULL");

    std::unique_ptr<TARN_ATS_HASH_INDEX, IndexFree> index =
        ReadIndex(value->value.sequence, TemplateOf(m_nVersion));
    if (!index)
        index = ReadIndex(value->value.sequence, ASN1_ITEM_rptr(TARN_ATS_HASH_INDEX_LISTS));
    if (!index)
        FailAs(CryptException::kErrAsn1Decoding, className, u" - hashIndex == NULL");

    CryptHash::cptHashAlgorithm algorithm = DefaultAlgorithm(m_nVersion);
    if (index->hashIndAlgorithm) {
        // Version 1 may name its default explicitly (Signature-C-A-XL-1 does).
        const int nid = OBJ_obj2nid(index->hashIndAlgorithm->algorithm);
        if (nid == NID_undef)
            Fail(CryptException::kErrAlgorithmNotSupported);
        algorithm = CryptHash::GetHashAlgorithmByNID(nid);
    } else if (m_nVersion != 1) {
        FailAs(CryptException::kErrAsn1Decoding, className,
               u" - hashIndex->hashIndAlgorithm == NULL");
    }
    HashList certificates, crls, unsignedAttrs;
    LoadHashIndexes(index->certificatesHashIndex, certificates);
    LoadHashIndexes(index->crlsHashIndex, crls);
    LoadHashIndexes(index->unsignedAttrValuesHashIndex, unsignedAttrs);
    AttrPtr copy(X509_ATTRIBUTE_dup(given));
    if (!copy)
        Fail(CryptException::kErrOutOfMemory);

    Reset();
    m_pAttribute = copy.release();
    m_eHashAlgorithm = algorithm;
    m_vCertificatesHashIndex = certificates;
    m_vCrlsHashIndex = crls;
    m_vUnsignedAttrValuesHashIndex = unsignedAttrs;
}

void ATSHashIndexAttributeBase::Verify(const tarnstd::TarnArray<unsigned char>& signedData,
                                       size_t signerIndex) const
{
    CmsDerView view;
    const CmsSignerView& signer = ReadOwner(signedData, signerIndex, view);
    ats::CheckIndex(*this, m_nVersion, signedData.GetData(), view, signer);
}

void ATSHashIndexAttributeBase::VerifyUnsignedAttrs(
    const tarnstd::TarnArray<unsigned char>& signedData, size_t signerIndex) const
{
    CmsDerView view;
    const CmsSignerView& signer = ReadOwner(signedData, signerIndex, view);
    ats::CheckUnsignedIndex(*this, m_nVersion, signedData.GetData(), signer);
}

void ATSHashIndexAttributeBase::UpdatePOEInfo(const tarnstd::TarnArray<unsigned char>& signedData,
                                              size_t signerIndex, const int64_t& poe,
                                              ValidationDataStore* store) const
{
    if (!store)
        Fail(CryptException::kErrBadParameter, u"pStore == NULL");
    CmsDerView view;
    const CmsSignerView& signer = ReadOwner(signedData, signerIndex, view);
    ats::UpdatePoe(*this, m_nVersion, signedData.GetData(), view, signer, poe, *store);
}

void ATSHashIndexAttributeBase::UpdatePOEInfoUnsignedAttrs(
    const tarnstd::TarnArray<unsigned char>& signedData, size_t signerIndex, const int64_t& poe,
    ValidationDataStore* store) const
{
    if (!store)
        Fail(CryptException::kErrBadParameter, u"pStore == NULL");
    CmsDerView view;
    const CmsSignerView& signer = ReadOwner(signedData, signerIndex, view);
    ats::UpdatePoeUnsignedAttrs(*this, m_nVersion, signedData.GetData(), signer, poe, *store);
}

void ATSHashIndexAttributeBase::LoadHashIndexes(const stack_st_ASN1_OCTET_STRING* hashes,
                                                HashList& target)
{
    for (int i = 0; i < sk_ASN1_OCTET_STRING_num(hashes); ++i) {
        const ASN1_OCTET_STRING* hash = sk_ASN1_OCTET_STRING_value(hashes, i);
        target.Add(tarnstd::TarnArray<unsigned char>(
            ASN1_STRING_get0_data(hash), static_cast<size_t>(ASN1_STRING_length(hash))));
    }
}

int ATSHashIndexAttributeBase::CompareByteHashVectors(const HashList& index,
                                                      const HashList& computed)
{
    for (size_t i = 0; i < index.GetSize(); ++i) {
        bool found = false;
        for (size_t j = 0; j < computed.GetSize(); ++j) {
            if (computed[j] == index[i]) {
                found = true;
                break;
            }
        }
        if (!found)
            return 0;
    }
    return 1;
}

}  // namespace VelcorLib
