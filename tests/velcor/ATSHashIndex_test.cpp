// The ats-hash-index attribute classes over indexes built here byte by
// byte: what each version accepts, its algorithm rule, the codes of bad
// input, and that a failed Decode leaves the object as it was.
#include <velcor/ATSHashIndexAttribute.h>
#include <velcor/ATSHashIndexV2Attribute.h>
#include <velcor/ATSHashIndexV3Attribute.h>
#include <velcor/CryptException.h>
#include <velcor/ValidationDataStore.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>

#include <dostel/OcspResponse.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive_time_stamp.h"
#include "ats_hash_index.h"
#include "common/tools.h"
#include "support/cms_certificate_set.h"

namespace {

using VelcorLib::ATSHashIndexAttribute;
using VelcorLib::ATSHashIndexAttributeBase;
using VelcorLib::ATSHashIndexV2Attribute;
using VelcorLib::ATSHashIndexV3Attribute;
using VelcorLib::CryptException;
using VelcorLib::CryptHash;
using Der = std::vector<unsigned char>;

// Builds one DER element with the shortest definite length form. Content of 0 to 127 bytes gets
// one length byte, 128 to 255 gets 81 and one byte, longer content gets 82 and two. Two length
// bytes reach 65535, so content must stay below 65536 bytes or the length written is cut. For 210
// bytes of content the result starts with the tag, 81, D2.
Der Tlv(unsigned char tag, const Der& content)
{
    Der out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Joins encoded pieces in the order given and adds no header of its own, so the caller wraps the
// result in Tlv when it should be one element.
Der Cat(std::initializer_list<Der> parts)
{
    Der out;
    for (const Der& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// DER OIDs
const Der kV1 = {0x06, 0x06, 0x04, 0x00, 0x8D, 0x45, 0x02, 0x05};        // 0.4.0.1733.2.5
// Has the same length as kV3 and differs from it in the last byte alone, so a row with the wrong
// one of the two differs in nothing else.
const Der kV2 = {0x06, 0x07, 0x04, 0x00, 0x81, 0x95, 0x32, 0x01, 0x04};  // 0.4.0.19122.1.4
const Der kV3 = {0x06, 0x07, 0x04, 0x00, 0x81, 0x95, 0x32, 0x01, 0x05};  // 0.4.0.19122.1.5
const Der kSha256 = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Der kSha384 = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
const Der kMd5 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
const Der kUnknown = {0x06, 0x03, 0x2A, 0x03, 0x04};  // 1.2.3.4

// A SEQUENCE with one 32-byte OCTET STRING per argument, filled with that byte, so a test can tell
// entries apart by value. Hashes({1, 2}) has two entries of 34 bytes and is 70 bytes long;
// Hashes({}) is 30 00, a list that is present but empty. Entries stay 32 bytes under SHA-384 too,
// and the "v2 with algorithm" row expects Decode to take them.
Der Hashes(std::initializer_list<unsigned char> firstBytes)
{
    Der list;
    for (unsigned char b : firstBytes)
        list = Cat({list, Tlv(0x04, Der(32, b))});
    return Tlv(0x30, list);
}

// Holds the OID alone, without a parameters field, so the rows that expect 0 also show that Decode
// takes an algorithm with its parameters left out.
Der AlgorithmId(const Der& oid)
{
    return Tlv(0x30, oid);
}

// Attribute ::= SEQUENCE { attrType, attrValues SET OF value }
Der Attribute(const Der& type, const Der& value)
{
    return Tlv(0x30, Cat({type, Tlv(0x31, value)}));
}

// The three lists have the same tag and form, so their position is what tells certificates from
// CRLs and from unsigned attributes. The algorithm stands before them when there is one.
Der Index(const Der& algorithm, const Der& certs, const Der& crls, const Der& unsignedAttrs)
{
    return Tlv(0x30, Cat({algorithm, certs, crls, unsignedAttrs}));
}

// An empty Der gives size 0, and its data() may then be null; this is what the "no bytes" row
// hands to Decode.
tarnstd::TarnArray<unsigned char> Arr(const Der& d)
{
    return tarnstd::TarnArray<unsigned char>(d.data(), d.size());
}

// Returns the class for a version through the common base, so one loop can run the same checks on
// all three. A number other than 1 or 2 gives the version 3 class.
std::unique_ptr<ATSHashIndexAttributeBase> Make(int version)
{
    if (version == 1)
        return std::make_unique<ATSHashIndexAttribute>();
    if (version == 2)
        return std::make_unique<ATSHashIndexV2Attribute>();
    return std::make_unique<ATSHashIndexV3Attribute>();
}

// Turns the outcome of Decode into a number: 0 when it returns, else the code of the
// CryptException. An exception that is not a CryptException passes through and fails the test.
// `message` is written on failure alone and keeps its old value on success.
int CodeOf(ATSHashIndexAttributeBase& attr, const Der& der, std::u16string* message = nullptr)
{
    try {
        attr.Decode(Arr(der));
    } catch (const CryptException& e) {
        // The text is copied into a std::u16string, so it outlives the exception and can be
        // compared with a u"" literal.
        if (message)
            *message = std::u16string(e.GetErrorMessage().c_str(), e.GetErrorMessage().size());
        return e.GetErrorNumber();
    }
    return 0;
}

// Version 1 starts at SHA-256, the algorithm its encoding may leave unsaid. Versions 2 and 3 have
// to name one, so they start with none.
TEST(ATSHashIndexAttribute, DefaultsAndIdentity)
{
    EXPECT_EQ(CryptHash::cptHashSHA256, ATSHashIndexAttribute().GetHashAlgorithm());
    EXPECT_EQ(CryptHash::cptHashNone, ATSHashIndexV2Attribute().GetHashAlgorithm());
    EXPECT_EQ(CryptHash::cptHashNone, ATSHashIndexV3Attribute().GetHashAlgorithm());
    for (int v = 1; v <= 3; ++v) {
        auto attr = Make(v);
        EXPECT_EQ(v, attr->GetVersion());
        EXPECT_EQ(0, attr->IsSigned());
        EXPECT_EQ(0u, attr->GetCertificatesHashIndex().GetSize());
    }
}

struct DecodeCase
{
    const char* name;
    int version;  // of the class
    Der der;
    // The value expected from CodeOf. It also picks which of the next two fields is checked:
    // `algorithm` for 0, `message` for anything else.
    int code;
    CryptHash::cptHashAlgorithm algorithm;  // when it decodes
    const char16_t* message;                // when it fails; null: not pinned
};

TEST(ATSHashIndexAttribute, DecodeTable)
{
    // Three lists of 2, 1 and 3 entries take 70, 36 and 104 bytes, 210 in all. The different
    // counts make a mix-up of the lists visible.
    const Der lists = Cat({Hashes({1, 2}), Hashes({3}), Hashes({4, 5, 6})});
    // Six bytes, 30 00 three times. Empty lists are valid, while the row "a list missing" shows
    // that leaving one out is not.
    const Der empty = Cat({Hashes({}), Hashes({}), Hashes({})});
    // Refusals fall into three codes: 109 when the structure or the type OID is wrong, 113 when an
    // algorithm is named but not accepted, and 102 when there are no bytes at all. The rows with a
    // foreign OID carry an index that would suit the class otherwise: with an algorithm for
    // version 2, without one for version 1. That leaves the OID as the sole reason to fail.
    const std::vector<DecodeCase> cases = {
        {"v1 without algorithm is SHA-256", 1, Attribute(kV1, Tlv(0x30, lists)), 0,
         CryptHash::cptHashSHA256, nullptr},
        {"v1 naming SHA-256", 1,
         Attribute(kV1,
                   Index(AlgorithmId(kSha256), Hashes({1, 2}), Hashes({3}), Hashes({4, 5, 6}))),
         0, CryptHash::cptHashSHA256, nullptr},
        {"v1 naming SHA-384", 1, Attribute(kV1, Tlv(0x30, Cat({AlgorithmId(kSha384), empty}))), 0,
         CryptHash::cptHashSHA384, nullptr},
        {"v2 with algorithm", 2, Attribute(kV2, Tlv(0x30, Cat({AlgorithmId(kSha384), lists}))), 0,
         CryptHash::cptHashSHA384, nullptr},
        {"v3 with algorithm", 3, Attribute(kV3, Tlv(0x30, Cat({AlgorithmId(kSha256), lists}))), 0,
         CryptHash::cptHashSHA256, nullptr},
        {"v2 without algorithm", 2, Attribute(kV2, Tlv(0x30, lists)), 109, CryptHash::cptHashNone,
         u"ATSHashIndexV2Attribute - hashIndex->hashIndAlgorithm == NULL"},
        {"v3 without algorithm", 3, Attribute(kV3, Tlv(0x30, lists)), 109, CryptHash::cptHashNone,
         u"ATSHashIndexV3Attribute - hashIndex->hashIndAlgorithm == NULL"},
        {"v3 unknown algorithm", 3, Attribute(kV3, Tlv(0x30, Cat({AlgorithmId(kUnknown), lists}))),
         113, CryptHash::cptHashNone, nullptr},
        {"v3 MD5", 3, Attribute(kV3, Tlv(0x30, Cat({AlgorithmId(kMd5), lists}))), 113,
         CryptHash::cptHashNone, nullptr},
        {"v2 class, v3 OID", 2, Attribute(kV3, Tlv(0x30, Cat({AlgorithmId(kSha256), lists}))), 109,
         CryptHash::cptHashNone,
         u"ATSHashIndexV2Attribute - oid.compare(OID_ATS_HASH_INDEX_V2) != 0"},
        {"v1 class, v3 OID", 1, Attribute(kV3, Tlv(0x30, lists)), 109, CryptHash::cptHashNone,
         nullptr},
        {"value not a SEQUENCE", 3, Attribute(kV3, Tlv(0x04, lists)), 109, CryptHash::cptHashNone,
         u"ATSHashIndexV3Attribute - strSeq == NULL"},
        {"a list missing", 1, Attribute(kV1, Tlv(0x30, Cat({Hashes({1}), Hashes({2})}))), 109,
         CryptHash::cptHashNone, u"ATSHashIndexAttribute - hashIndex == NULL"},
        {"an entry not an OCTET STRING", 1,
         Attribute(kV1, Tlv(0x30, Cat({Tlv(0x30, Tlv(0x02, {1})), Hashes({}), Hashes({})}))), 109,
         CryptHash::cptHashNone, nullptr},
        {"no value", 1, Tlv(0x30, Cat({kV1, Tlv(0x31, {})})), 109, CryptHash::cptHashNone, nullptr},
        {"trailing bytes after the attribute", 1, Cat({Attribute(kV1, Tlv(0x30, lists)), Der{0}}),
         109, CryptHash::cptHashNone, nullptr},
        {"no bytes", 1, Der(), 102, CryptHash::cptHashNone, nullptr},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, so neither a decoded index nor an algorithm from one row can
        // make the next one pass.
        auto attr = Make(c.version);
        std::u16string message;
        EXPECT_EQ(c.code, CodeOf(*attr, c.der, &message));
        if (c.code == 0) {
            EXPECT_EQ(c.algorithm, attr->GetHashAlgorithm());
            EXPECT_NE(nullptr, attr->GetX509Attr());
        } else if (c.message) {
            EXPECT_EQ(std::u16string(c.message), message);
        }
    }
}

TEST(ATSHashIndexAttribute, ListsInOrderAndCopiesKeepThem)
{
    ATSHashIndexV3Attribute attr;
    attr.Decode(Arr(Attribute(kV3, Tlv(0x30, Cat({AlgorithmId(kSha256), Hashes({1, 2}), Hashes({3}),
                                                  Hashes({4, 5, 6})})))));
    ASSERT_EQ(2u, attr.GetCertificatesHashIndex().GetSize());
    ASSERT_EQ(1u, attr.GetCrlsHashIndex().GetSize());
    ASSERT_EQ(3u, attr.GetUnsignedAttrValuesHashIndex().GetSize());
    // Entry 1 is the second one, 32 bytes of value 2, so this fails if the list were reversed or
    // sorted downwards.
    EXPECT_EQ(tarnstd::TarnArray<unsigned char>(Der(32, 2).data(), 32),
              attr.GetCertificatesHashIndex()[1]);
    EXPECT_EQ(tarnstd::TarnArray<unsigned char>(Der(32, 6).data(), 32),
              attr.GetUnsignedAttrValuesHashIndex()[2]);

    // Copy construction and assignment are separate paths, so both are made from the same decoded
    // source and go through the same checks.
    ATSHashIndexV3Attribute copy(attr);
    ATSHashIndexV3Attribute assigned;
    assigned = attr;
    for (const ATSHashIndexV3Attribute* other : {&copy, &assigned}) {
        EXPECT_EQ(CryptHash::cptHashSHA256, other->GetHashAlgorithm());
        EXPECT_EQ(3u, other->GetUnsignedAttrValuesHashIndex().GetSize());
        EXPECT_NE(attr.GetX509Attr(), other->GetX509Attr());  // never shared
        EXPECT_EQ(attr.GetOID(), other->GetOID());
    }
    // Self-assignment has to leave the lists whole; an operator that released its own data before
    // copying would end with nothing here.
    assigned = assigned;
    EXPECT_EQ(2u, assigned.GetCertificatesHashIndex().GetSize());

    // A failed Decode keeps what was there.
    EXPECT_EQ(109, CodeOf(attr, Attribute(kV3, Tlv(0x30, Hashes({1})))));
    // The refused input had the right OID and one certificate entry, but no algorithm and two
    // lists too few. A size of 1 or 0 here would mean that Decode had written to the object before
    // it was done checking.
    EXPECT_EQ(2u, attr.GetCertificatesHashIndex().GetSize());
    EXPECT_EQ(CryptHash::cptHashSHA256, attr.GetHashAlgorithm());

    // Brings a version 3 object back to the state DefaultsAndIdentity expects of a new one, with
    // the algorithm at none and not at the decoded SHA-256.
    attr.Reset();
    EXPECT_EQ(nullptr, attr.GetX509Attr());
    EXPECT_EQ(0u, attr.GetCertificatesHashIndex().GetSize());
    EXPECT_EQ(CryptHash::cptHashNone, attr.GetHashAlgorithm());
}

// ---- signatures archived at test time (make-ats.sh) --------------------
//
// A leafA signature with its chain (2 certificates), a CRL and one OCSP
// response under each label (3 revocation choices) and a signature time
// stamp (1 unsigned attribute), then one archive time stamp with an index
// of each version made by the fixture's own reading of the standard.

struct FixtureRow
{
    const char* file;
    const char* token;  // the token file and the digest it stamped: "ats-<name>"
    int version;
    CryptHash::cptHashAlgorithm algorithm;
    // Counts the revocation choices in the message as it is now, not those the index lists. The
    // two differ in the last row: 4 are present and 3 are listed.
    size_t crlsPresent;
};

// Returns the file's bytes, DER or text alike, in a std::string. The tests take a raw pointer into
// that string and apply the view's offsets to it, so the string has to live as long as they do.
std::string Fixture(const std::string& name)
{
    return tarntest::ReadFile(std::string(TARN_ATS_FIXTURE_DIR) + "/" + name);
}

TEST(ATSHashIndexFixture, EveryIndexVersionOnAFreshToken)
{
    using namespace VelcorLib::ats;
    const std::vector<FixtureRow> rows = {
        {"lta-v1.p7m", "v1", 1, CryptHash::cptHashSHA256, 3},
        {"lta-v2.p7m", "v2", 2, CryptHash::cptHashSHA256, 3},
        {"lta-v3.p7m", "v3", 3, CryptHash::cptHashSHA256, 3},
        {"lta-v3-sha512.p7m", "v3-sha512", 3, CryptHash::cptHashSHA512, 3},
        // a CRL added after the archive time stamp does not disturb it
        {"lta-v3-later.p7m", "v3", 3, CryptHash::cptHashSHA256, 4},
    };
    for (const FixtureRow& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string der = Fixture(row.file);
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        CmsDerView view;
        ASSERT_TRUE(ReadCmsDerView(bytes, der.size(), view));
        ASSERT_EQ(1u, view.signers.size());
        EXPECT_EQ(row.crlsPresent, view.crls.size());
        // The offsets in the result count from `bytes`, which is why the same pointer is used
        // again below to reach the token.
        const std::vector<CmsTlv> stamps = ArchiveTimeStampsV3(bytes, view.signers[0]);
        ASSERT_EQ(1u, stamps.size());

        ArchiveStampCheck check;
        ASSERT_NO_THROW(PrepareArchiveTimeStamp(bytes, view, view.signers[0],
                                                bytes + stamps[0].offset, stamps[0].length,
                                                DetachedContent(), check));
        EXPECT_EQ(row.version, check.index->GetVersion());
        EXPECT_EQ(row.algorithm, check.algorithm);
        // For each kind, the number found must equal the number of entries, so no entry of the
        // index is without its item. The reverse is not asked: with lta-v3-later.p7m four
        // revocation choices face three entries, and the check still passes.
        EXPECT_EQ(2u, check.match.certificatesFound);
        EXPECT_EQ(2u, check.match.certificateEntries);
        EXPECT_EQ(3u, check.match.crlsFound);
        EXPECT_EQ(3u, check.match.crlEntries);
        EXPECT_EQ(1u, check.match.unsignedFound);
        EXPECT_EQ(1u, check.match.unsignedEntries);
        // PrepareArchiveTimeStamp gives the bytes to hash and the imprint the token carries.
        // Hashing them here with check.algorithm, SHA-512 in the fourth row, ties the two
        // together.
        const Digest ours = HashBytes(VelcorLib::CryptHash::GetHashEVP(check.algorithm),
                                      check.imprintInput.data(), check.imprintInput.size());
        EXPECT_EQ(check.tokenImprint, ours);

        // Oracle: OpenSSL verifies the token, index and all, over our digest.
        std::string hex;
        // Two lowercase digits per byte, high half first, so 0xA7 becomes "a7". The fixture's file
        // has the same form plus a line end, which the comparison below adds.
        for (unsigned char b : ours) {
            static const char kDigits[] = "0123456789abcdef";
            hex += kDigits[b >> 4];
            hex += kDigits[b & 15];
        }
        // The last row names the token "v3", as the third does. Both must therefore give the same
        // digest, which shows that the added CRL does not enter the hashed input.
        EXPECT_EQ(Fixture(std::string("imprint-") + row.token + ".hex"), hex + "\n");
        const std::string token =
            tarntest::WriteTempFile(std::string("ats-") + row.token + ".der",
                                    der.substr(stamps[0].offset, stamps[0].length));
        const std::string dir(TARN_ATS_FIXTURE_DIR);
        // -token_in tells OpenSSL that the file is a bare token and not a whole time-stamp
        // response, and -digest gives it our value in place of the data.
        tarntest::RunTool("openssl ts -verify -digest " + hex + " -in '" + token +
                          "' -token_in -CAfile '" + dir + "/tsa-root.pem' -untrusted '" + dir +
                          "/tsa-untrusted.pem' 2>&1");
    }
}

// Archived twice: the first archive time stamp still holds with the second
// added after it, and the second's index lists the first, which it
// therefore gives its time.
TEST(ATSHashIndexFixture, SecondArchiveTimeStampCoversTheFirst)
{
    using namespace VelcorLib::ats;
    const std::string der = Fixture("lta-v3-twice.p7m");
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    CmsDerView view;
    ASSERT_TRUE(ReadCmsDerView(bytes, der.size(), view));
    const std::vector<CmsTlv> stamps = ArchiveTimeStampsV3(bytes, view.signers[0]);
    // The order counts: stamps[0] is used as the earlier one and stamps[1] as the later one from
    // here on.
    ASSERT_EQ(2u, stamps.size());
    ArchiveStampCheck first, second;
    ASSERT_NO_THROW(PrepareArchiveTimeStamp(bytes, view, view.signers[0], bytes + stamps[0].offset,
                                            stamps[0].length, DetachedContent(), first));
    ASSERT_NO_THROW(PrepareArchiveTimeStamp(bytes, view, view.signers[0], bytes + stamps[1].offset,
                                            stamps[1].length, DetachedContent(), second));
    EXPECT_EQ(first.tokenImprint, HashBytes(CryptHash::GetHashEVP(first.algorithm),
                                            first.imprintInput.data(), first.imprintInput.size()));
    EXPECT_EQ(second.tokenImprint,
              HashBytes(CryptHash::GetHashEVP(second.algorithm), second.imprintInput.data(),
                        second.imprintInput.size()));
    EXPECT_EQ(1u, first.match.unsignedEntries);   // the signature time stamp
    EXPECT_EQ(2u, second.match.unsignedEntries);  // and the first archive time stamp
    EXPECT_EQ(2u, second.match.unsignedFound);

    const int64_t kSecondTime = 1800000000;
    VelcorLib::ValidationDataStore store;
    second.index->UpdatePOEInfo(Arr(Der(der.begin(), der.end())), 0, kSecondTime, &store);
    // The message holds two archive time stamps but the store gets one, since the second's index
    // cannot list the token that stamps it.
    ASSERT_EQ(1u, store.GetArchiveTimeStamps().GetSize());
    ASSERT_EQ(1u, store.GetTimeStamps().GetSize());
    EXPECT_EQ(kSecondTime, store.GetArchiveTimeStamps()[0].GetPOE());
    // The first's own index does not list it, so it lowers nothing there.
    first.index->UpdatePOEInfo(Arr(Der(der.begin(), der.end())), 0, kSecondTime - 100, &store);
    EXPECT_EQ(kSecondTime, store.GetArchiveTimeStamps()[0].GetPOE());
    // The first's index does list the signature time stamp, so its time drops from 1800000000 to
    // 1799999900 while the archive time stamp above keeps 1800000000.
    EXPECT_EQ(kSecondTime - 100, store.GetTimeStamps()[0].GetPOE());
}

// A detached SHA-256 signature under a SHA-512 archive time stamp: the
// input hashes the content with SHA-512, so the signer's own digest cannot
// stand in for it (121), a SHA-512 digest can.
TEST(ATSHashIndexFixture, DetachedTwoAlgorithms)
{
    using namespace VelcorLib::ats;
    const std::string der = Fixture("lta-detached.p7m");
    const std::string content = Fixture("detached-content.txt");
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    CmsDerView view;
    ASSERT_TRUE(ReadCmsDerView(bytes, der.size(), view));
    // With the content absent from the message, the outcome depends on what the DetachedContent
    // argument supplies.
    ASSERT_FALSE(view.hasContent);
    const std::vector<CmsTlv> stamps = ArchiveTimeStampsV3(bytes, view.signers[0]);
    ASSERT_EQ(1u, stamps.size());
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    const Digest sha256 =
        HashBytes(CryptHash::GetHashEVP(CryptHash::cptHashSHA256), data, content.size());
    const Digest sha512 =
        HashBytes(CryptHash::GetHashEVP(CryptHash::cptHashSHA512), data, content.size());

    // These structures hold pointers into `content`, `sha256` and `sha512`, so those have to stay
    // alive and unchanged until the loop ends.
    DetachedContent withContent;
    withContent.content = data;
    withContent.contentLength = content.size();
    DetachedContent signerDigest;
    signerDigest.digest = sha256.data();
    signerDigest.digestLength = sha256.size();
    signerDigest.digestAlgorithm = CryptHash::cptHashSHA256;
    DetachedContent atsDigest;
    atsDigest.digest = sha512.data();
    atsDigest.digestLength = sha512.size();
    atsDigest.digestAlgorithm = CryptHash::cptHashSHA512;
    struct Case
    {
        const char* name;
        DetachedContent detached;
        int code;
    };
    // What decides is whether a SHA-512 value of the content can be had: from the content itself,
    // or from a digest already made with it. A SHA-256 digest ends with the same code as giving
    // nothing.
    for (const Case& c : {Case{"content", withContent, 0}, Case{"SHA-512 digest", atsDigest, 0},
                          Case{"the signer's SHA-256 digest", signerDigest, 121},
                          Case{"nothing", DetachedContent(), 121}}) {
        SCOPED_TRACE(c.name);
        // Declared outside the try because its match counts are read after a throw as well.
        ArchiveStampCheck check;
        int code = 0;
        try {
            PrepareArchiveTimeStamp(bytes, view, view.signers[0], bytes + stamps[0].offset,
                                    stamps[0].length, c.detached, check);
        } catch (const CryptException& e) {
            code = e.GetErrorNumber();
        }
        EXPECT_EQ(c.code, code);
        if (code == 0) {
            EXPECT_EQ(CryptHash::cptHashSHA512, check.algorithm);
            EXPECT_EQ(check.tokenImprint,
                      HashBytes(CryptHash::GetHashEVP(check.algorithm), check.imprintInput.data(),
                                check.imprintInput.size()));
        }
        // The index check comes first and passes either way.
        EXPECT_EQ(2u, check.match.certificatesFound);
    }
}

// After a verified archive time stamp, what its index lists gets its time
// as proof of existence; what was added after it does not.
TEST(ATSHashIndexFixture, ListedItemsGetTheArchiveTime)
{
    using namespace VelcorLib::ats;
    using VelcorLib::ValidationDataStore;
    const int64_t kAtsTime = 1700000000;
    for (const char* file : {"lta-v1.p7m", "lta-v2.p7m", "lta-v3.p7m", "lta-v3-later.p7m"}) {
        SCOPED_TRACE(file);
        const std::string der = Fixture(file);
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        CmsDerView view;
        ASSERT_TRUE(ReadCmsDerView(bytes, der.size(), view));
        const std::vector<CmsTlv> stamps = ArchiveTimeStampsV3(bytes, view.signers[0]);
        ASSERT_EQ(1u, stamps.size());
        ArchiveStampCheck check;
        PrepareArchiveTimeStamp(bytes, view, view.signers[0], bytes + stamps[0].offset,
                                stamps[0].length, DetachedContent(), check);

        // A fresh store for each file; the earliest time wins, so entries from another file could
        // hide a missing update.
        ValidationDataStore store;
        check.index->UpdatePOEInfo(Arr(Der(der.begin(), der.end())), 0, kAtsTime, &store);
        ASSERT_EQ(2u, store.GetCertificates().GetSize());
        ASSERT_EQ(1u, store.GetCrls().GetSize());  // int-b; a CRL added later is not listed
        // The index lists three revocation choices, yet the store ends with one CRL and one OCSP
        // response: the response carried under two labels becomes a single entry.
        ASSERT_EQ(1u, store.GetOcsps().GetSize());
        ASSERT_EQ(1u, store.GetTimeStamps().GetSize());
        EXPECT_EQ(0u, store.GetArchiveTimeStamps().GetSize());  // made after the index
        for (const auto* list : {&store.GetCertificates(), &store.GetCrls(), &store.GetOcsps(),
                                 &store.GetTimeStamps()}) {
            for (size_t i = 0; i < list->GetSize(); ++i)
                EXPECT_EQ(kAtsTime, (*list)[i].GetPOE());
        }
        // A later time never raises what is there.
        check.index->UpdatePOEInfo(Arr(Der(der.begin(), der.end())), 0, kAtsTime + 10, &store);
        EXPECT_EQ(kAtsTime, store.GetCertificates()[0].GetPOE());

        // A null store is refused with 102 and not taken as a request to do nothing.
        try {
            check.index->UpdatePOEInfo(Arr(Der(der.begin(), der.end())), 0, kAtsTime, nullptr);
            ADD_FAILURE() << "no store accepted";
        } catch (const CryptException& e) {
            EXPECT_EQ(102, e.GetErrorNumber());
        }
    }
}

// The DER of every certificate, CRL and OCSP response in `store`, with its
// time, list by list.
std::vector<std::pair<std::string, int64_t>> Contents(const VelcorLib::ValidationDataStore& store)
{
    // Flattens a store into a list that == can compare. The prefix keeps equal bytes in different
    // lists apart, and because positions are kept, a change of order shows as a difference too.
    std::vector<std::pair<std::string, int64_t>> out;
    // Takes the length explicitly, since DER may contain zero bytes that would end a C string
    // early.
    auto text = [](const unsigned char* p, size_t n) {
        return std::string(reinterpret_cast<const char*>(p), n);
    };
    for (size_t i = 0; i < store.GetCertificates().GetSize(); ++i) {
        const auto der = store.GetCertificates()[i].GetCertificate()->Export();
        out.emplace_back("cert " + text(der.GetData(), der.GetSize()),
                         store.GetCertificates()[i].GetPOE());
    }
    for (size_t i = 0; i < store.GetCrls().GetSize(); ++i) {
        const auto der = store.GetCrls()[i].GetCrl()->Export();
        out.emplace_back("crl " + text(der.GetData(), der.GetSize()), store.GetCrls()[i].GetPOE());
    }
    for (size_t i = 0; i < store.GetOcsps().GetSize(); ++i) {
        const auto der = store.GetOcsps()[i].GetOcsp()->Encode();
        out.emplace_back("ocsp " + text(der.GetData(), der.GetSize()),
                         store.GetOcsps()[i].GetPOE());
    }
    return out;
}

// The items one verification decodes once for all its archive time stamps:
// under one scope, each update gives its store exactly what a decode of its
// own items gives, at its own time, also when it finds every item decoded
// already.
TEST(ATSHashIndexFixture, ItemsDecodedOnceStayWithTheirBytes)
{
    using namespace VelcorLib::ats;
    using VelcorLib::ValidationDataStore;
    const char* const files[] = {"lta-v1.p7m", "lta-v2.p7m", "lta-v3.p7m", "lta-v3-later.p7m"};
    const int64_t kAtsTime = 1700000000;
    std::vector<std::vector<std::pair<std::string, int64_t>>> plain, scoped;
    std::vector<std::string> ders;
    std::vector<std::unique_ptr<ATSHashIndexAttributeBase>> indexes;
    for (const char* file : files) {
        ders.push_back(Fixture(file));
        // Taken anew in each pass and not kept, because a later push_back may move the strings in
        // `ders`.
        const auto* bytes = reinterpret_cast<const unsigned char*>(ders.back().data());
        CmsDerView view;
        ASSERT_TRUE(ReadCmsDerView(bytes, ders.back().size(), view));
        const std::vector<CmsTlv> stamps = ArchiveTimeStampsV3(bytes, view.signers[0]);
        ASSERT_EQ(1u, stamps.size());
        ArchiveStampCheck check;
        PrepareArchiveTimeStamp(bytes, view, view.signers[0], bytes + stamps[0].offset,
                                stamps[0].length, DetachedContent(), check);
        // The index is moved out so that it outlives `check`, which ends with this pass of the
        // loop.
        indexes.push_back(std::move(check.index));
    }
    // The reference results. They are made before any DecodedItems exists, so each update decodes
    // its own items.
    for (size_t i = 0; i < ders.size(); ++i) {
        ValidationDataStore store;
        // Each file gets its own time, 1700000000 to 1700000003, so a time carried over from
        // another file's items would show in the comparison.
        indexes[i]->UpdatePOEInfo(Arr(Der(ders[i].begin(), ders[i].end())), 0,
                                  kAtsTime + static_cast<int64_t>(i), &store);
        plain.push_back(Contents(store));
    }
    // Without held bytes, and over the first signature's bytes, whose
    // digests the scope then keeps as well; the others' bytes are copies
    // made for each update.
    const tarnstd::TarnArray<unsigned char> first = Arr(Der(ders[0].begin(), ders[0].end()));
    for (bool overFirst : {false, true}) {
        // It is not passed to UpdatePOEInfo but works by being alive, so it has to be declared
        // outside the rounds. Inside them, the second round would start with nothing decoded.
        DecodedItems decoded(overFirst ? first.GetData() : nullptr, first.GetSize());
        // Twice round: the second round finds every item decoded already.
        for (int round = 0; round < 2; ++round) {
            scoped.clear();
            for (size_t i = 0; i < ders.size(); ++i) {
                ValidationDataStore store;
                indexes[i]->UpdatePOEInfo(i == 0 ? first : Arr(Der(ders[i].begin(), ders[i].end())),
                                          0, kAtsTime + static_cast<int64_t>(i), &store);
                scoped.push_back(Contents(store));
            }
            for (size_t i = 0; i < ders.size(); ++i) {
                SCOPED_TRACE(std::string(files[i]) + (round ? ", decoded already" : "") +
                             (overFirst ? ", over the first's bytes" : ""));
                // Guards the comparison below against two empty lists being equal. The signature
                // time stamp is in the store too, but Contents leaves it out, and the CRL added to
                // the last file is not listed by its index.
                EXPECT_EQ(4u, scoped[i].size());  // two certificates, a CRL, an OCSP response
                EXPECT_EQ(plain[i], scoped[i]);
            }
        }
    }
}

// The index's own Verify needs a SignedData; bytes that are none are a
// caller's mistake.
TEST(ATSHashIndexAttribute, VerifyRefusesBytesThatAreNoSignedData)
{
    ATSHashIndexAttribute attr;
    // A valid index is loaded first, so that the refusals below are about the bytes given to
    // Verify and not about an empty attribute.
    attr.Decode(Arr(Attribute(kV1, Tlv(0x30, Cat({Hashes({1}), Hashes({}), Hashes({})})))));
    // No bytes, an empty SEQUENCE, and a well-formed attribute. The last is the closest to a real
    // message, for it too is a SEQUENCE that begins with an OID, but not that of SignedData.
    for (const Der& bytes : {Der(), Der{0x30, 0x00}, Attribute(kV1, Tlv(0x30, Hashes({})))}) {
        try {
            attr.Verify(Arr(bytes), 0);
            ADD_FAILURE() << "accepted";
        } catch (const CryptException& e) {
            EXPECT_EQ(102, e.GetErrorNumber());
        }
    }
}

}  // namespace
