// The archive-time-stamp-v3 tokens of the samples, with no trust and no
// clock: the imprint input the builder makes hashes to each token's own
// messageImprint, and the TSA signer's ats-hash-index finds the entries
// the other implementations listed.
#include <velcor/ATSHashIndexAttributeBase.h>
#include <velcor/CryptException.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archive_time_stamp.h"
#include "ats_hash_index.h"
#include "common/tools.h"
#include "support/cms_certificate_set.h"

namespace {

using namespace VelcorLib::ats;
using VelcorLib::CryptException;
using VelcorLib::CryptHash;

// Paths in the rows are relative to cades/validation under the interop directory, so a row may
// name a file in a subfolder, such as dss-1220/.
std::string Sample(const std::string& path)
{
    return tarntest::ReadFile(std::string(TARN_INTEROP_DIR) + "/cades/validation/" + path);
}

// Returns a pointer into the string's own buffer, without a copy. The string must outlive the
// pointer and must not be changed meanwhile, and a temporary must not be passed if the pointer is
// kept.
const unsigned char* Bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// What one archive time stamp must give. In each pair the first number counts the entries the
// index lists and the second those matched in the signature, so 4, 3 for the certificates means
// one entry has no counterpart, and that row expects 159.
struct StampRow
{
    int version;
    CryptHash::cptHashAlgorithm algorithm;
    size_t certificates, certificatesFound;
    size_t crls, crlsFound;
    size_t unsignedAttrs, unsignedFound;
    // The error number of the CryptException that PrepareArchiveTimeStamp throws; 0 stands for no
    // exception.
    int code;  // of the index check: 0 passes
};

struct SampleRow
{
    const char* path;
    const char* content;  // a sample file, "=text" for literal content, null when embedded
    // In the order StampsOf returns the tokens, because the tests pair the two lists by position.
    std::vector<StampRow> stamps;
};

constexpr CryptHash::cptHashAlgorithm kSha256 = CryptHash::cptHashSHA256;
constexpr CryptHash::cptHashAlgorithm kSha512 = CryptHash::cptHashSHA512;

// Tests below pick rows 0, 2 and 7 by position, so a new row belongs at the end. The twelve rows
// hold thirteen stamps, since the duplicated-atst sample has two; the total in the first test must
// follow any change here.
const std::vector<SampleRow>& Rows()
{
    static const std::vector<SampleRow> rows = {
        {"Signature-C-B-LTA-10.p7m", nullptr, {{1, kSha256, 4, 4, 0, 0, 6, 6, 0}}},
        // a version-1 index that names its default SHA-256 explicitly
        {"Signature-C-A-XL-1.p7m", nullptr, {{1, kSha256, 4, 4, 0, 0, 6, 6, 0}}},
        // a CRL and an OCSP response under 48.1.1 in SignedData.crls
        {"cades-extended-a.pkcs7", nullptr, {{3, kSha256, 5, 5, 2, 2, 1, 1, 0}}},
        {"counterSignedLTA.p7s", nullptr, {{3, kSha256, 7, 7, 3, 3, 2, 2, 0}}},
        {"cades-lta-duplicated-atst.p7m",
         nullptr,
         {{3, kSha256, 5, 5, 2, 2, 1, 1, 0}, {3, kSha256, 5, 5, 2, 2, 1, 1, 0}}},
        // two OCSP responses under 16.2; the token's nonce is negative
        {"evidence-record/Signature-C-LTA-d233a2d9-a257-40dc-bcdb-bf4516b6d1da.p7m",
         nullptr,
         {{3, kSha256, 7, 7, 2, 2, 1, 1, 0}}},
        {"dss-2011/cades-lta-detached.pkcs7", "=Hello World", {{3, kSha256, 5, 5, 2, 2, 1, 1, 0}}},
        // detached, a SHA-256 signer under a SHA-512 archive time stamp; a
        // revocation entry of the index is not in the signature
        {"cades-ats-v3-rev-val-crl.p7s",
         "dss-1469/screenshot2.png",
         {{3, kSha512, 4, 4, 1, 0, 6, 6, 160}}},
        {"cades-ats-v3-wrong-crl.p7s",
         "dss-1469/screenshot2.png",
         {{3, kSha512, 4, 4, 1, 0, 6, 6, 160}}},
        {"cades-ats-v3-rev-val-ocsp.p7s", nullptr, {{3, kSha512, 3, 3, 1, 0, 6, 6, 160}}},
        {"cades-ats-v3-wrong-ocsp.p7s", nullptr, {{3, kSha512, 3, 3, 1, 0, 6, 6, 160}}},
        // an OCSP response removed after archiving: a certificate entry is lost
        {"dss-1220/CAdES-BpLTA_removed_ocsp.p7m", nullptr, {{1, kSha256, 4, 3, 2, 2, 1, 1, 159}}},
    };
    return rows;
}

// A sample with its parsed view. The view's offsets count from the start of der, and StampsOf
// hands out pointers to the view's signers, so an object of this type has to stay alive and
// unchanged while its stamps are in use.
struct Loaded
{
    std::string der;
    std::string content;
    // Kept apart from content so that detached content of zero length still differs from having
    // none.
    bool hasDetached = false;
    CmsDerView view;
};

// Returns void because the ASSERT macros need it. A fatal failure leaves this function but not its
// caller, which is why the tests wrap the call in ASSERT_NO_FATAL_FAILURE.
void Load(const SampleRow& row, Loaded& out)
{
    out.der = Sample(row.path);
    // der has to be filled before this and left alone afterwards, since the view describes exactly
    // these bytes.
    ASSERT_TRUE(ReadCmsDerView(Bytes(out.der), out.der.size(), out.view)) << row.path;
    if (row.content) {
        out.hasDetached = true;
        // "=Hello World" gives the eleven bytes after the equals sign; a value without that sign
        // is read as a file beside the samples.
        out.content = row.content[0] == '=' ? std::string(row.content + 1) : Sample(row.content);
    }
}

// The result points into s.content, so it must not outlive s. For a signature with embedded
// content it stays default-constructed, the same as the DetachedContent() other tests pass.
DetachedContent DetachedOf(const Loaded& s)
{
    DetachedContent d;
    if (s.hasDetached) {
        d.content = Bytes(s.content);
        d.contentLength = s.content.size();
    }
    return d;
}

// Each (signer, token) pair of the sample, in signer then attribute order.
struct Stamp
{
    // Points into the view of the Loaded object; not owned.
    const CmsSignerView* signer;
    // Its offset counts from the start of the archived signature, not from the token.
    CmsTlv token;
};
std::vector<Stamp> StampsOf(const Loaded& s)
{
    std::vector<Stamp> out;
    // The loop variable has to be a reference: its address is stored in the result, and the
    // address of a copy would dangle after each turn.
    for (const CmsSignerView& signer : s.view.signers) {
        for (const CmsTlv& token : ArchiveTimeStampsV3(Bytes(s.der), signer))
            out.push_back({&signer, token});
    }
    return out;
}

// Builder and matcher at unit level: the imprint, the index version and
// algorithm and the entries found, for all thirteen tokens.
TEST(ATSHashIndexInterop, ImprintAndIndexOfEverySampleToken)
{
    size_t tokens = 0;
    for (const SampleRow& row : Rows()) {
        SCOPED_TRACE(row.path);
        Loaded s;
        ASSERT_NO_FATAL_FAILURE(Load(row, s));
        const std::vector<Stamp> stamps = StampsOf(s);
        // Fatal on purpose, as row.stamps[i] is indexed below without another check.
        ASSERT_EQ(row.stamps.size(), stamps.size());
        for (size_t i = 0; i < stamps.size(); ++i) {
            const StampRow& want = row.stamps[i];
            // Two sets of offsets meet from here on. Those in s.view count from the start of
            // s.der, while those in tokenView and found count from this pointer, so each has to be
            // added to its own base.
            const unsigned char* token = Bytes(s.der) + stamps[i].token.offset;
            CmsDerView tokenView;
            ASSERT_TRUE(ReadCmsDerView(token, stamps[i].token.length, tokenView));
            ASSERT_EQ(1u, tokenView.signers.size());
            const TokenIndex found = FindTokenIndex(token, tokenView.signers[0]);
            EXPECT_EQ(want.version, found.version);
            auto index = MakeIndexObject(token, found);
            EXPECT_EQ(want.algorithm, index->GetHashAlgorithm());
            // Starts as none, so a reader that left it unset would fail the comparison below.
            CryptHash::cptHashAlgorithm algorithm = CryptHash::cptHashNone;
            Digest imprint;
            ReadTokenImprint(tokenView, algorithm, imprint);
            EXPECT_EQ(want.algorithm, algorithm);

            // The index comes from the token, but its entries are looked up in the archived
            // signature: hence s.view and the signer that carries the token, not tokenView and the
            // TSA's signer.
            const IndexMatch m =
                MatchIndex(*index, found.version, Bytes(s.der), s.view, *stamps[i].signer);
            EXPECT_EQ(want.certificates, m.certificateEntries);
            EXPECT_EQ(want.certificatesFound, m.certificatesFound);
            EXPECT_EQ(want.crls, m.crlEntries);
            EXPECT_EQ(want.crlsFound, m.crlsFound);
            EXPECT_EQ(want.unsignedAttrs, m.unsignedEntries);
            EXPECT_EQ(want.unsignedFound, m.unsignedFound);

            const CmsTlv& value = found.attribute->values.at(0);
            // The content comes from the archived signature or from DetachedOf, while the last two
            // arguments are the bytes of the index value inside the token. The hash is the token's
            // own imprint algorithm, which is SHA-512 in some rows.
            const std::vector<unsigned char> input = BuildImprintInput(
                Bytes(s.der), s.view, *stamps[i].signer, CryptHash::GetHashEVP(algorithm),
                algorithm, DetachedOf(s), token + value.offset, value.length);
            // The imprint was read from the token, so this compares the builder with the
            // implementation that made the sample. It holds even for the rows that expect 159 or
            // 160, because the builder is called here without regard to the match counts.
            EXPECT_EQ(imprint,
                      HashBytes(CryptHash::GetHashEVP(algorithm), input.data(), input.size()));
            ++tokens;
        }
    }
    // Guards against loops that pass because they ran over too few tokens.
    EXPECT_EQ(13u, tokens);
}

// The whole check in its order: index, algorithm, entries, imprint input.
TEST(ATSHashIndexInterop, PreparedStampGivesTheSampleOutcome)
{
    for (const SampleRow& row : Rows()) {
        SCOPED_TRACE(row.path);
        Loaded s;
        ASSERT_NO_FATAL_FAILURE(Load(row, s));
        const std::vector<Stamp> stamps = StampsOf(s);
        ASSERT_EQ(row.stamps.size(), stamps.size());
        for (size_t i = 0; i < stamps.size(); ++i) {
            // Fresh for each token, so nothing left from the previous one can satisfy the
            // comparison below.
            ArchiveStampCheck check;
            int code = 0;
            try {
                PrepareArchiveTimeStamp(Bytes(s.der), s.view, *stamps[i].signer,
                                        Bytes(s.der) + stamps[i].token.offset,
                                        stamps[i].token.length, DetachedOf(s), check);
            } catch (const CryptException& e) {
                // The code stays 0 unless this handler runs, so a row expecting 159 fails if the
                // call returns normally, and a row expecting 0 fails if it throws.
                code = e.GetErrorNumber();
            }
            EXPECT_EQ(row.stamps[i].code, code);
            // The call hands back both the token's imprint and the input, and the test does the
            // hashing itself. After an exception neither is looked at.
            if (code == 0) {
                EXPECT_EQ(check.tokenImprint,
                          HashBytes(CryptHash::GetHashEVP(check.algorithm),
                                    check.imprintInput.data(), check.imprintInput.size()));
            }
        }
    }
}

// The fourteenth archive time stamp of the samples carries no index.
TEST(ATSHashIndexInterop, TokenWithoutIndexGives156)
{
    Loaded s;
    // The temporary row may go once Load returns, since Loaded keeps its own copies. Its empty
    // stamps list is not read.
    ASSERT_NO_FATAL_FAILURE(Load({"cades-lta-copied-atst.p7m", nullptr, {}}, s));
    const std::vector<Stamp> stamps = StampsOf(s);
    ASSERT_EQ(1u, stamps.size());
    ArchiveStampCheck check;
    try {
        PrepareArchiveTimeStamp(Bytes(s.der), s.view, *stamps[0].signer,
                                Bytes(s.der) + stamps[0].token.offset, stamps[0].token.length,
                                DetachedContent(), check);
        // Without this a call that returned normally would let the test pass.
        FAIL() << "no index accepted";
    } catch (const CryptException& e) {
        EXPECT_EQ(156, e.GetErrorNumber());
        EXPECT_EQ(tarnstd::TarnStringW(u"0.4.0.19122.1.5"), e.GetErrorMessage());
    }
}

// A detached signature verified from its digest alone: the index check
// still runs; the content hash under another algorithm cannot be made.
TEST(ATSHashIndexInterop, DigestOfAnotherAlgorithmGives121)
{
    // This row expects 160 from the whole check. The test calls the builder directly, without
    // MatchIndex, so the unmatched revocation entry does not get in the way.
    const SampleRow& row = Rows()[7];  // cades-ats-v3-rev-val-crl.p7s
    Loaded s;
    ASSERT_NO_FATAL_FAILURE(Load(row, s));
    const std::vector<Stamp> stamps = StampsOf(s);
    ASSERT_EQ(1u, stamps.size());
    const unsigned char* token = Bytes(s.der) + stamps[0].token.offset;
    CmsDerView tokenView;
    ASSERT_TRUE(ReadCmsDerView(token, stamps[0].token.length, tokenView));
    const TokenIndex found = FindTokenIndex(token, tokenView.signers[0]);
    const CmsTlv& value = found.attribute->values.at(0);
    // Both digests are named variables because digestOnly stores only pointers to their bytes.
    const Digest sha256 =
        HashBytes(CryptHash::GetHashEVP(kSha256), Bytes(s.content), s.content.size());
    const Digest sha512 =
        HashBytes(CryptHash::GetHashEVP(kSha512), Bytes(s.content), s.content.size());
    // The content pointer and length keep their defaults, leaving the builder nothing but the
    // digest to work from.
    DetachedContent digestOnly;
    digestOnly.digest = sha256.data();
    digestOnly.digestLength = sha256.size();
    digestOnly.digestAlgorithm = kSha256;
    try {
        BuildImprintInput(Bytes(s.der), s.view, *stamps[0].signer, CryptHash::GetHashEVP(kSha512),
                          kSha512, digestOnly, token + value.offset, value.length);
        FAIL() << "a SHA-256 digest used for a SHA-512 input";
    } catch (const CryptException& e) {
        EXPECT_EQ(121, e.GetErrorNumber());
    }
    // The digest in the time stamp's own algorithm stands for the content.
    digestOnly.digest = sha512.data();
    digestOnly.digestLength = sha512.size();
    digestOnly.digestAlgorithm = kSha512;
    DetachedContent withContent = DetachedOf(s);
    // Compares the whole inputs, not their hashes. The builder cannot recover the content from a
    // digest, so equality shows that given content enters the input as its digest in the stamp's
    // algorithm.
    EXPECT_EQ(
        BuildImprintInput(Bytes(s.der), s.view, *stamps[0].signer, CryptHash::GetHashEVP(kSha512),
                          kSha512, withContent, token + value.offset, value.length),
        BuildImprintInput(Bytes(s.der), s.view, *stamps[0].signer, CryptHash::GetHashEVP(kSha512),
                          kSha512, digestOnly, token + value.offset, value.length));
}

// The builder against OpenSSL's tools alone (asn1parse offsets, head/tail
// cuts, dgst), which the script also checks against the token's imprint.
TEST(ATSHashIndexInterop, BuilderAgreesWithTheOpenSslOracle)
{
    const SampleRow& row = Rows()[0];  // Signature-C-B-LTA-10.p7m
    Loaded s;
    ASSERT_NO_FATAL_FAILURE(Load(row, s));
    const std::vector<Stamp> stamps = StampsOf(s);
    ASSERT_EQ(1u, stamps.size());
    const unsigned char* token = Bytes(s.der) + stamps[0].token.offset;
    CmsDerView tokenView;
    ASSERT_TRUE(ReadCmsDerView(token, stamps[0].token.length, tokenView));
    const TokenIndex found = FindTokenIndex(token, tokenView.signers[0]);
    const CmsTlv& value = found.attribute->values.at(0);
    const std::vector<unsigned char> input =
        BuildImprintInput(Bytes(s.der), s.view, *stamps[0].signer, CryptHash::GetHashEVP(kSha256),
                          kSha256, DetachedContent(), token + value.offset, value.length);
    const Digest ours = HashBytes(CryptHash::GetHashEVP(kSha256), input.data(), input.size());
    std::string hex;
    // Two lowercase digits for each byte, high half first: 0xAB gives 10 and 11, hence "ab". The
    // script's output is compared as text, so case and order matter.
    for (unsigned char b : ours) {
        static const char kDigits[] = "0123456789abcdef";
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    // The empty temporary file serves to obtain a path; with ".d" added it becomes the work path
    // handed to the script.
    const std::string work = tarntest::WriteTempFile("ats-oracle", "") + ".d";
    const std::string oracle =
        tarntest::RunTool(std::string("bash '") + TARN_ATS_ORACLE + "' '" + TARN_INTEROP_DIR +
                          "/cades/validation/" + row.path + "' '" + work + "'");
    EXPECT_EQ(hex, oracle);
}

// Tokens that are no time-stamp token never reach a hash: 114, 156.
TEST(ATSHashIndexInterop, BrokenTokensGiveTheirCodes)
{
    Loaded s;
    ASSERT_NO_FATAL_FAILURE(Load(Rows()[2], s));  // cades-extended-a.pkcs7
    const std::vector<Stamp> stamps = StampsOf(s);
    ASSERT_EQ(1u, stamps.size());
    // Cuts out the whole token element with its header, so the cases can shorten or extend it as a
    // unit.
    const std::string token = s.der.substr(stamps[0].token.offset, stamps[0].token.length);
    struct Case
    {
        const char* name;
        std::string bytes;
        int code;
    };
    // The bytes are std::string values with explicit sizes. In the five-byte case the literal is
    // split after \x03, because a, b and c are hex digits and would otherwise be read as part of
    // the escape. The last case parses as a signature and gets as far as the search for an index,
    // hence 156 instead of 114.
    const std::vector<Case> cases = {
        {"empty", std::string(), 114},
        {"truncated", token.substr(0, token.size() / 2), 114},
        {"one byte short", token.substr(0, token.size() - 1), 114},
        {"trailing garbage", token + "x", 114},
        {"not DER at all",
         std::string("\x04\x03"
                     "abc",
                     5),
         114},
        // a signature whose signer carries no index
        {"the archived signature itself", s.der, 156},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveStampCheck check;
        int code = 0;
        try {
            PrepareArchiveTimeStamp(Bytes(s.der), s.view, *stamps[0].signer, Bytes(c.bytes),
                                    c.bytes.size(), DetachedContent(), check);
        } catch (const CryptException& e) {
            code = e.GetErrorNumber();
        }
        EXPECT_EQ(c.code, code);
    }
}

// ---- the index rules on a sample token with its index replaced ----------

using Der = std::vector<unsigned char>;

// Encodes one DER element with a single-byte tag and the shortest length form. Contents of 32, 200
// and 300 bytes get the length octets 20, 81 C8 and 82 01 2C. At most two length octets are
// written, so the content must stay below 65536 bytes.
Der Tlv(unsigned char tag, const Der& content)
{
    Der out{tag};
    const size_t n = content.size();
    if (n >= 0x100) {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
    } else if (n >= 0x80) {
        out.push_back(0x81);
    }
    // The low byte of the length is common to all three forms; the branches above add just what
    // precedes it.
    out.push_back(static_cast<unsigned char>(n));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Joins elements in the given order without a header of its own; the caller wraps the result in
// Tlv where a container is needed.
Der Cat(std::initializer_list<Der> parts)
{
    Der out;
    for (const Der& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The content octets of a definite-length element.
Der ContentOf(const unsigned char* p, size_t length)
{
    // One tag octet and one length octet. In the long form the low seven bits of the second octet
    // say how many more follow, so 0x82 gives a header of 4. The length parameter counts the whole
    // element, header included.
    size_t header = 2;
    if (p[1] & 0x80)
        header += p[1] & 0x7F;
    return Der(p + header, p + length);
}

// Complete elements, tag and length included, so they go into Cat as they are. The three differ in
// which index version the cases below build.
const Der kOidV1 = {0x06, 0x06, 0x04, 0x00, 0x8D, 0x45, 0x02, 0x05};
const Der kOidV2 = {0x06, 0x07, 0x04, 0x00, 0x81, 0x95, 0x32, 0x01, 0x04};
const Der kOidV3 = {0x06, 0x07, 0x04, 0x00, 0x81, 0x95, 0x32, 0x01, 0x05};
// The inner element is 11 bytes, which Tlv wraps into 13. It goes in front of the three lists when
// a case names an algorithm.
const Der kAlgSha256 =
    Tlv(0x30, {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01});
const Der kAlgSha384 =
    Tlv(0x30, {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02});

// One replacement for the index attribute. The replacement is a function because its material, the
// sample's own lists and attribute, exists only after the token has been loaded.
struct IndexCase
{
    const char* name;
    // the replacement attributes, from the original index's three lists
    // (their content octets) and its whole attribute
    std::function<Der(const Der& lists, const Der& original)> attributes;
    int code;
};

// Signature-C-B-LTA-10.p7m: 4 certificates, no crls, a version-1 index
// without algorithm under a SHA-256 imprint.
TEST(ATSHashIndexInterop, IndexRulesOnASplicedToken)
{
    Loaded s;
    ASSERT_NO_FATAL_FAILURE(Load(Rows()[0], s));
    const std::vector<Stamp> stamps = StampsOf(s);
    ASSERT_EQ(1u, stamps.size());
    const unsigned char* token = Bytes(s.der) + stamps[0].token.offset;
    const size_t tokenLength = stamps[0].token.length;
    CmsDerView tokenView;
    ASSERT_TRUE(ReadCmsDerView(token, tokenLength, tokenView));
    const CmsSignerView& tsa = tokenView.signers.at(0);
    const TokenIndex found = FindTokenIndex(token, tsa);
    // The cases rely on this: in a version-1 index without an algorithm, the content octets are
    // the three lists alone. Were an algorithm named, it would end up inside lists, and the cases
    // that prepend one would carry two.
    ASSERT_EQ(1, found.version);
    const CmsTlv& attr = found.attribute->element;
    const CmsTlv& value = found.attribute->values.at(0);
    const Der original(token + attr.offset, token + attr.offset + attr.length);
    // Removing the outer header lets a case put an algorithm in front of the same lists and wrap
    // them again with a correct length.
    const Der lists = ContentOf(token + value.offset, value.length);
    // As long as a SHA-256 hash, so an entry made from it has a plausible size but matches nothing
    // in the sample.
    const Der hash(32, 0xAB);

    // The first case puts the attribute back unchanged and must pass, which shows that splicing
    // alone causes no error. The others build an attribute from the inside out: a sequence of the
    // optional algorithm and the lists for certificates, crls and unsigned attributes, then a set,
    // then a sequence with the identifier.
    const std::vector<IndexCase> cases = {
        {"as carried", [](const Der&, const Der& o) { return o; }, 0},
        {"the index twice",
         [](const Der&, const Der& o) {
             return Cat({o, o});
         },
         157},
        {"SHA-384 index under a SHA-256 imprint",
         [](const Der& l, const Der&) {
             return Tlv(0x30, Cat({kOidV1, Tlv(0x31, Tlv(0x30, Cat({kAlgSha384, l})))}));
         },
         162},
        // five certificate entries against four certificates
        {"more certificate entries than certificates",
         [&hash](const Der&, const Der&) {
             // Five entries of 34 bytes make 170, so this list needs the 81 AA length form. The
             // entries match nothing either, and the next case gives the same 159 with a single
             // entry, where the count cannot be the reason.
             Der certs;
             for (int i = 0; i < 5; ++i)
                 certs = Cat({certs, Tlv(0x04, hash)});
             return Tlv(0x30, Cat({kOidV1, Tlv(0x31, Tlv(0x30, Cat({Tlv(0x30, certs), Tlv(0x30, {}),
                                                                    Tlv(0x30, {})})))}));
         },
         159},
        {"a certificate entry that matches nothing",
         [&hash](const Der&, const Der&) {
             return Tlv(0x30,
                        Cat({kOidV1, Tlv(0x31, Tlv(0x30, Cat({Tlv(0x30, Tlv(0x04, hash)),
                                                              Tlv(0x30, {}), Tlv(0x30, {})})))}));
         },
         159},
        {"a crls entry with no crls present",
         [&hash](const Der&, const Der&) {
             return Tlv(
                 0x30,
                 Cat({kOidV1, Tlv(0x31, Tlv(0x30, Cat({Tlv(0x30, {}), Tlv(0x30, Tlv(0x04, hash)),
                                                       Tlv(0x30, {})})))}));
         },
         160},
        // version 2 hashes whole attributes, as version 1 does
        {"the same lists as version 2",
         [](const Der& l, const Der&) {
             return Tlv(0x30, Cat({kOidV2, Tlv(0x31, Tlv(0x30, Cat({kAlgSha256, l})))}));
         },
         0},
        // version 3 hashes each value with its type: the whole-attribute
        // entries match none
        {"the same lists as version 3",
         [](const Der& l, const Der&) {
             // Differs from the version-2 case in the identifier alone, so the change from 0 to
             // 161 comes from the version.
             return Tlv(0x30, Cat({kOidV3, Tlv(0x31, Tlv(0x30, Cat({kAlgSha256, l})))}));
         },
         161},
        {"version 2 without algorithm",
         [](const Der& l, const Der&) {
             // The same lists without an algorithm pass under version 1, as the sample itself
             // shows; version 2 must name one.
             return Tlv(0x30, Cat({kOidV2, Tlv(0x31, Tlv(0x30, l))}));
         },
         109},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Der insert = c.attributes(lists, original);
        std::vector<unsigned char> spliced;
        // Most replacements differ in size from the original attribute, so the DER lengths of the
        // elements around it have to change too; overwriting the bytes in place would not do. All
        // offsets here count from the start of the token.
        ASSERT_TRUE(SpliceCms(token, tokenLength, tsa.unsignedAttrs.offset, attr.offset,
                              attr.length, insert.data(), insert.size(), spliced));
        ArchiveStampCheck check;
        int code = 0;
        try {
            // The archived signature stays as it was, and only the token is replaced. The cases
            // judge the code alone: the imprint is not compared with the input, since the index
            // value that goes to the builder has changed.
            PrepareArchiveTimeStamp(Bytes(s.der), s.view, *stamps[0].signer, spliced.data(),
                                    spliced.size(), DetachedContent(), check);
        } catch (const CryptException& e) {
            code = e.GetErrorNumber();
        }
        EXPECT_EQ(c.code, code);
    }
}

}  // namespace
