// The signature-policy identifier attribute: built from generated policy
// documents and read back (with `openssl asn1parse -strparse` as a second
// reader), and decoded from small hand-made values that show each edge.
#include <velcor/SignaturePolicy.h>
#include <velcor/SignaturePolicyAttribute.h>

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include "common/printers.h"
#include "common/tools.h"
#include "pki/TestPki.h"
#include "policy_test_util.h"
#include "velcor_start.h"

namespace {

using namespace policytest;
using tarntest::ToUtf8;
using VelcorLib::SignaturePolicy;
using VelcorLib::SignaturePolicyAttribute;
using VelcorLib::SignaturePolicyQualifier;

// Generates the policy documents on the first call and returns the same folder afterwards. The
// process id in its name keeps parallel runs apart. Velcor is started here too, so a test that
// gets its documents through Policy() needs no start call of its own.
const std::string& VariantDir()
{
    static const std::string dir = [] {
        tarntest::StartVelcorForTests();
        std::string out =
            std::string(TARN_POLICY_VARIANT_DIR) + "/attr-" + std::to_string(getpid());
        tarntest::RunTool(std::string(TARN_PYTHON) + " '" + TARN_POLICY_GENERATOR + "' '" + out +
                          "' '" + tarntest::TestPki::ForThisRun().Path("root.cert.der") + "'");
        return out;
    }();
    return dir;
}

// Parses one generated document; name is the file name without ".der".
SignaturePolicy Policy(const std::string& name)
{
    return SignaturePolicy(Bytes(tarntest::ReadFile(VariantDir() + "/" + name + ".der")));
}

// Wraps a value that is already DER into the attribute: SEQUENCE { sigPolicyId type, SET { value }
// }. Nothing is checked, so malformed values pass through to the decoder under test.
std::string Attribute(const std::string& value)
{
    return Seq(Oid("1.2.840.113549.1.9.16.2.15") + Tlv(0x31, value));
}

// A policy identifier with a fixed OID, the SHA-256 algorithm and 32 bytes of 0x11 as the hash.
// The qualifiers are appended as given: an empty string leaves the optional field out altogether.
std::string PolicyId(const std::string& qualifiers)
{
    return Seq(Oid("1.2.3.4.5.6") +
               Seq(Seq(Oid("2.16.840.1.101.3.4.2.1")) + Tlv(0x04, std::string(32, '\x11'))) +
               qualifiers);
}

// A single SigPolicyQualifierInfo. The caller adds the SEQUENCE OF around it with another Seq; one
// row of the decode table leaves that out on purpose and expects 109.
std::string Qualifier(const char* oid, const std::string& value)
{
    return Seq(Oid(oid) + value);
}

const char* kUri = "1.2.840.113549.1.9.16.5.1";
const char* kNotice = "1.2.840.113549.1.9.16.5.2";

TEST(SignaturePolicyAttribute, BuiltFromAPolicyDecodesBackAndOpenSslAgrees)
{
    SignaturePolicy policy = Policy("base");
    SignaturePolicyAttribute built(policy);
    EXPECT_EQ(1, built.IsSigned());
    const std::string der = Str(built.Encode());
    ASSERT_FALSE(der.empty());

    SignaturePolicyAttribute read;
    read.Decode(Bytes(der));
    EXPECT_EQ("1.3.6.1.4.1.61094.99.1", std::string(read.GetPolicyOID().c_str()));
    EXPECT_EQ(NID_sha256, read.GetHashAlgorithmNID());
    EXPECT_EQ(Hex(policy.GetHashValue()), Hex(read.GetHashValue()));
    ASSERT_EQ(2u, read.GetQualifiers().GetSize());
    const SignaturePolicyQualifier& uri = read.GetQualifiers().GetAt(0);
    EXPECT_EQ(SignaturePolicyQualifier::cptQualifierURI, uri.GetType());
    EXPECT_EQ("http://127.0.0.1:9/policy.der", std::string(uri.GetURI().c_str()));
    const SignaturePolicyQualifier& notice = read.GetQualifiers().GetAt(1);
    EXPECT_EQ(SignaturePolicyQualifier::cptQualifierUserNotice, notice.GetType());
    EXPECT_EQ("Tarn test signature policy", ToUtf8(notice.GetExplicitText().c_str()));
    // Encoding what was read must match the first encoding byte for byte, so nothing is lost or
    // reordered on the way.
    EXPECT_EQ(der, Str(read.Encode()));

    // OpenSSL's own reader on the value: Attribute { type, SET { value } }
    const std::string path = tarntest::WriteTempFile("sigpolicyid.der", der);
    const std::string outer = tarntest::RunTool("openssl asn1parse -inform DER -in '" + path + "'");
    // The first SET in the listing is the attribute's own, since only the outer SEQUENCE and the
    // type come before it.
    const size_t set = outer.find("SET");
    ASSERT_NE(std::string::npos, set);
    // Each asn1parse line starts with the element's offset and a colon, so the text between the
    // line break before SET and the next colon is the offset: "   16:d=1" yields "   16". The
    // padding does no harm, as the shell drops it from the unquoted argument.
    const std::string offset =
        outer.substr(outer.rfind('\n', set) + 1,
                     outer.find(':', outer.rfind('\n', set)) - outer.rfind('\n', set) - 1);
    const std::string inner = tarntest::RunTool("openssl asn1parse -inform DER -in '" + path +
                                                "' -i -strparse " + offset);
    EXPECT_NE(std::string::npos, inner.find(":1.3.6.1.4.1.61094.99.1")) << inner;
    EXPECT_NE(std::string::npos, inner.find(":sha256")) << inner;
    // asn1parse pads the type name to 18 columns before the colon, hence nine spaces after
    // IA5STRING here and eight after UTF8STRING below.
    EXPECT_NE(std::string::npos, inner.find("IA5STRING         :http://127.0.0.1:9/policy.der"))
        << inner;
    EXPECT_NE(std::string::npos, inner.find("UTF8STRING        :Tarn test signature policy"))
        << inner;
    EXPECT_LT(inner.find("IA5STRING"), inner.find("UTF8STRING")) << "SPuri comes first";
}

TEST(SignaturePolicyAttribute, BuildingRefusesWhatCannotBeCarried)
{
    // no URI and an empty field of application: no sigPolicyQualifiers at all
    SignaturePolicyAttribute bare(Policy("no-qualifiers"));
    SignaturePolicyAttribute read;
    read.Decode(bare.Encode());
    EXPECT_EQ(0u, read.GetQualifiers().GetSize());
    // Looks for the encoded URI qualifier OID in the raw bytes, so the check doesn't depend on the
    // decoder just used.
    EXPECT_EQ(std::string::npos, Str(bare.Encode()).find(Oid(kUri)));

    EXPECT_EQ(102, CodeOf([&] { SignaturePolicyAttribute a(Policy("short-hash")); }));
    EXPECT_EQ(102, CodeOf([&] { SignaturePolicyAttribute a(Policy("no-hash")); }));
    // A default-constructed policy holds no document and has a code of its own. The braces are
    // needed: with parentheses the line would declare a function a and construct nothing.
    EXPECT_EQ(113, CodeOf([] { SignaturePolicyAttribute a{SignaturePolicy()}; }));
}

struct DecodeRow
{
    const char* name;
    std::string der;
    int expected;
};

TEST(SignaturePolicyAttribute, DecodeTableOfHandMadeValues)
{
    tarntest::StartVelcorForTests();
    std::string bmp;  // UTF-16BE, as a BMPString holds it
    // Each UTF-16 unit is written high byte first: U+010D becomes 01 0d and 'P' becomes 00 50.
    for (char16_t c : std::u16string(u"Podpis \u010d\u0161")) {
        bmp += static_cast<char>(c >> 8);
        bmp += static_cast<char>(c & 0xff);
    }
    // Code 0 means accepted, 109 a value of the wrong shape and 102 no input at all. Rows 1 and 2
    // are picked by index further down, so new rows belong at the end.
    const DecodeRow rows[] = {
        {"no qualifiers", Attribute(PolicyId("")), 0},
        {"unknown qualifier", Attribute(PolicyId(Seq(Qualifier("1.2.3.4.5", Tlv(0x02, "\x05"))))),
         0},
        {"BMPString notice", Attribute(PolicyId(Seq(Qualifier(kNotice, Seq(Tlv(0x1E, bmp)))))), 0},
        {"implied policy", Attribute(Tlv(0x05, "")), 109},
        {"SPuri as UTF8String", Attribute(PolicyId(Seq(Qualifier(kUri, Tlv(0x0C, "http://x/"))))),
         109},
        {"qualifier without SEQUENCE OF",
         Attribute(PolicyId(Qualifier(kUri, Tlv(0x16, "http://x/")))), 109},
        {"another attribute type", Seq(Oid("1.2.840.113549.1.9.3") + Tlv(0x31, PolicyId(""))), 109},
        {"trailing bytes", Attribute(PolicyId("")) + std::string("\x00", 1), 109},
        {"not an attribute", "\x04\x01\x00", 109},
        {"empty", "", 102},
    };
    for (const DecodeRow& row : rows) {
        SCOPED_TRACE(row.name);
        SignaturePolicyAttribute attr;
        EXPECT_EQ(row.expected, CodeOf([&] { attr.Decode(Bytes(row.der)); }));
    }

    SignaturePolicyAttribute unknown;
    unknown.Decode(Bytes(rows[1].der));
    // A qualifier with an unknown OID is kept and counted, not dropped; it reports
    // cptQualifierOther and leaves both the URI and the text empty.
    ASSERT_EQ(1u, unknown.GetQualifiers().GetSize());
    EXPECT_EQ(SignaturePolicyQualifier::cptQualifierOther,
              unknown.GetQualifiers().GetAt(0).GetType());
    EXPECT_EQ("", std::string(unknown.GetQualifiers().GetAt(0).GetURI().c_str()));
    EXPECT_TRUE(unknown.GetQualifiers().GetAt(0).GetExplicitText().empty());

    SignaturePolicyAttribute notice;
    notice.Decode(Bytes(rows[2].der));
    ASSERT_EQ(1u, notice.GetQualifiers().GetSize());
    EXPECT_EQ(u"Podpis \u010d\u0161",
              std::u16string(notice.GetQualifiers().GetAt(0).GetExplicitText().c_str()));

    // a failed decode leaves the object as it was
    for (const DecodeRow& row : rows) {
        if (row.expected == 0)
            continue;
        SCOPED_TRACE(row.name);
        // The same object goes through all the failing rows and must still hold rows[2] after
        // each, so its OID, qualifiers and encoding are compared every time.
        EXPECT_NE(0, CodeOf([&] { notice.Decode(Bytes(row.der)); }));
        EXPECT_EQ("1.2.3.4.5.6", std::string(notice.GetPolicyOID().c_str()));
        EXPECT_EQ(1u, notice.GetQualifiers().GetSize());
        EXPECT_EQ(rows[2].der, Str(notice.Encode()));
    }

    // copies own their attribute; self-assignment keeps it
    auto original = std::make_unique<SignaturePolicyAttribute>(notice);
    SignaturePolicyAttribute copy(*original);
    SignaturePolicyAttribute& alias = copy;
    // Source and target are one object here: an assignment that released its attribute before
    // copying would have nothing left to copy.
    copy = alias;
    // Destroys the source before the copy is used, so an attribute shared without ownership would
    // show up in the checks below.
    original.reset();
    EXPECT_EQ(rows[2].der, Str(copy.Encode()));
    EXPECT_EQ(1u, copy.GetQualifiers().GetSize());
}

}  // namespace
