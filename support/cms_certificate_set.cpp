#include "support/cms_certificate_set.h"

#include <cstdint>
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

namespace {

// Nesting bound of the BER walker. A SignedData with attributes, a token
// inside an attribute and that token's own SignedData stays below 30; 64
// leaves room and keeps a hostile input's recursion short.
constexpr int kMaxBerDepth = 64;

// One BER element. For an indefinite length `content` excludes the two
// end-of-contents octets, which End() includes.
struct Ber
{
    size_t offset = 0;
    size_t header = 0;
    size_t content = 0;
    bool indefinite = false;
    unsigned char identifier = 0;

    size_t ContentStart() const { return offset + header; }
    size_t ContentEnd() const { return offset + header + content; }
    size_t End() const { return ContentEnd() + (indefinite ? 2 : 0); }
    bool Constructed() const { return (identifier & 0x20) != 0; }
};

bool ReadBer(const unsigned char* d, size_t pos, size_t end, int depth, Ber& e);

// The content length of an indefinite element: its children up to the
// end-of-contents octets.
bool FindEndOfContents(const unsigned char* d, size_t start, size_t end, int depth, size_t& content)
{
    size_t pos = start;
    while (pos < end) {
        if (end - pos >= 2 && d[pos] == 0 && d[pos + 1] == 0) {
            content = pos - start;
            return true;
        }
        Ber child;
        if (!ReadBer(d, pos, end, depth + 1, child))
            return false;
        pos = child.End();
    }
    return false;
}

bool ReadBer(const unsigned char* d, size_t pos, size_t end, int depth, Ber& e)
{
    if (depth > kMaxBerDepth || pos >= end || end - pos < 2)
        return false;
    Ber r;
    r.offset = pos;
    r.identifier = d[pos];
    size_t p = pos + 1;
    if ((r.identifier & 0x1F) == 0x1F) {
        // High tag number: base-128 octets, the last without bit 8. Four
        // octets cover every tag number an int can hold.
        int octets = 0;
        for (;;) {
            if (p >= end || ++octets > 4)
                return false;
            if (!(d[p++] & 0x80))
                break;
        }
    }
    if (p >= end)
        return false;
    unsigned char first = d[p++];
    if (first == 0x80) {
        if (!r.Constructed())
            return false;  // X.690 8.1.3.2: indefinite only for constructed
        r.indefinite = true;
        r.header = p - pos;
        if (!FindEndOfContents(d, p, end, depth, r.content))
            return false;
    } else if (first < 0x80) {
        r.header = p - pos;
        r.content = first;
    } else {
        size_t n = first & 0x7F;
        if (n > sizeof(size_t) || n > end - p)
            return false;
        size_t len = 0;
        for (size_t i = 0; i < n; ++i) {
            if (len > (SIZE_MAX >> 8))
                return false;
            len = (len << 8) | d[p++];
        }
        r.header = p - pos;
        r.content = len;
    }
    if (r.content > end - pos - r.header || r.End() > end)
        return false;
    e = r;
    return true;
}

CmsTlv TlvOf(const Ber& e)
{
    CmsTlv t;
    t.present = true;
    t.identifier = e.identifier;
    t.offset = e.offset;
    t.length = e.End() - e.offset;
    return t;
}

// The children of a constructed element, in order.
bool Children(const unsigned char* d, const Ber& parent, int depth, std::vector<Ber>& out)
{
    if (!parent.Constructed())
        return false;
    out.clear();
    for (size_t pos = parent.ContentStart(); pos < parent.ContentEnd();) {
        Ber child;
        if (!ReadBer(d, pos, parent.ContentEnd(), depth + 1, child))
            return false;
        out.push_back(child);
        pos = child.End();
    }
    return true;
}

// The octets of an OCTET STRING as BER may split them (X.690 8.7.3): a
// constructed string is the concatenation of its segments, listed here in
// order as where their octets lie.
bool OctetsOf(const unsigned char* d, const Ber& e, int depth, std::vector<CmsTlv>& parts)
{
    if ((e.identifier & 0xDF) != 0x04)
        return false;
    if (!e.Constructed()) {
        parts.push_back(CmsTlv{true, e.identifier, e.ContentStart(), e.content});
        return true;
    }
    if (depth > kMaxBerDepth)
        return false;
    std::vector<Ber> children;
    if (!Children(d, e, depth, children))
        return false;
    for (const Ber& part : children) {
        if ((part.identifier & 0xDF) != 0x04 || !OctetsOf(d, part, depth + 1, parts))
            return false;
    }
    return true;
}

// A small INTEGER (a version): at most four content octets.
bool SmallIntegerOf(const unsigned char* d, const Ber& e, long& value)
{
    if (e.identifier != 0x02 || e.content == 0 || e.content > 4)
        return false;
    long v = (d[e.ContentStart()] & 0x80) ? -1 : 0;
    for (size_t i = 0; i < e.content; ++i)
        v = static_cast<long>((static_cast<unsigned long>(v) << 8) | d[e.ContentStart() + i]);
    value = v;
    return true;
}

// RFC 5652 §5.2
//   EncapsulatedContentInfo ::= SEQUENCE {
//      eContentType  ContentType,
//      eContent      [0] EXPLICIT OCTET STRING OPTIONAL }
bool ReadEncapContent(const unsigned char* d, const Ber& e, CmsDerView& v, bool joinContent)
{
    std::vector<Ber> f;
    if (e.identifier != 0x30 || !Children(d, e, 3, f) || f.empty() || f.size() > 2 ||
        f[0].identifier != 0x06)
        return false;
    v.encapContentInfo = TlvOf(e);
    v.eContentType = TlvOf(f[0]);  // eContentType
    if (f.size() == 2) {           // eContent
        v.eContentElement = TlvOf(f[1]);
        std::vector<Ber> inner;
        if (f[1].identifier != 0xA0 || !Children(d, f[1], 4, inner) || inner.size() != 1 ||
            (inner[0].identifier & 0xDF) != 0x04 || !OctetsOf(d, inner[0], 5, v.eContentParts))
            return false;
        v.hasContent = true;
        if (joinContent) {
            size_t total = 0;
            for (const CmsTlv& part : v.eContentParts)
                total += part.length;
            v.eContent.reserve(total);
            for (const CmsTlv& part : v.eContentParts)
                v.eContent.insert(v.eContent.end(), d + part.offset, d + part.offset + part.length);
        }
    }
    return true;
}

bool ReadRevocationChoice(const unsigned char* d, const Ber& e, CmsRevocationChoiceView& c)
{
    c.element = TlvOf(e);
    if (e.identifier == 0x30)  // crl CertificateList
        return true;
    if (e.identifier != 0xA1)
        return false;
    std::vector<Ber> f;
    if (!Children(d, e, 4, f) || f.size() != 2 || f[0].identifier != 0x06)
        return false;
    c.format = TlvOf(f[0]);  // otherRevInfoFormat
    c.value = TlvOf(f[1]);   // otherRevInfo
    return true;
}

// RFC 5652 §5.3
//   Attribute ::= SEQUENCE {
//      attrType    OBJECT IDENTIFIER,
//      attrValues  SET OF AttributeValue }
bool ReadAttribute(const unsigned char* d, const Ber& e, CmsAttributeView& a)
{
    std::vector<Ber> f;
    std::vector<Ber> values;
    if (e.identifier != 0x30 || !Children(d, e, 6, f) || f.size() != 2 || f[0].identifier != 0x06 ||
        f[1].identifier != 0x31 || !Children(d, f[1], 7, values))
        return false;
    a.element = TlvOf(e);
    a.type = TlvOf(f[0]);
    for (const Ber& value : values)
        a.values.push_back(TlvOf(value));
    return true;
}

// SET OF Attribute: each one read, and kept in `list` when one is given.
bool ReadAttributes(const unsigned char* d, const Ber& e, std::vector<CmsAttributeView>* list)
{
    std::vector<Ber> attrs;
    if (!Children(d, e, 5, attrs))
        return false;
    for (const Ber& attr : attrs) {
        CmsAttributeView a;
        if (!ReadAttribute(d, attr, a))
            return false;
        if (list)
            list->push_back(std::move(a));
    }
    return true;
}

bool ReadSigner(const unsigned char* d, const Ber& e, CmsSignerView& s)
{
    std::vector<Ber> f;
    if (e.identifier != 0x30 || !Children(d, e, 4, f) || f.size() < 5)
        return false;
    s.element = TlvOf(e);
    size_t i = 0;
    if (!SmallIntegerOf(d, f[i], s.version))  // version
        return false;
    s.versionField = TlvOf(f[i++]);
    // sid: issuerAndSerialNumber (SEQUENCE) or [0] subjectKeyIdentifier
    if (f[i].identifier != 0x30 && (f[i].identifier & 0xDF) != 0x80)
        return false;
    s.sid = TlvOf(f[i++]);
    if (f[i].identifier != 0x30)  // digestAlgorithm
        return false;
    s.digestAlgorithm = TlvOf(f[i++]);
    if (i < f.size() && f[i].identifier == 0xA0) {  // signedAttrs
        s.signedAttrs = TlvOf(f[i]);
        // Every Attribute a SEQUENCE and its values a SET, both constructed
        // (X.690 8.9.1, 8.11.1). OpenSSL's reader takes a SET OF whose tag
        // says primitive, and the signature is checked over the DER that
        // OpenSSL writes back: such bytes would verify although the
        // signature does not cover them.
        if (!ReadAttributes(d, f[i++], nullptr))
            return false;
    }
    if (i >= f.size() || f[i].identifier != 0x30)  // signatureAlgorithm
        return false;
    s.signatureAlgorithm = TlvOf(f[i++]);
    if (i >= f.size() || (f[i].identifier & 0xDF) != 0x04)  // signature
        return false;
    s.signature = TlvOf(f[i++]);
    if (i < f.size() && f[i].identifier == 0xA1) {  // unsignedAttrs
        s.unsignedAttrs = TlvOf(f[i]);
        if (!ReadAttributes(d, f[i++], &s.unsignedList))
            return false;
    }
    return i == f.size();
}

// SignedData's fields after encapContentInfo: [0] certificates, [1] crls,
// then signerInfos.
bool ReadSignedDataTail(const unsigned char* d, const std::vector<Ber>& f, size_t i, CmsDerView& v)
{
    std::vector<Ber> items;
    if (i < f.size() && f[i].identifier == 0xA0) {
        if (!Children(d, f[i++], 3, items))
            return false;
        for (const Ber& item : items)
            v.certificates.push_back(TlvOf(item));
    }
    if (i < f.size() && f[i].identifier == 0xA1) {
        if (!Children(d, f[i++], 3, items))
            return false;
        for (const Ber& item : items) {
            CmsRevocationChoiceView c;
            if (!ReadRevocationChoice(d, item, c))
                return false;
            v.crls.push_back(c);
        }
    }
    if (i + 1 != f.size() || f[i].identifier != 0x31 || !Children(d, f[i], 3, items))
        return false;
    for (const Ber& item : items) {
        CmsSignerView s;
        if (!ReadSigner(d, item, s))
            return false;
        v.signers.push_back(std::move(s));
    }
    return true;
}

}  // namespace

bool ReadCmsDerView(const unsigned char* der, size_t length, CmsDerView& view, bool joinContent)
{
    if (!der || length == 0)
        return false;
    Ber ci;
    std::vector<Ber> f;
    if (!ReadBer(der, 0, length, 0, ci) || ci.identifier != 0x30 || !Children(der, ci, 0, f) ||
        f.size() != 2 || f[0].identifier != 0x06 || f[0].content != sizeof kIdSignedData ||
        std::memcmp(der + f[0].ContentStart(), kIdSignedData, sizeof kIdSignedData) != 0 ||
        f[1].identifier != 0xA0)
        return false;
    std::vector<Ber> wrapped;
    if (!Children(der, f[1], 1, wrapped) || wrapped.size() != 1 || wrapped[0].identifier != 0x30)
        return false;
    std::vector<Ber> sd;
    if (!Children(der, wrapped[0], 2, sd) || sd.size() < 4)
        return false;
    for (size_t pad = ci.End(); pad < length; ++pad) {
        if (der[pad] != 0)
            return false;
    }
    CmsDerView v;
    v.contentInfoLength = ci.End();
    if (!SmallIntegerOf(der, sd[0], v.version) ||
        sd[1].identifier != 0x31 ||  // version, digestAlgorithms
        !ReadEncapContent(der, sd[2], v, joinContent) || !ReadSignedDataTail(der, sd, 3, v))
        return false;
    view = std::move(v);
    return true;
}

namespace {

void PutLength(std::vector<unsigned char>& out, size_t n)
{
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
        return;
    }
    unsigned char octets[sizeof(size_t)];
    size_t count = 0;
    for (size_t v = n; v != 0; v >>= 8)
        octets[count++] = static_cast<unsigned char>(v & 0xFF);
    out.push_back(static_cast<unsigned char>(0x80 | count));
    while (count > 0)
        out.push_back(octets[--count]);
}

// The identifier octets of `e` (one, or more for a high tag number).
size_t IdentifierLength(const unsigned char* d, const Ber& e)
{
    size_t n = 1;
    if ((d[e.offset] & 0x1F) == 0x1F) {
        while (d[e.offset + n] & 0x80)
            ++n;
        ++n;
    }
    return n;
}

struct Splice
{
    const unsigned char* d;
    size_t container;
    size_t offset;
    size_t remove;
    const unsigned char* insert;
    size_t insertLength;
};

bool Rebuild(const Splice& s, const Ber& e, int depth, std::vector<unsigned char>& out)
{
    std::vector<Ber> children;
    if (!Children(s.d, e, depth, children))
        return false;
    std::vector<unsigned char> content;
    const Ber* inner = nullptr;
    for (const Ber& c : children) {
        if (e.offset != s.container && c.offset <= s.container && s.container < c.End())
            inner = &c;
    }
    if (e.offset != s.container) {
        if (!inner)
            return false;
        content.insert(content.end(), s.d + e.ContentStart(), s.d + inner->offset);
        if (!Rebuild(s, *inner, depth + 1, content))
            return false;
        content.insert(content.end(), s.d + inner->End(), s.d + e.ContentEnd());
    } else {
        // The range lies in the container's content, on child boundaries.
        if (s.offset < e.ContentStart() || s.offset + s.remove > e.ContentEnd())
            return false;
        bool startOk = s.offset == e.ContentStart();
        bool endOk = s.offset + s.remove == e.ContentStart();
        for (const Ber& c : children) {
            startOk = startOk || s.offset == c.End();
            endOk = endOk || s.offset + s.remove == c.End();
        }
        if (!startOk || !endOk)
            return false;
        content.insert(content.end(), s.d + e.ContentStart(), s.d + s.offset);
        content.insert(content.end(), s.insert, s.insert + s.insertLength);
        content.insert(content.end(), s.d + s.offset + s.remove, s.d + e.ContentEnd());
    }
    out.insert(out.end(), s.d + e.offset, s.d + e.offset + IdentifierLength(s.d, e));
    if (e.indefinite) {
        out.push_back(0x80);
        out.insert(out.end(), content.begin(), content.end());
        out.insert(out.end(), {0x00, 0x00});
    } else {
        PutLength(out, content.size());
        out.insert(out.end(), content.begin(), content.end());
    }
    return true;
}

}  // namespace

bool SpliceCms(const unsigned char* der, size_t length, size_t container, size_t offset,
               size_t removeLength, const unsigned char* insert, size_t insertLength,
               std::vector<unsigned char>& out)
{
    Ber root;
    if (!der || length == 0 || (insertLength != 0 && !insert) || !ReadBer(der, 0, length, 0, root))
        return false;
    for (size_t pad = root.End(); pad < length; ++pad) {
        if (der[pad] != 0)
            return false;
    }
    const Splice s{der, container, offset, removeLength, insert, insertLength};
    if (offset > length || removeLength > length - offset || container >= root.End())
        return false;
    std::vector<unsigned char> result;
    result.reserve(length + insertLength);
    if (!Rebuild(s, root, 0, result))
        return false;
    result.insert(result.end(), der + root.End(), der + length);
    out = std::move(result);
    return true;
}
