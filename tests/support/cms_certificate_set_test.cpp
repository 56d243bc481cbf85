// The DER walker over a SignedData's certificate set, on SignedData built
// here byte by byte: which elements it lists, what it cuts, how it
// rewrites the enclosing lengths (short and long forms), and what it
// refuses.
#include "support/cms_certificate_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Tlv(unsigned char tag, const Bytes& content)
{
    Bytes out{tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
    } else {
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

const Bytes kSignedDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

// ContentInfo { signedData, [0] SignedData { 1, {}, {data}, [set], {} } };
// `set` null leaves the certificate set out.
Bytes SignedData(const std::vector<Bytes>* set, const Bytes& contentType = kSignedDataOid)
{
    Bytes body = Cat({Tlv(0x02, {0x01}), Tlv(0x31, {}), Tlv(0x30, kDataOid)});
    if (set) {
        Bytes items;
        for (const Bytes& item : *set)
            items.insert(items.end(), item.begin(), item.end());
        body = Cat({body, Tlv(0xA0, items)});
    }
    body = Cat({body, Tlv(0x31, {})});
    return Tlv(0x30, Cat({contentType, Tlv(0xA0, Tlv(0x30, body))}));
}

Bytes Filler(size_t n, unsigned char value)
{
    return Bytes(n, value);
}

}  // namespace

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
        ASSERT_EQ(set[i].size(), choices[i].length);
        EXPECT_EQ(set[i],
                  Bytes(der.begin() + static_cast<long>(choices[i].offset),
                        der.begin() + static_cast<long>(choices[i].offset + choices[i].length)));
    }

    const Bytes bare = SignedData(nullptr);
    ASSERT_TRUE(ListCmsCertificateChoices(bare.data(), bare.size(), choices));
    EXPECT_TRUE(choices.empty());
}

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
        size_t removed = 99;
        ASSERT_TRUE(RemoveCmsCertificateChoices(der.data(), der.size(), kCmsAttributeCertificates,
                                                out, &removed));
        EXPECT_EQ(row.set.size() - row.kept.size(), removed);
        EXPECT_EQ(SignedData(&row.kept), out);
    }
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
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes indefinite = good;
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
        {"trailing byte", trailing},
        {"indefinite length", indefinite},
        {"id-data", SignedData(&set, kDataOid)},
        {"INTEGER in the set", SignedData(&oddSet)},
        {"[4] in the set", SignedData(&highTag)},
        {"empty", {}},
        {"a bare SEQUENCE", Tlv(0x30, {})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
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
    EXPECT_FALSE(ListCmsCertificateChoices(nullptr, 10, choices));
}
