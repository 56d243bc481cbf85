// Verification records: deep copies, self-assignment, setters handed the
// record's own objects, clones that outlive their source, and a stored
// chain that never points at the policy of the verification that built it.
#include <velcor/CryptException.h>
#include <velcor/SignaturePolicy.h>
#include <velcor/VerificationData.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <unistd.h>

#include "common/tools.h"
#include "pki/TestPki.h"
#include "policy_test_util.h"
#include "velcor_start.h"

namespace {

using namespace policytest;
using VelcorLib::SignaturePolicy;
using VelcorLib::TimeStampVerificationData;
using VelcorLib::VerificationData;
using VelcorLib::X509Chain;

std::string PolicyDer()
{
    static const std::string der = [] {
        tarntest::StartVelcorForTests();
        const std::string out =
            std::string(TARN_POLICY_VARIANT_DIR) + "/records-" + std::to_string(getpid());
        tarntest::RunTool(std::string(TARN_PYTHON) + " '" + TARN_POLICY_GENERATOR + "' '" + out +
                          "' '" + tarntest::TestPki::ForThisRun().Path("root.cert.der") + "'");
        return tarntest::ReadFile(out + "/base.der");
    }();
    return der;
}

MirvanLib::TspTimeStamp TimeStamp()
{
    const std::string token = tarntest::ReadFile(std::string(TARN_TSTOKEN_DIR) + "/real.token.der");
    MirvanLib::TspTimeStamp ts;
    ts.Decode(reinterpret_cast<const unsigned char*>(token.data()),
              static_cast<unsigned int>(token.size()));
    return ts;
}

// The failure of a time stamp's verification is set by the verifier; the
// test reaches the protected setter through a subclass.
struct Record : TimeStampVerificationData
{
    using TimeStampVerificationData::SetException;
};

void ExpectFull(const TimeStampVerificationData& r, int64_t time, const std::string& policy,
                int64_t tokenTime)
{
    ASSERT_NE(nullptr, r.GetVerifyTime());
    EXPECT_EQ(time, *r.GetVerifyTime());
    ASSERT_NE(nullptr, r.GetChain());
    EXPECT_EQ(nullptr, r.GetChain()->GetPolicy());
    ASSERT_NE(nullptr, r.GetSignaturePolicy());
    EXPECT_EQ(policy, Str(r.GetSignaturePolicy()->Export()));
    ASSERT_NE(nullptr, r.GetTimeStamp());
    EXPECT_EQ(tokenTime, r.GetTimeStamp()->GetTime());
    ASSERT_NE(nullptr, r.GetVerificationException());
    EXPECT_EQ(117, r.GetVerificationException()->GetErrorNumber());
    EXPECT_NE(nullptr,
              dynamic_cast<const VelcorLib::CryptException*>(r.GetVerificationException()));
}

TEST(VerificationData, RecordsCopyDeeplyAndSurviveTheirOwnObjects)
{
    const std::string der = PolicyDer();
    const MirvanLib::TspTimeStamp ts = TimeStamp();
    const int64_t time = 1765000000;

    auto source = std::make_unique<Record>();
    {
        // the policy a verification builds its chain on is often a local copy
        auto localPolicy = std::make_unique<VelcorLib::X509ChainPolicy>();
        X509Chain chain(localPolicy.get());
        SignaturePolicy policy(Bytes(der));
        source->SetVerifyTime(&time);
        source->SetChain(&chain);
        source->SetSignaturePolicy(&policy);
        source->SetTimeStamp(&ts);
        source->SetException(std::make_unique<VelcorLib::CryptException>(117, u"chain").get());
    }
    ExpectFull(*source, time, der, ts.GetTime());

    // setters given the record's own objects
    source->SetVerifyTime(source->GetVerifyTime());
    source->SetChain(source->GetChain());
    source->SetSignaturePolicy(source->GetSignaturePolicy());
    source->SetTimeStamp(source->GetTimeStamp());
    source->SetException(source->GetVerificationException());
    ExpectFull(*source, time, der, ts.GetTime());

    // copy, assignment of all five parts, self-assignment
    TimeStampVerificationData copy(*source);
    TimeStampVerificationData assigned;
    assigned = *source;
    TimeStampVerificationData& alias = assigned;
    assigned = alias;
    std::unique_ptr<TimeStampVerificationData> clone(source->Clone());
    std::unique_ptr<VerificationData> baseClone(source->VerificationData::Clone());
    source->Reset();
    EXPECT_EQ(nullptr, source->GetChain());
    source.reset();
    ExpectFull(copy, time, der, ts.GetTime());
    ExpectFull(assigned, time, der, ts.GetTime());
    ExpectFull(*clone, time, der, ts.GetTime());
    ASSERT_NE(nullptr, baseClone->GetSignaturePolicy());
    EXPECT_EQ(der, Str(baseClone->GetSignaturePolicy()->Export()));

    // null setters clear; an empty record assigned over a full one empties it
    copy.SetChain(nullptr);
    copy.SetSignaturePolicy(nullptr);
    EXPECT_EQ(nullptr, copy.GetChain());
    EXPECT_EQ(nullptr, copy.GetSignaturePolicy());
    assigned = TimeStampVerificationData();
    EXPECT_EQ(nullptr, assigned.GetVerifyTime());
    EXPECT_EQ(nullptr, assigned.GetTimeStamp());
    EXPECT_EQ(nullptr, assigned.GetVerificationException());
}

}  // namespace
