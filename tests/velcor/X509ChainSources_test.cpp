// Chains that ask the policy's OCSP and CRL sources: which request a
// source gets, what its failures cost, and the trust store lent to a
// source for one request, which must end on every path.
#include <velcor/CryptException.h>
#include <velcor/Velcor.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509MemoryStore.h>
#include <velcor/X509OcspClient.h>
#include <velcor/X509OcspClientMap.h>
#include <velcor/X509OcspClientStack.h>

#include <dostel/OcspException.h>
#include <dostel/OcspResponse.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/printers.h"
#include "pki/TestPki.h"
#include "velcor/chain_test_util.h"
#include "velcor/support/crl_test_source.h"
#include "velcor/velcor_log.h"
#include "velcor/velcor_start.h"

namespace {

using tarntest::Outcome;
using tarntest::TestPki;
using tarntest::VelcorLog;
using VelcorLib::CautionPeriod;
using VelcorLib::CryptException;
using VelcorLib::X509Certificate;
using VelcorLib::X509Chain;
using VelcorLib::X509ChainPolicy;
using VelcorLib::X509MemoryStore;
using VelcorLib::X509OcspClient;
using VelcorLib::X509Store;

const TestPki& Pki()
{
    tarntest::StartVelcorForTests();
    return TestPki::ForThisRun();
}

X509Certificate Cert(const std::string& name)
{
    return X509Certificate(Pki().Text(name + ".cert.pem").c_str());
}

DostelLib::OcspResponse Ocsp(const std::string& name)
{
    const std::vector<unsigned char> der = Pki().Bytes("ocsp." + name + ".resp");
    DostelLib::OcspResponse response;
    response.Decode(der.data(), static_cast<unsigned long>(der.size()));
    return response;
}

// 0, the CryptException's number, minus the OCSP library's number, or
// kBadAlloc / kStdException for those standard exceptions.
constexpr int kBadAlloc = -1000;
constexpr int kStdException = -1001;

template <class F>
Outcome Attempt(F&& f)
{
    return tarntest::Attempt(std::forward<F>(f), []() -> int {
        try {
            return tarntest::NegatedOcspNumber();
        } catch (const std::bad_alloc&) {
            return kBadAlloc;
        } catch (const std::exception&) {
            return kStdException;
        }
    });
}

// An OCSP source that serves one stored response, or fails as told, and
// records the trust store it holds while it answers.
class WatchingOcspSource : public X509OcspClient
{
public:
    enum class Answer
    {
        Serve,
        Null,
        ThrowOcsp,
        ThrowCrypt,
        ThrowBadAlloc,
    };

    explicit WatchingOcspSource(const char* response = "leafA-good")
        : m_response(Ocsp(response))
    {}

    DostelLib::OcspResponse* GetOcspResponse(const X509Certificate&,
                                             const X509Certificate&) override
    {
        ++plainCalls;
        return Respond();
    }
    DostelLib::OcspResponse* GetOcspResponseAfterTime(const X509Certificate&,
                                                      const X509Certificate&,
                                                      const int64_t& time) override
    {
        ++afterTimeCalls;
        lastTime = time;
        return Respond();
    }

    Answer answer = Answer::Serve;
    const char16_t* detail = u"stub";  // the message of what it throws
    std::vector<const X509Store*> storesSeen;
    int plainCalls = 0;
    int afterTimeCalls = 0;
    int64_t lastTime = 0;

private:
    DostelLib::OcspResponse* Respond()
    {
        storesSeen.push_back(GetTrustStore());
        switch (answer) {
        case Answer::Null:
            return nullptr;
        case Answer::ThrowOcsp:
            DostelLib::OcspException::Throw(DostelLib::OcspException::kErrNoResponse, detail);
        case Answer::ThrowCrypt:
            CryptException::Throw(CryptException::kErrInternal, detail);
        case Answer::ThrowBadAlloc:
            throw std::bad_alloc();
        case Answer::Serve:
            break;
        }
        return &m_response;
    }

    DostelLib::OcspResponse m_response;
};

// Trust store (root), extra store (Int, no revocation data), option 1 and
// both the supplied data and the sources (build mode 5).
struct Fixture
{
    X509MemoryStore trust;
    X509MemoryStore extra;
    X509ChainPolicy policy;

    explicit Fixture(X509ChainPolicy::cptRevocationMode mode = X509ChainPolicy::revOcsp)
    {
        trust.AddCertificate(Cert("root"));
        extra.AddCertificate(Cert("int"));
        policy.SetTrustStore(&trust);
        policy.SetExtraStore(&extra);
        policy.SetChainBuildMode(static_cast<X509ChainPolicy::cptChainBuildMode>(
            X509ChainPolicy::cptChainBuildOnline | X509ChainPolicy::cptChainBuildSuppliedValData));
        policy.SetRevocationOption(X509ChainPolicy::revOptEndEntity);
        policy.SetRevocationMode(mode);
    }
};

// A minute after the stored responses were produced.
int64_t SoonAfterTheResponses()
{
    return Pki().Time("ocsp.at") + 60;
}

TEST(X509ChainSources, OcspSourceRequestsAndFailures)
{
    using Answer = WatchingOcspSource::Answer;
    struct Row
    {
        const char* name;
        Answer answer;
        int afterTime;  // the policy's force-GetCrlAfterTime setting
        bool storedToo;  // a stored response in the extra store as well
        int expected;
        int attached;  // responses in EnumOcspResponses
    };
    const Row rows[] = {
        {"served", Answer::Serve, 0, false, 0, 1},
        {"asked for one produced since the time", Answer::Serve, 1, false, 0, 1},
        {"the extra store answers first", Answer::Serve, 0, true, 0, 1},
        {"no response", Answer::Null, 0, false, 147, 0},
        // The source's own failures cost only the source.
        {"the source's OcspException", Answer::ThrowOcsp, 0, false, 147, 0},
        {"the source's CryptException", Answer::ThrowCrypt, 0, false, 147, 0},
        // Any other failure ends the build.
        {"std::bad_alloc", Answer::ThrowBadAlloc, 0, false, kBadAlloc, 0},
    };
    const X509Certificate leaf = Cert("leafA");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        WatchingOcspSource source;
        source.answer = row.answer;
        f.policy.SetOcspClient(&source);
        f.policy.SetForceGetCrlAfterTimeUsage(row.afterTime);
        if (row.storedToo)
            f.extra.AddOcspResponse(Ocsp("leafA-good"));
        CautionPeriod caution(1, 0, 0, 0);  // never added to the OCSP request's time
        f.policy.SetCautionPeriod(leaf.GetSHA1HashHex(), caution);
        X509Chain chain(&f.policy);
        const int64_t at = SoonAfterTheResponses();
        const Outcome got = Attempt([&] { chain.Build(&leaf, at); });
        EXPECT_EQ(row.expected, got.code) << got.message;
        if (row.expected == 147) {
            EXPECT_EQ("RevocationMode == revOcsp && pCurrOcsp == NULL", got.message);
        }
        EXPECT_EQ(row.attached, static_cast<int>(chain.EnumOcspResponses().GetSize()));
        const int asked = row.storedToo ? 0 : 1;
        EXPECT_EQ(row.afterTime ? 0 : asked, source.plainCalls);
        EXPECT_EQ(row.afterTime ? asked : 0, source.afterTimeCalls);
        if (row.afterTime) {
            EXPECT_EQ(at, source.lastTime);
        }
        EXPECT_EQ(row.expected != 0, !chain.GetExceptionStore().IsEmpty());
        if (row.expected == kBadAlloc) {
            EXPECT_EQ(kStdException, Attempt([&] { chain.ReThrow(); }).code);
        }
    }
}

TEST(X509ChainSources, SourceFailuresAreLogged)
{
    using Answer = WatchingOcspSource::Answer;
    const std::string ocspDescription = tarntest::ToUtf8(
        DostelLib::OcspException(DostelLib::OcspException::kErrNoResponse).GetErrorDescription());
    const std::string cryptDescription = tarntest::ToUtf8(
        CryptException(CryptException::kErrInternal).GetErrorDescription().c_str());
    struct Row
    {
        const char* name;
        Answer answer;
        const char16_t* detail;
        std::string line;
    };
    const Row rows[] = {
        {"OcspException", Answer::ThrowOcsp, u"stub",
         "FindRevocationElements: Error while obtaining OCSP response (OcspException caught: "
         "ErrorNumber = 107, Description = " + ocspDescription + ", Message = stub)."},
        {"OcspException without a message", Answer::ThrowOcsp, nullptr,
         "FindRevocationElements: Error while obtaining OCSP response (OcspException caught: "
         "ErrorNumber = 107, Description = " + ocspDescription + ", Message = <no message>)."},
        {"CryptException", Answer::ThrowCrypt, u"stub",
         "FindRevocationElements: Error while obtaining OCSP response (CryptException caught: "
         "ErrorNumber = 101, Description = " + cryptDescription + ", Message = stub)."},
    };
    const X509Certificate leaf = Cert("leafA");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VelcorLog log;
        Fixture f;
        WatchingOcspSource source;
        source.answer = row.answer;
        source.detail = row.detail;
        f.policy.SetOcspClient(&source);
        X509Chain chain(&f.policy);
        EXPECT_EQ(147, Attempt([&] { chain.Build(&leaf, SoonAfterTheResponses()); }).code);
        EXPECT_TRUE(log.HasLine("error", row.line)) << log.All();
    }
}

TEST(X509ChainSources, TrustStoreLentForOneRequest)
{
    using Answer = WatchingOcspSource::Answer;
    enum class Holder
    {
        Policy,  // the policy's source itself
        Map,     // the default source of a map the policy holds
        Stack,   // the only source of a stack the policy holds
    };
    struct Row
    {
        const char* name;
        Holder holder;
        bool ownStore;  // the inner source holds a store of its own
        Answer answer;
        int expected;
    };
    const Row rows[] = {
        {"a source without a store", Holder::Policy, false, Answer::Serve, 0},
        {"a source with its own store", Holder::Policy, true, Answer::Serve, 0},
        {"a map's source without a store", Holder::Map, false, Answer::Serve, 0},
        {"a map's source with its own store", Holder::Map, true, Answer::Serve, 0},
        {"a stack's source without a store", Holder::Stack, false, Answer::Serve, 0},
        {"a stack's source with its own store", Holder::Stack, true, Answer::Serve, 0},
        // Whatever the source throws, the loan ends.
        {"std::bad_alloc", Holder::Policy, false, Answer::ThrowBadAlloc, kBadAlloc},
        {"std::bad_alloc inside a map", Holder::Map, false, Answer::ThrowBadAlloc, kBadAlloc},
        {"std::bad_alloc, own store", Holder::Policy, true, Answer::ThrowBadAlloc, kBadAlloc},
        {"OcspException", Holder::Policy, false, Answer::ThrowOcsp, 147},
        {"CryptException inside a stack", Holder::Stack, false, Answer::ThrowCrypt, 147},
    };
    const X509Certificate leaf = Cert("leafA");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        X509MemoryStore own;
        own.AddCertificate(Cert("root"));
        WatchingOcspSource inner;
        inner.answer = row.answer;
        if (row.ownStore)
            inner.SetTrustStore(&own);
        VelcorLib::X509OcspClientMap map;
        VelcorLib::X509OcspClientStack stack;
        switch (row.holder) {
        case Holder::Policy:
            f.policy.SetOcspClient(&inner);
            break;
        case Holder::Map:
            map.SetDefaultClient(&inner);
            f.policy.SetOcspClient(&map);
            break;
        case Holder::Stack:
            stack.AddClient(&inner);
            f.policy.SetOcspClient(&stack);
            break;
        }
        X509Chain chain(&f.policy);
        const Outcome got = Attempt([&] { chain.Build(&leaf, SoonAfterTheResponses()); });
        EXPECT_EQ(row.expected, got.code) << got.message;
        const X509Store* expectedDuring = row.ownStore ? &own : &f.trust;
        ASSERT_EQ(1u, inner.storesSeen.size());
        EXPECT_EQ(expectedDuring, inner.storesSeen[0]);
        // Afterwards the source holds what it held before.
        EXPECT_EQ(row.ownStore ? &own : nullptr, inner.GetTrustStore());
        EXPECT_EQ(nullptr, map.GetTrustStore());
        EXPECT_EQ(nullptr, stack.GetTrustStore());
        if (row.expected != 0) {
            EXPECT_FALSE(chain.GetExceptionStore().IsEmpty());
        }
    }
}

// A source that cannot take a store.
class RefusingOcspSource : public WatchingOcspSource
{
public:
    void SetTrustStore(X509Store* store) override
    {
        if (store)
            throw std::bad_alloc();
        WatchingOcspSource::SetTrustStore(store);
    }
};

TEST(X509ChainSources, LoanTakenBackWhenLendingFails)
{
    // The stack lends the store to its first source, then its second one
    // fails: the first must not keep the policy's store.
    Fixture f;
    WatchingOcspSource first;
    RefusingOcspSource second;
    VelcorLib::X509OcspClientStack stack;
    stack.AddClient(&first);
    stack.AddClient(&second);
    f.policy.SetOcspClient(&stack);
    const X509Certificate leaf = Cert("leafA");
    X509Chain chain(&f.policy);
    EXPECT_EQ(kBadAlloc, Attempt([&] { chain.Build(&leaf, SoonAfterTheResponses()); }).code);
    EXPECT_EQ(0, first.plainCalls);
    EXPECT_EQ(nullptr, first.GetTrustStore());
    EXPECT_EQ(nullptr, stack.GetTrustStore());
    EXPECT_FALSE(chain.GetExceptionStore().IsEmpty());
}

TEST(X509ChainSources, CrlSourceFailuresEndTheBuild)
{
    using Answer = tarntest::CountingCrlSource::Answer;
    struct Row
    {
        const char* name;
        Answer answer;
        int expected;
        const char* message;
    };
    const Row rows[] = {
        {"no CRL", Answer::Null, 147, "GetCrl()=NULL or GetCrl()->GetX509Crl()=NULL"},
        {"the source's CryptException", Answer::Throw, 101, "CountingCrlSource"},
    };
    const X509Certificate leaf = Cert("leafA");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f(X509ChainPolicy::revCrl);
        tarntest::CountingCrlSource source;
        source.AddCrlFile(Pki().Path("crl.int-b.der"));
        source.SetAnswer(row.answer);
        f.policy.SetCrlClient(&source);
        X509Chain chain(&f.policy);
        const Outcome got = Attempt([&] { chain.Build(&leaf, Pki().Time("crl.int-b.this_update")); });
        EXPECT_EQ(row.expected, got.code);
        EXPECT_EQ(row.message, got.message);
        EXPECT_EQ(1, source.GetCrlCalls());
        ASSERT_FALSE(chain.GetExceptionStore().IsEmpty());
        EXPECT_EQ(row.expected, chain.GetExceptionStore().GetException()->GetErrorNumber());
    }
}

}  // namespace
