// The archive-time-stamp-v3 checks over a signature from outside, as far
// as they go without trust or a clock: for the first signer, each of its
// archive time stamps (at most four) through what SignedCades2 runs before
// the token's own verification - the TSA signer's ats-hash-index read
// through its class, the index matched against the signature as carried,
// and the message-imprint input built (ats::PrepareArchiveTimeStamp); and
// the matcher (ats::CheckIndex) and the imprint builder
// (ats::BuildImprintInput) on their own.
//
// Oracle: the same input always gives the same outcome (code, or match and
// imprint input); an index that the matcher accepts stays accepted, with
// the same imprint input, when a certificate it does not list is appended
// to SignedData.certificates (items added later do not disturb it);
// flipping one byte of an item the index lists (and no other item of its
// kind repeats) turns acceptance into 159 (certificate), 160 (revocation
// value) or 161 (unsigned attribute).
#include <velcor/ATSHashIndexAttributeBase.h>
#include <velcor/CryptException.h>
#include <velcor/Velcor.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/err.h>

#include "archive_time_stamp.h"
#include "ats_hash_index.h"
#include "fuzz_common.h"
#include "support/cms_certificate_set.h"

using VelcorLib::ATSHashIndexAttributeBase;
using VelcorLib::CryptException;
namespace ats = VelcorLib::ats;

namespace {

using Buffer = std::vector<unsigned char>;

constexpr int kCertificateIndex = 159;
constexpr int kCrlIndex = 160;
constexpr int kUnsignedIndex = 161;

// A certificate choice that no index lists: a SEQUENCE the view takes as
// an X.509 certificate (its contents are never parsed by the matcher).
const unsigned char kExtraCertificate[] = {0x30, 0x0b, 0x30, 0x03, 0x02, 0x01, 0x2a,
                                           0x30, 0x00, 0x03, 0x02, 0x00, 0x00};

// What one archive time stamp check gave: a code, or the match and input.
struct Outcome
{
    int code = 0;
    ats::IndexMatch match;
    Buffer imprintInput;

    bool operator==(const Outcome& o) const
    {
        return code == o.code && imprintInput == o.imprintInput &&
               match.certificateEntries == o.match.certificateEntries &&
               match.certificatesFound == o.match.certificatesFound &&
               match.crlEntries == o.match.crlEntries && match.crlsFound == o.match.crlsFound &&
               match.unsignedEntries == o.match.unsignedEntries &&
               match.unsignedFound == o.match.unsignedFound;
    }
};

Outcome Prepare(const Buffer& der, const CmsDerView& view, size_t stamp)
{
    Outcome out;
    const std::vector<CmsTlv> tokens = ats::ArchiveTimeStampsV3(der.data(), view.signers[0]);
    FUZZ_CHECK(stamp < tokens.size());
    ats::ArchiveStampCheck check;
    try {
        ats::PrepareArchiveTimeStamp(der.data(), view, view.signers[0],
                                     der.data() + tokens[stamp].offset, tokens[stamp].length,
                                     ats::DetachedContent(), check);
        out.imprintInput = check.imprintInput;
    } catch (const CryptException& e) {
        out.code = e.GetErrorNumber();
        FUZZ_CHECK(out.code != 0);
    }
    out.match = check.match;
    ERR_clear_error();
    return out;
}

// The index of the token, read through its class; null when the token or
// its index is refused.
struct TokenIndex
{
    int version = 0;
    std::unique_ptr<ATSHashIndexAttributeBase> index;
    CmsTlv value;  // the index value element, in the token
};

TokenIndex ReadIndex(const unsigned char* token, size_t length)
{
    TokenIndex out;
    CmsDerView tokenView;
    if (!ReadCmsDerView(token, length, tokenView) || tokenView.signers.size() != 1)
        return out;
    try {
        const ats::TokenIndex found = ats::FindTokenIndex(token, tokenView.signers[0]);
        FUZZ_CHECK(found.version >= 1 && found.version <= 3 && found.attribute);
        out.index = ats::MakeIndexObject(token, found);
        FUZZ_CHECK(out.index->GetVersion() == found.version);
        out.version = found.version;
        if (!found.attribute->values.empty())
            out.value = found.attribute->values[0];
    } catch (const CryptException&) {
        out.index.reset();
    }
    ERR_clear_error();
    return out;
}

// 0 when the matcher accepts the index over `der`, else its code.
int Check(const ATSHashIndexAttributeBase& index, int version, const Buffer& der,
          const CmsDerView& view)
{
    try {
        ats::CheckIndex(index, version, der.data(), view, view.signers[0]);
    } catch (const CryptException& e) {
        ERR_clear_error();
        return e.GetErrorNumber();
    }
    return 0;
}

size_t HeaderLength(const Buffer& der, size_t offset)
{
    const unsigned char b = der[offset + 1];
    return b <= 0x80 ? 2 : 2 + (b & 0x7f);
}

// `der` with kExtraCertificate appended to SignedData.certificates; false
// when the signature has no certificate set.
bool AppendCertificate(const Buffer& der, const CmsDerView& view, Buffer& out)
{
    const size_t set = view.encapContentInfo.offset + view.encapContentInfo.length;
    if (set + 2 > der.size() || der[set] != 0xa0)
        return false;
    const size_t at = view.certificates.empty()
                          ? set + HeaderLength(der, set)
                          : view.certificates.back().offset + view.certificates.back().length;
    return SpliceCms(der.data(), der.size(), set, at, 0, kExtraCertificate,
                     sizeof kExtraCertificate, out);
}

bool Contains(const std::vector<ats::Digest>& list, const ats::Digest& d)
{
    return std::find(list.begin(), list.end(), d) != list.end();
}

// The items of one kind with the span whose last byte the flip changes:
// the bytes the matcher hashes for that item.
struct Item
{
    int code;
    size_t offset, length;
    ats::Digest hash;
    size_t copies;  // items of the kind with the same hash
};

std::vector<Item> Items(const Buffer& der, const CmsDerView& view, int version, const EVP_MD* md)
{
    std::vector<Item> items;
    const std::vector<ats::Digest> certs = ats::HashCertificates(der.data(), view, md);
    const std::vector<ats::Digest> crls = ats::HashRevocationChoices(der.data(), view, md);
    const std::vector<ats::Digest> attrs =
        ats::HashUnsignedAttributes(der.data(), view.signers[0], version, md);
    auto add = [&items](int code, const CmsTlv& span, const std::vector<ats::Digest>& all,
                        size_t i) {
        if (i < all.size())
            items.push_back({code, span.offset, span.length, all[i],
                             static_cast<size_t>(std::count(all.begin(), all.end(), all[i]))});
    };
    for (size_t i = 0; i < view.certificates.size(); ++i)
        add(kCertificateIndex, view.certificates[i], certs, i);
    for (size_t i = 0; i < view.crls.size(); ++i) {
        const CmsRevocationChoiceView& c = view.crls[i];
        add(kCrlIndex, c.value.present ? c.value : c.element, crls, i);
    }
    size_t k = 0;
    for (const CmsAttributeView& a : view.signers[0].unsignedList) {
        if (version != 3) {
            add(kUnsignedIndex, a.element, attrs, k++);
            continue;
        }
        for (const CmsTlv& v : a.values)
            add(kUnsignedIndex, v, attrs, k++);
    }
    return items;
}

void CheckStamp(const Buffer& der, const CmsDerView& view, size_t stamp)
{
    // The whole preparation, twice on a copy of the bytes: one outcome.
    const Outcome first = Prepare(der, view, stamp);
    const Buffer again(der);
    CmsDerView againView;
    FUZZ_CHECK(ReadCmsDerView(again.data(), again.size(), againView));
    FUZZ_CHECK(Prepare(again, againView, stamp) == first);

    const CmsTlv token = ats::ArchiveTimeStampsV3(der.data(), view.signers[0])[stamp];
    const TokenIndex found = ReadIndex(der.data() + token.offset, token.length);
    if (!found.index)
        return;
    const ATSHashIndexAttributeBase& index = *found.index;
    const EVP_MD* md = nullptr;
    try {
        md = ats::IndexDigest(index);
    } catch (const CryptException&) {
        ERR_clear_error();
        return;
    }

    // The imprint builder alone: the same input twice, or 121 for a
    // detached content it is not given.
    if (found.value.present) {
        Buffer input[2];
        int codes[2] = {};
        for (int i = 0; i < 2; ++i) {
            try {
                input[i] = ats::BuildImprintInput(der.data(), view, view.signers[0], md,
                                                  index.GetHashAlgorithm(), ats::DetachedContent(),
                                                  der.data() + token.offset + found.value.offset,
                                                  found.value.length);
            } catch (const CryptException& e) {
                codes[i] = e.GetErrorNumber();
            }
        }
        ERR_clear_error();
        FUZZ_CHECK(codes[0] == codes[1] && input[0] == input[1]);
        FUZZ_CHECK(codes[0] != 0 || !input[0].empty());
    }

    const int verdict = Check(index, found.version, der, view);
    FUZZ_CHECK(verdict == 0 || verdict == kCertificateIndex || verdict == kCrlIndex ||
               verdict == kUnsignedIndex || verdict == CryptException::kErrAlgorithmNotSupported ||
               verdict == CryptException::kErrHashGeneration);
    if (verdict != 0)
        return;

    // A certificate added after the time stamp does not disturb it.
    Buffer grown;
    const ats::Digest extra = ats::HashBytes(md, kExtraCertificate, sizeof kExtraCertificate);
    if (!Contains(ats::EntriesOf(index.GetCertificatesHashIndex()), extra) &&
        AppendCertificate(der, view, grown)) {
        CmsDerView grownView;
        FUZZ_CHECK(ReadCmsDerView(grown.data(), grown.size(), grownView));
        FUZZ_CHECK(grownView.certificates.size() == view.certificates.size() + 1);
        FUZZ_CHECK(grownView.signers.size() == view.signers.size());
        FUZZ_CHECK(Check(index, found.version, grown, grownView) == 0);
        FUZZ_CHECK(Prepare(grown, grownView, stamp) == first);
    }

    // One byte changed in a listed item: the list of its kind refuses.
    const std::vector<Item> items = Items(der, view, found.version, md);
    const std::vector<ats::Digest> lists[] = {
        ats::EntriesOf(index.GetCertificatesHashIndex()), ats::EntriesOf(index.GetCrlsHashIndex()),
        ats::EntriesOf(index.GetUnsignedAttrValuesHashIndex())};
    bool flipped[3] = {};
    for (const Item& item : items) {
        const int kind = item.code - kCertificateIndex;
        if (flipped[kind] || item.copies != 1 || !Contains(lists[kind], item.hash) ||
            item.length == 0)
            continue;
        flipped[kind] = true;
        Buffer changed(der);
        changed[item.offset + item.length - 1] ^= 0x01;
        CmsDerView changedView;
        if (!ReadCmsDerView(changed.data(), changed.size(), changedView) ||
            changedView.signers.empty())
            continue;  // the byte held the structure (an end-of-contents)
        FUZZ_CHECK(Check(index, found.version, changed, changedView) == item.code);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Velcor_Initialize(0);
    Velcor_InitializeLogging(fuzzkit::ReadingLogTable(), false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Buffer der(data, data + size);
    CmsDerView view;
    if (!ReadCmsDerView(der.data(), der.size(), view) || view.signers.empty())
        return 0;
    const size_t stamps = ats::ArchiveTimeStampsV3(der.data(), view.signers[0]).size();
    for (size_t i = 0; i < stamps && i < 4; ++i)
        CheckStamp(der, view, i);
    ERR_clear_error();
    return 0;
}
