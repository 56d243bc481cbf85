// The signature-policy verifier over documents made at test time
// (tests/pki/spv_policies.py, trust point: the test PKI's root), signatures
// made by `openssl cms -sign -cades` and chains of the test PKI.
#include <velcor/CryptException.h>
#include <velcor/SignaturePolicyVerifier.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <openssl/cms.h>
#include <openssl/objects.h>

#include "chain_test_util.h"
#include "common/printers.h"
#include "spv_test_util.h"
#include "velcor_log.h"

namespace {

using namespace spvtest;
using tarntest::Attempt;
using tarntest::Outcome;
using VelcorLib::SignaturePolicy;
using VelcorLib::SignaturePolicyOverrides;
using VelcorLib::SignaturePolicyVerifier;
using VelcorLib::SignedCms;
using VelcorLib::X509ChainPolicy;

// A signer every member accepts as present; most tests use leafA's.
struct Signed
{
    // Owns the decoded message. It is declared before the signer because members are initialised
    // in declaration order and the signer is looked up in it.
    std::unique_ptr<SignedCms> cms;
    // Borrowed from the message above and valid only as long as this object lives, so tests keep
    // the whole Signed and not just the signer.
    const SignedCms::SignerInfo* signer;

    explicit Signed(const std::string& der) : cms(Decoded(der)), signer(cms->GetSignerInfo(0)) {}
};

// Made on first use, which must come before any VelcorLog of a test: a
// signature's objects keep the log host that was installed when they were
// made.
const Signed& PlainSignature()
{
    // One signature serves all tests that only need some signer: signed by leafA with SHA-256,
    // with the content carried inside because of -nodetach.
    static const Signed s(OpenSslSign("leafA", "-nodetach -md sha256"));
    return s;
}

// Checks one outcome together with its log, and also serves for successes with code 0. A null
// message or line is not compared, whereas an empty message is compared and demands that the
// exception text be empty. The line needs to give only the beginning of the logged error.
void ExpectFailure(const Outcome& got, int code, const char* message,
                   const tarntest::VelcorLog& log, const char* line)
{
    EXPECT_EQ(code, got.code);
    if (message) {
        EXPECT_EQ(message, got.message);
    }
    if (line) {
        EXPECT_TRUE(log.HasErrorStarting(line)) << log.All();
    }
}

// ---- the document --------------------------------------------------------------

struct FormatRow
{
    // Name of a generated policy document. Those starting with f carry the number of the check
    // they are meant to fail; the others must pass.
    const char* document;
    // 0 for a document that must pass. Every refusal in this table is 175, so the message and the
    // log line are what tell the checks apart.
    int code;
    const char* message;
    const char* line;
};

// One document per check that a decodable document can fail. Checks 2
// (no OID), 10 (verifier rules without signer rules) and 14 (a signing-
// certificate condition without revocation requirements) cannot be written
// in a document the decoder accepts: the grammar makes those parts
// mandatory.
const FormatRow kFormatRows[] = {
    {"good", 0, nullptr, nullptr},
    {"no-signing-cert-condition", 0, nullptr, nullptr},
    {"second-point-plain", 0, nullptr, nullptr},
    {"f03-date-zero", 175, "GetDateOfIssue() = 0", "VerifyFormat: Date of issue is not set."},
    {"f03-date-unreadable", 175, "GetDateOfIssue() < 0",
     "VerifyFormat: Date of issue is not readable."},
    {"f04-no-cn-or-o", 175,
     "GetIssuerName().GetCommonName() or GetIssuerName().GetOrganization() is empty",
     "VerifyFormat: Issuer name CN or O is not set."},
    {"f05-no-uri", 175, "GetURI() is empty", "VerifyFormat: URL address is not set."},
    {"f06-no-field", 175, "GetFieldOfApplication() is empty",
     "VerifyFormat: FieldofApplication is not set."},
    {"f07-notbefore-zero", 175, "validator.GetNotBefore() = 0",
     "VerifyFormat: Validation - GetNotBefore is not set."},
    {"f08-no-notafter", 175, "validator.GetNotAfter() = 0",
     "VerifyFormat: Validation - GetNotAfter is not set."},
    {"f09-no-signer-rules", 175, "commonSignerRules = NULL",
     "VerifyFormat: Validation - SignerRules are not set."},
    {"f11-no-trust-trees", 175, "GetTrustTrees() is empty",
     "VerifyFormat: Validation (TrustCondition) - TrustTrees are not set."},
    {"f12-no-policies", 175, "GetAcceptablePolicySet() is empty",
     "VerifyFormat: Validation (TrustCondition) - Acceptable policies are not set."},
    {"f13-no-explicit", 175, "GetRequireExplicitPolicy() = NULL",
     "VerifyFormat: Validation (TrustCondition) - Explicit policy is not set."},
    {"f15-no-tstc", 175, "GetTimeStampTrustCondition() = NULL",
     "VerifyFormat: Validation - TimeStampCondition is not set."},
    {"f16-no-acs", 175, "GetAlgorithmConstraintSet() = NULL",
     "VerifyFormat: Validation - AlgorithmConstraints are not set."},
    {"f17-no-hash", 175, "GetHashValue() is empty", "VerifyFormat: Policy hash is not set."},
    {"f18-hash-mismatch", 175, "GetHashValue() differs from the computed hash",
     "VerifyFormat: Policy hash does not match the document."},
    {"f19-name-constraints", 175, "nameConstraints are set",
     "VerifyFormat: Validation (TrustCondition) - Name constraints are not supported."},
    {"f19-tsa-name-constraints", 175, "nameConstraints are set",
     "VerifyFormat: Validation (TrustCondition) - Name constraints are not supported."},
    {"f20-attribute-trust", 175, "attributeTrustCondition is set",
     "VerifyFormat: Validation - AttributeTrustCondition is not supported."},
    {"f21-two-constrained", 175, "several trust points carry constraints",
     "VerifyFormat: Validation (TrustCondition) - More than one trust point has constraints."},
};

TEST(SignaturePolicyVerifier, VerifyFormatRefusesEachMissingOrIgnoredPart)
{
    // Called only for its side effect: it creates the shared signature now, before the loop
    // installs its first log.
    PlainSignature();
    for (const FormatRow& row : kFormatRows) {
        SCOPED_TRACE(row.document);
        // Must stay alive until the end of the iteration, because the verifier gets the address of
        // a part of it and VerifyFormat gets the document itself.
        const auto policy = Document(row.document);
        // A fresh log for each row, so an error logged for one document cannot satisfy the
        // expectation for the next.
        tarntest::VelcorLog log;
        SignaturePolicyVerifier verifier(PlainSignature().signer,
                                         &policy->GetSignatureValidationPolicy(), nullptr);
        const Outcome got = Attempt([&] { verifier.VerifyFormat(policy.get()); });
        ExpectFailure(got, row.code, row.message, log, row.line);
        // A document that passes must also be silent. Without this a check that logs an error but
        // does not throw would go unnoticed.
        if (row.code == 0) {
            EXPECT_TRUE(log.Lines("error").empty()) << log.All();
        }
    }
    // the first check, on a document that holds nothing
    SignaturePolicy empty;
    tarntest::VelcorLog log;
    // With neither signer nor validation policy given, the outcome is still the hash algorithm's
    // 175 and not a complaint about a null pointer. This pins the hash algorithm check ahead of
    // any use of those two.
    SignaturePolicyVerifier verifier(nullptr, nullptr, nullptr);
    ExpectFailure(Attempt([&] { verifier.VerifyFormat(&empty); }), 175,
                  "GetHashAlgorithmNID() = NID_undef", log,
                  "VerifyFormat: HashAlgorithm is not set.");
}

struct PeriodRow
{
    const char* document;
    int64_t time;  // 0: now
    // 0 inside the period, 168 outside it. Both directions share the code, so only the message
    // says whether the policy is too early or too late.
    int code;
    const char* message;
};

TEST(SignaturePolicyVerifier, VerifyTimeValidityAcceptsTheSigningPeriodInclusive)
{
    PlainSignature();
    // First second of the period. One second less, 2019-12-31 23:59:59, must be refused as not yet
    // valid, while this second itself passes.
    const int64_t nb = tarntest::At("2020-01-01 00:00:00");
    // Last second of the period, accepted as well. One more gives 2021-01-01 00:00:00, which is
    // expired, and so is time 0, since the current time lies after 2020.
    const int64_t na = tarntest::At("2020-12-31 23:59:59");
    const PeriodRow rows[] = {
        {"period-2020", nb - 1, 168, "Signature policy is not yet valid."},
        {"period-2020", nb, 0, nullptr},
        {"period-2020", na, 0, nullptr},
        {"period-2020", na + 1, 168, "Signature policy has expired."},
        {"period-2020", 0, 168, "Signature policy has expired."},
        {"good", 0, 0, nullptr},
        // no notAfter: no upper limit, the lower one still holds
        {"period-open-end", 0, 0, nullptr},
        {"period-open-end", nb - 1, 168, "Signature policy is not yet valid."},
    };
    for (const PeriodRow& row : rows) {
        // The time is part of the trace because several rows use the same document and would
        // otherwise be indistinguishable in a failure report.
        SCOPED_TRACE(std::string(row.document) + " at " + std::to_string(row.time));
        const auto policy = Document(row.document);
        tarntest::VelcorLog log;
        SignaturePolicyVerifier verifier(PlainSignature().signer,
                                         &policy->GetSignatureValidationPolicy(), nullptr);
        const Outcome got = Attempt([&] { verifier.VerifyTimeValidity(row.time); });
        // Both refusals log a line with this common beginning; which one it was is decided by the
        // message compared before it.
        ExpectFailure(got, row.code, row.message, log,
                      row.code == 0 ? nullptr : "VerifyTimeValidity: Sign ");
    }
}

// ---- conditions for the signer's chain -----------------------------------------

struct RevocationRow
{
    // The two numbers in the name are the document's two requirements. By the rows below, a second
    // number of 4 narrows the check to the end entity: rev-1-1 gives revOptAllButSelfSigned with
    // revOcsp, rev-1-4 gives revOptEndEntity with the same mode. Unequal pairs without a 4, such
    // as rev-1-3, are refused although 1 and 3 are each accepted in other rows.
    const char* document;
    int code;  // 0: option and mode below
    const char* message;
    // For a refused row this and the mode repeat the values the chain policy started with, since
    // both are compared after a failure too.
    X509ChainPolicy::cptRevocationOption option;
    X509ChainPolicy::cptRevocationMode mode;
};

TEST(SignaturePolicyVerifier, RevocationRequirementsMapToOptionAndMode)
{
    PlainSignature();
    using P = X509ChainPolicy;
    // the chain policy starts at option 3, mode 1: a row that keeps either
    // shows it
    const RevocationRow rows[] = {
        {"rev-0-0", 0, nullptr, P::revOptAllButSelfSigned, P::revCrl},
        {"rev-0-4", 0, nullptr, P::revOptEndEntity, P::revCrl},
        {"rev-1-1", 0, nullptr, P::revOptAllButSelfSigned, P::revOcsp},
        {"rev-1-4", 0, nullptr, P::revOptEndEntity, P::revOcsp},
        {"rev-3-3", 0, nullptr, P::revOptAllButSelfSigned, P::revOcspOrCrl},
        {"rev-3-4", 0, nullptr, P::revOptEndEntity, P::revOcspOrCrl},
        {"rev-4-4", 0, nullptr, P::revOptNone, P::revOcsp},
        {"rev-2-2", 174, "Revocation mode: 2", P::revOptAll, P::revOcsp},
        {"rev-2-4", 174, "Revocation mode: 2", P::revOptAll, P::revOcsp},
        {"rev-5-5", 174, "Revocation mode: 5", P::revOptAll, P::revOcsp},
        {"rev-5-4", 174, "Revocation mode: 5", P::revOptAll, P::revOcsp},
        {"rev-7-7", 174, "Revocation mode: 7", P::revOptAll, P::revOcsp},
        {"rev-1-3", 174, "Not supported revocation check of chain.", P::revOptAll, P::revOcsp},
    };
    for (const RevocationRow& row : rows) {
        SCOPED_TRACE(row.document);
        const auto policy = Document(row.document);
        X509ChainPolicy chainPolicy;
        // No accepted row expects revOptAll as its result, so a load that forgets to set the
        // option fails in each of them.
        chainPolicy.SetRevocationOption(P::revOptAll);
        chainPolicy.SetRevocationMode(P::revOcsp);
        tarntest::VelcorLog log;
        SignaturePolicyVerifier verifier(PlainSignature().signer,
                                         &policy->GetSignatureValidationPolicy(), nullptr);
        const Outcome got =
            Attempt([&] { verifier.LoadRevocationConditionExtension(&chainPolicy); });
        ExpectFailure(got, row.code, row.message, log,
                      row.code ? "LoadRevocationConditionExtension: Not supported revocation mode."
                               : nullptr);
        // a refused requirement leaves the chain policy as it was
        EXPECT_EQ(row.option, chainPolicy.GetRevocationOption());
        EXPECT_EQ(row.mode, chainPolicy.GetRevocationMode());
    }
}

TEST(SignaturePolicyVerifier, CautionPeriodIsCopiedFieldForField)
{
    PlainSignature();
    X509ChainPolicy chainPolicy;
    // A value in all four fields that the later document does not use, so a field left over from
    // here can be recognised.
    chainPolicy.SetDefaultCautionPeriod(VelcorLib::CautionPeriod(9, 9, 9, 9));
    // A document without a time-stamp condition has no caution period to offer. Loading from it
    // must be a quiet no-op, neither an error nor a reset to zero.
    const auto none = Document("f15-no-tstc");
    SignaturePolicyVerifier verifier(PlainSignature().signer, &none->GetSignatureValidationPolicy(),
                                     nullptr);
    verifier.LoadTimestampConditionExtension(&chainPolicy);
    EXPECT_EQ(9u, chainPolicy.GetDefaultCautionPeriod().seconds);

    const auto good = Document("good");  // {30 s, 2 min, 1 h, 0 days}
    // Swaps the document under the same verifier. Only the pointer is handed over, so this
    // document has to outlive the calls that follow.
    verifier.SetPolicyValidator(&good->GetSignatureValidationPolicy());
    verifier.LoadTimestampConditionExtension(&chainPolicy);
    const VelcorLib::CautionPeriod& got = chainPolicy.GetDefaultCautionPeriod();
    // The four expected values 30, 2, 1 and 0 all differ, so two fields copied into each other's
    // place would be caught.
    EXPECT_EQ(30u, got.seconds);
    EXPECT_EQ(2u, got.minutes);
    EXPECT_EQ(1u, got.hours);
    // Zero here shows that a zero field is written as well: had the copy skipped zeros, the 9 from
    // the start would remain.
    EXPECT_EQ(0u, got.days);
}

// The serial numbers of a store's certificates.
std::vector<std::string> Serials(const VelcorLib::X509Store* store)
{
    std::vector<std::string> out;
    if (!store)
        return out;
    const auto certs = store->GetCertificates();
    for (size_t i = 0; i < certs.GetSize(); ++i)
        out.push_back(certs.GetAt(i).GetSerialNumberStringHex().c_str());
    return out;
}

TEST(SignaturePolicyVerifier, TrustPointNarrowsTheHostsAnchorsAndNeverAddsOne)
{
    PlainSignature();
    // The expected anchors after narrowing, as a list of one: equality with it checks at once that
    // the root is present and that nothing else is.
    const std::vector<std::string> rootOnly{Cert("root").GetSerialNumberStringHex().c_str()};
    ChainFixture host;
    // The fixture's policy refers to this store by address, so a certificate added after
    // construction is still seen by the copies of the policy made below.
    host.trust.AddCertificate(Cert("other"));  // the host trusts two roots

    {
        SCOPED_TRACE("the root, trusted by the host, becomes the only anchor");
        const auto policy = Document("good");
        // Each block works on its own copy of the host's policy. The load changes the policy it is
        // given, and a shared one would carry conditions from one block into the next.
        X509ChainPolicy chainPolicy(host.policy);
        // Receives the narrowed set of anchors. The chain policy keeps its address, so it has to
        // live as long as chains are built with that policy.
        VelcorLib::X509MemoryStore store;
        SignaturePolicyVerifier verifier(PlainSignature().signer,
                                         &policy->GetSignatureValidationPolicy(), nullptr);
        verifier.LoadChainConditionExtension(&chainPolicy, &store);
        // The host's own store is replaced in the policy, not emptied: the result goes into the
        // store passed by the caller.
        EXPECT_EQ(&store, chainPolicy.GetTrustStore());
        EXPECT_EQ(rootOnly, Serials(chainPolicy.GetTrustStore()));
        EXPECT_EQ(std::vector<std::string>{"1.3.6.1.4.1.61094.99.10"},
                  std::vector<std::string>{chainPolicy.GetAcceptablePolicies().GetAt(0).c_str()});
        EXPECT_EQ(1, chainPolicy.GetRequireExplicitPolicy());
        EXPECT_EQ(1, chainPolicy.GetCheckPolicy());
        // This document sets no path length, so the host's limit has to survive the load. The
        // chain-constraints document below covers the case where it is overwritten.
        EXPECT_EQ(host.policy.GetMaxPathLen(), chainPolicy.GetMaxPathLen());
        EXPECT_EQ(0, chainPolicy.GetInhibitPolicyMapping());

        // The loaded policy is enforced: a chain under the policy's CA
        // passes, one whose leaf names no policy does not.
        VelcorLib::X509Chain withPolicy(&chainPolicy);
        const VelcorLib::X509Certificate leafPolicy = Cert("leafPolicy");
        EXPECT_EQ(0, Attempt([&] { withPolicy.Build(&leafPolicy, 0); }).code);
        // A second chain object with the same policy, so that the refusal expected here owes
        // nothing to the chain built before it. Only the leaf differs.
        VelcorLib::X509Chain withoutPolicy(&chainPolicy);
        const VelcorLib::X509Certificate leafA = Cert("leafA");
        EXPECT_NE(0, Attempt([&] { withoutPolicy.Build(&leafA, 0); }).code);
    }
    {
        SCOPED_TRACE("path length and inhibit-policy-mapping");
        const auto policy = Document("chain-constraints");
        X509ChainPolicy chainPolicy(host.policy);
        VelcorLib::X509MemoryStore store;
        SignaturePolicyVerifier verifier(PlainSignature().signer,
                                         &policy->GetSignatureValidationPolicy(), nullptr);
        verifier.LoadChainConditionExtension(&chainPolicy, &store);
        // Both values come from the document. The first block shows inhibit-policy-mapping at 0
        // when the document does not ask for it, so 1 here is due to the load.
        EXPECT_EQ(1, chainPolicy.GetMaxPathLen());
        EXPECT_EQ(1, chainPolicy.GetInhibitPolicyMapping());
    }
    {
        SCOPED_TRACE("a document without a signing-certificate condition changes nothing");
        const auto policy = Document("no-signing-cert-condition");
        X509ChainPolicy chainPolicy(host.policy);
        VelcorLib::X509MemoryStore store;
        SignaturePolicyVerifier verifier(PlainSignature().signer,
                                         &policy->GetSignatureValidationPolicy(), nullptr);
        verifier.LoadChainConditionExtension(&chainPolicy, &store);
        // Compares addresses: the policy must still use the host's store itself, not the empty one
        // offered to the load.
        EXPECT_EQ(&host.trust, chainPolicy.GetTrustStore());
        EXPECT_EQ(0u, chainPolicy.GetAcceptablePolicies().GetSize());
    }
    {
        SCOPED_TRACE("an X509ChainPolicyTL gets the anchor as its signature trust store");
        const auto policy = Document("good");
        VelcorLib::X509ChainPolicyTL tl;
        // For this kind of policy the host's anchors are looked up in the signature trust store.
        // It has to hold the root beforehand, or the trust point would be refused as untrusted.
        tl.SetTrustStoreSig(&host.trust);
        VelcorLib::X509MemoryStore store;
        SignaturePolicyVerifier verifier(PlainSignature().signer,
                                         &policy->GetSignatureValidationPolicy(), nullptr);
        verifier.LoadChainConditionExtension(&tl, &store);
        EXPECT_EQ(&store, tl.GetTrustStoreSig());
        // The time-stamp trust store was never set and must stay null, since the signer's
        // condition says nothing about anchors for time stamps.
        EXPECT_EQ(nullptr, tl.GetTrustStoreTS());
    }

    // Refusals: the chain policy and the store stay as they were.
    struct Row
    {
        const char* name;
        const char* document;
        bool hostTrust;  // the chain policy starts with the host's trust store
        bool store;      // a trust store is given
        int code;
        const char* message;
        const char* line;
    };
    const Row rows[] = {
        {"trust point the host does not trust", "chain-other-first", true, true, 175,
         "Trust point is not trusted",
         "LoadChainConditionExtension: Trust point is not a trust anchor of the chain policy."},
        {"host without a trust store", "good", false, true, 175, "Trust point is not trusted",
         "LoadChainConditionExtension: Trust point is not a trust anchor"},
        {"no store to load into", "good", true, false, 101, "trustStore=NULL",
         "LoadChainConditionExtension: ChainPolicy trust store is not set."},
    };
    // A separate host is needed because the one above was also given the certificate "other",
    // which would make the trust point of chain-other-first acceptable. This one lacks it, so that
    // document is refused.
    ChainFixture rootOnlyHost;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto policy = Document(row.document);
        X509ChainPolicy chainPolicy;
        // Otherwise the policy stays as constructed by default, which is the case of a host that
        // has not configured any trust.
        if (row.hostTrust)
            chainPolicy = rootOnlyHost.policy;
        // Remembered before the call so that the same check works for both starting points, with
        // and without a host store.
        const VelcorLib::X509Store* before = chainPolicy.GetTrustStore();
        VelcorLib::X509MemoryStore store;
        tarntest::VelcorLog log;
        SignaturePolicyVerifier verifier(PlainSignature().signer,
                                         &policy->GetSignatureValidationPolicy(), nullptr);
        const Outcome got = Attempt([&] {
            verifier.LoadChainConditionExtension(&chainPolicy, row.store ? &store : nullptr);
        });
        ExpectFailure(got, row.code, row.message, log, row.line);
        EXPECT_EQ(before, chainPolicy.GetTrustStore());
        // The acceptable policies and the explicit-policy flag are loaded by the same call as the
        // anchor. That they are still unset shows that a refusal does not leave half of the
        // condition behind.
        EXPECT_EQ(0u, chainPolicy.GetAcceptablePolicies().GetSize());
        EXPECT_EQ(0, chainPolicy.GetRequireExplicitPolicy());
        // The caller's store must not have received the untrusted point either; an anchor left
        // there could be used by a later chain.
        EXPECT_EQ(0u, store.GetCertificates().GetSize());
    }
}

// ---- preconditions ----------------------------------------------------------------

TEST(SignaturePolicyVerifier, MissingSignerPolicyOrChainAre101)
{
    const auto policy = Document("good");
    // Points into the document, which therefore has to stay in scope for the whole table.
    const auto* validation = &policy->GetSignatureValidationPolicy();
    // Also makes the shared signature exist before the first log is installed in the loop below.
    const auto* signer = PlainSignature().signer;
    const SignedCms* cms = PlainSignature().cms.get();
    X509ChainPolicy chainPolicy;
    VelcorLib::X509MemoryStore store;
    // A chain on which Build was never called. It is not null but holds no certificates, and it
    // must be refused with 101 just as a null chain is.
    VelcorLib::X509Chain unbuilt;
    struct Row
    {
        const char* name;
        const SignedCms::SignerInfo* signer;
        const VelcorLib::SignatureValidationPolicy* validation;
        // The member under test with its arguments. The lambdas capture the locals above by
        // reference, so the table must not outlive this function.
        std::function<void(SignaturePolicyVerifier&)> call;
        const char* message;
        const char* line;
    };
    // Each row leaves out exactly one thing and supplies the rest, so the message can name only
    // that one. The rows without a policy for signer, verifier and commitment rules expect a line
    // that starts with the name of the getter, since the null check is made there and not in the
    // calling method.
    const Row rows[] = {
        {"chain condition, no signer", nullptr, validation,
         [&](SignaturePolicyVerifier& v) { v.LoadChainConditionExtension(&chainPolicy, &store); },
         "_sign=NULL", "LoadChainConditionExtension: Sign is not set."},
        {"chain condition, no chain policy", signer, validation,
         [&](SignaturePolicyVerifier& v) { v.LoadChainConditionExtension(nullptr, &store); },
         "chainPolicy=NULL", "LoadChainConditionExtension: ChainPolicy is not set."},
        {"revocation, no signer", nullptr, validation,
         [&](SignaturePolicyVerifier& v) { v.LoadRevocationConditionExtension(&chainPolicy); },
         "_sign=NULL", "LoadRevocationConditionExtension: Sign is not set."},
        {"revocation, no chain policy", signer, validation,
         [&](SignaturePolicyVerifier& v) { v.LoadRevocationConditionExtension(nullptr); },
         "chainPolicy=NULL", "LoadRevocationConditionExtension: ChainPolicy is not set."},
        {"time stamp, no signer", nullptr, validation,
         [&](SignaturePolicyVerifier& v) { v.LoadTimestampConditionExtension(&chainPolicy); },
         "_sign=NULL", "LoadTimestampConditionExtension: Sign is not set."},
        {"time stamp, no chain policy", signer, validation,
         [&](SignaturePolicyVerifier& v) { v.LoadTimestampConditionExtension(nullptr); },
         "chainPolicy=NULL", "LoadTimestampConditionExtension: ChainPolicy is not set."},
        {"signer rules, no signer", nullptr, validation,
         [&](SignaturePolicyVerifier& v) { v.VerifySignerRules(cms); }, "_sign=NULL",
         "VerifySignerRules: Sign is not set."},
        {"verifier rules, no signer", nullptr, validation,
         [&](SignaturePolicyVerifier& v) { v.VerifyVerifierRules(); }, "_sign=NULL",
         "VerifyVerifierRules: Sign is not set."},
        {"algorithms, no signer", nullptr, validation,
         [&](SignaturePolicyVerifier& v) { v.VerifyAlgorithmConstraints(&unbuilt); }, "_sign=NULL",
         "VerifyAlgorithmConstraints: Sign is not set."},
        {"algorithms, no chain", signer, validation,
         [&](SignaturePolicyVerifier& v) { v.VerifyAlgorithmConstraints(nullptr); }, "chain=NULL",
         "VerifyAlgorithmConstraints: Chain is not set."},
        {"algorithms, empty chain", signer, validation,
         [&](SignaturePolicyVerifier& v) { v.VerifyAlgorithmConstraints(&unbuilt); }, "",
         "VerifyAlgorithmConstraints: Chain is empty."},
        {"time validity, no policy", signer, nullptr,
         [&](SignaturePolicyVerifier& v) { v.VerifyTimeValidity(0); }, "_validator=NULL",
         "VerifyTimeValidity: Validator is not set."},
        {"signer rules, no policy", signer, nullptr,
         [&](SignaturePolicyVerifier& v) { v.VerifySignerRules(cms); }, "_validator=NULL",
         "GetCommonRules: Validator is not set."},
        {"verifier rules, no policy", signer, nullptr,
         [&](SignaturePolicyVerifier& v) { v.VerifyVerifierRules(); }, "_validator=NULL",
         "GetCommonRules: Validator is not set."},
        {"commitment rules, no policy", signer, nullptr,
         [&](SignaturePolicyVerifier& v) { v.VerifyCommitmentRules(); }, "_validator=NULL",
         "GetCommitmentRules: Validator is not set."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tarntest::VelcorLog log;
        // Constructed outside Attempt: the constructor has to accept null pointers, and the
        // complaint must come only from the call that needs them.
        SignaturePolicyVerifier verifier(row.signer, row.validation, nullptr);
        ExpectFailure(Attempt([&] { row.call(verifier); }), 101, row.message, log, row.line);
    }
}

// ---- signer and verifier rules ----------------------------------------------------

struct RuleRow
{
    const char* name;
    const char* document;
    // Selects one of the four signatures below. The same document is paired with different ones,
    // for example sr-info-signer passes with one carried certificate and gives 171 with two or
    // none.
    const char* signature;  // key of Signatures()
    int ignoreSigPolicyId;  // overrides that ignore the sigPolicyId attribute
    int checkCertInfo;      // overrides' certificate-information check (-1: no overrides)
    int code;
    // Null when the outcome is a success. An empty string is a real expectation: those refusals
    // carry no text and are described only by the log line.
    const char* message;
    const char* line;
};

// attached / detached: leafA, SHA-256, its own certificate only;
// "with int": -certfile int; "no certs": -nocerts.
const Signed& Signature(const std::string& kind)
{
    // All four signatures are made on the first call, whichever kind is asked for. Later calls
    // only choose among them, so they can no longer interfere with a log.
    static const Signed attached(OpenSslSign("leafA", "-nodetach -md sha256"));
    // Without -nodetach the content stays outside the message, which is what a rule asking for an
    // external signature wants.
    static const Signed detached(OpenSslSign("leafA", "-md sha256"));
    // Carries two certificates, leafA's and the intermediate's. By the rows below that is enough
    // for the full path rule and too many for the signer-only rule.
    static const Signed withInt(OpenSslSign("leafA", "-nodetach -md sha256 -certfile '" +
                                                         Pki().Path("int.cert.pem") + "'"));
    static const Signed noCerts(OpenSslSign("leafA", "-nodetach -md sha256 -nocerts"));
    if (kind == "detached")
        return detached;
    if (kind == "with int")
        return withInt;
    if (kind == "no certs")
        return noCerts;
    // Reached for "attached" and for any unknown name, so a mistyped key in the table would
    // silently test the attached signature.
    return attached;
}

const RuleRow kRuleRows[] = {
    {"plain rules", "sr-plain", "attached", 0, -1, 0, nullptr, nullptr},
    {"external wanted, detached given", "sr-external", "detached", 0, -1, 0, nullptr, nullptr},
    {"external wanted, attached given", "sr-external", "attached", 0, -1, 169, "",
     "VerifySignerRules: Signature should be external."},
    {"internal wanted, attached given", "sr-internal", "attached", 0, -1, 0, nullptr, nullptr},
    {"internal wanted, detached given", "sr-internal", "detached", 0, -1, 169, "",
     "VerifySignerRules: Signature should be internal."},
    {"signing certificate v2 mandated", "sr-signing-cert", "attached", 0, -1, 0, nullptr, nullptr},
    {"policy identifier mandated", "sr-sig-policy-id", "attached", 0, -1, 170, "",
     "VerifySignerRules: Required signed attribute is missing."},
    {"policy identifier mandated and ignored", "sr-sig-policy-id", "attached", 1, 1, 0, nullptr,
     nullptr},
    {"time stamp mandated", "sr-unsigned-tst", "attached", 0, -1, 170, "",
     "VerifySignerRules: Required unsigned attribute is missing."},
    {"full path of references, one identifier", "sr-ref-full", "with int", 0, -1, 171, "",
     "VerifySignerRules: Signature should contain full certification path."},
    {"reference rule 7", "sr-ref-7", "attached", 0, -1, 171, "mandatedCertificateRef: 7",
     "VerifySignerRules: Not supported certificate reference rule."},
    {"reference rule 0", "sr-ref-0", "attached", 0, -1, 171, "mandatedCertificateRef: 0",
     "VerifySignerRules: Not supported certificate reference rule."},
    {"signer certificate only, one carried", "sr-info-signer", "attached", 0, -1, 0, nullptr,
     nullptr},
    {"signer certificate only, two carried", "sr-info-signer", "with int", 0, -1, 171, "",
     "VerifySignerRules: CMS should contain only end signer certificate."},
    {"signer certificate only, none carried", "sr-info-signer", "no certs", 0, -1, 171, "",
     "VerifySignerRules: CMS should contain only end signer certificate."},
    {"full path, one carried", "sr-info-full", "attached", 0, -1, 171, "",
     "VerifySignerRules: CMS should contain full certification path."},
    {"full path, two carried", "sr-info-full", "with int", 0, -1, 0, nullptr, nullptr},
    {"full path, one carried, check off", "sr-info-full", "attached", 0, 0, 0, nullptr, nullptr},
    {"no certificate rule, none carried", "sr-info-none", "no certs", 0, -1, 0, nullptr, nullptr},
    {"information rule 7", "sr-info-7", "attached", 0, -1, 171, "mandatedCertificateInfo: 7",
     "VerifySignerRules: Not supported certificate information rule."},
    {"information rule 7, check off", "sr-info-7", "attached", 0, 0, 0, nullptr, nullptr},
};

TEST(SignaturePolicyVerifier, SignerRulesAgainstOpenSslSignatures)
{
    for (const RuleRow& row : kRuleRows) {
        SCOPED_TRACE(std::string(row.name) + " (" + row.document + ", " + row.signature + ")");
        const auto policy = Document(row.document);
        // Fetched before the log is created, so that the signature is not tied to the log of a
        // single row.
        const Signed& s = Signature(row.signature);
        SignaturePolicyOverrides overrides;
        // Takes effect only together with checkCertInfo of 0 or more, since otherwise the
        // overrides are not passed on. That is why the row which ignores the policy identifier
        // also sets that field to 1, which keeps the certificate check on.
        if (row.ignoreSigPolicyId)
            overrides.GetIgnoredSignedAttributes().Add("1.2.840.113549.1.9.16.2.15");
        // With 0 the certificate-information rule is not evaluated at all: sr-info-full passes
        // with one certificate, and even the unsupported rule 7 passes.
        if (row.checkCertInfo >= 0)
            overrides.SetCheckMandatedCertificateInfo(row.checkCertInfo);
        tarntest::VelcorLog log;
        // Minus one gives the verifier a null pointer, so most rows exercise the behaviour without
        // overrides and not that of an overrides object left at its defaults.
        SignaturePolicyVerifier verifier(s.signer, &policy->GetSignatureValidationPolicy(),
                                         row.checkCertInfo >= 0 ? &overrides : nullptr);
        // The message must be the one the signer belongs to, because whether the content is inside
        // and which certificates are carried are properties of the message.
        const Outcome got = Attempt([&] { verifier.VerifySignerRules(s.cms.get()); });
        ExpectFailure(got, row.code, row.message, log, row.line);
    }
}

// `der` with `token` added as a signature time stamp of its first signer.
// Unsigned attributes are outside the signature, so re-encoding the whole
// structure is harmless for a fixture.
std::string WithTimeStamp(const std::string& der, const std::string& token)
{
    // d2i advances the pointer it is given, so it works on a local copy and not on the string's
    // own data.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(nullptr, cms);
    // Borrowed from the message, so it is not freed here; changes made to it end up in the
    // encoding written below.
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    const unsigned char* t = reinterpret_cast<const unsigned char*>(token.data());
    // Parsing the token as a generic value keeps a SEQUENCE as its complete encoding, tag and
    // length included. This is the form the attribute call expects together with V_ASN1_SEQUENCE.
    ASN1_TYPE* value = d2i_ASN1_TYPE(nullptr, &t, static_cast<long>(token.size()));
    EXPECT_NE(nullptr, value);
    // The add1 form copies the bytes, so the parsed token remains ours and is freed separately
    // below.
    EXPECT_EQ(1, CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                               value->value.sequence->data,
                                               value->value.sequence->length));
    // Has to be null: i2d then allocates the buffer itself, and that buffer must be released with
    // OPENSSL_free.
    unsigned char* out = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &out);
    // Copied with its length before the buffer is freed, because the encoding is binary and may
    // contain zero bytes.
    std::string result(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    ASN1_TYPE_free(value);
    CMS_ContentInfo_free(cms);
    return result;
}

std::string Token(const char* name)
{
    return tarntest::ReadFile(std::string(TARN_TSTOKEN_DIR) + "/" + name);
}

TEST(SignaturePolicyVerifier, VerifierRulesWantTheirUnsignedAttributes)
{
    const auto policy = Document("vr-tst");
    const auto plain = Document("good");
    const Signed stamped(
        WithTimeStamp(OpenSslSign("leafA", "-nodetach -md sha256"), Token("real.token.der")));
    // Confirms that the library recognises the added attribute as a time stamp. If it did not, the
    // row that expects success would fail for a reason unrelated to the verifier rules.
    ASSERT_EQ(1u, stamped.signer->GetSignatureTimeStamps().GetSize());
    struct Row
    {
        const char* name;
        // Documents and signatures are borrowed from the locals above, which lets two rows share a
        // document and two share a signature.
        const VelcorLib::SignaturePolicy* policy;
        const Signed* signature;
        int code;
    };
    const Row rows[] = {
        {"time stamp wanted, none", policy.get(), &PlainSignature(), 170},
        {"time stamp wanted, one", policy.get(), &stamped, 0},
        {"nothing wanted", plain.get(), &PlainSignature(), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tarntest::VelcorLog log;
        SignaturePolicyVerifier verifier(row.signature->signer,
                                         &row.policy->GetSignatureValidationPolicy(), nullptr);
        // The message is compared as empty in all rows: the refusal with 170 carries no text, and
        // a success has none either.
        ExpectFailure(Attempt([&] { verifier.VerifyVerifierRules(); }), row.code, "", log,
                      row.code ? "VerifyVerifierRules: Required unsigned attribute is missing."
                               : nullptr);
    }
}

// ---- algorithms ----------------------------------------------------------------------

struct AlgorithmRow
{
    const char* name;
    // The lists of a document are judged separately by role. A CA list that names only the
    // signature algorithm or only the digest is satisfied, while a signer list naming the
    // signature algorithm alone refuses leafA with 172.
    const char* document;
    const char* signer;   // test PKI role
    // Appended after -nodetach. When empty, the digest is left to the openssl default, so the rows
    // for a SHA-1 signer have to ask for it explicitly.
    const char* options;  // further `openssl cms -sign` options
    // The pair of rows with alg-tsa-sha512 shows the role of the embedded certificate:
    // real.token.der leads to 172, while nocerts.token.der gives 0 because there is no TSA
    // certificate to judge.
    const char* token;    // a signature time stamp added from the ts_tokens fixture, or null
    int code;
};

const AlgorithmRow kAlgorithmRows[] = {
    {"RSA SHA-256 signer", "alg-good", "leafA", "", nullptr, 0},
    {"EC P-256 signer", "alg-good", "leafEC", "", nullptr, 0},
    {"no constraint set", "alg-none", "leafSHA1", "-md sha1", nullptr, 0},
    {"SHA-1 signer", "alg-good", "leafA", "-md sha1", nullptr, 172},
    {"SHA-1 signer, SHA-1 allowed", "alg-signer-sha1", "leafA", "-md sha1", nullptr, 0},
    {"signer list names the signature algorithm only", "alg-signer-sigoid-only", "leafA", "",
     nullptr, 172},
    {"empty signer list", "alg-empty-signer", "leafA", "", nullptr, 172},
    // the intermediate, not only the root, is held to the CA list
    {"SHA-1-signed intermediate", "alg-good", "leafIntSHA1", "", nullptr, 172},
    {"SHA-1-signed intermediate, SHA-1 allowed for CAs", "alg-ca-sha1", "leafIntSHA1", "", nullptr,
     0},
    {"CA list naming the signature algorithm only", "alg-ca-sha256-only", "leafA", "", nullptr, 0},
    {"CA list naming the digest only", "alg-ca-digest-only", "leafA", "", nullptr, 0},
    {"CA keys shorter than the list wants", "alg-ca-4096", "leafA", "", nullptr, 172},
    {"end entity list for EC only", "alg-ee-ec-only", "leafA", "", nullptr, 172},
    {"SHA-1-signed leaf", "alg-good", "leafSHA1", "", nullptr, 172},
    {"1024-bit signer", "alg-good", "leaf1024", "", nullptr, 172},
    {"1024-bit signer, 1024 allowed", "alg-signer-1024", "leaf1024", "", nullptr, 0},
    {"TSA certificate hash allowed", "alg-good", "leafA", "", "real.token.der", 0},
    {"TSA certificate hash not allowed", "alg-tsa-sha512", "leafA", "", "real.token.der", 172},
    {"token without the TSA certificate is skipped", "alg-tsa-sha512", "leafA", "",
     "nocerts.token.der", 0},
};

TEST(SignaturePolicyVerifier, AlgorithmConstraintsCoverSignerEveryCaAndTimeStamps)
{
    for (const AlgorithmRow& row : kAlgorithmRows) {
        SCOPED_TRACE(std::string(row.name) + " (" + row.document + ", " + row.signer + ")");
        const auto policy = Document(row.document);
        // Signed anew for each row and before its log is created. The shared signatures above do
        // not help here, since signer and digest vary.
        std::string der = OpenSslSign(row.signer, std::string("-nodetach ") + row.options);
        // Has to follow the signing, because the attribute is added to the finished signer entry.
        if (row.token)
            der = WithTimeStamp(der, Token(row.token));
        const Signed s(der);
        // Declared before the chain, which receives the address of its policy and therefore must
        // be destroyed first.
        ChainFixture fixture;
        VelcorLib::X509Chain chain(&fixture.policy);
        const VelcorLib::X509Certificate leaf = Cert(row.signer);
        // The constraints are checked on the certificates of a built chain. Requiring success here
        // also proves that SHA-1 and 1024-bit certificates pass chain building in this setup, so a
        // later 172 can come only from the policy's algorithm lists.
        ASSERT_EQ(0, Attempt([&] { chain.Build(&leaf, 0); }).code);
        tarntest::VelcorLog log;
        SignaturePolicyVerifier verifier(s.signer, &policy->GetSignatureValidationPolicy(),
                                         nullptr);
        const Outcome got = Attempt([&] { verifier.VerifyAlgorithmConstraints(&chain); });
        // All refusals are logged under this one beginning and without exception text, so a row
        // fixes that the chain is refused, while the list responsible follows from how its
        // document differs from alg-good.
        ExpectFailure(got, row.code, row.code ? "" : nullptr, log,
                      row.code ? "CheckAlgorithmConstraints: " : nullptr);
    }
}

// ---- commitment rules ----------------------------------------------------------------

TEST(SignaturePolicyVerifier, OnlyEmptyCommitmentRulesPass)
{
    PlainSignature();
    struct Row
    {
        // A rule that is present but holds nothing counts as empty, so cr-one-empty and
        // cr-one-no-types pass just like a document with no special rules.
        const char* document;
        int code;
        // The full stop matters in the comparison: the line for cr-two ends after "item", while
        // the other refusals continue with "or an item is not empty", so neither text is the
        // beginning of the other.
        const char* line;
    };
    const Row rows[] = {
        {"good", 0, nullptr},
        {"cr-one-empty", 0, nullptr},
        {"cr-one-no-types", 0, nullptr},
        {"cr-two", 173, "VerifyCommitmentRules: Commitment rules vector has more than 1 item."},
        {"cr-recognized", 173,
         "VerifyCommitmentRules: Commitment rules vector has more than 1 item or an item is not "
         "empty."},
        {"cr-empty-and-recognized", 173,
         "VerifyCommitmentRules: Commitment rules vector has more than 1 item or an item is not "
         "empty."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.document);
        const auto policy = Document(row.document);
        tarntest::VelcorLog log;
        SignaturePolicyVerifier verifier(PlainSignature().signer,
                                         &policy->GetSignatureValidationPolicy(), nullptr);
        // The exception text is the same for each refusal, which leaves the log line as the only
        // way to tell too many rules from one that is not empty.
        ExpectFailure(Attempt([&] { verifier.VerifyCommitmentRules(); }), row.code,
                      row.code ? "Commitment rules are not supported." : nullptr, log, row.line);
    }
}

}  // namespace
