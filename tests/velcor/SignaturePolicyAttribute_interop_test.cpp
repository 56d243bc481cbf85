// The sigPolicyId attributes of real signatures, read in place: the
// attribute is taken from its place among the signed attributes.
#include <velcor/CryptException.h>
#include <velcor/SignaturePolicyAttribute.h>

#include <gtest/gtest.h>

#include <string>

#include <openssl/obj_mac.h>

#include "common/tools.h"
#include "policy_test_util.h"
#include "velcor_start.h"

namespace {

using namespace policytest;
using VelcorLib::SignaturePolicyAttribute;
using VelcorLib::SignaturePolicyQualifier;

// Size of the whole DER element at pos, header included. A length byte below 0x80 is the content
// size itself; otherwise its low seven bits say how many big-endian length bytes follow. For 30 82
// 01 0a that is n = 2, len = 0x010a = 266 and a result of 2 + 2 + 266 = 270. The tag must be a
// single byte, and at() throws if the header runs past the end.
size_t ElementLength(const std::string& der, size_t pos)
{
    unsigned char first = static_cast<unsigned char>(der.at(pos + 1));
    if (first < 0x80)
        return 2 + first;
    size_t n = first & 0x7f, len = 0;
    for (size_t i = 0; i < n; ++i)
        len = (len << 8) | static_cast<unsigned char>(der.at(pos + 2 + i));
    return 2 + n + len;
}

// Attribute ::= SEQUENCE { attrType, attrValues SET }, rebuilt from the type
// and the SET that follows it in the signature.
std::string SigPolicyIdAttribute(const std::string& cms)
{
    const std::string type("\x06\x0b\x2a\x86\x48\x86\xf7\x0d\x01\x09\x10\x02\x0f", 13);
    // The type's bytes can also turn up where no SET follows, so a hit counts only if the next
    // byte is the SET tag 0x31; otherwise the search resumes one byte further on.
    for (size_t at = cms.find(type); at != std::string::npos; at = cms.find(type, at + 1)) {
        const size_t set = at + type.size();
        if (set < cms.size() && cms[set] == '\x31') {
            std::string content = type + cms.substr(set, ElementLength(cms, set));
            // Collects the length bytes from the lowest up, each put in front of the last: 300 =
            // 0x012c gives 2c, then 01 2c. The header then becomes 30 82 01 2c, while sizes under
            // 0x80 take the one-byte form.
            std::string len;
            for (size_t n = content.size(); n; n >>= 8)
                len.insert(len.begin(), static_cast<char>(n & 0xff));
            if (content.size() < 0x80)
                return std::string("\x30") + static_cast<char>(content.size()) + content;
            return std::string("\x30") + static_cast<char>(0x80 | len.size()) + len + content;
        }
    }
    // Empty means no such attribute; the sample loop asserts on that before it decodes.
    return std::string();
}

// One sample and what decoding must give. With a non-zero expected code the remaining fields are
// not compared.
struct SampleRow
{
    const char* path;
    int expected;
    const char* oid;
    int nid;
    // Bytes actually held in the attribute, which need not fit the algorithm: the first row pairs
    // SHA-1 with 11 bytes, the fourth SHA-256 with none.
    size_t hashLength;
    // Types in encoded order, so {2, 1} has the user notice ahead of the URI.
    std::vector<int> qualifierTypes;
};

TEST(SignaturePolicyAttributeSamples, DecodeAsTheStandardSays)
{
    if (std::string(TARN_INTEROP_DIR).empty())
        GTEST_SKIP() << "the real-world samples were not found";
    tarntest::StartVelcorForTests();
    const SampleRow rows[] = {
        {"cades-extended-epes.pkcs7", 0, "1.2.3.4.5.6", NID_sha1, 11, {1}},
        {"cades-extended-a.pkcs7", 0, "1.2.3.4.5.6", NID_sha256, 32, {1}},
        {"dss-2011/cades-tstv2-detached.p7s",
         0,
         "1.3.158.36061701.0.0.1.10.4.0.12",
         NID_sha256,
         32,
         {}},
        {"dss-1401/sig_with_atsv2.p7s", 0, "2.23.134.1.4.1.8.210", NID_sha256, 0, {2, 1}},
        // SPuri ::= IA5String (RFC 5126); this one is a UTF8String
        {"dss-728/CADES-B-DETACHED-withpolicy1586434883385020407.cades", 109, "", 0, 0, {}},
        // one SigPolicyQualifierInfo where a SEQUENCE OF belongs
        {"dss-646/CAdES_A_DETACHED.csig", 109, "", 0, 0, {}},
    };
    for (const SampleRow& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string der = SigPolicyIdAttribute(
            tarntest::ReadFile(std::string(TARN_INTEROP_DIR) + "/cades/validation/" + row.path));
        ASSERT_FALSE(der.empty());
        SignaturePolicyAttribute attr;
        ASSERT_EQ(row.expected, CodeOf([&] { attr.Decode(Bytes(der)); }));
        if (row.expected)
            continue;
        EXPECT_EQ(row.oid, std::string(attr.GetPolicyOID().c_str()));
        EXPECT_EQ(row.nid, attr.GetHashAlgorithmNID());
        EXPECT_EQ(row.hashLength, attr.GetHashValue().GetSize());
        std::vector<int> types;
        for (size_t i = 0; i < attr.GetQualifiers().GetSize(); ++i)
            types.push_back(attr.GetQualifiers().GetAt(i).GetType());
        EXPECT_EQ(row.qualifierTypes, types);
        // Encoding must give back the decoded bytes exactly, including odd hash lengths and the
        // order of the qualifiers.
        EXPECT_EQ(der, Str(attr.Encode()));
    }
}

TEST(SignaturePolicyAttributeSamples, VisibleStringNoticeKeepsItsText)
{
    if (std::string(TARN_INTEROP_DIR).empty())
        GTEST_SKIP() << "the real-world samples were not found";
    tarntest::StartVelcorForTests();
    SignaturePolicyAttribute attr;
    attr.Decode(Bytes(SigPolicyIdAttribute(tarntest::ReadFile(
        std::string(TARN_INTEROP_DIR) + "/cades/validation/dss-1401/sig_with_atsv2.p7s"))));
    // An assertion, since the two GetAt calls below need both entries to exist.
    ASSERT_EQ(2u, attr.GetQualifiers().GetSize());
    EXPECT_EQ(199u, attr.GetQualifiers().GetAt(0).GetExplicitText().length());
    EXPECT_FALSE(attr.GetQualifiers().GetAt(1).GetURI().empty());
}

}  // namespace
