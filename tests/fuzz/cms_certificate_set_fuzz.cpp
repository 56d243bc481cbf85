// The support layer's DER walker over a CMS SignedData's certificate set,
// which lists the set's choices and cuts attribute certificates out of
// tokens and signatures from outside. The input is the ContentInfo.
//
// Oracle: listed elements lie in the input in order without overlap; a
// removal keeps exactly the other elements, byte for byte, in a ContentInfo
// the walker reads again; removing nothing gives the input back. The BER
// view of the whole SignedData places every element inside the input, and
// where both read an input they list the same certificate choices. A splice
// that detaches the content gives a SignedData the view reads again.
#include <cstring>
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

void CheckView(const uint8_t* data, size_t size, const std::vector<CmsCertificateChoice>* listed)
{
    CmsDerView view;
    if (!ReadCmsDerView(data, size, view))
        return;
    FUZZ_CHECK(Inside(view.eContentType, size) && view.eContent.size() <= size);
    for (const CmsTlv& c : view.certificates)
        FUZZ_CHECK(c.present && Inside(c, size));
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
