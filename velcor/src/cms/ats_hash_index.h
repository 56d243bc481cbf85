#pragma once
// The archive-time-stamp-v3 input and its ats-hash-index over a signature
// as carried (ETSI EN 319 122-1 §5.5.3 and Annex A.2.5; ETSI TS 101 733
// §6.4.3 for the version-1 index). Internal to libvelcor.
//
// Everything is hashed from the signature's own bytes through the DER view
// (support/cms_certificate_set.h): OpenSSL's re-encoding sorts SETs and
// turns BER into DER, so it never gives the bytes an archive time stamp
// was made over.
#include <brasko/TarnArray.h>
#include <brasko/TarnVector.h>
#include <velcor/CryptHash.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/types.h>

#include "support/cms_certificate_set.h"

namespace MirvanLib {
class TspTimeStamp;
}

namespace VelcorLib {

class ATSHashIndexAttributeBase;
class TimeStampAttribute;
class ValidationDataStore;

namespace ats {

constexpr char kOidArchiveTimeStampV3[] = "0.4.0.1733.2.4";
constexpr char kOidAtsHashIndex[] = "0.4.0.1733.2.5";     // version 1
constexpr char kOidAtsHashIndexV2[] = "0.4.0.19122.1.4";  // version 2
constexpr char kOidAtsHashIndexV3[] = "0.4.0.19122.1.5";  // version 3
constexpr char kOidSignatureTimeStamp[] = "1.2.840.113549.1.9.16.2.14";

// The OID text of an index version (1 to 3); null for any other number.
const char* IndexOid(int version);

using Digest = std::vector<unsigned char>;

// OpenSSL's digest of an index's algorithm; 113 when there is none.
const EVP_MD* IndexDigest(const ATSHashIndexAttributeBase& index);
// The entries of one of an index's lists.
std::vector<Digest> EntriesOf(const tarnstd::TarnVector<tarnstd::TarnArray<unsigned char>>& list);

// 116 when the digest cannot be made.
Digest HashBytes(const EVP_MD* md, const unsigned char* data, size_t length);

// True when the OID element `oid` of `der` names `text`.
bool OidIs(const unsigned char* der, const CmsTlv& oid, const char* text);

// The items an index lists, each hashed as carried:
//   certificatesHashIndex: each CertificateChoices element of
//     SignedData.certificates, attribute and other certificates included;
//   crlsHashIndex: each RevocationInfoChoice element of SignedData.crls,
//     the [1] OtherRevocationInfoFormat (format OID and value) for OCSP;
//   unsignedAttrValuesHashIndex: version 3 one entry per AttributeValue,
//     the hash of attrType ‖ that value; versions 1 and 2 one entry per
//     Attribute, the hash of the whole Attribute (EN 319 122-1 V1.0.x and
//     TS 101 733 hash "the complete encoding of each unsigned attribute").
std::vector<Digest> HashCertificates(const unsigned char* der, const CmsDerView& view,
                                     const EVP_MD* md);
std::vector<Digest> HashRevocationChoices(const unsigned char* der, const CmsDerView& view,
                                          const EVP_MD* md);
std::vector<Digest> HashUnsignedAttributes(const unsigned char* der, const CmsSignerView& signer,
                                           int version, const EVP_MD* md);
// The number of items an index of `version` can list for the signer.
size_t UnsignedItemCount(const CmsSignerView& signer, int version);

// How many entries of `index` equal some element of `computed`. Items
// added after the archive time stamp are allowed, so only the index side
// must be found in full.
size_t CountFound(const std::vector<Digest>& index, const std::vector<Digest>& computed);

// What the index of one archive time stamp finds among the items present.
struct IndexMatch
{
    size_t certificateEntries = 0, certificatesFound = 0;
    size_t crlEntries = 0, crlsFound = 0;
    size_t unsignedEntries = 0, unsignedFound = 0;
};
// Never throws for a mismatch; 113/116 for a digest that cannot be made.
IndexMatch MatchIndex(const ATSHashIndexAttributeBase& index, int version, const unsigned char* der,
                      const CmsDerView& view, const CmsSignerView& signer);
// 159, 160 or 161 (with an empty message) for the first list with an
// entry that is not found; also when the list holds more entries than the
// signature has items of its kind.
void CheckIndex(const ATSHashIndexAttributeBase& index, int version, const unsigned char* der,
                const CmsDerView& view, const CmsSignerView& signer);
// The unsigned-attribute list alone: 161.
void CheckUnsignedIndex(const ATSHashIndexAttributeBase& index, int version,
                        const unsigned char* der, const CmsSignerView& signer);

// After a verified archive time stamp made at `poe`: every item of the
// signature that the index lists enters `store` with that time (the store
// keeps the earliest). Certificates (X.509 choices), CRLs and OCSP
// responses (the [1] choice holding an OCSPResponse) from SignedData; the
// signer's signature time stamps and archive-time-stamp-v3 tokens from its
// unsigned attributes, each matched by the version's entry rule. Items
// the index does not list keep whatever time they had. An item that
// matches but that its class cannot read is passed over: the index check
// has already succeeded, and a value nobody can use proves nothing.
void UpdatePoe(const ATSHashIndexAttributeBase& index, int version, const unsigned char* der,
               const CmsDerView& view, const CmsSignerView& signer, int64_t poe,
               ValidationDataStore& store);
void UpdatePoeUnsignedAttrs(const ATSHashIndexAttributeBase& index, int version,
                            const unsigned char* der, const CmsSignerView& signer, int64_t poe,
                            ValidationDataStore& store);

// The signer's time stamps as its parse decoded them, lent to the updates
// above while a scope lives on this thread: a listed token whose bytes
// equal a lent one's enters the store from it instead of from a decode of
// the same bytes again. Outside a scope, or for bytes no lent token has,
// every listed token is decoded.
class LentTokens
{
public:
    LentTokens(const tarnstd::TarnVector<TimeStampAttribute>& signature,
               const tarnstd::TarnVector<TimeStampAttribute>& archive);
    ~LentTokens();
    LentTokens(const LentTokens&) = delete;
    LentTokens& operator=(const LentTokens&) = delete;
    // The lent token of exactly these bytes, else null.
    static const MirvanLib::TspTimeStamp* Find(const unsigned char* der, size_t length);

private:
    const tarnstd::TarnVector<TimeStampAttribute>& m_signature;
    const tarnstd::TarnVector<TimeStampAttribute>& m_archive;
    const LentTokens* m_pPrevious;
};

// The certificates, CRLs and OCSP responses the updates above decoded from
// a signature's items, kept while a scope lives on this thread: the
// archive time stamps of a signer list mostly the same items, and each is
// then decoded once for the verification instead of once per archive time
// stamp. Items are matched by their bytes, so a scope never answers for
// other bytes; nothing decoded outlives the scope. Outside a scope every
// listed item is decoded.
//
// A scope opened over a signature's held bytes (which must stay as they
// are while it lives) also keeps the digests of the items within them that
// the index checks and updates compute (HashItem), by place and algorithm:
// every archive time stamp's index is matched, checked and applied over
// the same items.
class DecodedItems
{
public:
    explicit DecodedItems(const unsigned char* held = nullptr, size_t heldLength = 0);
    ~DecodedItems();
    DecodedItems(const DecodedItems&) = delete;
    DecodedItems& operator=(const DecodedItems&) = delete;

    struct Kept;  // the decoded items, by kind

private:
    friend struct DecodedItemsAccess;
    std::unique_ptr<Kept> m_pKept;
    DecodedItems* m_pPrevious;
};

// HashBytes of the bytes at `a` followed by those at `b` (none when `b` is
// null), from the scope's digests when both lie within the held bytes it
// was opened over.
Digest HashItem(const EVP_MD* md, const unsigned char* a, size_t aLength,
                const unsigned char* b = nullptr, size_t bLength = 0);

// The signed content of a detached signature, as the verifier has it:
// the content itself, or only its digest under `digestAlgorithm`.
struct DetachedContent
{
    const unsigned char* content = nullptr;  // borrowed; null when not known
    size_t contentLength = 0;
    const unsigned char* digest = nullptr;  // borrowed; null when not known
    size_t digestLength = 0;
    CryptHash::cptHashAlgorithm digestAlgorithm = CryptHash::cptHashNone;
};

// The message-imprint input of an archive-time-stamp-v3 made with `md`:
//   eContentType element ‖ H(signed content) ‖ the signer's version, sid,
//   digestAlgorithm, [0] signedAttrs, signatureAlgorithm and signature
//   elements as stored ‖ the index value element as carried in the token.
// H uses the time stamp's algorithm: over eContent's octets when the
// content is embedded, else over `detached.content`, else `detached.digest`
// when it was made with the same algorithm. Otherwise 121: the input
// cannot be computed (EN 319 122-1 leaves that hash to a trusted source).
// A missing item gives 101 (eContentType, a signer field) or 108 (the
// index value); `failedLine` (may be null) then receives the item's error
// line.
std::vector<unsigned char>
BuildImprintInput(const unsigned char* der, const CmsDerView& view, const CmsSignerView& signer,
                  const EVP_MD* md, CryptHash::cptHashAlgorithm algorithm,
                  const DetachedContent& detached, const unsigned char* indexValue,
                  size_t indexValueLength, const char16_t** failedLine = nullptr);

// The ats-hash-index attribute of an archive time stamp's TSA signer:
// version 1 when present, else version 2, else version 3. A version that
// occurs more than once: 157 with its OID as message; none at all: 156
// with the version-3 OID as message.
struct TokenIndex
{
    int version = 0;
    const CmsAttributeView* attribute = nullptr;  // into the signer view
};
TokenIndex FindTokenIndex(const unsigned char* tokenDer, const CmsSignerView& tsaSigner);

}  // namespace ats
}  // namespace VelcorLib
