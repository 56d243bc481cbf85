#include "support/cms_certificate_set.h"

#include <cstring>

#include <openssl/asn1.h>
#include <openssl/err.h>

#include "support/narrow.h"

namespace {

// One DER element: where it starts, how long its header and content are.
struct Element
{
    size_t offset = 0;
    size_t header = 0;
    size_t content = 0;
    int tag = 0;
    int xclass = 0;
    bool constructed = false;

    size_t End() const { return offset + header + content; }
    size_t ContentStart() const { return offset + header; }
};

// Reads the element at `pos`, which must end at or before `end`.
// ASN1_get_object queues an error for a bad header; the mark keeps the
// caller's queue as it was.
bool ReadElement(const unsigned char* der, size_t pos, size_t end, Element& e)
{
    if (pos >= end)
        return false;
    long room = ToLong(end - pos);
    if (room < 0)
        return false;
    const unsigned char* p = der + pos;
    long length = 0;
    int tag = 0;
    int xclass = 0;
    ERR_set_mark();
    int ret = ASN1_get_object(&p, &length, &tag, &xclass, room);
    ERR_pop_to_mark();
    // 0x80: malformed or longer than the room; bit 0: indefinite length.
    if ((ret & 0x80) || (ret & 0x01) || length < 0)
        return false;
    e.offset = pos;
    e.header = static_cast<size_t>(p - (der + pos));
    e.content = static_cast<size_t>(length);
    e.tag = tag;
    e.xclass = xclass;
    e.constructed = (ret & V_ASN1_CONSTRUCTED) != 0;
    return e.header + e.content <= end - pos;
}

bool Is(const Element& e, int xclass, int tag, bool constructed)
{
    return e.xclass == xclass && e.tag == tag && e.constructed == constructed;
}

// id-signedData 1.2.840.113549.1.7.2, content octets of the OID.
const unsigned char kIdSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

// Where the walk found the certificate set, and the elements around it.
struct SignedDataLayout
{
    Element contentInfo;
    Element contentType;
    Element explicitContent;  // [0] EXPLICIT
    Element signedData;
    bool hasSet = false;
    Element set;
    std::vector<CmsCertificateChoice> choices;
};

bool KindOf(const Element& e, CmsCertificateKind& kind)
{
    if (Is(e, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true)) {
        kind = CmsCertificateKind::Certificate;
        return true;
    }
    if (e.xclass != V_ASN1_CONTEXT_SPECIFIC || e.tag < 0 || e.tag > 3)
        return false;
    static const CmsCertificateKind kByTag[] = {
        CmsCertificateKind::ExtendedCertificate, CmsCertificateKind::AttributeV1,
        CmsCertificateKind::AttributeV2, CmsCertificateKind::Other};
    kind = kByTag[e.tag];
    return true;
}

bool Walk(const unsigned char* der, size_t length, SignedDataLayout& out)
{
    if (!der || length == 0)
        return false;
    SignedDataLayout l;
    if (!ReadElement(der, 0, length, l.contentInfo) || l.contentInfo.End() != length ||
        !Is(l.contentInfo, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true))
        return false;
    size_t ciEnd = l.contentInfo.End();
    if (!ReadElement(der, l.contentInfo.ContentStart(), ciEnd, l.contentType) ||
        !Is(l.contentType, V_ASN1_UNIVERSAL, V_ASN1_OBJECT, false) ||
        l.contentType.content != sizeof kIdSignedData ||
        std::memcmp(der + l.contentType.ContentStart(), kIdSignedData, sizeof kIdSignedData) != 0)
        return false;
    if (!ReadElement(der, l.contentType.End(), ciEnd, l.explicitContent) ||
        l.explicitContent.End() != ciEnd ||
        !Is(l.explicitContent, V_ASN1_CONTEXT_SPECIFIC, 0, true))
        return false;
    if (!ReadElement(der, l.explicitContent.ContentStart(), ciEnd, l.signedData) ||
        l.signedData.End() != ciEnd || !Is(l.signedData, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true))
        return false;

    // version, digestAlgorithms and encapContentInfo come first; the set is
    // the [0] that may follow them. Every element of the SignedData is read,
    // so a damaged tail is refused as well.
    size_t sdEnd = l.signedData.End();
    size_t pos = l.signedData.ContentStart();
    for (size_t index = 0; pos < sdEnd; ++index) {
        Element child;
        if (!ReadElement(der, pos, sdEnd, child))
            return false;
        if (index == 3 && Is(child, V_ASN1_CONTEXT_SPECIFIC, 0, true)) {
            l.hasSet = true;
            l.set = child;
        }
        pos = child.End();
    }
    if (l.hasSet) {
        size_t setEnd = l.set.End();
        for (pos = l.set.ContentStart(); pos < setEnd;) {
            Element item;
            CmsCertificateKind kind;
            if (!ReadElement(der, pos, setEnd, item) || !KindOf(item, kind))
                return false;
            l.choices.push_back({kind, item.offset, item.header + item.content});
            pos = item.End();
        }
    }
    out = std::move(l);
    return true;
}

// Appends a DER header for `content` bytes; false when the size does not
// fit OpenSSL's int lengths.
bool PutHeader(std::vector<unsigned char>& out, int xclass, int tag, size_t content)
{
    int n = ToInt(content);
    if (n < 0)
        return false;
    int total = ASN1_object_size(1, n, tag);
    if (total < 0 || total < n)
        return false;
    unsigned char header[16];
    unsigned char* p = header;
    ASN1_put_object(&p, 1, n, tag, xclass);
    out.insert(out.end(), header, p);
    return true;
}

size_t HeaderSize(int tag, size_t content)
{
    int n = ToInt(content);
    int total = n < 0 ? -1 : ASN1_object_size(1, n, tag);
    return total < n ? 0 : static_cast<size_t>(total - n);
}

}  // namespace

bool ListCmsCertificateChoices(const unsigned char* der, size_t length,
                               std::vector<CmsCertificateChoice>& choices)
{
    SignedDataLayout l;
    if (!Walk(der, length, l))
        return false;
    choices = std::move(l.choices);
    return true;
}

bool RemoveCmsCertificateChoices(const unsigned char* der, size_t length, unsigned kinds,
                                 std::vector<unsigned char>& out, size_t* removed)
{
    SignedDataLayout l;
    if (!Walk(der, length, l))
        return false;

    size_t cut = 0;
    size_t dropped = 0;
    for (const CmsCertificateChoice& c : l.choices) {
        if (kinds & CmsKindBit(c.kind)) {
            cut += c.length;
            ++dropped;
        }
    }
    std::vector<unsigned char> result;
    if (dropped == 0) {
        result.assign(der, der + length);
    } else {
        // Inside out: the set, then each enclosing element, shrinks.
        size_t setContent = l.set.content - cut;
        size_t setTotal = HeaderSize(0, setContent) + setContent;
        size_t sdContent = l.signedData.content - (l.set.header + l.set.content) + setTotal;
        size_t sdTotal = HeaderSize(V_ASN1_SEQUENCE, sdContent) + sdContent;
        size_t ciContent =
            l.contentType.header + l.contentType.content + HeaderSize(0, sdTotal) + sdTotal;
        result.reserve(length);
        if (!PutHeader(result, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, ciContent))
            return false;
        result.insert(result.end(), der + l.contentType.offset, der + l.contentType.End());
        if (!PutHeader(result, V_ASN1_CONTEXT_SPECIFIC, 0, sdTotal) ||
            !PutHeader(result, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, sdContent))
            return false;
        result.insert(result.end(), der + l.signedData.ContentStart(), der + l.set.offset);
        if (!PutHeader(result, V_ASN1_CONTEXT_SPECIFIC, 0, setContent))
            return false;
        for (const CmsCertificateChoice& c : l.choices) {
            if (!(kinds & CmsKindBit(c.kind)))
                result.insert(result.end(), der + c.offset, der + c.offset + c.length);
        }
        result.insert(result.end(), der + l.set.End(), der + length);
        if (result.size() != HeaderSize(V_ASN1_SEQUENCE, ciContent) + ciContent)
            return false;
    }
    out = std::move(result);
    if (removed)
        *removed = dropped;
    return true;
}
