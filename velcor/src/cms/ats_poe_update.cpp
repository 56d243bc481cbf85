// The proof-of-existence update a verified archive time stamp makes.
#include <velcor/ATSHashIndexAttributeBase.h>
#include <velcor/CryptException.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/ValidationDataStore.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>

#include <dostel/OcspException.h>
#include <dostel/OcspResponse.h>
#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "ats_hash_index.h"
#include "esi_read.h"
#include "ocsp_response_der.h"

namespace VelcorLib {
namespace ats {

namespace {

constexpr char kOidOcspResponse[] = "1.3.6.1.5.5.7.16.2";  // id-ri-ocsp-response
constexpr char kOidOcspBasic[] = "1.3.6.1.5.5.7.48.1.1";   // id-pkix-ocsp-basic

// Compares every byte and the length, so a digest of another size cannot match. An empty list
// gives false, which means nothing is listed.
bool Listed(const std::vector<Digest>& index, const Digest& hash)
{
    for (const Digest& entry : index) {
        if (entry == hash)
            return true;
    }
    return false;
}

// The innermost live scope of this thread, or null when there is none. The constructor saves the
// old value and the destructor puts it back, so nested scopes must end in the reverse order of
// their creation; otherwise this would point at a destroyed scope.
thread_local DecodedItems* t_decodedItems = nullptr;

using Bytes = std::vector<unsigned char>;

}  // namespace

// The three item maps own copies of the bytes as keys, so they stay valid whatever becomes of the
// source buffer. The digest map is keyed by address instead and depends on the held bytes staying
// in place.
struct DecodedItems::Kept
{
    // A null object: its class cannot read the item.
    std::map<Bytes, std::unique_ptr<X509Certificate>> certificates;
    std::map<Bytes, std::unique_ptr<X509Crl>> crls;
    // The flag in the key is `basicFirst`: it is passed on to OcspResponseDer, so the same bytes
    // under the other label form a separate entry.
    std::map<std::pair<bool, Bytes>, std::unique_ptr<DostelLib::OcspResponse>> ocsps;
    // The held bytes the digests are kept for, and the digests by
    // algorithm and place (first part, its length, second part, its length).
    const unsigned char* held = nullptr;
    size_t heldLength = 0;
    // The algorithm is part of the key because archive time stamps with different index algorithms
    // can share one scope, and the same item then has one digest for each.
    std::map<std::tuple<const EVP_MD*, const unsigned char*, size_t, const unsigned char*, size_t>,
             Digest>
        digests;

    // True when the whole range lies within the held bytes. The length is compared first so that
    // the subtraction cannot wrap below zero. With 100 bytes held and a length of 30, offset 70
    // passes (70 <= 70) and offset 71 fails.
    bool Holds(const unsigned char* p, size_t length) const
    {
        return held && p && p >= held && length <= heldLength &&
               static_cast<size_t>(p - held) <= heldLength - length;
    }
};

// The scope's lists, for the updates below.
struct DecodedItemsAccess
{
    // Goes through the friend declaration because `m_pKept` is private. Null tells the callers to
    // decode or hash without keeping the result.
    static DecodedItems::Kept* Current()
    {
        return t_decodedItems ? t_decodedItems->m_pKept.get() : nullptr;
    }
};

// A new scope starts with empty maps and hides the outer one until it ends; entries of the outer
// scope are not consulted meanwhile. `m_pPrevious` takes the thread's pointer before the body
// overwrites it.
DecodedItems::DecodedItems(const unsigned char* held, size_t heldLength)
    : m_pKept(new Kept()), m_pPrevious(t_decodedItems)
{
    m_pKept->held = held;
    m_pKept->heldLength = held ? heldLength : 0;
    t_decodedItems = this;
}

Digest HashItem(const EVP_MD* md, const unsigned char* a, size_t aLength, const unsigned char* b,
                size_t bLength)
{
    // Shared by the path without a scope and by the first computation within one, so both give the
    // same digest.
    const auto hash = [&] {
        if (!b)
            return HashBytes(md, a, aLength);
        // HashBytes takes one contiguous buffer, so the two parts are joined in a copy first. A
        // single part is hashed in place.
        std::vector<unsigned char> input(a, a + aLength);
        input.insert(input.end(), b, b + bLength);
        return HashBytes(md, input.data(), input.size());
    };
    DecodedItems::Kept* kept = DecodedItemsAccess::Current();
    // Bytes outside the held range may sit in a temporary buffer whose address is later reused for
    // other content. A digest kept by that address would then answer for the wrong bytes, so such
    // items are hashed afresh on each call.
    if (!kept || !kept->Holds(a, aLength) || (b && !kept->Holds(b, bLength)))
        return hash();
    const auto key = std::make_tuple(md, a, aLength, b, bLength);
    const auto found = kept->digests.find(key);
    if (found != kept->digests.end())
        return found->second;
    // Computed before anything is stored, so an exception from the hash leaves no entry behind.
    Digest digest = hash();
    kept->digests.emplace(key, digest);
    return digest;
}

DecodedItems::~DecodedItems()
{
    // The kept objects are destroyed right after this body, so no pointer obtained from Decoded
    // within the scope may be used past this point.
    t_decodedItems = m_pPrevious;
}

namespace {

// What `make` decodes (null when its class cannot read the item): taken
// from `kept` when it holds the same key, else made and, with a scope,
// kept there. Without a scope `local` holds it for the caller.
template <class T, class Key, class Make>
const T* Decoded(std::map<Key, std::unique_ptr<T>>* kept, Key key, std::unique_ptr<T>& local,
                 Make make)
{
    // The result belongs to the caller's `local` here and lives only as long as that variable.
    if (!kept) {
        local = make();
        return local.get();
    }
    const auto found = kept->find(key);
    // The entry found may hold null: a failed decode is remembered too, and the same unreadable
    // bytes are not tried again in this scope.
    if (found != kept->end())
        return found->second.get();
    std::unique_ptr<T> made = make();
    // The raw pointer is taken before ownership moves into the map. The object itself does not
    // move, so the pointer stays good until the scope ends, even as further entries are added.
    const T* result = made.get();
    kept->emplace(std::move(key), std::move(made));
    return result;
}

void AddCertificate(const unsigned char* der, size_t length, int64_t poe,
                    ValidationDataStore& store)
{
    DecodedItems::Kept* kept = DecodedItemsAccess::Current();
    std::unique_ptr<X509Certificate> local;
    const X509Certificate* cert =
        Decoded(kept ? &kept->certificates : nullptr, Bytes(der, der + length), local,
                [&]() -> std::unique_ptr<X509Certificate> {
                    // The exception is caught inside the maker so that Decoded receives null and
                    // keeps it. If it escaped, the failure would not be remembered and the update
                    // would stop at this item.
                    try {
                        return std::make_unique<X509Certificate>(der, static_cast<long>(length));
                    } catch (const CryptException&) {
                        return nullptr;  // unreadable for OpenSSL: proves nothing
                    }
                });
    if (!cert)
        return;
    // Kept apart from the decode: a refusal by the store is swallowed for this call only, while
    // the decoded certificate stays in the scope for the next archive time stamp.
    try {
        store.AddCertificate(cert, poe);
    } catch (const CryptException&) {
        // as an unreadable item: proves nothing (see the header)
    }
}

void AddCrl(const unsigned char* der, size_t length, int64_t poe, ValidationDataStore& store)
{
    DecodedItems::Kept* kept = DecodedItemsAccess::Current();
    std::unique_ptr<X509Crl> local;
    // Works as for certificates, but with its own map, so equal bytes read as another kind cannot
    // be mixed up.
    const X509Crl* crl =
        Decoded(kept ? &kept->crls : nullptr, Bytes(der, der + length), local,
                [&]() -> std::unique_ptr<X509Crl> {
                    try {
                        return std::make_unique<X509Crl>(der, static_cast<long>(length));
                    } catch (const CryptException&) {
                        return nullptr;  // unreadable for OpenSSL
                    }
                });
    if (!crl)
        return;
    try {
        store.AddCrl(crl, poe);
    } catch (const CryptException&) {
        // as an unreadable item: proves nothing (see the header)
    }
}

// The value as the OCSPResponse the signature's parse makes of it: a
// BasicOCSPResponse (either label) is wrapped into a successful response,
// so the store sees the same item whichever form was carried.
// Each archive time stamp lists the same values again: within one
// verification each is read once.
void AddOcsp(const unsigned char* value, size_t length, bool basicFirst, int64_t poe,
             ValidationDataStore& store)
{
    DecodedItems::Kept* kept = DecodedItemsAccess::Current();
    std::unique_ptr<DostelLib::OcspResponse> local;
    // The key is the value as carried, before any wrapping. A response carried once in basic form
    // and once in full form therefore makes two entries, each decoded separately.
    const DostelLib::OcspResponse* response = Decoded(
        kept ? &kept->ocsps : nullptr, std::make_pair(basicFirst, Bytes(value, value + length)),
        local, [&]() -> std::unique_ptr<DostelLib::OcspResponse> {
            const std::vector<unsigned char> resp = OcspResponseDer(value, length, basicFirst);
            // An empty result means no response could be made of the value; null is then kept like
            // a failed decode.
            if (resp.empty())
                return nullptr;
            try {
                auto made = std::make_unique<DostelLib::OcspResponse>();
                made->Decode(resp.data(), static_cast<unsigned long>(resp.size()));
                return made;
            } catch (const DostelLib::OcspException&) {
                return nullptr;  // unreadable for the OCSP library: proves nothing
            }
        });
    if (!response)
        return;
    // This path catches the OCSP library's exception type, unlike the certificate and CRL paths;
    // other exceptions pass on to the caller.
    try {
        store.AddOcsp(response, poe);
    } catch (const DostelLib::OcspException&) {
        // as an unreadable item: proves nothing (see the header)
    }
}

void AddTimeStamp(const unsigned char* value, size_t length, bool archive, int64_t poe,
                  ValidationDataStore& store)
{
    // Decode takes its length as an unsigned int, so a longer value would be cut by the cast
    // below. It is passed over instead.
    if (length > UINT_MAX)
        return;
    // One block covers both the decode and the store call, so either failure skips just this token
    // and the caller goes on with the next value.
    try {
        const MirvanLib::TspTimeStamp* lent = LentTokens::Find(value, length);
        MirvanLib::TspTimeStamp token;
        // Decoding is needed only when no lent token has these bytes; otherwise `token` stays
        // empty and unused.
        if (!lent)
            token.Decode(value, static_cast<unsigned int>(length));
        const MirvanLib::TspTimeStamp* given = lent ? lent : &token;
        if (archive)
            store.AddArchiveTimeStamp(given, poe);
        else
            store.AddSignatureTimeStamp(given, poe);
    } catch (const MirvanLib::TspException&) {
        // unreadable for the time-stamp library: proves nothing
    }
}

// Innermost lending scope of this thread, saved and restored in the same way as `t_decodedItems`.
thread_local const LentTokens* t_lentTokens = nullptr;

// Linear search that encodes each stamp again to compare it. The pointer returned leads into
// `stamps`, so it is good only while that vector is left unchanged.
const MirvanLib::TspTimeStamp* FindIn(const tarnstd::TarnVector<TimeStampAttribute>& stamps,
                                      const unsigned char* der, size_t length)
{
    for (size_t i = 0; i < stamps.GetSize(); ++i) {
        const MirvanLib::TspTimeStamp& token = stamps[i].GetTimeStamp();
        MirvanLib::TspArray<unsigned char> bytes;
        try {
            bytes = token.Encode(0);  // the token's bytes as decoded
        } catch (const MirvanLib::TspException&) {
            // A stamp that cannot give its bytes cannot be matched; the search goes on with the
            // others.
            continue;  // no token
        }
        // The sizes are compared first, so memcmp reads no further than either buffer reaches.
        if (bytes.GetSize() == length && std::memcmp(bytes.GetData(), der, length) == 0)
            return &token;
    }
    return nullptr;
}

}  // namespace

// Only references are kept, so both vectors must outlive the scope and stay unchanged while it
// lives.
LentTokens::LentTokens(const tarnstd::TarnVector<TimeStampAttribute>& signature,
                       const tarnstd::TarnVector<TimeStampAttribute>& archive)
    : m_signature(signature), m_archive(archive), m_pPrevious(t_lentTokens)
{
    t_lentTokens = this;
}

LentTokens::~LentTokens()
{
    t_lentTokens = m_pPrevious;
}

const MirvanLib::TspTimeStamp* LentTokens::Find(const unsigned char* der, size_t length)
{
    // Only the innermost scope is searched; an outer scope's tokens do not count while an inner
    // one lives.
    const LentTokens* lent = t_lentTokens;
    if (!lent || !der || length == 0)
        return nullptr;
    const MirvanLib::TspTimeStamp* found = FindIn(lent->m_signature, der, length);
    return found ? found : FindIn(lent->m_archive, der, length);
}

void UpdatePoe(const ATSHashIndexAttributeBase& index, int version, const unsigned char* der,
               const CmsDerView& view, const CmsSignerView& signer, int64_t poe,
               ValidationDataStore& store)
{
    // The items must be hashed with the index's own algorithm, or no digest could equal an entry.
    const EVP_MD* md = IndexDigest(index);
    const std::vector<Digest> certificates = EntriesOf(index.GetCertificatesHashIndex());
    for (const CmsTlv& choice : view.certificates) {
        // With an empty list nothing can match, so the loop ends before any item is hashed.
        if (certificates.empty())
            break;
        // 0x30 is the SEQUENCE tag of a plain X.509 certificate; the other choices carry context
        // tags. The tag is tested first, so those are not hashed here.
        if (choice.identifier != 0x30 ||
            !Listed(certificates, HashItem(md, der + choice.offset, choice.length)))
            continue;
        AddCertificate(der + choice.offset, choice.length, poe, store);
    }
    const std::vector<Digest> crls = EntriesOf(index.GetCrlsHashIndex());
    for (const CmsRevocationChoiceView& choice : view.crls) {
        if (crls.empty())
            break;
        const CmsTlv& e = choice.element;
        if (!Listed(crls, HashItem(md, der + e.offset, e.length)))
            continue;
        // A SEQUENCE is a CRL. Any other choice is told apart by its format OID, and a format that
        // is neither of the two OCSP ones is left out even when listed.
        if (e.identifier == 0x30) {
            AddCrl(der + e.offset, e.length, poe, store);
        } else if (OidIs(der, choice.format, kOidOcspResponse) ||
                   OidIs(der, choice.format, kOidOcspBasic)) {
            // The digest above covered the whole choice element, but only the value inside it is
            // the response to decode.
            AddOcsp(der + choice.value.offset, choice.value.length,
                    OidIs(der, choice.format, kOidOcspBasic), poe, store);
        }
    }
    UpdatePoeUnsignedAttrs(index, version, der, signer, poe, store);
}

void UpdatePoeUnsignedAttrs(const ATSHashIndexAttributeBase& index, int version,
                            const unsigned char* der, const CmsSignerView& signer, int64_t poe,
                            ValidationDataStore& store)
{
    const std::vector<Digest> entries = EntriesOf(index.GetUnsignedAttrValuesHashIndex());
    // Returns before the index's algorithm is looked up, so an index without unsigned entries
    // needs no usable digest here.
    if (entries.empty())
        return;
    const EVP_MD* md = IndexDigest(index);
    for (const CmsAttributeView& attr : signer.unsignedList) {
        const bool archive = OidIs(der, attr.type, kOidArchiveTimeStampV3);
        // Other attribute types may be listed as well, but only these two hold tokens that this
        // update can enter.
        if (!archive && !OidIs(der, attr.type, kOidSignatureTimeStamp))
            continue;
        // For versions 1 and 2 one entry covers the whole attribute, so a match admits all its
        // values: an attribute with three tokens gives three entries in the store. For version 3
        // the left side is false and no whole-attribute hash is made.
        const bool wholeListed =
            version != 3 &&
            Listed(entries, HashItem(md, der + attr.element.offset, attr.element.length));
        for (const CmsTlv& value : attr.values) {
            bool listed = wholeListed;
            // Version 3 judges each value by itself, so of three tokens in one attribute perhaps
            // only the first is listed and entered. This is how a value added after the archive
            // time stamp stays out.
            if (version == 3)
                listed = Listed(entries, HashItem(md, der + attr.type.offset, attr.type.length,
                                                  der + value.offset, value.length));
            if (listed)
                AddTimeStamp(der + value.offset, value.length, archive, poe, store);
        }
    }
}

}  // namespace ats
}  // namespace VelcorLib
