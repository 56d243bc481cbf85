// The verifier's outcomes for the reference document among the samples
// (spi/signature-policy-example.der: policy 1.2.3.4.5.1, expired
// 2016-07-01, trust points RootCAOK and "KCA NBU SR 3"), with a signer of
// the samples (cades-extended-bes.pkcs7).
#include <velcor/CryptException.h>
#include <velcor/SignaturePolicy.h>
#include <velcor/SignaturePolicyVerifier.h>
#include <velcor/SignedCms.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509MemoryStore.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chain_test_util.h"
#include "common/tools.h"
#include "velcor_log.h"
#include "velcor_start.h"

namespace {

using tarntest::Attempt;
using VelcorLib::SignaturePolicy;
using VelcorLib::SignaturePolicyVerifier;
using VelcorLib::X509ChainPolicy;

// Passes the size along with the pointer because DER contains zero bytes, which a null-terminated
// conversion would cut off at.
tarnstd::TarnArray<unsigned char> Sample(const std::string& path)
{
    const std::string bytes = tarntest::ReadFile(std::string(TARN_INTEROP_DIR) + "/" + path);
    return tarnstd::TarnArray<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             bytes.size());
}

class ReferencePolicy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps gtest from running the test body, so no test
        // meets a null policy when the samples are absent.
        if (std::string(TARN_INTEROP_DIR).empty())
            GTEST_SKIP() << "the real-world samples were not found";
        tarntest::StartVelcorForTests();
        policy.reset(new SignaturePolicy(Sample("spi/signature-policy-example.der")));
        cms.Decode(Sample("cades/validation/cades-extended-bes.pkcs7"));
        // A fatal failure here also stops the test body, so Verifier() can pass the signer on
        // without checking it again.
        ASSERT_NE(nullptr, cms.GetSignerInfo(0));
    }
    // The verifier is handed pointers into the fixture's policy and cms, so it must not be used
    // after the fixture is gone. The null third argument means no overrides.
    SignaturePolicyVerifier Verifier() const
    {
        return SignaturePolicyVerifier(cms.GetSignerInfo(0),
                                       &policy->GetSignatureValidationPolicy(), nullptr);
    }
    // Walks to the trust point of the first trust tree. The signing-certificate condition is a
    // pointer that is dereferenced unchecked, which holds only for a document that has that
    // condition and at least one tree.
    const VelcorLib::X509Certificate& RootCAOK() const
    {
        return policy->GetSignatureValidationPolicy()
            .GetCommonRules()
            .GetSigningCertTrustCondition()
            ->GetTrustTrees()
            .GetAt(0)
            .GetTrustPoint();
    }

    std::unique_ptr<SignaturePolicy> policy;
    VelcorLib::SignedCms cms;
};

TEST_F(ReferencePolicy, FormatFailsAtTheFirstTrustPointsPolicies)
{
    // The log comes before the verifier, so that objects made from here on report to it.
    tarntest::VelcorLog log;
    SignaturePolicyVerifier verifier = Verifier();
    const tarntest::Outcome got = Attempt([&] { verifier.VerifyFormat(policy.get()); });
    EXPECT_EQ(175, got.code);
    EXPECT_EQ("GetAcceptablePolicySet() is empty", got.message);
    EXPECT_TRUE(log.HasLine(
        "error", "VerifyFormat: Validation (TrustCondition) - Acceptable policies are not set."))
        << log.All();
}

TEST_F(ReferencePolicy, ConditionsLoadedIntoAChainPolicy)
{
    // The host trusts RootCAOK among others; the policy narrows to it.
    VelcorLib::X509MemoryStore host;
    host.AddCertificate(RootCAOK());
    X509ChainPolicy chainPolicy;
    chainPolicy.SetTrustStore(&host);
    VelcorLib::X509MemoryStore store;
    SignaturePolicyVerifier verifier = Verifier();
    verifier.LoadChainConditionExtension(&chainPolicy, &store);
    verifier.LoadRevocationConditionExtension(&chainPolicy);
    verifier.LoadTimestampConditionExtension(&chainPolicy);
    ASSERT_EQ(&store, chainPolicy.GetTrustStore());
    ASSERT_EQ(1u, store.GetCertificates().GetSize());
    // Compares the exported encodings, so the loaded anchor must be the same certificate and not
    // just one with an equal name.
    EXPECT_EQ(RootCAOK().Export(), store.GetCertificates().GetAt(0).Export());
    EXPECT_EQ(X509ChainPolicy::revOptAllButSelfSigned, chainPolicy.GetRevocationOption());
    EXPECT_EQ(X509ChainPolicy::revOcspOrCrl, chainPolicy.GetRevocationMode());
    const VelcorLib::CautionPeriod& caution = chainPolicy.GetDefaultCautionPeriod();
    EXPECT_EQ(0u, caution.seconds);
    EXPECT_EQ(0u, caution.minutes);
    EXPECT_EQ(0u, caution.hours);
    EXPECT_EQ(1u, caution.days);

    // A host that does not trust RootCAOK is not made to.
    X509ChainPolicy stranger;
    VelcorLib::X509MemoryStore empty, other;
    // The store is present but holds no anchor. The load must fail with 175 and leave the chain
    // policy pointing at this store, not at the second one.
    stranger.SetTrustStore(&empty);
    EXPECT_EQ(175, Attempt([&] { verifier.LoadChainConditionExtension(&stranger, &other); }).code);
    EXPECT_EQ(&empty, stranger.GetTrustStore());
}

TEST_F(ReferencePolicy, SigningPeriodAndCommitmentRules)
{
    SignaturePolicyVerifier verifier = Verifier();
    // Midnight UTC at the start of that day. The limit itself is still accepted: 1467331200 gives
    // 0 and 1467331201 gives 168.
    const int64_t notAfter = 1467331200;  // 2016-07-01
    // Time 0 stands for the current time, which is past the limit, so the result does not depend
    // on the day the test runs.
    const tarntest::Outcome now = Attempt([&] { verifier.VerifyTimeValidity(0); });
    EXPECT_EQ(168, now.code);
    EXPECT_EQ("Signature policy has expired.", now.message);
    EXPECT_EQ(0, Attempt([&] { verifier.VerifyTimeValidity(notAfter); }).code);
    EXPECT_EQ(168, Attempt([&] { verifier.VerifyTimeValidity(notAfter + 1); }).code);
    EXPECT_EQ(0, Attempt([&] { verifier.VerifyCommitmentRules(); }).code);
}

}  // namespace
