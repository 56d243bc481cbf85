// Signature-policy documents made at test time by tests/pki/policy_variants.py
// (one trust point from the test PKI): what each variant decodes to, which
// ones are refused, and that a refused or repeated Decode keeps the object
// whole.
#include <velcor/CryptException.h>
#include <velcor/SignaturePolicy.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include <unistd.h>

#include <openssl/obj_mac.h>

#include "common/printers.h"
#include "common/tools.h"
#include "pki/TestPki.h"
#include "policy_test_util.h"
#include "velcor_start.h"

namespace {

using namespace policytest;
using tarntest::ToUtf8;
using VelcorLib::SignaturePolicy;

// The generator runs once per process, at the first call; later calls return the same folder. The
// cases here that decode documents have no fixture and rely on this call to start the library as
// well.
const std::string& VariantDir()
{
    static const std::string dir = [] {
        tarntest::StartVelcorForTests();
        // one folder per process: the cases may run side by side
        std::string out = std::string(TARN_POLICY_VARIANT_DIR) + "/" + std::to_string(getpid());
        // The generator writes all variants into the folder in one run and takes the test root
        // certificate as the trust point they contain.
        tarntest::RunTool(std::string(TARN_PYTHON) + " '" + TARN_POLICY_GENERATOR + "' '" + out +
                          "' '" + tarntest::TestPki::ForThisRun().Path("root.cert.der") + "'");
        return out;
    }();
    return dir;
}

// The name has to be one the generator writes; the same name is used for the .txt dump beside the
// .der file.
std::string Variant(const std::string& name)
{
    return tarntest::ReadFile(VariantDir() + "/" + name + ".der");
}

// The reference points into p, so p has to outlive every use of it.
const VelcorLib::CommonRules& Common(const SignaturePolicy& p)
{
    return p.GetSignatureValidationPolicy().GetCommonRules();
}

// Follows the signing condition and its first trust tree without a check, so it suits only
// variants that have both.
const VelcorLib::CertificateTrustPoint& FirstTrustPoint(const SignaturePolicy& p)
{
    return Common(p).GetSigningCertTrustCondition()->GetTrustTrees().GetAt(0);
}

using Check = std::function<void(const SignaturePolicy&)>;

struct VariantRow
{
    const char* name;
    int expected;  // 0: decodes, then `check` runs
    // May be empty: refused variants have nothing to look at, and an accepted one may be tested
    // for its round trip alone. The caller tests it before the call.
    Check check;
};

// Each row names one variant, the error code Decode must give, and what to read from the object
// afterwards. Accepted and refused neighbours, such as the path lengths, mark the limits of a
// field.
const VariantRow kRows[] = {
    {"base", 0,
     [](const SignaturePolicy& p) {
         EXPECT_EQ("1.3.6.1.4.1.61094.99.1", std::string(p.GetOID().c_str()));
         EXPECT_EQ(1432944000, p.GetDateOfIssue());
         EXPECT_EQ("Tarn Policy Issuer", ToUtf8(p.GetIssuerName().GetCommonName().c_str()));
         EXPECT_EQ("http://127.0.0.1:9/policy.der", std::string(p.GetURI().c_str()));
         EXPECT_EQ(1467331200, p.GetSignatureValidationPolicy().GetNotAfter());
         EXPECT_EQ(p.GetHashValue(), p.ComputePolicyHash(NID_sha256));
         const auto& sr = *Common(p).GetSignerRules();
         EXPECT_EQ(nullptr, sr.GetExternalSignedData());
         EXPECT_EQ(1, sr.GetMandatedCertificateReference());  // signerOnly when absent
         EXPECT_EQ(2, sr.GetMandatedCertificateInfo());
         const auto& tp = FirstTrustPoint(p);
         EXPECT_EQ(nullptr, tp.GetPathLenConstraint());
         EXPECT_EQ(nullptr, tp.GetRequireExplicitPolicy());
         const auto& rules = p.GetSignatureValidationPolicy().GetCommitmentRules();
         ASSERT_EQ(1u, rules.GetSize());
         ASSERT_EQ(1u, rules.GetAt(0).GetSelectedCommitmentTypes().GetSize());
         const auto& sel = rules.GetAt(0).GetSelectedCommitmentTypes().GetAt(0);
         EXPECT_EQ(1, sel.IsEmpty());
         // An empty selection has no commitment type to hand out, so asking for it throws 152;
         // callers have to look at IsEmpty first.
         EXPECT_EQ(152, CodeOf([&] { sel.GetCommitmentType(); }));
     }},
    {"no-hash", 0,
     [](const SignaturePolicy& p) {
         // The hash is optional: a document without one decodes, and both getters give an empty
         // value instead of failing.
         EXPECT_EQ(0u, p.GetHashValue().GetSize());
         EXPECT_EQ("", std::string(p.GetHashValueHex().c_str()));
     }},
    {"unknown-hash-oid", 113, nullptr},
    {"two-dirnames", 0,
     [](const SignaturePolicy& p) {
         // Of two directory names the later one becomes the issuer name. With no URI among the
         // names, GetURI gives an empty string.
         EXPECT_EQ("Second", ToUtf8(p.GetIssuerName().GetCommonName().c_str()));
         EXPECT_EQ("", std::string(p.GetURI().c_str()));
     }},
    {"email-only", 0,
     [](const SignaturePolicy& p) {
         // An issuer without a directory name leaves the X.509 name null, and the document is
         // still accepted.
         EXPECT_EQ(nullptr, p.GetIssuerName().GetX509Name());
         EXPECT_EQ("", std::string(p.GetURI().c_str()));
     }},
    {"no-notafter", 0,
     [](const SignaturePolicy& p) {
         // An open-ended period reads as 0, so 0 must be taken as "no end" and not as a moment in
         // 1970.
         EXPECT_EQ(0, p.GetSignatureValidationPolicy().GetNotAfter());
     }},
    {"time-fraction", 0,
     [](const SignaturePolicy& p) { EXPECT_EQ(1432944000, p.GetDateOfIssue()); }},
    // OpenSSL normalises the offset to UTC before the text is read
    {"time-offset", 0, [](const SignaturePolicy& p) { EXPECT_EQ(1432940400, p.GetDateOfIssue()); }},
    {"time-no-seconds", 0,
     [](const SignaturePolicy& p) { EXPECT_EQ(1432944000, p.GetDateOfIssue()); }},
    {"time-local", 0, [](const SignaturePolicy& p) { EXPECT_EQ(-1, p.GetDateOfIssue()); }},
    {"trailing-bytes", 109, nullptr},
    {"pathlen-0", 0,
     [](const SignaturePolicy& p) {
         ASSERT_NE(nullptr, FirstTrustPoint(p).GetPathLenConstraint());
         // 0 is a valid path length and differs from an absent one. The rows after this refuse
         // what a signed 32-bit number cannot hold or what is negative; 2^32+7, for example, would
         // turn into 7 if its upper bits were simply cut off.
         EXPECT_EQ(0u, *FirstTrustPoint(p).GetPathLenConstraint());
     }},
    {"pathlen-2^31", 109, nullptr},
    {"pathlen-2^32+7", 109, nullptr},
    {"pathlen-minus-1", 109, nullptr},
    {"pathlen-2^70", 109, nullptr},
    {"inhibit-only", 0,
     [](const SignaturePolicy& p) {
         const auto& tp = FirstTrustPoint(p);
         // Only the second of two optional skip counts is stored. Reading them by position instead
         // of by tag would put the 3 into the wrong one.
         EXPECT_EQ(nullptr, tp.GetRequireExplicitPolicy());
         ASSERT_NE(nullptr, tp.GetInhibitPolicyMapping());
         EXPECT_EQ(3u, *tp.GetInhibitPolicyMapping());
         EXPECT_EQ((std::vector<std::string>{"1.2.3.4", "2.5.29.32.0"}),
                   List(tp.GetAcceptablePolicySet()));
     }},
    {"skip-count-negative", 109, nullptr},
    // the documents in use tag the skip counts IMPLICIT; each form refuses the other
    {"require-explicit-tagged", 109, nullptr},
    {"name-constraint-ok", 0, nullptr},
    {"name-constraint-malformed", 109, nullptr},
    {"tsa-only-constraints", 0,
     [](const SignaturePolicy& p) {
         const auto& set = *Common(p).GetAlgorithmConstraintSet();
         // The four absent lists read as empty, and the single entry must land in the list for
         // time-stamp authorities, not in an earlier one.
         EXPECT_EQ(0u, set.GetSignerAlgorithmConstraints().GetSize());
         EXPECT_EQ(0u, set.GetEndEntityCertsAlgorithmConstraints().GetSize());
         EXPECT_EQ(0u, set.GetCACertsAlgorithmConstraints().GetSize());
         EXPECT_EQ(0u, set.GetAttributeAuthorityCertsAlgorithmConstraints().GetSize());
         ASSERT_EQ(1u, set.GetTSACertsAlgorithmConstraints().GetSize());
         const auto& alg = set.GetTSACertsAlgorithmConstraints().GetAt(0);
         EXPECT_EQ("1.2.840.10045.2.1", std::string(alg.GetOID().c_str()));
         ASSERT_NE(nullptr, alg.GetMinKeyLength());
         EXPECT_EQ(256u, *alg.GetMinKeyLength());
     }},
    {"min-key-length-2^31", 109, nullptr},
    {"empty-tstc", 0,
     [](const SignaturePolicy& p) {
         // The condition itself exists even when all of its parts are absent, so it can be
         // dereferenced here while its optional parts are null.
         const auto& tc = *Common(p).GetTimeStampTrustCondition();
         EXPECT_EQ(0u, tc.GetTrustTrees().GetSize());
         EXPECT_EQ(nullptr, tc.GetRevocationRequirements());
         EXPECT_EQ(nullptr, tc.GetCautionPeriod());
         EXPECT_EQ(nullptr, tc.GetSignatureTimestampDelay());
     }},
    {"delta-negative", 109, nullptr},
    {"delta-2^31", 109, nullptr},
    {"revreq-out-of-table", 0,
     [](const SignaturePolicy& p) {
         const auto* req = Common(p).GetTimeStampTrustCondition()->GetRevocationRequirements();
         ASSERT_NE(nullptr, req);
         // 7 lies outside the enumeration of RFC 3125, yet it is passed on unchanged and the
         // decode succeeds. Code that uses the value has to expect numbers it does not know.
         EXPECT_EQ(7, req->GetEndCertRevocationRequirements().GetRevocationRequirements());
         EXPECT_EQ(0, req->GetCACertstRevocationRequirements().GetRevocationRequirements());
     }},
    {"esd-false", 0,
     [](const SignaturePolicy& p) {
         const int* esd = Common(p).GetSignerRules()->GetExternalSignedData();
         // A stored FALSE gives a pointer to 0, not null, so "false" and "not stated" stay apart.
         ASSERT_NE(nullptr, esd);
         EXPECT_EQ(0, *esd);
     }},
    {"esd-true", 0,
     [](const SignaturePolicy& p) {
         const int* esd = Common(p).GetSignerRules()->GetExternalSignedData();
         ASSERT_NE(nullptr, esd);
         EXPECT_EQ(1, *esd);  // OpenSSL reads a DER TRUE as 255
     }},
    {"certref-out-of-table", 0,
     [](const SignaturePolicy& p) {
         // As with the revocation requirement, a number outside the table is kept and not replaced
         // by the default of 1.
         EXPECT_EQ(7, Common(p).GetSignerRules()->GetMandatedCertificateReference());
     }},
    {"no-signer-verifier-rules", 0,
     [](const SignaturePolicy& p) {
         EXPECT_EQ(nullptr, Common(p).GetSignerRules());
         EXPECT_EQ(nullptr, Common(p).GetVerifierRules());
     }},
    {"semantics-utf8", 0,
     [](const SignaturePolicy& p) {
         const auto& sel = p.GetSignatureValidationPolicy()
                               .GetCommitmentRules()
                               .GetAt(0)
                               .GetSelectedCommitmentTypes()
                               .GetAt(0);
         // Has to hold before the next lines run, because GetCommitmentType throws on an empty
         // selection.
         ASSERT_EQ(0, sel.IsEmpty());
         EXPECT_EQ("1.2.840.113549.1.9.16.6.1",
                   std::string(sel.GetCommitmentType().GetOID().c_str()));
         EXPECT_EQ(u"Zmluva",
                   std::u16string(sel.GetCommitmentType().GetFieldOfApplication().c_str()));
         // The text is compared as UTF-16 units. The dash, the accented letters and the euro sign
         // take two or three bytes each in UTF-8, so a byte-by-byte widening would fail here.
         EXPECT_EQ(u"Podpis \u2013 \u010d\u0161\u017e\u00c4 \u20ac",
                   std::u16string(sel.GetCommitmentType().GetSemantics().c_str()));
     }},
    // DirectoryString is an untagged CHOICE: only the EXPLICIT form is valid
    {"semantics-implicit", 109, nullptr},
};

TEST(SignaturePolicy, GeneratedVariantsDecodeOrAreRefused)
{
    for (const VariantRow& row : kRows) {
        SCOPED_TRACE(std::string(row.name) + " (dump: " + VariantDir() + "/" + row.name + ".txt)");
        const std::string der = Variant(row.name);
        // A new object for each row, so that an empty Export after a refusal shows that nothing of
        // the refused document was kept.
        SignaturePolicy policy;
        int code = CodeOf([&] { policy.Decode(Bytes(der)); });
        // Ends the whole test at the first wrong code, since the checks below would read an object
        // in an unexpected state; the rows after it are then not run.
        ASSERT_EQ(row.expected, code);
        if (code != 0) {
            EXPECT_EQ(0u, policy.Export().GetSize()) << "a refused document left something behind";
            continue;
        }
        // Applies to each accepted variant, including those without a check of their own.
        EXPECT_EQ(der, Str(policy.Export()));
        if (row.check)
            row.check(policy);
    }
}

TEST(SignaturePolicy, DecodeReplacesAndAFailedDecodeKeepsTheObject)
{
    SignaturePolicy policy(Bytes(Variant("inhibit-only")));
    policy.Decode(Bytes(Variant("inhibit-only")));  // a second decode never appends
    // The variant holds two policies, one trust tree and one commitment rule. If the second decode
    // appended, these counts would be 4, 2 and 2.
    EXPECT_EQ(2u, FirstTrustPoint(policy).GetAcceptablePolicySet().GetSize());
    EXPECT_EQ(1u, Common(policy).GetSigningCertTrustCondition()->GetTrustTrees().GetSize());
    EXPECT_EQ(1u, policy.GetSignatureValidationPolicy().GetCommitmentRules().GetSize());

    const std::string before = Str(policy.Export());
    // The three inputs fail with 109, 109 and 113. After each one both the exported bytes and a
    // decoded member are compared, because either could change without the other.
    for (const char* bad : {"pathlen-2^31", "trailing-bytes", "unknown-hash-oid"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(0, CodeOf([&] { policy.Decode(Bytes(Variant(bad))); }));
        EXPECT_EQ(before, Str(policy.Export()));
        ASSERT_NE(nullptr, FirstTrustPoint(policy).GetInhibitPolicyMapping());
        EXPECT_EQ(3u, *FirstTrustPoint(policy).GetInhibitPolicyMapping());
    }
    // Empty input has its own code, 102, apart from the 109 for bytes that do not decode as a
    // policy. Neither may disturb what is held.
    EXPECT_EQ(102, CodeOf([&] { policy.Decode(tarnstd::TarnArray<unsigned char>()); }));
    EXPECT_EQ(109, CodeOf([&] { policy.Decode(Bytes("\x30\x03\x02\x01\x00")); }));
    EXPECT_EQ(before, Str(policy.Export()));
}

TEST(SignaturePolicy, CopiesAreDeepAndSurviveSelfAssignment)
{
    // Held by pointer so that the original can be destroyed before its copies are read.
    auto policy = std::make_unique<SignaturePolicy>(Bytes(Variant("base")));
    SignaturePolicy copy(*policy);
    SignaturePolicy assigned;
    assigned = *policy;
    const SignaturePolicy& alias = assigned;
    // Assigns the object to itself through a reference. An assignment that freed its parts before
    // copying them would lose them here.
    assigned = alias;
    policy.reset();  // every copy must own its parts
    for (const SignaturePolicy* p : {&copy, &assigned}) {
        const auto& tc = *Common(*p).GetTimeStampTrustCondition();
        ASSERT_NE(nullptr, tc.GetCautionPeriod());
        EXPECT_EQ(1, tc.GetCautionPeriod()->m_nDays);
        EXPECT_EQ("Tarn Policy Issuer", ToUtf8(p->GetIssuerName().GetCommonName().c_str()));
        // Recomputing the hash shows that the copies also own the encoded bytes, not just the
        // decoded members.
        EXPECT_EQ(p->GetHashValue(), p->ComputePolicyHash(NID_sha256));
    }

    // A condition with null delays assigned over one with delays leaves null delays.
    SignaturePolicy empty(Bytes(Variant("empty-tstc")));
    VelcorLib::TimeStampTrustCondition withDelays(*Common(copy).GetTimeStampTrustCondition());
    // The target has a caution period and the source has none, so the assignment must clear the
    // old one; copying only the parts that are present would leave one day behind.
    withDelays = *Common(empty).GetTimeStampTrustCondition();
    EXPECT_EQ(nullptr, withDelays.GetCautionPeriod());
    VelcorLib::TimeStampTrustCondition& self = withDelays;
    withDelays = self;
    // Self-assignment also has to cope with parts that are null.
    EXPECT_EQ(nullptr, withDelays.GetCautionPeriod());
}

TEST(SignaturePolicy, PolicyHashCoversTheTwoElementsAsHeld)
{
    SignaturePolicy policy(Bytes(Variant("no-hash")));
    // recomputed by the generator for "base": same alg and info bytes
    SignaturePolicy base(Bytes(Variant("base")));
    // The computed hash does not depend on whether the document stores one: without it, the result
    // still equals the value stored in "base".
    EXPECT_EQ(Hex(base.GetHashValue()), Hex(policy.ComputePolicyHash(NID_sha256)));
    // The argument selects the digest, whatever algorithm the document names: SHA-1 gives 20 bytes
    // although the policy uses SHA-256.
    EXPECT_EQ(20u, policy.ComputePolicyHash(NID_sha1).GetSize());
    // MD5 is refused with 113, the code an unknown hash OID gives in Decode. An object that holds
    // no document gives 102.
    EXPECT_EQ(113, CodeOf([&] { policy.ComputePolicyHash(NID_md5); }));
    EXPECT_EQ(102, CodeOf([] { SignaturePolicy().ComputePolicyHash(NID_sha256); }));
}

TEST(SignaturePolicy, DefaultOverridesCheckCertificateInfoAndIgnoreNothing)
{
    VelcorLib::SignaturePolicyOverrides overrides;
    // The check of the mandated certificate info is on unless a caller turns it off, and no signed
    // attribute is exempt by default.
    EXPECT_EQ(1, overrides.GetCheckMandatedCertificateInfo());
    EXPECT_EQ(0u, overrides.GetIgnoredSignedAttributes().GetSize());
}

}  // namespace
