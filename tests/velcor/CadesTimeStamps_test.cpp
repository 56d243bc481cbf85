// Signature and archive time stamps over signatures made at test time
// (fixture cades2_fixtures): which of several signature time stamps is
// kept, how a failure inside the time-stamp library leaves the all-failed
// path, the proof of existence an archive time stamp gives a bare
// BasicOCSPResponse, an archive time stamp whose imprint algorithm is not
// its index's, and the token verifier called with a literal null.
#include <velcor/CryptException.h>
#include <velcor/SignedCades2.h>
#include <velcor/SignedCms.h>
#include <velcor/TimeStampException.h>
#include <velcor/ValidationDataStore.h>
#include <velcor/VerificationData.h>
#include <velcor/VerifierCades.h>
#include <velcor/VerifierTimeStamp.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>

#include <dostel/OcspResponse.h>
#include <mirvan/TspException.h>
#include <mirvan/TspHash.h>
#include <mirvan/TspTimeStamp.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <openssl/sha.h>

#include "cms_test_util.h"
#include "common/tools.h"
#include "pki/TestPki.h"
#include "poe_fixture.h"
#include "velcor_start.h"

namespace {

using cmstest::Failure;
using cmstest::FailureOf;
using cmstest::ToBytes;
using VelcorLib::SignedCades2;
using VelcorLib::SignedCms;
using VelcorLib::TimeStampVerificationData;
using VelcorLib::ValidationDataStore;
using VelcorLib::VerifierCades;
using VelcorLib::X509ChainPolicy;
using Bytes = tarnstd::TarnArray<unsigned char>;

Bytes Fixture(const std::string& name)
{
    return ToBytes(tarntest::ReadFile(std::string(TARN_CADES2_FIXTURE_DIR) + "/" + name));
}

// Option 0 with a chain policy (the token verifier needs one) that builds
// from validation data, at the current time.
VerifierCades Verifier(X509ChainPolicy& policy)
{
    policy.SetChainBuildMode(X509ChainPolicy::cptChainBuildSuppliedValData);
    VerifierCades verifier;
    verifier.SetVerifyOption(VerifierCades::cptVerifyNone);
    verifier.SetChainPolicy(&policy);
    verifier.SetVerifyTime(static_cast<int64_t>(std::time(nullptr)));
    return verifier;
}

// How a verification ended: the code and the kind of exception.
struct Ending
{
    int code = 0;
    bool tsp = false;        // MirvanLib::TspException
    bool timeStamp = false;  // VelcorLib::TimeStampException
};

Ending EndingOf(const std::function<void()>& f)
{
    Ending out;
    try {
        f();
    } catch (const MirvanLib::TspException& e) {
        out.tsp = true;
        out.code = e.GetErrorNumber();
    } catch (const VelcorLib::TimeStampException& e) {
        out.timeStamp = true;
        out.code = e.GetErrorNumber();
    } catch (const VelcorLib::CryptException& e) {
        out.code = e.GetErrorNumber();
    }
    return out;
}

const int64_t kT0 = tarntest::Utc("2023-03-01 10:00:00");
const int64_t kT1 = tarntest::Utc("2024-03-01 10:00:00");
const int64_t kT2 = tarntest::Utc("2025-03-01 10:00:00");
const int64_t kT3 = tarntest::Utc("2025-09-01 10:00:00");

// Three signature time stamps T0 < T1 < T2 carried in the order T1, T2,
// T0; the newest has one flipped signature byte. Newest first: T2 fails,
// T1 verifies and is kept; T0 is never needed.
TEST(CadesTimeStamps, ThreeStampsTheNewestBrokenTheMiddleIsKept)
{
    tarntest::StartVelcorForTests();
    const Bytes der = Fixture("t3-newest-flipped.p7m");
    X509ChainPolicy policy;
    const VerifierCades verifier = Verifier(policy);
    {
        SignedCms cms;
        cms.Decode(der);
        SignedCms::SignerInfo& signer = *cms.GetSignerInfo(0);
        ASSERT_EQ(3u, signer.GetSignatureTimeStamps().GetSize());
        EXPECT_EQ(kT1, signer.GetSignatureTimeStamps()[0].GetTimeStamp().GetTime());
        EXPECT_EQ(kT2, signer.GetSignatureTimeStamps()[1].GetTimeStamp().GetTime());
        EXPECT_EQ(kT0, signer.GetSignatureTimeStamps()[2].GetTimeStamp().GetTime());
        const Ending end = EndingOf([&] { cms.Verify(verifier, SignedCms::cptCmsNone); });
        EXPECT_EQ(0, end.code);
        EXPECT_EQ(0x8u, signer.GetVerifyInfo() & 0x8u);
        ASSERT_NE(nullptr, signer.GetTimeStamp());
        EXPECT_EQ(kT1, signer.GetTimeStamp()->GetTime());
    }
    {
        SignedCades2 cades;
        cades.Decode(der);
        SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
        EXPECT_EQ(SignedCades2::cptCadesT, signer->GetCadesType());
        ValidationDataStore store;
        const Failure f =
            FailureOf([&] { cades.Verify(verifier, &store, SignedCades2::cptCadesNone); });
        EXPECT_EQ(0, f.code) << f.message;
        EXPECT_EQ(0x8u, signer->GetVerifyInfo() & 0x8u);
        const TimeStampVerificationData* data = signer->GetSignatureTimeStampVerificationData();
        ASSERT_NE(nullptr, data);
        ASSERT_NE(nullptr, data->GetTimeStamp());
        EXPECT_EQ(kT1, data->GetTimeStamp()->GetTime());
        int64_t poe = 0;
        ASSERT_EQ(1, store.GetPOEHash(&signer->GetSignatureValue(), &poe));
        EXPECT_EQ(kT1, poe);
    }
}

// A failure the time-stamp library itself raises: the bytes of the token
// under test, one byte short, read by mirvan.
[[noreturn]] void FailInsideMirvan(const MirvanLib::TspTimeStamp& token)
{
    const MirvanLib::TspArray<unsigned char> der = token.Encode(0);
    MirvanLib::TspTimeStamp cut;
    cut.Decode(der.GetData(), static_cast<unsigned int>(der.GetSize() - 1));
    ADD_FAILURE() << "a truncated token decoded";
    throw std::logic_error("a truncated token decoded");
}

// Signers whose signature time stamp check fails inside mirvan for the
// stamp made at `mirvanAt` and in velcor's own checks (another value,
// 136) for the others.
class CmsSignerFailingInMirvan : public SignedCms::SignerInfo
{
public:
    CmsSignerFailingInMirvan(const SignedCms::SignerInfo& signer, int64_t mirvanAt)
        : SignedCms::SignerInfo(signer), m_mirvanAt(mirvanAt)
    {}
    std::vector<int64_t> tried;

protected:
    using SignedCms::SignerInfo::VerifySignatureTimeStamp;
    void VerifySignatureTimeStamp(TimeStampVerificationData* data, const Bytes& value,
                                  const VerifierCades& verifier) override
    {
        tried.push_back(data->GetTimeStamp()->GetTime());
        if (data->GetTimeStamp()->GetTime() == m_mirvanAt)
            FailInsideMirvan(*data->GetTimeStamp());
        (void)value;
        SignedCms::SignerInfo::VerifySignatureTimeStamp(data, ToBytes("another value"), verifier);
    }

private:
    int64_t m_mirvanAt;
};

class Cades2SignerFailingInMirvan : public SignedCades2::SignerInfo
{
public:
    Cades2SignerFailingInMirvan(const SignedCades2::SignerInfo& signer, int64_t mirvanAt)
        : SignedCades2::SignerInfo(signer), m_mirvanAt(mirvanAt)
    {}
    std::vector<int64_t> tried;

protected:
    using SignedCades2::SignerInfo::VerifySignatureTimeStamp;
    void VerifySignatureTimeStamp(TimeStampVerificationData* data, const VerifierCades& verifier,
                                  ValidationDataStore* store, const Bytes& value) override
    {
        tried.push_back(data->GetTimeStamp()->GetTime());
        if (data->GetTimeStamp()->GetTime() == m_mirvanAt)
            FailInsideMirvan(*data->GetTimeStamp());
        (void)value;
        SignedCades2::SignerInfo::VerifySignatureTimeStamp(data, verifier, store,
                                                           ToBytes("another value"));
    }

private:
    int64_t m_mirvanAt;
};

// Every signature time stamp fails: the failure of the last one tried (the
// oldest) is thrown in its own kind. From the time-stamp library it stays
// a TspException with mirvan's code; from velcor's checks it is a
// TimeStampException.
TEST(CadesTimeStamps, AllStampsFailedMirvanFailureStaysTspException)
{
    tarntest::StartVelcorForTests();
    const Bytes der = Fixture("t2-good.p7m");
    X509ChainPolicy policy;
    const VerifierCades verifier = Verifier(policy);
    const int expectedMirvanCode =
        EndingOf([&] {
            SignedCms probe;
            probe.Decode(der);
            FailInsideMirvan(probe.GetSignerInfo(0)->GetSignatureTimeStamps()[0].GetTimeStamp());
        }).code;
    ASSERT_NE(0, expectedMirvanCode);
    struct Row
    {
        int64_t mirvanAt;  // the stamp that fails inside mirvan
        bool tsp;
        int code;
    };
    const Row rows[] = {{kT1, true, expectedMirvanCode}, {kT2, false, 136}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mirvanAt);
        {
            SignedCms cms;
            cms.Decode(der);
            CmsSignerFailingInMirvan signer(*cms.GetSignerInfo(0), row.mirvanAt);
            const Ending end = EndingOf([&] { signer.Verify(verifier, SignedCms::cptCmsNone); });
            EXPECT_EQ(row.tsp, end.tsp);
            EXPECT_EQ(!row.tsp, end.timeStamp);
            EXPECT_EQ(row.code, end.code);
            EXPECT_EQ(std::vector<int64_t>({kT2, kT1}), signer.tried);
            EXPECT_EQ(0u, signer.GetVerifyInfo() & 0x8u);
        }
        {
            SignedCades2 cades;
            cades.Decode(der);
            Cades2SignerFailingInMirvan signer(*cades.GetSignerInfo(0), row.mirvanAt);
            ValidationDataStore store;
            const Ending end =
                EndingOf([&] { signer.Verify(verifier, &store, SignedCades2::cptCadesNone); });
            EXPECT_EQ(row.tsp, end.tsp);
            EXPECT_EQ(!row.tsp, end.timeStamp);
            EXPECT_EQ(row.code, end.code);
            EXPECT_EQ(std::vector<int64_t>({kT2, kT1}), signer.tried);
            EXPECT_EQ(0u, signer.GetVerifyInfo() & 0x8u);
            // No stamp verified: the signature value keeps the
            // verification time.
            int64_t poe = 0;
            ASSERT_EQ(1, store.GetPOEHash(&signer.GetSignatureValue(), &poe));
            EXPECT_EQ(verifier.GetVerifyTime(), poe);
        }
    }
}

// An OCSP value carried as a bare BasicOCSPResponse under 48.1.1 and listed
// by a verified archive time stamp gets that time stamp's time, like a
// whole OCSPResponse does.
TEST(CadesTimeStamps, BareBasicOcspResponseGetsTheArchiveTime)
{
    tarntest::StartVelcorForTests();
    SignedCades2 cades;
    cades.Decode(Fixture("lta-basic-ocsp.p7m"));
    SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
    EXPECT_EQ(SignedCades2::cptCadesLTA, signer->GetCadesType());
    ASSERT_EQ(1u, cades.GetOcspResponses().GetSize());
    EXPECT_EQ(0u, cades.GetCrls().GetSize());
    X509ChainPolicy policy;
    const VerifierCades verifier = Verifier(policy);
    ValidationDataStore store;
    const Failure f =
        FailureOf([&] { cades.Verify(verifier, &store, SignedCades2::cptCadesNone); });
    EXPECT_EQ(0, f.code) << f.message;
    const auto* records = signer->GetArchiveTimeStampsV3VerificationData();
    ASSERT_NE(nullptr, records);
    ASSERT_EQ(1u, records->GetSize());
    EXPECT_EQ(nullptr, (*records)[0].GetVerificationException());
    EXPECT_EQ(0x20u, signer->GetVerifyInfo() & 0x20u);
    ASSERT_EQ(1u, store.GetOcsps().GetSize());
    int64_t poe = 0;
    ASSERT_EQ(1, store.GetPOEOcsp(&cades.GetOcspResponses().GetAt(0), &poe));
    EXPECT_EQ(kT3, poe);
}

// A version-1 index without an algorithm (SHA-256) inside a token whose
// imprint is SHA-384: 162 in that archive time stamp's record; the
// signature and its signature time stamps still pass, without 0x20, and
// the failed archive time stamp lowers nothing.
TEST(CadesTimeStamps, VersionOneIndexUnderSha384ImprintGives162)
{
    tarntest::StartVelcorForTests();
    SignedCades2 cades;
    cades.Decode(Fixture("lta-v1-sha384.p7m"));
    SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
    ASSERT_EQ(SignedCades2::cptCadesLTA, signer->GetCadesType());
    ASSERT_EQ(1u, signer->GetArchiveTimeStampsV3().GetSize());
    EXPECT_EQ(MirvanLib::TspHash::tspHashSHA384,
              signer->GetArchiveTimeStampsV3()[0].GetTimeStamp().GetMessageImprint().hashAlgorithm);
    X509ChainPolicy policy;
    const VerifierCades verifier = Verifier(policy);
    ValidationDataStore store;
    const Failure f =
        FailureOf([&] { cades.Verify(verifier, &store, SignedCades2::cptCadesNone); });
    EXPECT_EQ(0, f.code) << f.message;
    const auto* records = signer->GetArchiveTimeStampsV3VerificationData();
    ASSERT_NE(nullptr, records);
    ASSERT_EQ(1u, records->GetSize());
    const tarnstd::TarnException* failure = (*records)[0].GetVerificationException();
    ASSERT_NE(nullptr, failure);
    EXPECT_EQ(162, failure->GetErrorNumber());
    EXPECT_EQ(0u, signer->GetVerifyInfo() & 0x20u);
    EXPECT_EQ(0x8u, signer->GetVerifyInfo() & 0x8u);
    ASSERT_LT(0u, cades.GetCrls().GetSize());
    int64_t poe = 0;
    ASSERT_EQ(1, store.GetPOECrl(&cades.GetCrls()[0], &poe));
    EXPECT_EQ(verifier.GetVerifyTime(), poe);
}

// A literal null third argument is the time form without a time output.
TEST(CadesTimeStamps, TokenVerifierTakesALiteralNull)
{
    tarntest::StartVelcorForTests();
    using VelcorLib::VerifierTimeStamp;
    static_assert(std::is_same<void, decltype(std::declval<VerifierTimeStamp&>().Verify(
                                         Bytes(), std::declval<const VerifierCades&>(), nullptr,
                                         static_cast<VelcorLib::X509Chain**>(nullptr)))>::value,
                  "a literal null resolves");
    SignedCms cms;
    cms.Decode(Fixture("t2-good.p7m"));
    const SignedCms::SignerInfo& signer = *cms.GetSignerInfo(0);
    const Bytes& value = signer.GetSignatureValue();
    X509ChainPolicy policy;
    const VerifierCades verifier = Verifier(policy);
    VerifierTimeStamp check(&signer.GetSignatureTimeStamps()[0].GetTimeStamp());
    EXPECT_EQ(0, FailureOf([&] { check.Verify(value, verifier, nullptr, nullptr); }).code);
    EXPECT_EQ(136, FailureOf([&] {
                       check.Verify(ToBytes("another value"), verifier, nullptr, nullptr);
                   }).code);
    unsigned char hash[SHA256_DIGEST_LENGTH];
    SHA256(value.GetData(), value.GetSize(), hash);
    VelcorLib::X509Chain* chain = nullptr;
    EXPECT_EQ(0, FailureOf([&] {
                     check.VerifyDigest(Bytes(hash, sizeof hash), verifier, nullptr, &chain);
                 }).code);
    std::unique_ptr<VelcorLib::X509Chain> held(chain);
    hash[0] ^= 1;
    EXPECT_EQ(136, FailureOf([&] {
                       check.VerifyDigest(Bytes(hash, sizeof hash), verifier, nullptr, nullptr);
                   }).code);

    // The attribute's own forms take a literal null the same way.
    const VelcorLib::TimeStampAttribute& attribute = signer.GetSignatureTimeStamps()[0];
    EXPECT_EQ(0, FailureOf([&] { attribute.Verify(value, verifier, nullptr, nullptr); }).code);
    EXPECT_EQ(136, FailureOf([&] {
                       attribute.Verify(ToBytes("another value"), verifier, nullptr, nullptr);
                   }).code);
}

// Option 2 over proof-of-existence data: the root trusted, Int known from
// its validity on, revocation as `revocation`, no online sources.
struct ChainRun
{
    tarntest::PoeSetup setup{{"root"}, {"int"}};
    VerifierCades verifier;
    ValidationDataStore store;

    ChainRun(int buildMode, bool revocation)
    {
        if (!revocation)
            setup.policy.SetRevocationOption(X509ChainPolicy::revOptNone);
        setup.policy.SetChainBuildMode(static_cast<X509ChainPolicy::cptChainBuildMode>(buildMode));
        verifier.SetVerifyOption(VerifierCades::cptVerifyWholeChain);
        verifier.SetChainPolicy(&setup.policy);
        verifier.SetVerifyTime(static_cast<int64_t>(std::time(nullptr)));
        const VelcorLib::X509Certificate intermediate = tarntest::PkiCert("int");
        store.AddCertificate(&intermediate, intermediate.GetNotBefore());
    }
};

// Chains over proof-of-existence data take their revocation data from
// CRLs (whatever the revocation option): Int's of 2024 (current while
// both short-lived authorities were in use), and Int's and the root's of
// now, known now.
void AddCurrentCrls(ChainRun& run)
{
    const int64_t now = run.verifier.GetVerifyTime();
    for (const char* role : {"int-2024", "int-now", "root-now"}) {
        const VelcorLib::X509Crl crl = tarntest::PkiCrl(role);
        run.store.AddCrl(&crl, now);
    }
}

// The signature time stamp's authority expired on 2025-01-01, the first
// archive time stamp's on 2026-01-01. Newest first, the second archive
// time stamp (long-lived authority) proves the first at its own time,
// which proves the signature time stamp, which proves the signature: all
// pass with the chains checked. Without the second, the first archive
// time stamp fails at the verification time, and so does the signature
// time stamp.
TEST(CadesTimeStamps, ArchiveTimeStampsNewestFirstProveTheOlderOnes)
{
    tarntest::StartVelcorForTests();
    const int64_t ts = tarntest::Utc("2024-01-01 10:00:00");
    const int64_t ta = tarntest::Utc("2024-06-01 10:00:00");
    const int64_t tb = tarntest::Utc("2025-06-01 10:00:00");
    {
        SignedCades2 cades;
        cades.Decode(Fixture("cascade-2.p7m"));
        SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
        ASSERT_EQ(SignedCades2::cptCadesLTA, signer->GetCadesType());
        ChainRun run(X509ChainPolicy::cptChainBuildSuppliedValData, false);
        AddCurrentCrls(run);
        const Failure f =
            FailureOf([&] { cades.Verify(run.verifier, &run.store, SignedCades2::cptCadesNone); });
        EXPECT_EQ(0, f.code) << f.message;
        EXPECT_EQ(0x20u | 0x8u | 0x2u, signer->GetVerifyInfo() & (0x20u | 0x8u | 0x2u));
        const auto* records = signer->GetArchiveTimeStampsV3VerificationData();
        ASSERT_NE(nullptr, records);
        ASSERT_EQ(2u, records->GetSize());
        // Oldest first: each was verified at the time the newer one gave it.
        const int64_t expectedAt[] = {tb, run.verifier.GetVerifyTime()};
        const int64_t expectedTime[] = {ta, tb};
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const TimeStampVerificationData& record = (*records)[i];
            EXPECT_EQ(nullptr, record.GetVerificationException());
            ASSERT_NE(nullptr, record.GetTimeStamp());
            EXPECT_EQ(expectedTime[i], record.GetTimeStamp()->GetTime());
            ASSERT_NE(nullptr, record.GetVerifyTime());
            EXPECT_EQ(expectedAt[i], *record.GetVerifyTime());
            EXPECT_NE(nullptr, record.GetChain());
        }
        const TimeStampVerificationData* sts = signer->GetSignatureTimeStampVerificationData();
        ASSERT_NE(nullptr, sts);
        ASSERT_NE(nullptr, sts->GetVerifyTime());
        EXPECT_EQ(ta, *sts->GetVerifyTime());
        int64_t poe = 0;
        ASSERT_EQ(1, run.store.GetPOEHash(&signer->GetSignatureValue(), &poe));
        EXPECT_EQ(ts, poe);
        ASSERT_NE(nullptr, signer->GetVerificationData()->GetVerifyTime());
        EXPECT_EQ(ts, *signer->GetVerificationData()->GetVerifyTime());
    }
    {
        SignedCades2 cades;
        cades.Decode(Fixture("cascade-1.p7m"));
        SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
        ChainRun run(X509ChainPolicy::cptChainBuildSuppliedValData, false);
        AddCurrentCrls(run);
        const Ending end =
            EndingOf([&] { cades.Verify(run.verifier, &run.store, SignedCades2::cptCadesNone); });
        EXPECT_TRUE(end.timeStamp);
        EXPECT_EQ(118, end.code);
        const auto* records = signer->GetArchiveTimeStampsV3VerificationData();
        ASSERT_NE(nullptr, records);
        ASSERT_EQ(1u, records->GetSize());
        ASSERT_NE(nullptr, (*records)[0].GetVerificationException());
        EXPECT_EQ(118, (*records)[0].GetVerificationException()->GetErrorNumber());
        EXPECT_EQ(0u, signer->GetVerifyInfo() & (0x20u | 0x8u));
        int64_t poe = 0;
        ASSERT_EQ(1, run.store.GetPOEHash(&signer->GetSignatureValue(), &poe));
        EXPECT_EQ(run.verifier.GetVerifyTime(), poe);
    }
}

// A B-LT signature verified offline with option 2: with build mode 2 or 4
// its own CRLs and OCSP responses enter the store at the verification time
// and the chains are built from them, with no online source. The same
// signature without them lacks the revocation data (147).
TEST(CadesTimeStamps, BltVerifiesOfflineFromItsOwnRevocationData)
{
    tarntest::StartVelcorForTests();
    const Bytes der = Fixture("blt.p7m");
    for (const int mode :
         {X509ChainPolicy::cptChainBuildValData, X509ChainPolicy::cptChainBuildSuppliedValData}) {
        SCOPED_TRACE(mode);
        SignedCades2 cades;
        cades.Decode(der);
        SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
        ASSERT_EQ(SignedCades2::cptCadesLT, signer->GetCadesType());
        ASSERT_EQ(2u, cades.GetCrls().GetSize());
        ASSERT_EQ(2u, cades.GetOcspResponses().GetSize());
        ChainRun run(mode, true);
        const Failure f =
            FailureOf([&] { cades.Verify(run.verifier, &run.store, SignedCades2::cptCadesNone); });
        EXPECT_EQ(0, f.code) << f.message;
        EXPECT_EQ(0x8u | 0x2u, signer->GetVerifyInfo() & (0x8u | 0x2u));
        EXPECT_NE(nullptr, signer->GetVerificationData()->GetChain());
        for (size_t i = 0; i < cades.GetCrls().GetSize(); ++i) {
            int64_t poe = 0;
            ASSERT_EQ(1, run.store.GetPOECrl(&cades.GetCrls()[i], &poe));
            EXPECT_EQ(run.verifier.GetVerifyTime(), poe);
        }
        int64_t poe = 0;
        ASSERT_EQ(1, run.store.GetPOEOcsp(&cades.GetOcspResponses().GetAt(0), &poe));
        EXPECT_EQ(run.verifier.GetVerifyTime(), poe);

        SignedCades2 bare;
        bare.Decode(Fixture("blt-t.p7m"));
        ASSERT_EQ(SignedCades2::cptCadesT, bare.GetSignerInfo(0)->GetCadesType());
        ChainRun without(mode, true);
        EXPECT_EQ(147, FailureOf([&] {
                           bare.Verify(without.verifier, &without.store,
                                       SignedCades2::cptCadesNone);
                       }).code);
    }
}

}  // namespace
