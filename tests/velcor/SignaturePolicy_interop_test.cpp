// The two RFC 3125 documents among the real-world samples, read in place:
// spi/signature-policy-example.der and the one a CAdES-A sample carries in
// its sigPolicyStore attribute.
#include <velcor/SignaturePolicy.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/obj_mac.h>

#include "common/printers.h"
#include "common/tools.h"
#include "policy_test_util.h"
#include "velcor_start.h"

namespace {

using namespace policytest;
using tarntest::ToUtf8;
using VelcorLib::AlgAndLength;
using VelcorLib::SignaturePolicy;

// Reads one file below the samples folder. With no folder configured it returns an empty string
// instead of reading a path that starts at "/"; both cases below skip before they would decode
// that.
std::string Sample(const std::string& path)
{
    if (std::string(TARN_INTEROP_DIR).empty())
        return std::string();
    return tarntest::ReadFile(std::string(TARN_INTEROP_DIR) + "/" + path);
}

// GTEST_SKIP returns only from the function it is expanded in, so this has to stand directly in a
// test body. Inside a helper function the test would carry on with an empty document.
#define NEED_SAMPLES()                                                                             \
    if (std::string(TARN_INTEROP_DIR).empty())                                                     \
    GTEST_SKIP() << "the real-world samples were not found"

class PolicySamples : public ::testing::Test
{
protected:
    void SetUp() override { tarntest::StartVelcorForTests(); }
};

// Parts a document may leave out are returned as pointers. Each is asserted non-null before it is
// dereferenced, so a lost part ends the case with a message instead of a crash.
TEST_F(PolicySamples, ReferenceDocumentDecodesToEveryStoredValue)
{
    NEED_SAMPLES();
    const std::string der = Sample("spi/signature-policy-example.der");
    SignaturePolicy p(Bytes(der));
    // Export has to return the bytes that were read, unchanged. A re-encoding that altered even
    // one length octet would fail here and would also change the policy hash.
    EXPECT_EQ(der, Str(p.Export()));

    EXPECT_EQ(NID_sha256, p.GetHashAlgorithmNID());
    EXPECT_EQ("sha256", std::string(p.GetHashAlgorithmName().c_str()));
    EXPECT_EQ("2.16.840.1.101.3.4.2.1", std::string(p.GetHashAlgorithmOID().c_str()));
    const std::string stored = "fe71e01aedd99f444238602d4e98f47bbab405c58c0e3811b9511dcd58c3c983";
    EXPECT_EQ(stored, std::string(p.GetHashValueHex().c_str()));
    // the hash covers bytes 4-5010: signPolicyHashAlg and signPolicyInfo as stored
    EXPECT_EQ(stored, Hex(p.ComputePolicyHash(NID_sha256)));

    EXPECT_EQ("1.2.3.4.5.1", std::string(p.GetOID().c_str()));
    // Times are seconds since 1970 in UTC: 1432944000 is 2015-05-30 00:00:00, which agrees with
    // the 20150530000000 in the URI.
    EXPECT_EQ(1432944000, p.GetDateOfIssue());
    EXPECT_EQ("C=SK,L=Bratislava,O=Narodny bezpecnostny urad,OU=Sekcia IBEP",
              ToUtf8(p.GetIssuerName().GetStringX500().c_str()));
    EXPECT_EQ("http://www.nbusr.sk/archive/20150530000000zsignaturepolicy.der",
              std::string(p.GetURI().c_str()));
    const std::string field = ToUtf8(p.GetFieldOfApplication().c_str());
    // The size is taken after conversion to UTF-8, so it counts bytes and not characters.
    EXPECT_EQ(99u, field.size());
    EXPECT_EQ(0u, field.find("EN: Test signature policy"));

    const auto& svp = p.GetSignatureValidationPolicy();
    EXPECT_EQ(1432944000, svp.GetNotBefore());
    // 1467331200 is 2016-07-01 00:00:00 UTC; the period starts at the date of issue.
    EXPECT_EQ(1467331200, svp.GetNotAfter());

    const auto& common = svp.GetCommonRules();
    ASSERT_NE(nullptr, common.GetSignerRules());
    const auto& sr = *common.GetSignerRules();
    EXPECT_EQ((std::vector<std::string>{"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4",
                                        "1.2.840.113549.1.9.5", "1.2.840.113549.1.9.16.2.47"}),
              List(sr.GetMandatedSignedAttributes()));
    EXPECT_EQ(0u, sr.GetMandatedUnsignedAttributes().GetSize());
    EXPECT_EQ(1, sr.GetMandatedCertificateReference());
    // The enumerations of RFC 3125 come back as their plain numbers: the reference above is 1,
    // signerOnly, and the certificate info is 2, fullPath.
    EXPECT_EQ(2, sr.GetMandatedCertificateInfo());
    EXPECT_EQ(nullptr, sr.GetExternalSignedData());
    ASSERT_NE(nullptr, common.GetVerifierRules());
    EXPECT_EQ(0u, common.GetVerifierRules()->GetMandatedUnsignedAttributes().GetSize());

    const auto* signing = common.GetSigningCertTrustCondition();
    ASSERT_NE(nullptr, signing);
    ASSERT_EQ(2u, signing->GetTrustTrees().GetSize());
    const auto& tp1 = signing->GetTrustTrees().GetAt(0);
    EXPECT_NE(
        std::string::npos,
        ToUtf8(tp1.GetTrustPoint().GetSubjectName().GetCommonName().c_str()).find("RootCAOK"));
    EXPECT_EQ(0u, tp1.GetAcceptablePolicySet().GetSize());
    // Null stands for an absent constraint, which is not the same as a constraint of 0; the second
    // trust point has one of those.
    EXPECT_EQ(nullptr, tp1.GetPathLenConstraint());
    EXPECT_EQ(nullptr, tp1.GetRequireExplicitPolicy());
    EXPECT_EQ(nullptr, tp1.GetInhibitPolicyMapping());
    const auto& tp2 = signing->GetTrustTrees().GetAt(1);
    EXPECT_EQ("KCA NBU SR 3", ToUtf8(tp2.GetTrustPoint().GetSubjectName().GetCommonName().c_str()));
    EXPECT_EQ((std::vector<std::string>{"1.3.158.36061701.0.0.0.1.2.2"}),
              List(tp2.GetAcceptablePolicySet()));
    ASSERT_NE(nullptr, tp2.GetRequireExplicitPolicy());
    // A skip count of 0 is stored here and must survive as a pointer to 0. Reading it as absent
    // would drop the demand for an explicit policy from the first certificate on.
    EXPECT_EQ(0u, *tp2.GetRequireExplicitPolicy());
    EXPECT_EQ(nullptr, tp2.GetInhibitPolicyMapping());
    EXPECT_EQ(nullptr, tp2.GetPathLenConstraint());
    ASSERT_NE(nullptr, signing->GetRevocationRequirements());
    // 3 is eitherCheck, so a CRL or an OCSP answer is enough; the CA certificates have the same
    // requirement.
    EXPECT_EQ(3, signing->GetRevocationRequirements()
                     ->GetEndCertRevocationRequirements()
                     .GetRevocationRequirements());
    EXPECT_EQ(3, signing->GetRevocationRequirements()
                     ->GetCACertstRevocationRequirements()
                     .GetRevocationRequirements());

    const auto* ts = common.GetTimeStampTrustCondition();
    ASSERT_NE(nullptr, ts);
    // The condition is present although it holds nothing but a caution period: its trust trees are
    // an empty list, its other optional parts null.
    EXPECT_EQ(0u, ts->GetTrustTrees().GetSize());
    EXPECT_EQ(nullptr, ts->GetRevocationRequirements());
    EXPECT_EQ(nullptr, ts->GetSignatureTimestampDelay());
    ASSERT_NE(nullptr, ts->GetCautionPeriod());
    const auto& c = *ts->GetCautionPeriod();
    // The fields are listed from seconds up to days, so {0, 0, 0, 1} is a caution period of one
    // day.
    EXPECT_EQ((std::vector<int>{0, 0, 0, 1}),
              (std::vector<int>{c.m_nSeconds, c.m_nMinutes, c.m_nHours, c.m_nDays}));

    const auto* set = common.GetAlgorithmConstraintSet();
    ASSERT_NE(nullptr, set);
    // All five lists must hold 18 entries and obey the same rules, so one list filled from
    // another's place or left short shows up.
    for (const auto* list :
         {&set->GetSignerAlgorithmConstraints(), &set->GetEndEntityCertsAlgorithmConstraints(),
          &set->GetCACertsAlgorithmConstraints(),
          &set->GetAttributeAuthorityCertsAlgorithmConstraints(),
          &set->GetTSACertsAlgorithmConstraints()}) {
        ASSERT_EQ(18u, list->GetSize());
        for (size_t i = 0; i < list->GetSize(); ++i) {
            const AlgAndLength& a = list->GetAt(i);
            const std::string oid = a.GetOID().c_str();
            SCOPED_TRACE(oid);
            const uint32_t* length = a.GetMinKeyLength();
            // These four OIDs are hash functions, which have no key and so no minimum length.
            // Below, rfind with position 0 matches only at the start of the text:
            // "1.2.840.10045.2.1" falls in the 256-bit group, and whatever is left needs 2048.
            if (oid == "2.16.840.1.101.3.4.2.1" || oid == "1.0.10118.3.0.55" ||
                oid == "2.16.840.1.101.3.4.2.2" || oid == "2.16.840.1.101.3.4.2.3")
                EXPECT_EQ(nullptr, length);
            else if (oid.rfind("1.2.840.10045", 0) == 0 || oid.rfind("1.3.36.3.3.2.5", 0) == 0)
                EXPECT_TRUE(length && *length == 256);
            else
                EXPECT_TRUE(length && *length == 2048);
        }
    }

    const auto& rules = svp.GetCommitmentRules();
    ASSERT_EQ(1u, rules.GetSize());
    ASSERT_EQ(1u, rules.GetAt(0).GetSelectedCommitmentTypes().GetSize());
    EXPECT_EQ(1, rules.GetAt(0).GetSelectedCommitmentTypes().GetAt(0).IsEmpty());
}

// The sigPolicyStore attribute (0.4.0.19122.1.3) holds the document in an
// OCTET STRING; its stored hash is the one the signature's sigPolicyId names.
TEST_F(PolicySamples, DocumentEmbeddedInASignatureDecodesAndItsHashHolds)
{
    NEED_SAMPLES();
    const std::string cms = Sample("cades/validation/cades-extended-a.pkcs7");
    // The DER form of the OID: 81 95 32 is 1*16384 + 21*128 + 50 = 19122. The length 9 is passed
    // because the fourth byte is zero and would otherwise end the string.
    const std::string storeOid("\x06\x07\x04\x00\x81\x95\x32\x01\x03", 9);
    const size_t at = cms.find(storeOid);
    ASSERT_NE(std::string::npos, at);
    const std::string octets("\x04\x82\x2b\x1c", 4);  // OCTET STRING of 11,036 bytes
    // The search starts at the attribute's OID, so an equal header earlier in the signature is not
    // taken. 82 announces two length octets, and 0x2b1c is 11036.
    const size_t doc = cms.find(octets, at);
    ASSERT_NE(std::string::npos, doc);
    // Skips the four header octets, leaving only the document itself.
    const std::string der = cms.substr(doc + 4, 11036);

    SignaturePolicy p(Bytes(der));
    EXPECT_EQ(der, Str(p.Export()));
    EXPECT_EQ("2.16.76.1.7.1.11.1", std::string(p.GetOID().c_str()));
    ASSERT_NE(nullptr, p.GetSignatureValidationPolicy().GetCommonRules().GetSignerRules());
    const int* esd =
        p.GetSignatureValidationPolicy().GetCommonRules().GetSignerRules()->GetExternalSignedData();
    ASSERT_NE(nullptr, esd);
    // Here the optional flag is stored and true; in the reference document it is absent and the
    // pointer is null.
    EXPECT_EQ(1, *esd);
    ASSERT_EQ(32u, p.GetHashValue().GetSize());
    // The algorithm comes from the document itself, so the stored value is compared with a digest
    // of the kind it names.
    EXPECT_EQ(Hex(p.GetHashValue()), Hex(p.ComputePolicyHash(p.GetHashAlgorithmNID())));
}

}  // namespace
