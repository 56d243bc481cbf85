// The support layer's readers of CMS signed data as held bytes: the DER
// walker over the certificate set, which lists the set's choices and cuts
// attribute certificates out of tokens and signatures from outside, and
// the BER-capable view of the whole SignedData with its splice, which the
// signature library reads, co-signs and upgrades through. The input is the
// ContentInfo.
//
// Oracle: listed elements lie in the input in order without overlap; a
// removal keeps exactly the other elements, byte for byte, in a ContentInfo
// the walker reads again; removing nothing gives the input back. The view
// places every element inside the input, in order, and where both read an
// input they list the same certificate choices. A splice of an element
// with its own bytes gives the input back (up to definite lengths in
// minimal form); a splice that replaces one signer's signature or removes
// one unsigned attribute reads again with only that element changed; a
// splice that detaches the content reads again with the same signers.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "support/cms_certificate_set.h"

namespace {

void CheckRemoval(const uint8_t* data, size_t size, const std::vector<CmsCertificateChoice>& before,
                  unsigned kinds)
{
    std::vector<unsigned char> out;
    size_t removed = 0;
    FUZZ_CHECK(RemoveCmsCertificateChoices(data, size, kinds, out, &removed));
    std::vector<CmsCertificateChoice> after;
    FUZZ_CHECK(ListCmsCertificateChoices(out.data(), out.size(), after));

    size_t kept = 0;
    for (const CmsCertificateChoice& c : before) {
        if (kinds & CmsKindBit(c.kind))
            continue;
        FUZZ_CHECK(kept < after.size());
        const CmsCertificateChoice& k = after[kept++];
        FUZZ_CHECK(k.kind == c.kind && k.length == c.length);
        FUZZ_CHECK(memcmp(out.data() + k.offset, data + c.offset, c.length) == 0);
    }
    FUZZ_CHECK(kept == after.size());
    FUZZ_CHECK(removed == before.size() - kept);
    if (removed == 0)
        FUZZ_CHECK(out.size() == size && memcmp(out.data(), data, size) == 0);
}

bool Inside(const CmsTlv& t, size_t size)
{
    return !t.present || (t.length >= 2 && t.offset < size && t.length <= size - t.offset);
}

std::string Bytes(const unsigned char* d, const CmsTlv& t)
{
    return t.present ? std::string(reinterpret_cast<const char*>(d + t.offset), t.length)
                     : std::string();
}

// The bytes of every element the view lists, in order, but for the
// signer `skipSigner`'s signature and, when `skipAttribute` is set, that
// signer's unsigned attribute of that index.
std::vector<std::string> Elements(const unsigned char* d, const CmsDerView& v, size_t skipSigner,
                                  size_t skipAttribute, bool skipSignature)
{
    std::vector<std::string> all;
    all.push_back(Bytes(d, v.eContentType));
    all.emplace_back(v.eContent.begin(), v.eContent.end());
    for (const CmsTlv& c : v.certificates)
        all.push_back(Bytes(d, c));
    for (const CmsRevocationChoiceView& c : v.crls)
        all.push_back(Bytes(d, c.element));
    for (size_t i = 0; i < v.signers.size(); ++i) {
        const CmsSignerView& s = v.signers[i];
        all.push_back(Bytes(d, s.sid));
        all.push_back(Bytes(d, s.signedAttrs));
        if (!(skipSignature && i == skipSigner))
            all.push_back(Bytes(d, s.signature));
        for (size_t k = 0; k < s.unsignedList.size(); ++k)
            if (!(i == skipSigner && k == skipAttribute))
                all.push_back(Bytes(d, s.unsignedList[k].element));
    }
    return all;
}

void CheckSplices(const uint8_t* data, size_t size, const CmsDerView& view)
{
    const size_t kNone = static_cast<size_t>(-1);
    const std::vector<std::string> all = Elements(data, view, kNone, kNone, false);
    for (size_t i = 0; i < view.signers.size() && i < 4; ++i) {
        const CmsSignerView& s = view.signers[i];
        // The signature with its own bytes: the input again.
        std::vector<unsigned char> out;
        FUZZ_CHECK(SpliceCms(data, size, s.element.offset, s.signature.offset, s.signature.length,
                             data + s.signature.offset, s.signature.length, out));
        FUZZ_CHECK(out.size() <= size);
        if (out.size() == size)
            FUZZ_CHECK(memcmp(out.data(), data, size) == 0);
        CmsDerView same;
        FUZZ_CHECK(ReadCmsDerView(out.data(), out.size(), same));
        FUZZ_CHECK(Elements(out.data(), same, kNone, kNone, false) == all);

        // Another signature: only that element changes.
        const unsigned char other[] = {0x04, 0x03, 0x01, 0x02, 0x03};
        FUZZ_CHECK(SpliceCms(data, size, s.element.offset, s.signature.offset, s.signature.length,
                             other, sizeof other, out));
        CmsDerView changed;
        FUZZ_CHECK(ReadCmsDerView(out.data(), out.size(), changed));
        FUZZ_CHECK(changed.signers.size() == view.signers.size());
        FUZZ_CHECK(Bytes(out.data(), changed.signers[i].signature) ==
                   std::string(reinterpret_cast<const char*>(other), sizeof other));
        FUZZ_CHECK(Elements(out.data(), changed, i, kNone, true) ==
                   Elements(data, view, i, kNone, true));

        // One unsigned attribute fewer: the others stay as they were (an
        // empty set of unsigned attributes is no valid signer, so only
        // where more than one is held).
        if (s.unsignedList.size() > 1) {
            const CmsTlv& a = s.unsignedList.front().element;
            FUZZ_CHECK(
                SpliceCms(data, size, s.unsignedAttrs.offset, a.offset, a.length, nullptr, 0, out));
            CmsDerView fewer;
            FUZZ_CHECK(ReadCmsDerView(out.data(), out.size(), fewer));
            FUZZ_CHECK(fewer.signers.size() == view.signers.size());
            FUZZ_CHECK(fewer.signers[i].unsignedList.size() + 1 == s.unsignedList.size());
            FUZZ_CHECK(Elements(out.data(), fewer, kNone, kNone, false) ==
                       Elements(data, view, i, 0, false));
        }
    }
    // A range off the children's boundaries is refused.
    if (!view.signers.empty() && view.signers[0].signature.length > 2) {
        const CmsSignerView& s = view.signers[0];
        std::vector<unsigned char> out;
        FUZZ_CHECK(!SpliceCms(data, size, s.element.offset, s.signature.offset + 1,
                              s.signature.length - 1, nullptr, 0, out));
    }
}

void CheckView(const uint8_t* data, size_t size, const std::vector<CmsCertificateChoice>* listed)
{
    CmsDerView view;
    if (!ReadCmsDerView(data, size, view))
        return;
    FUZZ_CHECK(Inside(view.eContentType, size) && view.eContent.size() <= size);
    size_t end = 0;
    for (const CmsTlv& c : view.certificates) {
        FUZZ_CHECK(c.present && Inside(c, size) && c.offset >= end);
        end = c.offset + c.length;
    }
    for (const CmsRevocationChoiceView& c : view.crls)
        FUZZ_CHECK(Inside(c.element, size) && Inside(c.format, size) && Inside(c.value, size));
    for (const CmsSignerView& s : view.signers) {
        FUZZ_CHECK(Inside(s.sid, size) && Inside(s.signedAttrs, size) &&
                   Inside(s.signature, size) && Inside(s.unsignedAttrs, size));
        for (const CmsAttributeView& a : s.unsignedList) {
            FUZZ_CHECK(Inside(a.type, size));
            for (const CmsTlv& v : a.values)
                FUZZ_CHECK(Inside(v, size));
        }
    }
    if (view.hasContent) {
        // Detaching by splice leaves a SignedData the view reads, with
        // the same signers.
        std::vector<unsigned char> detached;
        FUZZ_CHECK(SpliceCms(data, size, view.encapContentInfo.offset, view.eContentElement.offset,
                             view.eContentElement.length, nullptr, 0, detached));
        CmsDerView dv;
        FUZZ_CHECK(ReadCmsDerView(detached.data(), detached.size(), dv));
        FUZZ_CHECK(!dv.hasContent && dv.signers.size() == view.signers.size());
    }
    CheckSplices(data, size, view);
    if (listed) {
        FUZZ_CHECK(listed->size() == view.certificates.size());
        for (size_t i = 0; i < listed->size(); ++i)
            FUZZ_CHECK((*listed)[i].offset == view.certificates[i].offset &&
                       (*listed)[i].length == view.certificates[i].length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<CmsCertificateChoice> choices;
    bool listed = ListCmsCertificateChoices(data, size, choices);
    CheckView(data, size, listed ? &choices : nullptr);
    if (!listed) {
        std::vector<unsigned char> out;
        FUZZ_CHECK(
            !RemoveCmsCertificateChoices(data, size, kCmsAttributeCertificates, out, nullptr));
        return 0;
    }
    size_t end = 0;
    for (const CmsCertificateChoice& c : choices) {
        FUZZ_CHECK(c.offset >= end && c.length > 0 && c.offset + c.length <= size);
        end = c.offset + c.length;
    }
    CheckRemoval(data, size, choices, 0);
    CheckRemoval(data, size, choices, kCmsAttributeCertificates);
    CheckRemoval(data, size, choices, CmsKindBit(CmsCertificateKind::Certificate));
    CheckRemoval(data, size, choices, 0x1F);
    return 0;
}
