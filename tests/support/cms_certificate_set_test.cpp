// The DER walker over a SignedData's certificate set, on SignedData built
// here byte by byte: which elements it lists, what it cuts, how it
// rewrites the enclosing lengths (short and long forms), and what it
// refuses.
#include "support/cms_certificate_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Writes one DER element with the shortest length form that fits: 5 content bytes give the length
// 05, 200 give 81 C8 and 300 give 82 01 2C. Two length octets are the most it writes, so content
// must stay below 65536 bytes.
Bytes Tlv(unsigned char tag, const Bytes& content)
{
    Bytes out{tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
    } else {
        // High byte first: 300 is 0x012C, so 01 and then 2C.
        out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8),
                               static_cast<unsigned char>(n & 0xFF)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Both are whole elements with tag and length, so they go into the structure as they are and
// compare directly with a slice. They differ in the last byte only.
const Bytes kSignedDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

// ContentInfo { signedData, [0] SignedData { 1, {}, {data}, [set], {} } };
// `set` null leaves the certificate set out.
Bytes SignedData(const std::vector<Bytes>* set, const Bytes& contentType = kSignedDataOid)
{
    // Version 1, an empty SET of digest algorithms, and a content info that has a type but no
    // content.
    Bytes body = Cat({Tlv(0x02, {0x01}), Tlv(0x31, {}), Tlv(0x30, kDataOid)});
    if (set) {
        // Items keep the order given and are not sorted, so the tests can predict positions. An
        // empty vector still writes the field as A0 00, while null omits it; the removal test
        // relies on that difference when every element goes.
        Bytes items;
        for (const Bytes& item : *set)
            items.insert(items.end(), item.begin(), item.end());
        body = Cat({body, Tlv(0xA0, items)});
    }
    // The empty SET of signers comes last, so a removal has bytes behind the set that must move up
    // unchanged.
    body = Cat({body, Tlv(0x31, {})});
    // Only the type changes when another contentType is passed; the rest stays a well-formed
    // SignedData, so a refusal can be put down to the type.
    return Tlv(0x30, Cat({contentType, Tlv(0xA0, Tlv(0x30, body))}));
}

// Content that need not parse as DER: five bytes of 01 read as one complete BOOLEAN and then a
// cut-off one. A walker that looked inside the elements would trip over it.
Bytes Filler(size_t n, unsigned char value)
{
    return Bytes(n, value);
}

}  // namespace

// One element for each accepted tag, with a certificate both first and last, so a list grouped by
// kind instead of by position would fail.
TEST(CmsCertificateSet, ListsEveryChoiceInOrder)
{
    const std::vector<Bytes> set = {
        Tlv(0x30, Filler(5, 1)), Tlv(0xA1, Filler(3, 2)), Tlv(0xA2, Filler(4, 3)),
        Tlv(0xA3, Filler(2, 4)), Tlv(0xA0, Filler(1, 5)), Tlv(0x30, Filler(6, 6)),
    };
    const Bytes der = SignedData(&set);
    std::vector<CmsCertificateChoice> choices;
    ASSERT_TRUE(ListCmsCertificateChoices(der.data(), der.size(), choices));
    const CmsCertificateKind kinds[] = {
        CmsCertificateKind::Certificate,         CmsCertificateKind::AttributeV1,
        CmsCertificateKind::AttributeV2,         CmsCertificateKind::Other,
        CmsCertificateKind::ExtendedCertificate, CmsCertificateKind::Certificate,
    };
    ASSERT_EQ(set.size(), choices.size());
    for (size_t i = 0; i < set.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kinds[i], choices[i].kind);
        // The length counts the header too: 5 content bytes make an element of 7.
        ASSERT_EQ(set[i].size(), choices[i].length);
        // Offsets count from the start of the whole input, not from the start of the set.
        EXPECT_EQ(set[i],
                  Bytes(der.begin() + static_cast<long>(choices[i].offset),
                        der.begin() + static_cast<long>(choices[i].offset + choices[i].length)));
    }

    // `choices` still holds the six entries from above, so this also checks that a success with no
    // set empties it.
    const Bytes bare = SignedData(nullptr);
    ASSERT_TRUE(ListCmsCertificateChoices(bare.data(), bare.size(), choices));
    EXPECT_TRUE(choices.empty());
}

// `set` is what the input holds and `kept` what must remain, in the same order; the difference in
// size is the count to be reported.
struct RemoveRow
{
    const char* name;
    std::vector<Bytes> set;
    std::vector<Bytes> kept;
};

// The result is the SignedData one would have built without the removed
// elements, also where lengths change between the long and short forms.
TEST(CmsCertificateSet, RemovesAttributeCertificatesAndRewritesLengths)
{
    // Sizes chosen to cross the length forms. With v1 (122 bytes), v2 (203) and a 12-byte
    // certificate the set holds 337 bytes and starts A0 82 01 51; after the removal it starts A0
    // 0C. The headers around it must shrink in the same way.
    const Bytes cert = Tlv(0x30, Filler(40, 7));
    const Bytes bigCert = Tlv(0x30, Filler(300, 8));
    const Bytes v1 = Tlv(0xA1, Filler(120, 9));
    const Bytes v2 = Tlv(0xA2, Filler(200, 10));
    const RemoveRow rows[] = {
        {"side by side", {cert, v1, v2}, {cert}},
        {"around a certificate", {v1, cert, v2}, {cert}},
        {"long forms shrink to short",
         {v1, v2, Tlv(0x30, Filler(10, 1))},
         {Tlv(0x30, Filler(10, 1))}},
        {"all of them", {v1, v2}, {}},
        {"other choices stay",
         {Tlv(0xA3, Filler(3, 1)), v1, Tlv(0xA0, Filler(3, 2))},
         {Tlv(0xA3, Filler(3, 1)), Tlv(0xA0, Filler(3, 2))}},
        {"large certificate kept", {bigCert, v2}, {bigCert}},
        {"nothing to remove", {cert, bigCert}, {cert, bigCert}},
    };
    for (const RemoveRow& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes der = SignedData(&row.set);
        Bytes out;
        // No row removes 99 elements, so a count that was never written shows up.
        size_t removed = 99;
        ASSERT_TRUE(RemoveCmsCertificateChoices(der.data(), der.size(), kCmsAttributeCertificates,
                                                out, &removed));
        EXPECT_EQ(row.set.size() - row.kept.size(), removed);
        // When all elements go, the expected result keeps an empty A0 00, because `kept` is an
        // empty set and not an absent one.
        EXPECT_EQ(SignedData(&row.kept), out);
    }
    // No certificate set at all is a success that copies the input. The null count shows that this
    // output is optional.
    const Bytes bare = SignedData(nullptr);
    Bytes out;
    ASSERT_TRUE(RemoveCmsCertificateChoices(bare.data(), bare.size(), kCmsAttributeCertificates,
                                            out, nullptr));
    EXPECT_EQ(bare, out);
}

// Anything but one DER SignedData ContentInfo is refused, and the outputs
// stay as they were.
TEST(CmsCertificateSet, RefusesWhatIsNotDerSignedData)
{
    const std::vector<Bytes> set = {Tlv(0x30, Filler(4, 1)), Tlv(0xA1, Filler(4, 2))};
    const Bytes good = SignedData(&set);
    // The outer length now promises one byte more than there is.
    Bytes truncated(good.begin(), good.end() - 1);
    // Even a single zero byte behind the message is refused here, whereas ReadCmsDerView accepts
    // zero padding.
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes indefinite = good;
    // The message is short enough for a one-byte outer length, so index 1 is all of it. With the
    // two zeros appended this is valid BER, and it must be refused because it is not DER.
    indefinite[1] = 0x80;  // outer SEQUENCE with an indefinite length
    indefinite.insert(indefinite.end(), {0, 0});
    const std::vector<Bytes> oddSet = {Tlv(0x02, {0x01})};  // an INTEGER is no choice
    const std::vector<Bytes> highTag = {Tlv(0xA4, {0x01})};
    const struct
    {
        const char* name;
        Bytes der;
    } rows[] = {
        {"truncated", truncated},
        {"trailing byte after padding", trailing},
        {"indefinite length", indefinite},
        {"id-data", SignedData(&set, kDataOid)},
        {"INTEGER in the set", SignedData(&oddSet)},
        {"[4] in the set", SignedData(&highTag)},
        {"empty", {}},
        {"a bare SEQUENCE", Tlv(0x30, {})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts with one made-up entry, as the outputs below start with 0x42 and 7, so that a
        // write before the refusal would be noticed.
        std::vector<CmsCertificateChoice> choices = {{CmsCertificateKind::Other, 1, 2}};
        EXPECT_FALSE(ListCmsCertificateChoices(row.der.data(), row.der.size(), choices));
        EXPECT_EQ(1u, choices.size());
        Bytes out = {0x42};
        size_t removed = 7;
        EXPECT_FALSE(RemoveCmsCertificateChoices(row.der.data(), row.der.size(),
                                                 kCmsAttributeCertificates, out, &removed));
        EXPECT_EQ(Bytes{0x42}, out);
        EXPECT_EQ(7u, removed);
    }
    std::vector<CmsCertificateChoice> choices;
    // A null pointer is refused even with a nonzero size, and must not be read.
    EXPECT_FALSE(ListCmsCertificateChoices(nullptr, 10, choices));
}

// ---- The BER view of the whole SignedData ---------------------------------

namespace {

// How the helpers below write a constructed element's length.
enum class Form
{
    Der,         // definite, minimal
    Indefinite,  // 0x80 ... 00 00
    LongForm,    // definite in three length octets where one would do
};

// Writes the same content in one of three encodings. Three content bytes under tag 30 start with
// 30 03 as Der, with 30 82 00 03 as LongForm, and with 30 80 as Indefinite, which ends in 00 00.
// The tag must be a constructed one for Indefinite, and LongForm holds at most 65535 bytes.
Bytes Enc(Form form, unsigned char tag, const Bytes& content)
{
    if (form == Form::Indefinite)
        return Cat({Bytes{tag, 0x80}, content, Bytes{0x00, 0x00}});
    if (form == Form::LongForm)
        return Cat({Bytes{tag, 0x82, static_cast<unsigned char>(content.size() >> 8),
                          static_cast<unsigned char>(content.size() & 0xFF)},
                    content});
    return Tlv(tag, content);
}

const Bytes kOcspFormatOid = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x10, 0x02};
const Bytes kTokenAttrOid = {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                             0x0D, 0x01, 0x09, 0x10, 0x02, 0x0E};

// ContentInfo { signedData, [0] SignedData { 1, {}, { data, [0] content },
// [0] { cert, [2] attrCert }, [1] { crl, [1] { ocsp format, value } },
// { SignerInfo { 1, sid, alg, [0] attrs, alg, sig, [1] { token attr } } } } }
// with every constructed element in `form` and the content in two segments
// when `segmented`.
Bytes FullSignedData(Form form, bool segmented)
{
    // Tag 24 is an OCTET STRING built from smaller ones, here "ab" and "c". Both variants carry
    // the same three octets, so a reader must give "abc" for either.
    const Bytes content = segmented
                              ? Enc(form, 0x24, Cat({Tlv(0x04, {'a', 'b'}), Tlv(0x04, {'c'})}))
                              : Tlv(0x04, {'a', 'b', 'c'});
    const Bytes encap = Enc(form, 0x30, Cat({kDataOid, Enc(form, 0xA0, content)}));
    // The two elements inside are written by Tlv in every form, so their lengths stay fixed: the
    // [2] is 3 + 2 = 5 bytes whatever `form` is.
    const Bytes certs =
        Enc(form, 0xA0, Cat({Tlv(0x30, Filler(4, 0xC1)), Tlv(0xA2, Filler(3, 0xC2))}));
    // The second entry is a [1] that holds a format OID and a value of 6 + 2 = 8 bytes; the first
    // is a plain element without a format.
    const Bytes crls = Enc(form, 0xA1,
                           Cat({Tlv(0x30, Filler(5, 0xD1)),
                                Tlv(0xA1, Cat({kOcspFormatOid, Tlv(0x30, Filler(6, 0xD2))}))}));
    const Bytes alg = Tlv(0x30, Tlv(0x06, {0x2B, 0x0E}));
    // One attribute with two values, 9 and 4 bytes long with their headers. Only the [1] and the
    // SET of values follow `form`.
    const Bytes unsignedAttrs = Enc(
        form, 0xA1,
        Tlv(0x30,
            Cat({kTokenAttrOid,
                 Enc(form, 0x31, Cat({Tlv(0x30, Filler(7, 0xE1)), Tlv(0x30, Filler(2, 0xE2))}))})));
    // One signed attribute: a SEQUENCE of its type and a SET of values.
    const Bytes signedAttrs = Enc(
        form, 0xA0, Tlv(0x30, Cat({kDataOid, Enc(form, 0x31, Tlv(0x04, Filler(4, 0xB2)))})));
    const Bytes signer =
        Enc(form, 0x30,
            Cat({Tlv(0x02, {0x01}), Tlv(0x30, Filler(3, 0xB1)), alg, signedAttrs, alg,
                 Tlv(0x04, Filler(8, 0xB3)), unsignedAttrs}));
    // The signer is the last thing in each element around it: the SET, the SignedData, the [0] and
    // the ContentInfo. In the indefinite form just their four end markers, 8 bytes, follow it, and
    // the extent check in the reading test counts on this.
    const Bytes body =
        Cat({Tlv(0x02, {0x03}), Tlv(0x31, alg), encap, certs, crls, Enc(form, 0x31, signer)});
    return Enc(form, 0x30, Cat({kSignedDataOid, Enc(form, 0xA0, Enc(form, 0x30, body))}));
}

// Cuts the extent of `t` out of `der`. Offsets count from the start of the buffer the view was
// read from, so the same buffer must be passed; after a splice a view has to be read again.
std::string Slice(const Bytes& der, const CmsTlv& t)
{
    return std::string(der.begin() + static_cast<long>(t.offset),
                       der.begin() + static_cast<long>(t.offset + t.length));
}

}  // namespace

TEST(CmsDerView, ReadsEveryFieldInEachEncoding)
{
    struct Row
    {
        const char* name;
        Form form;
        bool segmented;
    };
    const Row rows[] = {
        {"DER", Form::Der, false},
        {"indefinite lengths", Form::Indefinite, false},
        {"indefinite, content in segments", Form::Indefinite, true},
        {"long-form lengths, content in segments", Form::LongForm, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes der = FullSignedData(row.form, row.segmented);
        CmsDerView v;
        ASSERT_TRUE(ReadCmsDerView(der.data(), der.size(), v));
        // Nothing follows the message here, so its length is that of the buffer.
        EXPECT_EQ(der.size(), v.contentInfoLength);
        EXPECT_EQ(3, v.version);
        EXPECT_EQ(std::string(kDataOid.begin(), kDataOid.end()), Slice(der, v.eContentType));
        EXPECT_TRUE(v.hasContent);
        EXPECT_EQ("abc", std::string(v.eContent.begin(), v.eContent.end()));
        // Unjoined, the parts name the same octets in the bytes read, and
        // every other field reads the same.
        CmsDerView parts;
        ASSERT_TRUE(ReadCmsDerView(der.data(), der.size(), parts, false));
        EXPECT_TRUE(parts.eContent.empty());
        EXPECT_TRUE(parts.hasContent);
        // For these parts the extent covers the content octets without a header, or the joined
        // text would not be "abc". The other slices in this test include tag and length.
        std::string joined;
        for (const CmsTlv& part : parts.eContentParts)
            joined += Slice(der, part);
        EXPECT_EQ("abc", joined);
        EXPECT_EQ(row.segmented ? 2u : 1u, parts.eContentParts.size());
        EXPECT_EQ(v.signers.size(), parts.signers.size());
        EXPECT_EQ(v.certificates.size(), parts.certificates.size());

        ASSERT_EQ(2u, v.certificates.size());
        // The identifier is the full tag octet with its class and constructed bits, so 0xA2 and
        // not 2.
        EXPECT_EQ(0x30, v.certificates[0].identifier);
        EXPECT_EQ(0xA2, v.certificates[1].identifier);
        EXPECT_EQ(5u, v.certificates[1].length);

        ASSERT_EQ(2u, v.crls.size());
        // An absent format is what marks the plain entry.
        EXPECT_FALSE(v.crls[0].format.present);
        ASSERT_TRUE(v.crls[1].format.present);
        EXPECT_EQ(std::string(kOcspFormatOid.begin(), kOcspFormatOid.end()),
                  Slice(der, v.crls[1].format));
        EXPECT_EQ(8u, v.crls[1].value.length);

        ASSERT_EQ(1u, v.signers.size());
        const CmsSignerView& s = v.signers[0];
        EXPECT_EQ(1, s.version);
        EXPECT_TRUE(s.signedAttrs.present);
        // Built with its header 04 08, since the slice starts at the tag.
        const Bytes signature = Tlv(0x04, Filler(8, 0xB3));
        EXPECT_EQ(std::string(signature.begin(), signature.end()), Slice(der, s.signature));
        ASSERT_TRUE(s.unsignedAttrs.present);
        ASSERT_EQ(1u, s.unsignedList.size());
        EXPECT_EQ(std::string(kTokenAttrOid.begin(), kTokenAttrOid.end()),
                  Slice(der, s.unsignedList[0].type));
        ASSERT_EQ(2u, s.unsignedList[0].values.size());
        // 7 content bytes and a header of 2.
        EXPECT_EQ(9u, s.unsignedList[0].values[0].length);
        // An indefinite element's extent includes its end-of-contents.
        // Four enclosing elements close after the signer.
        EXPECT_EQ(der.size(),
                  s.element.offset + s.element.length + (row.form == Form::Indefinite ? 8u : 0u));
    }
}

TEST(CmsDerView, ZeroPaddingAfterTheContentInfoIsRead)
{
    // The indefinite form ends in zeros of its own, so the reader has to find the end by matching
    // end markers to open elements. Trimming zeros from the back would cut into the message.
    Bytes padded = FullSignedData(Form::Indefinite, true);
    const size_t length = padded.size();
    padded.insert(padded.end(), 64, 0x00);
    CmsDerView v;
    ASSERT_TRUE(ReadCmsDerView(padded.data(), padded.size(), v));
    EXPECT_EQ(length, v.contentInfoLength);
    EXPECT_EQ(1u, v.signers.size());
}

TEST(CmsDerView, RefusesWhatIsNotOneSignedData)
{
    const Bytes good = FullSignedData(Form::Indefinite, true);
    Bytes noEnd = good;
    noEnd.resize(noEnd.size() - 2);  // the outer end-of-contents is missing
    Bytes trailing = good;
    trailing.insert(trailing.end(), {0x00, 0x00, 0x01});  // zero padding, then a byte
    // The Der form with the bytes 02 01 03 for the version; changing 01 to 80 damages that one
    // length. BER allows an indefinite length on constructed elements only.
    Bytes primitiveIndefinite = FullSignedData(Form::Der, false);
    // The version INTEGER given an indefinite length.
    const Bytes version = {0x02, 0x01, 0x03};
    auto at = std::search(primitiveIndefinite.begin(), primitiveIndefinite.end(), version.begin(),
                          version.end());
    ASSERT_NE(primitiveIndefinite.end(), at);
    at[1] = 0x80;
    // The nesting is balanced: 200 opened elements need 400 zero bytes to close, so the input does
    // not end early.
    Bytes deep;
    for (int i = 0; i < 200; ++i)
        deep.insert(deep.end(), {0x30, 0x80});
    deep.insert(deep.end(), 400, 0x00);
    // 88 announces eight length octets. They give a value just below 2^64, while a single byte
    // follows.
    Bytes hugeLength = {0x30, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x00};
    // A signed attribute's SET of values tagged primitive (0x31 into 0x11):
    // OpenSSL reads it and writes 0x31 back for the signature check, so the
    // signature would hold over bytes the signature does not carry.
    Bytes primitiveSet = FullSignedData(Form::Der, false);
    const Bytes valueSet = {0x31, 0x06, 0x04, 0x04, 0xB2};
    auto set = std::search(primitiveSet.begin(), primitiveSet.end(), valueSet.begin(),
                           valueSet.end());
    ASSERT_NE(primitiveSet.end(), set);
    set[0] = 0x11;
    Bytes primitiveAttribute = primitiveSet;
    // Undoes the first change in the copy, so that this input has one defect and not two. The
    // iterator belongs to the other buffer, so its distance from the start is used as an index.
    primitiveAttribute[static_cast<size_t>(set - primitiveSet.begin())] = 0x31;
    // Steps back over the 11-byte type and the 2-byte header to the tag of the SEQUENCE.
    primitiveAttribute[static_cast<size_t>(set - primitiveSet.begin()) - kDataOid.size() - 2] =
        0x10;  // the Attribute SEQUENCE tagged primitive
    struct Row
    {
        const char* name;
        Bytes der;
    };
    const Row rows[] = {
        {"missing end-of-contents", noEnd},
        {"trailing byte after padding", trailing},
        {"truncated", Bytes(good.begin(), good.begin() + 40)},
        {"indefinite primitive", primitiveIndefinite},
        {"nesting past the bound", deep},
        {"length past the input", hugeLength},
        {"another content type", SignedData(nullptr, kDataOid)},
        {"empty", Bytes()},
        {"signed attribute values tagged primitive", primitiveSet},
        {"signed attribute tagged primitive", primitiveAttribute},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CmsDerView v;
        // A value no input carries, to show that a refusal leaves the view alone.
        v.version = 77;
        EXPECT_FALSE(ReadCmsDerView(row.der.data(), row.der.size(), v));
        EXPECT_EQ(77, v.version);  // unchanged
    }
}

TEST(CmsSplice, EditsOneElementAndFixesTheEnclosingLengths)
{
    // The value takes 203 bytes with its header, the SET around it 206 and the whole attribute
    // 222.
    const Bytes attr = Tlv(0x30, Cat({kTokenAttrOid, Tlv(0x31, Tlv(0x30, Filler(200, 0xE3)))}));
    for (Form form : {Form::Der, Form::Indefinite, Form::LongForm}) {
        SCOPED_TRACE(static_cast<int>(form));
        const Bytes der = FullSignedData(form, false);
        CmsDerView v;
        ASSERT_TRUE(ReadCmsDerView(der.data(), der.size(), v));

        // Take the eContent out, then put the same bytes back.
        const CmsTlv e = v.eContentElement;
        Bytes detached;
        // The arguments name the element that holds the edit, the position, the bytes to remove
        // and the bytes to insert. Null with length 0 makes this a pure removal.
        ASSERT_TRUE(SpliceCms(der.data(), der.size(), v.encapContentInfo.offset, e.offset, e.length,
                              nullptr, 0, detached));
        CmsDerView dv;
        ASSERT_TRUE(ReadCmsDerView(detached.data(), detached.size(), dv));
        EXPECT_FALSE(dv.hasContent);
        EXPECT_EQ(1u, dv.signers.size());
        Bytes back;
        // Positions come from the view of the detached message, because shorter headers can have
        // moved everything behind them. Removing 0 bytes makes this a pure insertion.
        ASSERT_TRUE(SpliceCms(detached.data(), detached.size(), dv.encapContentInfo.offset,
                              dv.eContentType.offset + dv.eContentType.length, 0,
                              der.data() + e.offset, e.length, back));
        if (form == Form::LongForm) {
            // The enclosing lengths came back minimal; the rest is as it was.
            CmsDerView bv;
            ASSERT_TRUE(ReadCmsDerView(back.data(), back.size(), bv));
            EXPECT_LT(back.size(), der.size());
            EXPECT_EQ(v.eContent, bv.eContent);
            // The signer does not enclose the edit, so its own long-form lengths must survive.
            EXPECT_EQ(Slice(der, v.signers[0].element), Slice(back, bv.signers[0].element));
        } else {
            EXPECT_EQ(der, back);
        }

        // Append an attribute at the end of the signer's [1]: what was
        // there keeps its bytes, and the 200-byte value needs long forms.
        const CmsTlv u = v.signers[0].unsignedAttrs;
        // An indefinite extent ends with its two zero bytes. New content has to go before them, or
        // it would fall outside the [1].
        const size_t end = u.offset + u.length - (form == Form::Indefinite ? 2 : 0);
        Bytes grown;
        ASSERT_TRUE(
            SpliceCms(der.data(), der.size(), u.offset, end, 0, attr.data(), attr.size(), grown));
        CmsDerView gv;
        ASSERT_TRUE(ReadCmsDerView(grown.data(), grown.size(), gv));
        // Stops on a wrong count, since both entries are read next.
        ASSERT_EQ(2u, gv.signers[0].unsignedList.size());
        EXPECT_EQ(Slice(der, v.signers[0].unsignedList[0].element),
                  Slice(grown, gv.signers[0].unsignedList[0].element));
        EXPECT_EQ(std::string(attr.begin(), attr.end()),
                  Slice(grown, gv.signers[0].unsignedList[1].element));
        EXPECT_EQ(Slice(der, v.signers[0].signature), Slice(grown, gv.signers[0].signature));
        if (form == Form::Indefinite) {
            EXPECT_EQ(0x80, grown[1]);  // the ContentInfo stays indefinite
        }
    }
}

TEST(CmsSplice, RefusesRangesOffElementBoundaries)
{
    const Bytes der = FullSignedData(Form::Der, false);
    CmsDerView v;
    ASSERT_TRUE(ReadCmsDerView(der.data(), der.size(), v));
    const unsigned char x = 0x05;
    struct Row
    {
        const char* name;
        size_t container;
        size_t offset;
        size_t remove;
    };
    // Offsets of two real containers, so most rows differ from a valid edit in one respect only.
    const size_t signer = v.signers[0].element.offset;
    const size_t encap = v.encapContentInfo.offset;
    // The signature has a 2-byte header, so offset + 3 is its second content byte; 4 bytes of the
    // 11-byte type is a cut inside it; signer + 1 is a length octet, not a tag. In the last row
    // the position is just where content starts, so the primitive container is the reason to
    // refuse.
    const Row rows[] = {
        {"inside a primitive element", signer, v.signers[0].signature.offset + 3, 0},
        {"half an element", encap, v.eContentType.offset, 4},
        {"past the end", 0, der.size() + 1, 0},
        {"outside the container", signer, 0, 0},
        {"no element starts there", signer + 1, v.signers[0].signature.offset, 0},
        {"a primitive container", v.signers[0].signature.offset, v.signers[0].signature.offset + 2,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes out = {0x42};
        EXPECT_FALSE(
            SpliceCms(der.data(), der.size(), row.container, row.offset, row.remove, &x, 1, out));
        // A refusal must leave the earlier content of `out`.
        EXPECT_EQ(Bytes{0x42}, out);
    }
}
