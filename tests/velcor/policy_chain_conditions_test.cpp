// A policy's chain conditions land in a private copy of the host's chain
// policy: the host's own object never changes, on success or on failure,
// and outlives the copy and its trust store safely (white-box over
// libvelcor's objects).
#include <velcor/SignaturePolicy.h>
#include <velcor/X509Chain.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <velcor/Velcor.h>

#include "chain_test_util.h"
#include "policy_chain_conditions.h"
#include "spv_test_util.h"

// velcor's objects are linked in whole here, support layer included, so
// the start-up is the library's own (velcor_start.cpp serves the tests
// that load libvelcor).
namespace tarntest {
void StartVelcorForTests()
{
    ASSERT_EQ(1, Velcor_Initialize(0));
}
}  // namespace tarntest

namespace {

using namespace spvtest;
using tarntest::Attempt;
using VelcorLib::PolicyChainConditions;
using VelcorLib::X509ChainPolicy;

struct Snapshot
{
    const VelcorLib::X509Store* trust;
    const VelcorLib::X509Store* extra;
    int option, mode, maxPathLen, checkPolicy, explicitPolicy, inhibitMapping;
    uint32_t cautionSeconds, cautionDays;
    size_t policies;

    explicit Snapshot(const X509ChainPolicy& p)
        : trust(p.GetTrustStore()), extra(p.GetExtraStore()), option(p.GetRevocationOption()),
          mode(p.GetRevocationMode()), maxPathLen(p.GetMaxPathLen()),
          checkPolicy(p.GetCheckPolicy()), explicitPolicy(p.GetRequireExplicitPolicy()),
          inhibitMapping(p.GetInhibitPolicyMapping()),
          cautionSeconds(p.GetDefaultCautionPeriod().seconds),
          cautionDays(p.GetDefaultCautionPeriod().days),
          policies(p.GetAcceptablePolicies().GetSize())
    {}
    bool operator==(const Snapshot& o) const
    {
        return trust == o.trust && extra == o.extra && option == o.option && mode == o.mode &&
               maxPathLen == o.maxPathLen && checkPolicy == o.checkPolicy &&
               explicitPolicy == o.explicitPolicy && inhibitMapping == o.inhibitMapping &&
               cautionSeconds == o.cautionSeconds && cautionDays == o.cautionDays &&
               policies == o.policies;
    }
};

const VelcorLib::SignedCms::SignerInfo* Signer()
{
    static const std::unique_ptr<VelcorLib::SignedCms> cms =
        Decoded(OpenSslSign("leafA", "-nodetach -md sha256"));
    return cms->GetSignerInfo(0);
}

TEST(PolicyChainConditions, HostPolicyNeverChanges)
{
    ChainFixture host;  // trusts the root; revocation off
    host.policy.SetRevocationMode(X509ChainPolicy::revOcsp);
    host.policy.SetDefaultCautionPeriod(VelcorLib::CautionPeriod(9, 0, 0, 7));
    const Snapshot before(host.policy);
    const VelcorLib::X509Certificate leafPolicy = Cert("leafPolicy");
    const VelcorLib::X509Certificate leafA = Cert("leafA");

    {
        const auto policy = Document("rev-1-1");  // root, explicit policy, OCSP everywhere
        PolicyChainConditions loaded(host.policy, Signer(), policy->GetSignatureValidationPolicy());
        X509ChainPolicy& copy = loaded.GetChainPolicy();
        EXPECT_NE(before.trust, copy.GetTrustStore());
        EXPECT_EQ(1u, copy.GetTrustStore()->GetCertificates().GetSize());
        EXPECT_EQ(X509ChainPolicy::revOptAllButSelfSigned, copy.GetRevocationOption());
        EXPECT_EQ(1u, copy.GetAcceptablePolicies().GetSize());
        EXPECT_EQ(30u, copy.GetDefaultCautionPeriod().seconds);
        EXPECT_TRUE(before == Snapshot(host.policy));
        // the copy judges chains by the policy: no revocation sources are
        // set, so only the path and policy checks are asked for here
        copy.SetRevocationOption(X509ChainPolicy::revOptNone);
        VelcorLib::X509Chain chain(&copy);
        EXPECT_EQ(0, Attempt([&] { chain.Build(&leafPolicy, 0); }).code);
        VelcorLib::X509Chain refused(&copy);
        EXPECT_NE(0, Attempt([&] { refused.Build(&leafA, 0); }).code);
    }
    // The copy and its store are gone; the host works as before and knows
    // nothing of the policy.
    EXPECT_TRUE(before == Snapshot(host.policy));
    VelcorLib::X509Chain again(&host.policy);
    EXPECT_EQ(0, Attempt([&] { again.Build(&leafA, 0); }).code);

    for (const char* refused : {"chain-other-first", "rev-5-5", "rev-1-3"}) {
        SCOPED_TRACE(refused);
        const auto policy = Document(refused);
        const int code = Attempt([&] {
                             PolicyChainConditions loaded(host.policy, Signer(),
                                                          policy->GetSignatureValidationPolicy());
                         }).code;
        EXPECT_NE(0, code);
        EXPECT_TRUE(before == Snapshot(host.policy));
    }
}

TEST(PolicyChainConditions, TrustListPolicyStaysOne)
{
    ChainFixture host;
    VelcorLib::X509MemoryStore tsaAnchors;
    VelcorLib::X509ChainPolicyTL tl;
    tl.SetTrustStoreSig(&host.trust);
    tl.SetTrustStoreTS(&tsaAnchors);
    const auto policy = Document("good");
    PolicyChainConditions loaded(tl, Signer(), policy->GetSignatureValidationPolicy());
    auto* copy = dynamic_cast<VelcorLib::X509ChainPolicyTL*>(&loaded.GetChainPolicy());
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(&host.trust, copy->GetTrustStoreSig());
    EXPECT_EQ(&tsaAnchors, copy->GetTrustStoreTS());
    EXPECT_EQ(&host.trust, tl.GetTrustStoreSig());
}

}  // namespace
