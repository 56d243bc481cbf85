// The archive-time-stamp-v3 input and the ats-hash-index matcher over a
// signature as carried.
#include "ats_hash_index.h"

#include <velcor/ATSHashIndexAttributeBase.h>
#include <velcor/CryptException.h>

#include <cstring>
#include <string>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "esi_read.h"
#include "support/ossl_ptr.h"

namespace VelcorLib {
namespace ats {

using esi::Fail;

namespace {

// Computes the hashes an ats-hash-index is compared with and the byte string an archive time stamp
// covers, both from the signature's bytes as carried. FindTokenIndex picks the index attribute of
// the token's signer. The index entries and the signature's elements are then brought into digest
// lists of one form, which MatchIndex counts and CheckIndex enforces by throwing.
// BuildImprintInput works apart from these and takes the index as raw bytes. The views hold
// offsets, so a `der` argument must be the very buffer its view was read from.
enum : int
{
    kErrInvalidMessage = 114,
    kErrNoContent = 121,
    kErrCertificateIndex = 159,
    kErrCrlIndex = 160,
    kErrUnsignedIndex = 161,
    kErrNoIndex = 156,
    kErrIndexTwice = 157,
};

// Offset and length span the whole element with its tag and length octets, so the copy is the
// encoding byte for byte.
void Append(std::vector<unsigned char>& out, const unsigned char* der, const CmsTlv& tlv)
{
    out.insert(out.end(), der + tlv.offset, der + tlv.offset + tlv.length);
}

// FindTokenIndex ends in this call without returning a value, which [[noreturn]] makes valid.
[[noreturn]] void FailWithOid(int code, const char* oid)
{
    std::u16string text(oid, oid + std::strlen(oid));  // OID text is ASCII
    Fail(code, text.c_str());
}

}  // namespace

// Throws for an algorithm without an OpenSSL digest, so the callers can use the result without a
// null test.
const EVP_MD* IndexDigest(const ATSHashIndexAttributeBase& index)
{
    const EVP_MD* md = CryptHash::GetHashEVP(index.GetHashAlgorithm());
    if (!md)
        Fail(CryptException::kErrAlgorithmNotSupported);
    return md;
}

// Copies the entries into the type the Hash functions return, so that CountFound can compare both
// sides with ==. An entry of another length than the digest simply matches nothing.
std::vector<Digest> EntriesOf(const tarnstd::TarnVector<tarnstd::TarnArray<unsigned char>>& list)
{
    std::vector<Digest> out;
    out.reserve(list.GetSize());
    for (size_t i = 0; i < list.GetSize(); ++i)
        out.emplace_back(list[i].GetData(), list[i].GetData() + list[i].GetSize());
    return out;
}

// Null for a version outside 1 to 3. OidIs passes the text to strcmp, so such a null must not
// reach it; FindTokenIndex asks for 1 to 3 only.
const char* IndexOid(int version)
{
    switch (version) {
    case 1:
        return kOidAtsHashIndex;
    case 2:
        return kOidAtsHashIndexV2;
    case 3:
        return kOidAtsHashIndexV3;
    default:
        return nullptr;
    }
}

Digest HashBytes(const EVP_MD* md, const unsigned char* data, size_t length)
{
    // Sized for the longest digest and cut to the real length afterwards: SHA-256 keeps 32 of the
    // 64 bytes.
    Digest out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (!md || EVP_Digest(data, length, out.data(), &n, md, nullptr) != 1)
        Fail(CryptException::kErrHashGeneration);
    out.resize(n);
    return out;
}

// The octets at `parts` of `der` hashed in order, as one string; empty when
// there are none.
Digest HashParts(const EVP_MD* md, const unsigned char* der, const std::vector<CmsTlv>& parts)
{
    size_t total = 0;
    for (const CmsTlv& part : parts)
        total += part.length;
    // Parts that are all of zero length also end here, with an empty result instead of the hash of
    // an empty string. BuildImprintInput relies on this to reject empty carried content.
    if (total == 0)
        return Digest();
    // Feeding the parts one after another gives the digest of the joined octets without joining
    // them: "ab" and "c" hash as "abc".
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    Digest out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    bool ok = md && ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
    for (size_t i = 0; ok && i < parts.size(); ++i)
        ok = EVP_DigestUpdate(ctx.get(), der + parts[i].offset, parts[i].length) == 1;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), out.data(), &n) != 1)
        Fail(CryptException::kErrHashGeneration);
    out.resize(n);
    return out;
}

bool OidIs(const unsigned char* der, const CmsTlv& oid, const char* text)
{
    if (!oid.present || oid.identifier != 0x06)
        return false;
    const unsigned char* p = der + oid.offset;
    Asn1ObjectPtr object(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.length)));
    if (!object) {
        // A type that does not decode counts as no match, so OpenSSL's error must not stay queued
        // and turn up in a later, unrelated failure.
        ERR_clear_error();
        return false;
    }
    char buffer[128];
    // The last argument asks for the dotted numbers instead of a name. The return value is the
    // full length even when the text was cut, so an OID of 130 characters fails the size test and
    // is not compared by its first 127.
    const int n = OBJ_obj2txt(buffer, sizeof buffer, object.get(), 1);
    return n > 0 && static_cast<size_t>(n) < sizeof buffer && std::strcmp(buffer, text) == 0;
}

std::vector<Digest> HashCertificates(const unsigned char* der, const CmsDerView& view,
                                     const EVP_MD* md)
{
    std::vector<Digest> out;
    for (const CmsTlv& choice : view.certificates)
        out.push_back(HashItem(md, der + choice.offset, choice.length));
    return out;
}

std::vector<Digest> HashRevocationChoices(const unsigned char* der, const CmsDerView& view,
                                          const EVP_MD* md)
{
    std::vector<Digest> out;
    for (const CmsRevocationChoiceView& choice : view.crls)
        out.push_back(HashItem(md, der + choice.element.offset, choice.element.length));
    return out;
}

// Versions 1 and 2 hash each attribute as a whole; version 3 hashes the type with one value at a
// time. An attribute with two values therefore gives one digest or two, and in version 3 one
// without values gives none.
std::vector<Digest> HashUnsignedAttributes(const unsigned char* der, const CmsSignerView& signer,
                                           int version, const EVP_MD* md)
{
    std::vector<Digest> out;
    for (const CmsAttributeView& attr : signer.unsignedList) {
        if (version != 3) {
            out.push_back(HashItem(md, der + attr.element.offset, attr.element.length));
            continue;
        }
        for (const CmsTlv& value : attr.values)
            out.push_back(HashItem(md, der + attr.type.offset, attr.type.length, der + value.offset,
                                   value.length));
    }
    return out;
}

// Must count just what HashUnsignedAttributes would produce. Two attributes with one and three
// values count as 2 in versions 1 and 2, and as 4 in version 3.
size_t UnsignedItemCount(const CmsSignerView& signer, int version)
{
    if (version != 3)
        return signer.unsignedList.size();
    size_t n = 0;
    for (const CmsAttributeView& attr : signer.unsignedList)
        n += attr.values.size();
    return n;
}

// Counts index entries, not items: index {A, A, C} against items {A, B} gives 2. Items missing
// from the index do not matter, so a signature may have gained elements after it was stamped.
size_t CountFound(const std::vector<Digest>& index, const std::vector<Digest>& computed)
{
    size_t found = 0;
    for (const Digest& entry : index) {
        for (const Digest& item : computed) {
            if (item == entry) {
                ++found;
                // One hit per entry keeps the count at or below the index size, so equality with
                // that size means every entry was found.
                break;
            }
        }
    }
    return found;
}

// Missing entries only lower the counts. An exception comes from an unsupported algorithm or a
// failed hash, not from a mismatch.
IndexMatch MatchIndex(const ATSHashIndexAttributeBase& index, int version, const unsigned char* der,
                      const CmsDerView& view, const CmsSignerView& signer)
{
    const EVP_MD* md = IndexDigest(index);
    IndexMatch m;
    const std::vector<Digest> certificates = EntriesOf(index.GetCertificatesHashIndex());
    const std::vector<Digest> crls = EntriesOf(index.GetCrlsHashIndex());
    const std::vector<Digest> unsignedAttrs = EntriesOf(index.GetUnsignedAttrValuesHashIndex());
    m.certificateEntries = certificates.size();
    m.crlEntries = crls.size();
    m.unsignedEntries = unsignedAttrs.size();
    m.certificatesFound = CountFound(certificates, HashCertificates(der, view, md));
    m.crlsFound = CountFound(crls, HashRevocationChoices(der, view, md));
    m.unsignedFound = CountFound(unsignedAttrs, HashUnsignedAttributes(der, signer, version, md));
    return m;
}

// Each list: more entries than items fails before anything is hashed;
// then every entry must be found.
void CheckIndex(const ATSHashIndexAttributeBase& index, int version, const unsigned char* der,
                const CmsDerView& view, const CmsSignerView& signer)
{
    const EVP_MD* md = IndexDigest(index);
    const std::vector<Digest> certificates = EntriesOf(index.GetCertificatesHashIndex());
    // An empty list passes even when the signature carries certificates. The lists are checked in
    // a fixed order, so with a bad certificate entry and a bad CRL entry the caller gets 159.
    if (!certificates.empty() &&
        (certificates.size() > view.certificates.size() ||
         CountFound(certificates, HashCertificates(der, view, md)) != certificates.size()))
        Fail(kErrCertificateIndex);
    const std::vector<Digest> crls = EntriesOf(index.GetCrlsHashIndex());
    if (!crls.empty() && (crls.size() > view.crls.size() ||
                          CountFound(crls, HashRevocationChoices(der, view, md)) != crls.size()))
        Fail(kErrCrlIndex);
    CheckUnsignedIndex(index, version, der, signer);
}

// Needs no view, only the signer. An empty list returns before the algorithm is looked up, so on
// its own this check accepts an empty index whose algorithm has no digest.
void CheckUnsignedIndex(const ATSHashIndexAttributeBase& index, int version,
                        const unsigned char* der, const CmsSignerView& signer)
{
    const std::vector<Digest> entries = EntriesOf(index.GetUnsignedAttrValuesHashIndex());
    if (entries.empty())
        return;
    // The limit depends on the version: for one attribute with two values, two entries are too
    // many in version 2 but fit in version 3.
    if (entries.size() > UnsignedItemCount(signer, version))
        Fail(kErrUnsignedIndex, u"_unsignedAttrValuesHashIndex.GetSize() > unsignedAttrCount");
    const EVP_MD* md = IndexDigest(index);
    if (CountFound(entries, HashUnsignedAttributes(der, signer, version, md)) != entries.size())
        Fail(kErrUnsignedIndex);
}

// Joins, in this order, the content type, the content hash, the signer's fields and the index
// value. The order is part of what the time stamp covers, so moving an Append changes the hash.
// `md` and `algorithm` must name the same hash: the first computes the content hash, the second
// decides whether a ready digest may be used.
std::vector<unsigned char> BuildImprintInput(const unsigned char* der, const CmsDerView& view,
                                             const CmsSignerView& signer, const EVP_MD* md,
                                             CryptHash::cptHashAlgorithm algorithm,
                                             const DetachedContent& detached,
                                             const unsigned char* indexValue,
                                             size_t indexValueLength, const char16_t** failedLine)
{
    // Stores the line before throwing. The caller may pass null for failedLine, and a null line
    // means the failure has no text of its own.
    const auto fail = [failedLine](int code, const char16_t* line) {
        if (failedLine)
            *failedLine = line;
        Fail(code);
    };
    if (!view.eContentType.present)
        fail(CryptException::kErrInternal, u"VerifyArchiveTimeStamp: pContentType == NULL");
    if (!indexValue || indexValueLength == 0)
        fail(CryptException::kErrAsn1Encoding, nullptr);
    std::vector<unsigned char> input;
    Append(input, der, view.eContentType);  // eContentType

    // The signed content hashed with the time stamp's algorithm: the same
    // content as the signer's message digest, which it equals only when the
    // two algorithms agree.
    Digest content;
    // Content inside the signature wins over anything detached, and detached bytes win over a
    // ready digest. That digest is used only under the stamp's own algorithm: a SHA-256 digest for
    // a SHA-512 stamp ends in 121, as one cannot be turned into the other.
    if (view.hasContent) {
        content = HashParts(md, der, view.eContentParts);
        if (content.empty())
            fail(CryptException::kErrInternal, u"VerifyArchiveTimeStamp: nContentLen <= 0");
    } else if (detached.content) {
        content = HashBytes(md, detached.content, detached.contentLength);
    } else if (detached.digest && detached.digestLength > 0 &&
               detached.digestAlgorithm == algorithm) {
        content.assign(detached.digest, detached.digest + detached.digestLength);
    } else {
        fail(kErrNoContent, u"VerifyArchiveTimeStamp: msg == NULL)");
    }
    // Only the digest bytes go in, without tag or length, unlike the elements around them.
    input.insert(input.end(), content.begin(), content.end());

    // The signer's fields "in their binary encoded form without any
    // modification" (EN 319 122-1 §5.5.3); unsignedAttrs are left out.
    const struct
    {
        const CmsTlv& field;
        const char16_t* line;
    } fields[] = {
        {signer.versionField, nullptr},
        {signer.sid, u"VerifyArchiveTimeStamp: m_pSigner->sid == NULL"},
        {signer.digestAlgorithm, u"VerifyArchiveTimeStamp: m_pSigner->digestAlgorithm == NULL"},
        {signer.signatureAlgorithm,
         u"VerifyArchiveTimeStamp: m_pSigner->signatureAlgorithm == NULL"},
        {signer.signature, u"VerifyArchiveTimeStamp: m_pSigner->signature == NULL"},
    };
    // The mandatory fields are all tested before the first is appended. signedAttrs is optional in
    // a SignerInfo, so it is not in the table and is appended below only when present, with the
    // tag it has in `der`.
    for (const auto& f : fields)
        if (!f.field.present || f.field.length == 0)
            fail(CryptException::kErrInternal, f.line);
    Append(input, der, signer.versionField);
    Append(input, der, signer.sid);
    Append(input, der, signer.digestAlgorithm);
    if (signer.signedAttrs.present)
        Append(input, der, signer.signedAttrs);
    Append(input, der, signer.signatureAlgorithm);
    Append(input, der, signer.signature);
    input.insert(input.end(), indexValue, indexValue + indexValueLength);
    return input;
}

// Tries the versions in ascending order and stops at the first one present: a signer with a
// version 1 and a version 3 index gives version 1. Two attributes of the version reached raise 157
// with its OID.
TokenIndex FindTokenIndex(const unsigned char* tokenDer, const CmsSignerView& tsaSigner)
{
    for (int version = 1; version <= 3; ++version) {
        const char* oid = IndexOid(version);
        TokenIndex found;
        int count = 0;
        for (const CmsAttributeView& attr : tsaSigner.unsignedList) {
            if (OidIs(tokenDer, attr.type, oid)) {
                // Keeps a pointer into tsaSigner.unsignedList, so the signer must outlive the
                // result.
                if (++count == 1)
                    found = TokenIndex{version, &attr};
            }
        }
        if (count > 1)
            FailWithOid(kErrIndexTwice, oid);
        if (count == 1)
            return found;
    }
    // Reached when none of the three versions was present; the error names the version 3 OID.
    FailWithOid(kErrNoIndex, kOidAtsHashIndexV3);
}

}  // namespace ats
}  // namespace VelcorLib
