// Chain policies as plain settings: defaults and Reset, the purpose range,
// caution periods keyed by fingerprint, the trust-list policy's store
// switching, and what copies share.
#include <velcor/CryptException.h>
#include <velcor/X509ChainPolicy.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/printers.h"

namespace {

using tarntest::ToUtf8;
using VelcorLib::CautionPeriod;
using VelcorLib::CryptException;
using VelcorLib::X509ChainPolicy;
using VelcorLib::X509ChainPolicyTL;
using VelcorLib::X509Store;

// Stores and clients are only borrowed pointers here; distinct addresses
// are enough to tell them apart.
X509Store* FakeStore(int n)
{
    static char slots[8];
    return reinterpret_cast<X509Store*>(&slots[n]);
}

void CrlCheck(const VelcorLib::X509Certificate*, const VelcorLib::X509Crl&, int64_t,
              const CautionPeriod&)
{}

void Fill(X509ChainPolicy& policy)
{
    policy.SetRevocationOption(X509ChainPolicy::revOptAll);
    policy.SetRevocationMode(X509ChainPolicy::revOcspOrCrl);
    policy.SetChainBuildMode(X509ChainPolicy::cptChainBuildValData);
    policy.SetCheckRevocationThisUpdate(1);
    policy.SetForceGetCrlAfterTimeUsage(1);
    policy.SetPreferCrl(1);
    policy.SetCrlClient(reinterpret_cast<VelcorLib::X509CrlClient*>(FakeStore(5)));
    policy.SetOcspClient(reinterpret_cast<VelcorLib::X509OcspClient*>(FakeStore(6)));
    policy.SetDefaultCautionPeriod(CautionPeriod(0, 1, 0, 0));
    policy.SetCautionPeriod("00aa", CautionPeriod(1, 0, 0, 0));
    policy.SetPurpose(9);
    tarnstd::TarnVector<tarnstd::TarnString> oids;
    oids.push_back("1.2.3.4");
    policy.SetAcceptablePolicies(oids);
    policy.SetMaxPathLen(3);
    policy.SetMaxOcspFreshness(600);
    policy.SetCheckPolicy(1);
    policy.SetRequireExplicitPolicy(1);
    policy.SetInhibitPolicyMapping(1);
    policy.SetInhibitAnyPolicy(1);
    policy.SetVerifyCertCrlCallback(&CrlCheck);
}

void ExpectDefaults(const X509ChainPolicy& policy)
{
    EXPECT_EQ(X509ChainPolicy::revOptAllButSelfSigned, policy.GetRevocationOption());
    EXPECT_EQ(X509ChainPolicy::revCrl, policy.GetRevocationMode());
    EXPECT_EQ(5, policy.GetChainBuildMode());
    EXPECT_EQ(0, policy.GetCheckRevocationThisUpdate());
    EXPECT_EQ(0, policy.GetForceGetCrlAfterTimeUsage());
    EXPECT_EQ(0, policy.GetPreferCrl());
    EXPECT_EQ(nullptr, policy.GetTrustStore());
    EXPECT_EQ(nullptr, policy.GetExtraStore());
    EXPECT_EQ(nullptr, policy.GetCrlClient());
    EXPECT_EQ(nullptr, policy.GetOcspClient());
    EXPECT_EQ(1, policy.GetDefaultCautionPeriod().IsZero());
    EXPECT_EQ(0u, policy.GetCautionPeriods().GetSize());
    EXPECT_EQ(4, policy.GetPurpose());
    EXPECT_EQ(0u, policy.GetAcceptablePolicies().GetSize());
    EXPECT_EQ(-1, policy.GetMaxPathLen());
    EXPECT_EQ(-1, policy.GetMaxOcspFreshness());
    EXPECT_EQ(0, policy.GetCheckPolicy());
    EXPECT_EQ(0, policy.GetRequireExplicitPolicy());
    EXPECT_EQ(0, policy.GetInhibitPolicyMapping());
    EXPECT_EQ(0, policy.GetInhibitAnyPolicy());
    EXPECT_EQ(nullptr, policy.GetVerifyCertCrlCallback());
    EXPECT_EQ(nullptr, policy.GetVerifyCertOcspResponseCallback());
}

TEST(X509ChainPolicy, NewAndResetPoliciesHoldTheDefaults)
{
    X509ChainPolicy fresh;
    {
        SCOPED_TRACE("new");
        ExpectDefaults(fresh);
    }
    X509ChainPolicy used;
    used.SetTrustStore(FakeStore(1));
    used.SetExtraStore(FakeStore(2));
    Fill(used);
    used.Reset();
    {
        SCOPED_TRACE("after Reset");
        ExpectDefaults(used);
    }
    X509ChainPolicyTL tl;
    tl.SetTrustStoreSig(FakeStore(1));
    tl.SetTrustStoreTS(FakeStore(2));
    tl.SetExtraStoreTS(FakeStore(3));
    tl.SetTSUStore(FakeStore(4));
    Fill(tl);
    tl.Reset();
    {
        SCOPED_TRACE("trust-list policy after Reset");
        ExpectDefaults(tl);
        EXPECT_EQ(nullptr, tl.GetTrustStoreTS());
        EXPECT_EQ(nullptr, tl.GetExtraStoreTS());
        EXPECT_EQ(nullptr, tl.GetTSUStore());
    }
}

TEST(X509ChainPolicy, PurposeTakesOnlyZeroToNine)
{
    struct Row { int value; int expected; };
    const Row rows[] = {{9, 9}, {10, 9}, {-1, 9}, {0, 0}, {INT32_MIN, 0}, {1, 1}, {100, 1}};
    X509ChainPolicy policy;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        policy.SetPurpose(row.value);
        EXPECT_EQ(row.expected, policy.GetPurpose());
    }
}

TEST(X509ChainPolicy, CautionPeriodArithmetic)
{
    struct Row { const char* name; CautionPeriod period; uint32_t seconds; int zero; };
    const Row rows[] = {
        {"zero", CautionPeriod(), 0, 1},
        {"d h m s", CautionPeriod(1, 2, 3, 4), 93784, 0},
        {"seconds only", CautionPeriod(0, 0, 0, 1), 1, 0},
        {"largest that fits", CautionPeriod(0, 0, 0, UINT32_MAX), UINT32_MAX, 0},
        // 49,711 days are 4,295,030,400 s: one day past what 32 bits hold.
        {"days past 32 bits", CautionPeriod(49711, 0, 0, 0), UINT32_MAX, 0},
        {"every field at its top", CautionPeriod(UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX),
         UINT32_MAX, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.seconds, row.period.ToTimestamp());
        EXPECT_EQ(row.zero, row.period.IsZero());
    }
    const CautionPeriod p(1, 2, 3, 4);
    EXPECT_EQ(4u, p.seconds);
    EXPECT_EQ(3u, p.minutes);
    EXPECT_EQ(2u, p.hours);
    EXPECT_EQ(1u, p.days);
}

TEST(X509ChainPolicy, CautionPeriodsByKey)
{
    const char* const key = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567";
    X509ChainPolicy policy;
    policy.SetDefaultCautionPeriod(CautionPeriod(0, 0, 0, 7));
    policy.SetCautionPeriod(key, CautionPeriod(0, 0, 0, 100));
    policy.SetCautionPeriod(key, CautionPeriod(0, 0, 0, 200));  // the first one stays
    policy.SetCautionPeriod("0A1B2C3D4E5F60718293A4B5C6D7E8F901234567", CautionPeriod(0, 0, 0, 300));
    policy.SetCautionPeriod("ffff", CautionPeriod(0, 0, 0, 400));
    ASSERT_EQ(2u, policy.GetCautionPeriods().GetSize());
    EXPECT_EQ(key, std::string(policy.GetCautionPeriods()[0].GetIssuer().c_str()));

    struct Row { const char* key; uint32_t seconds; };
    const Row rows[] = {
        {key, 100},
        {"0A1B2C3D4E5F60718293A4B5C6D7E8F901234567", 100},  // hex keys ignore case
        {"FFFF", 400},
        {"0a1b2c3d4e5f60718293a4b5c6d7e8f90123456", 7},    // a prefix is another key
        {"", 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(row.seconds, policy.GetCautionPeriod(row.key).ToTimestamp());
    }
}

TEST(X509ChainPolicy, ModePredicates)
{
    using M = X509ChainPolicy::cptRevocationMode;
    using B = X509ChainPolicy::cptChainBuildMode;
    const int crl[] = {1, 0, 1};
    const int ocsp[] = {0, 1, 1};
    for (int m = 0; m < 3; ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(crl[m], X509ChainPolicy::IsRevCRLMode(static_cast<M>(m)));
        EXPECT_EQ(ocsp[m], X509ChainPolicy::IsRevOCSPMode(static_cast<M>(m)));
    }
    for (int b = 0; b < 8; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(b >= 2 ? 1 : 0, X509ChainPolicy::UseValidationDataStore(static_cast<B>(b)));
    }
}

TEST(X509ChainPolicyTL, PurposeChoosesTheStores)
{
    X509ChainPolicyTL policy;
    policy.SetTrustStoreSig(FakeStore(1));
    policy.SetExtraStoreSig(FakeStore(2));
    policy.SetTrustStoreTS(FakeStore(3));
    policy.SetExtraStoreTS(FakeStore(4));
    const X509ChainPolicy& base = policy;  // the way chain building reads it
    struct Row { int purpose; X509Store* trust; X509Store* extra; };
    const Row rows[] = {
        {4, FakeStore(1), FakeStore(2)},
        {9, FakeStore(3), FakeStore(4)},
        {0, FakeStore(1), FakeStore(2)},
        {8, FakeStore(1), FakeStore(2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.purpose);
        policy.SetPurpose(row.purpose);
        EXPECT_EQ(row.trust, base.GetTrustStore());
        EXPECT_EQ(row.extra, base.GetExtraStore());
    }
}

TEST(X509ChainPolicyTL, PlainStoreSettersAreRefused)
{
    X509ChainPolicyTL policy;
    policy.SetTrustStoreSig(FakeStore(1));
    policy.SetExtraStoreSig(FakeStore(2));
    X509ChainPolicy& base = policy;
    struct Row { const char* name; void (X509ChainPolicy::*set)(X509Store*); X509Store* arg;
                 const char* text; };
    const Row rows[] = {
        {"trust, null", &X509ChainPolicy::SetTrustStore, nullptr,
         "X509ChainPolicyTL::SetTrustStore() wrong usage. Use X509ChainPolicyTL::SetTrustStoreSig() "
         "or X509ChainPolicyTL::SetTrustStoreTS() instead."},
        {"trust, a store", &X509ChainPolicy::SetTrustStore, FakeStore(3),
         "X509ChainPolicyTL::SetTrustStore() wrong usage. Use X509ChainPolicyTL::SetTrustStoreSig() "
         "or X509ChainPolicyTL::SetTrustStoreTS() instead."},
        {"extra, null", &X509ChainPolicy::SetExtraStore, nullptr,
         "X509ChainPolicyTL::SetExtraStore() wrong usage. Use X509ChainPolicyTL::SetExtraStoreSig() "
         "or X509ChainPolicyTL::SetExtraStoreTS() instead."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            (base.*row.set)(row.arg);
            ADD_FAILURE() << "no exception";
        } catch (const CryptException& e) {
            EXPECT_EQ(CryptException::kErrBadParameter, e.GetErrorNumber());
            EXPECT_EQ(row.text, ToUtf8(e.GetErrorMessage().c_str()));
        }
        EXPECT_EQ(FakeStore(1), policy.GetTrustStoreSig());
        EXPECT_EQ(FakeStore(2), policy.GetExtraStoreSig());
    }
}

TEST(X509ChainPolicy, CopiesShareBorrowedPointersButNotLists)
{
    X509ChainPolicyTL source;
    source.SetTrustStoreSig(FakeStore(1));
    source.SetExtraStoreSig(FakeStore(2));
    source.SetTrustStoreTS(FakeStore(3));
    source.SetTSUStore(FakeStore(4));
    Fill(source);  // purpose 9

    X509ChainPolicyTL tlCopy(source);
    X509ChainPolicyTL tlAssigned;
    tlAssigned = source;
    for (X509ChainPolicyTL* copy : {&tlCopy, &tlAssigned}) {
        EXPECT_EQ(FakeStore(3), copy->GetTrustStore());
        EXPECT_EQ(FakeStore(1), copy->GetTrustStoreSig());
        EXPECT_EQ(FakeStore(4), copy->GetTSUStore());
        EXPECT_EQ(source.GetCrlClient(), copy->GetCrlClient());
        EXPECT_EQ(&CrlCheck, copy->GetVerifyCertCrlCallback());
        EXPECT_EQ(600, copy->GetMaxOcspFreshness());
        EXPECT_EQ(86400u, copy->GetCautionPeriod("00AA").ToTimestamp());
    }

    // A plain policy copied from a trust-list one gets the signature stores,
    // whatever the purpose.
    X509ChainPolicy plain(source);
    EXPECT_EQ(9, plain.GetPurpose());
    EXPECT_EQ(FakeStore(1), plain.GetTrustStore());
    EXPECT_EQ(FakeStore(2), plain.GetExtraStore());
    X509ChainPolicy plainAssigned;
    plainAssigned = source;
    EXPECT_EQ(FakeStore(1), plainAssigned.GetTrustStore());

    // The copy's lists are its own.
    tlAssigned.Reset();
    plain.SetCautionPeriod("bb", CautionPeriod(0, 0, 0, 1));
    EXPECT_EQ(1u, source.GetCautionPeriods().GetSize());
    EXPECT_EQ(1u, source.GetAcceptablePolicies().GetSize());
    EXPECT_EQ(FakeStore(3), source.GetTrustStoreTS());
}

}  // namespace
