// The CRL sources that combine or filter other sources: the cache, the
// stack, the time-limitless wrapper and the validator, over the counting
// test source and the CRLs of the test PKI.
#include <velcor/CryptException.h>
#include <velcor/Velcor.h>
#include <velcor/X509CacheCrlClient.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>
#include <velcor/X509CrlClientStack.h>
#include <velcor/X509CrlClientTimeLimitless.h>
#include <velcor/X509CrlClientValidator.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/printers.h"
#include "pki/TestPki.h"
#include "velcor/support/crl_test_source.h"
#include "velcor/velcor_log.h"
#include "velcor_start.h"

#if defined(__SANITIZE_ADDRESS__)
// The ASan runtime's allocator statistics (sanitizer/allocator_interface.h,
// which the compiler does not always ship).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using tarntest::CountingCrlSource;
using tarntest::VelcorLog;
using VelcorLib::CryptException;
using VelcorLib::X509CacheCrlClient;
using VelcorLib::X509Certificate;
using VelcorLib::X509Crl;
using VelcorLib::X509CrlClient;
using VelcorLib::X509CrlClientStack;
using VelcorLib::X509CrlClientTimeLimitless;
using VelcorLib::X509CrlClientValidator;
using Answer = CountingCrlSource::Answer;

// Cert, Crl and CrlFile all come through here, so the library start call runs before any of them
// parses or names a PKI file. It is made on every call, whichever test happens to run first.
const tarntest::TestPki& Pki()
{
    tarntest::StartVelcorForTests();
    return tarntest::TestPki::ForThisRun();
}

X509Certificate Cert(const std::string& name)
{
    return X509Certificate(Pki().Text(name + ".cert.pem").c_str());
}

// Each call parses the file anew and returns a separate object, so tests compare against it by
// content with Equals, not by address.
X509Crl Crl(const std::string& name)
{
    std::vector<unsigned char> der = Pki().Bytes("crl." + name + ".der");
    return X509Crl(der.data(), static_cast<long>(der.size()));
}

// Gives the path instead of a parsed object, because AddCrlFile of the counting source loads the
// file itself.
std::string CrlFile(const std::string& name)
{
    return Pki().Path("crl." + name + ".der");
}

// The number and the message of the CryptException a call throws; -1 when
// it returns.
template <class F>
std::pair<int, std::string> Failure(F&& call)
{
    // Only CryptException is turned into a result. Any other type, such as std::bad_alloc, passes
    // through, so a test that expects one uses EXPECT_THROW instead.
    try {
        call();
    } catch (const CryptException& e) {
        return {e.GetErrorNumber(), tarntest::ToUtf8(e.GetErrorMessage().c_str())};
    }
    return {-1, ""};
}

// ---- stack ------------------------------------------------------------------

struct StackRow
{
    const char* name;
    std::vector<Answer> answers;  // one source per entry, added in this order
    bool expectCrl;
    // Must be as long as answers, since the test indexes both with the same source number.
    std::vector<int> expectedCalls;  // per source
};

TEST(X509CrlClientStack, AsksInOrderUntilOneAnswers)
{
    const StackRow rows[] = {
        {"empty list", {}, false, {}},
        {"first answers", {Answer::Serve, Answer::Serve}, true, {1, 0}},
        {"null, then a CRL: the third is never asked",
         {Answer::Null, Answer::Serve, Answer::Serve},
         true,
         {1, 1, 0}},
        {"nobody answers", {Answer::Null, Answer::Null}, false, {1, 1}},
    };
    const X509Certificate leaf = Cert("leafA");
    for (const StackRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row runs once per request kind, with new sources and a new stack each time, so the
        // call counts start from zero.
        for (int afterTime = 0; afterTime < 2; ++afterTime) {
            SCOPED_TRACE(afterTime ? "GetCrlAfterTime" : "GetCrl");
            // The vector gets its full size here and must not grow later: the stack is given the
            // addresses of its elements, and a reallocation would leave them dangling. It is
            // declared before the stack so that it also outlives it.
            std::vector<CountingCrlSource> sources(row.answers.size());
            X509CrlClientStack stack;
            for (size_t i = 0; i < sources.size(); ++i) {
                // Every source holds a usable CRL, even one set to Null, so a missing answer comes
                // from the setting and not from an empty source.
                sources[i].AddCrlFile(CrlFile("int-now"));
                // The first argument governs GetCrl and the second GetCrlAfterTime. Serve becomes
                // ServeAnyTime for timed requests so that the small time used below does not
                // decide the outcome.
                sources[i].SetAnswer(row.answers[i], row.answers[i] == Answer::Serve
                                                         ? Answer::ServeAnyTime
                                                         : row.answers[i]);
                stack.AddClient(&sources[i]);
            }
            // An arbitrary value that only has to be recognised when the source reports the last
            // time it received.
            const int64_t time = 5;
            X509Crl* crl =
                afterTime ? stack.GetCrlAfterTime(leaf, time, &leaf) : stack.GetCrl(leaf);
            EXPECT_EQ(row.expectCrl, crl != nullptr);
            for (size_t i = 0; i < sources.size(); ++i) {
                // With Null, Serve, Serve the first source is asked and has nothing, the second
                // answers and ends the walk, so the counts are 1, 1, 0.
                EXPECT_EQ(row.expectedCalls[i],
                          afterTime ? sources[i].AfterTimeCalls() : sources[i].GetCrlCalls())
                    << "source " << i;
                if (afterTime && row.expectedCalls[i] == 1) {
                    // time and issuer reach the client unchanged
                    EXPECT_EQ(time, sources[i].LastTime());
                    EXPECT_EQ(std::string(leaf.GetSHA1HashHex().c_str()), sources[i].LastIssuer());
                }
            }
        }
    }
}

TEST(X509CrlClientStack, ListHoldsEachClientOnceInOrder)
{
    // Covers the upkeep of the list: duplicates, null pointers, removal of a client that is not in
    // it, and copies of the stack.
    const X509Certificate leaf = Cert("leafA");
    CountingCrlSource a, b;
    a.SetAnswer(Answer::Null);
    X509CrlClientStack stack;
    stack.AddClient(&a);
    stack.AddClient(&a);  // stored once: asked once per request
    stack.AddClient(nullptr);
    stack.AddClient(&b);
    stack.RemoveClient(nullptr);
    CountingCrlSource neverAdded;
    stack.RemoveClient(&neverAdded);
    // Source a is told to answer null and b has no CRL yet, so the walk runs to the end. A count
    // of 1 for a shows that the second AddClient made no second entry, and a count of 1 for b that
    // the null in between did not stop the walk.
    EXPECT_EQ(nullptr, stack.GetCrl(leaf));
    EXPECT_EQ(1, a.GetCrlCalls());
    EXPECT_EQ(1, b.GetCrlCalls());

    stack.RemoveClient(&a);
    b.AddCrlFile(CrlFile("int-now"));
    EXPECT_NE(nullptr, stack.GetCrl(leaf));
    // Still the one call from before the removal, so the CRL came from b.
    EXPECT_EQ(1, a.GetCrlCalls());

    // a copy holds the same borrowed clients and changes on its own
    X509CrlClientStack copy(stack);
    // Leaves the copy with no clients, while the original must still reach b.
    copy.RemoveClient(&b);
    EXPECT_EQ(nullptr, copy.GetCrl(leaf));
    EXPECT_NE(nullptr, stack.GetCrl(leaf));
}

TEST(X509CrlClientStack, ClientExceptionsReachTheCaller)
{
    const X509Certificate leaf = Cert("leafA");
    CountingCrlSource a, b;
    // With this setting the test source throws a CryptException with number 101, the value checked
    // below.
    a.SetAnswer(Answer::Throw);
    X509CrlClientStack stack;
    stack.AddClient(&a);
    stack.AddClient(&b);
    EXPECT_EQ(101, Failure([&] { stack.GetCrl(leaf); }).first);
    EXPECT_EQ(101, Failure([&] { stack.GetCrlAfterTime(leaf, 0, nullptr); }).first);
    // Swaps in an exception from outside the library, to show that the stack neither converts it
    // nor takes it for a null answer.
    a.SetThrow([] { throw std::bad_alloc(); });
    EXPECT_THROW(stack.GetCrl(leaf), std::bad_alloc);
    // An exception ends the walk at a, so b is not asked in any of the three requests.
    EXPECT_EQ(0, b.Calls());
}

TEST(X509CrlClientStack, CertificateWithoutX509IsRefused)
{
    // A default-constructed certificate holds no X509 object.
    const X509Certificate empty;
    // The certificate is checked before the list is walked: even an empty stack must throw, where
    // a valid certificate would just get null.
    for (int withClient = 0; withClient < 2; ++withClient) {
        SCOPED_TRACE(withClient ? "one client" : "empty list");
        CountingCrlSource source;
        // Has to exist before the requests, as it is searched for the lines they write.
        VelcorLog log;
        X509CrlClientStack stack;
        if (withClient)
            stack.AddClient(&source);
        const auto plain = Failure([&] { stack.GetCrl(empty); });
        const auto timed = Failure([&] { stack.GetCrlAfterTime(empty, 0, nullptr); });
        EXPECT_EQ(102, plain.first);
        EXPECT_EQ("cert.GetX509()=NULL", plain.second);
        EXPECT_EQ(102, timed.first);
        EXPECT_EQ("cert.GetX509()=NULL", timed.second);
        EXPECT_TRUE(log.HasLine("error", "GetCrl: Bad parameter - cert.GetX509() is null"))
            << log.All();
        EXPECT_TRUE(log.HasLine("error", "GetCrlAfterTime: Bad parameter - cert.GetX509() is null"))
            << log.All();
        // Holds in both rounds: in the second the source is in the list, but the refusal comes
        // before any client is asked.
        EXPECT_EQ(0, source.Calls());
    }
}

// ---- cache ------------------------------------------------------------------

TEST(X509CacheCrlClient, WithoutSubordinateAnEmptyCacheHasNothing)
{
    const X509Certificate leaf = Cert("leafA");
    X509CacheCrlClient cache;
    // A cache without a subordinate answers null, unlike the wrappers further down, which throw
    // 102 when they have no inner source.
    EXPECT_EQ(nullptr, cache.GetCrl(leaf));
    EXPECT_EQ(nullptr, cache.GetCrlAfterTime(leaf, 0, nullptr));
}

TEST(X509CacheCrlClient, KeepsOneCopyPerIssuer)
{
    const X509Certificate leaf = Cert("leafA");  // issued by int
    const X509Certificate intCa = Cert("int");   // issued by root
    // One source holds the CRLs of both issuers, so the cache has to file them by issuer to give
    // each certificate its own.
    CountingCrlSource source;
    source.AddCrlFile(CrlFile("int-now"));
    source.AddCrlFile(CrlFile("root-now"));
    X509CacheCrlClient cache;
    cache.SetSubordinateClient(&source);

    // first request: the subordinate's own pointer
    X509Crl* first = cache.GetCrl(leaf);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, source.GetCrlCalls());
    EXPECT_EQ(1, Crl("int-now").Equals(*first));

    // second request: the cached copy, without asking again
    X509Crl* second = cache.GetCrl(leaf);
    ASSERT_NE(nullptr, second);
    // The first pointer belongs to the source and the second to the cache's own copy, so the
    // addresses differ while the content is equal.
    EXPECT_NE(first, second);
    EXPECT_EQ(1, second->Equals(*first));
    EXPECT_EQ(1, source.GetCrlCalls());

    // another issuer gets its own entry; both are then served from the cache
    ASSERT_NE(nullptr, cache.GetCrl(intCa));
    EXPECT_EQ(2, source.GetCrlCalls());
    EXPECT_EQ(1, Crl("root-now").Equals(*cache.GetCrl(intCa)));
    EXPECT_EQ(1, Crl("int-now").Equals(*cache.GetCrl(leaf)));
    // Two issuers cost two calls. The repeated requests just above were answered from the entries
    // and add none.
    EXPECT_EQ(2, source.GetCrlCalls());
    // never the subordinate's time-bound request
    EXPECT_NE(nullptr, cache.GetCrlAfterTime(leaf, 0, &intCa));
    // Time 0 lies before the entry's thisUpdate, so the cached CRL satisfies the timed request as
    // well.
    EXPECT_EQ(0, source.AfterTimeCalls());

    // a null answer is not cached: the next request asks again
    CountingCrlSource nothing;
    nothing.SetAnswer(Answer::Null);
    X509CacheCrlClient empty;
    empty.SetSubordinateClient(&nothing);
    EXPECT_EQ(nullptr, empty.GetCrl(leaf));
    EXPECT_EQ(nullptr, empty.GetCrl(leaf));
    EXPECT_EQ(2, nothing.GetCrlCalls());

    // a copy owns its entries: it answers after the original is gone
    std::unique_ptr<X509CacheCrlClient> original(new X509CacheCrlClient(cache));
    // The copy is made from a cache that is itself a copy and is destroyed on the next line.
    // Entries shared between the two would be dangling by the time they are read.
    X509CacheCrlClient copy(*original);
    original.reset();
    // The subordinate now has nothing to give, so a copy that had lost its entries would return
    // null below.
    source.SetAnswer(Answer::Null);
    ASSERT_NE(nullptr, copy.GetCrl(intCa));
    EXPECT_EQ(1, Crl("root-now").Equals(*copy.GetCrl(intCa)));
}

TEST(X509CacheCrlClient, AfterTimeRefusesACrlIssuedBeforeTheTime)
{
    const X509Certificate leaf = Cert("leafA");
    // Read from the PKI's own record, so that the rows can sit exactly one second either side of
    // the issue time.
    const int64_t thisUpdate = Pki().Time("crl.int-now.this_update");
    CountingCrlSource source;
    source.AddCrlFile(CrlFile("int-now"));
    X509CacheCrlClient cache;
    cache.SetSubordinateClient(&source);
    struct Row
    {
        // The limit is inclusive: a CRL passes when its thisUpdate is at or after the requested
        // time. Asking for thisUpdate + 1 gives null although the entry is otherwise current.
        const char* name;
        int64_t time;
        bool expectCrl;
    } rows[] = {
        {"before thisUpdate", thisUpdate - 1, true},
        {"at thisUpdate", thisUpdate, true},
        {"one second after", thisUpdate + 1, false},
    };
    // All rows share one cache. The first request fetches and stores the CRL and the later ones
    // are judged against that entry, so a refusal for time does not lead to another fetch.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expectCrl, cache.GetCrlAfterTime(leaf, row.time, nullptr) != nullptr);
    }
    // the subordinate held nothing newer; it was asked once in all
    EXPECT_EQ(1, source.GetCrlCalls());
}

TEST(X509CacheCrlClient, StaleEntryIsAskedForAgain)
{
    const X509Certificate leaf = Cert("leafA");
    CountingCrlSource source;
    source.AddCrlFile(CrlFile("int-a"));  // nextUpdate 2022-06-01: long past
    X509CacheCrlClient cache;
    cache.SetSubordinateClient(&source);
    ASSERT_NE(nullptr, cache.GetCrl(leaf));

    // the same stale CRL again: the entry stays, asked on every request
    X509Crl* kept = cache.GetCrl(leaf);
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(1, Crl("int-a").Equals(*kept));
    // One call per request: an entry past its nextUpdate is kept but does not spare the
    // subordinate.
    EXPECT_EQ(2, source.GetCrlCalls());

    // nothing from the subordinate: the stale entry is still the answer
    source.SetAnswer(Answer::Null);
    // A stale CRL is preferred to none when the subordinate has no answer, so callers must judge
    // its age themselves.
    ASSERT_NE(nullptr, cache.GetCrl(leaf));
    EXPECT_EQ(1, Crl("int-a").Equals(*cache.GetCrl(leaf)));

    // a newer CRL replaces the entry, which is current from then on
    source.SetAnswer(Answer::Serve);
    source.AddCrlFile(CrlFile("int-now"));
    // Starts the count again so that the single call expected below covers both of the next
    // requests: the first fetches int-now and the second finds it current in the cache.
    source.ResetCounts();
    X509Crl* fresh = cache.GetCrl(leaf);
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(1, Crl("int-now").Equals(*fresh));
    EXPECT_EQ(1, Crl("int-now").Equals(*cache.GetCrl(leaf)));
    EXPECT_EQ(1, source.GetCrlCalls());

    // an older CRL never replaces a newer one
    X509CacheCrlClient stale;
    stale.SetSubordinateClient(&source);
    // The source must hold int-b alone, so that it is what the new cache stores first.
    source.Clear();
    source.AddCrlFile(CrlFile("int-b"));
    ASSERT_NE(nullptr, stale.GetCrl(leaf));
    source.Clear();
    source.AddCrlFile(CrlFile("int-a"));
    // The source now offers only int-a, so int-b can come only from the copy the cache kept.
    EXPECT_EQ(1, Crl("int-b").Equals(*stale.GetCrl(leaf)));
}

TEST(X509CacheCrlClient, CrlOfAnotherKeyOfTheSameNameIsNotServed)
{
    // int-samedn has int's name and another key; its CRL names that key.
    const X509Certificate leaf = Cert("leafA");
    CountingCrlSource source;
    source.AddCrlFile(CrlFile("int-samedn-now"));
    X509CacheCrlClient cache;
    cache.SetSubordinateClient(&source);
    ASSERT_NE(nullptr, cache.GetCrl(leaf));  // the subordinate's answer, as given

    // Clearing the source does not disturb the cache, which did not store the first answer. The
    // next request must therefore ask again.
    source.Clear();
    source.AddCrlFile(CrlFile("int-now"));
    X509Crl* crl = cache.GetCrl(leaf);
    ASSERT_NE(nullptr, crl);
    EXPECT_EQ(1, Crl("int-now").Equals(*crl));
    // The first call brought the CRL of the other key, which was handed back but not stored. The
    // second brought int-now, which was stored, so the request after it leaves the count at 2.
    EXPECT_EQ(2, source.GetCrlCalls());
    EXPECT_EQ(1, Crl("int-now").Equals(*cache.GetCrl(leaf)));
    EXPECT_EQ(2, source.GetCrlCalls());
}

// A subordinate that gives the same CRL for every certificate, whatever
// its issuer, as a misconfigured online source does.
class OneCrlSource : public X509CrlClient
{
public:
    // Keeps its own copy, so a temporary such as the result of Crl() can be passed in.
    explicit OneCrlSource(const X509Crl& crl) : m_crl(crl) {}
    X509Crl* GetCrl(const X509Certificate&) override
    {
        ++m_calls;
        // The same address on every call, valid for as long as this source lives. The caller must
        // not delete it.
        return &m_crl;
    }
    X509Crl* GetCrlAfterTime(const X509Certificate& cert, const int64_t&,
                             const X509Certificate*) override
    {
        // Ignores the time and the issuer and adds to the same counter, so Calls() covers both
        // kinds of request.
        return GetCrl(cert);
    }
    int Calls() const { return m_calls; }

private:
    X509Crl m_crl;
    int m_calls = 0;
};

// The bytes the allocator holds for the program; under ASan its own
// allocator answers, which glibc's statistics do not see.
size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // mallinfo2 reports its figures as size_t, where the older mallinfo uses int and can wrap on a
    // large heap.
    return mallinfo2().uordblks;
#endif
}

// Counts calls and also measures the heap, because an unusable answer stored on every request
// would be invisible in the results yet grow the cache without limit.
TEST(X509CacheCrlClient, AnswerOfAnotherIssuerIsNotCached)
{
    const X509Certificate leaf = Cert("leafA");  // issued by int
    const int kRequests = 1000;
    struct Row
    {
        const char* name;
        const char* crl;
        bool matches;
    } rows[] = {
        {"another issuer name", "root-now", false},
        {"int's name under another key", "int-samedn-now", false},
        {"int's own CRL", "int-now", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OneCrlSource source(Crl(row.crl));
        X509CacheCrlClient cache;
        cache.SetSubordinateClient(&source);
        // what one cached copy costs, to size the bound below
        size_t before = HeapInUse();
        // The temporary from Crl() is gone at the end of this statement, so the difference below
        // is the cost of the one copy that remains.
        std::unique_ptr<X509Crl> one(new X509Crl(Crl(row.crl)));
        const size_t copyCost = HeapInUse() - before;
        one.reset();

        ASSERT_NE(nullptr, cache.GetCrl(leaf));  // the answer is handed back either way
        // The baseline is taken after the first request, so the entry that the matching row stores
        // is not counted as growth.
        before = HeapInUse();
        for (int i = 0; i < kRequests; ++i)
            ASSERT_NE(nullptr, cache.GetCrl(leaf));
        const size_t after = HeapInUse();
        // One copy kept per request would add about 1000 times copyCost, far over the limit of
        // two. The conditional avoids an unsigned wrap to a huge number when the heap has shrunk.
        EXPECT_LT(after > before ? after - before : 0, 2 * copyCost);
        // For int's own CRL the first request fills the cache and the next 1000 are served from
        // it, giving 1 call. For the other rows nothing is stored and each request asks again,
        // giving 1001.
        EXPECT_EQ(row.matches ? 1 : kRequests + 1, source.Calls());
    }
}

TEST(X509CacheCrlClient, StaleEntryIsNotReplacedByAnotherIssuersCrl)
{
    const X509Certificate leaf = Cert("leafA");
    CountingCrlSource source;
    source.AddCrlFile(CrlFile("int-a"));  // int's, nextUpdate long past
    X509CacheCrlClient cache;
    cache.SetSubordinateClient(&source);
    ASSERT_NE(nullptr, cache.GetCrl(leaf));

    // newer than the entry, but of int's name under another key
    source.Clear();
    source.AddCrlFile(CrlFile("int-samedn-now"));
    X509Crl* answer = cache.GetCrl(leaf);
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(1, Crl("int-samedn-now").Equals(*answer));
    // Silencing the source makes the cache fall back to its entry, which shows what is stored:
    // still int-a, although the last answer handed out was another CRL.
    source.SetAnswer(Answer::Null);
    X509Crl* kept = cache.GetCrl(leaf);
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(1, Crl("int-a").Equals(*kept));
}

TEST(X509CacheCrlClient, SubordinateExceptionsPassThrough)
{
    const X509Certificate leaf = Cert("leafA");
    CountingCrlSource source;
    source.SetAnswer(Answer::Throw);
    X509CacheCrlClient cache;
    cache.SetSubordinateClient(&source);
    // The cache is empty, so both kinds of request have to reach the source. Its exception must
    // come through with its number and not be reported as a null answer.
    EXPECT_EQ(101, Failure([&] { cache.GetCrl(leaf); }).first);
    EXPECT_EQ(101, Failure([&] { cache.GetCrlAfterTime(leaf, 0, nullptr); }).first);
}

// ---- wrappers ---------------------------------------------------------------

TEST(X509CrlClientWrappers, WithoutInnerSourceBothRequestsFail)
{
    const X509Certificate leaf = Cert("leafA");
    // Construction with a null source is accepted by both wrappers; the failure comes with each
    // request.
    X509CrlClientTimeLimitless timeless(nullptr);
    X509CrlClientValidator validator(nullptr);
    X509CrlClient* wrappers[] = {&timeless, &validator};
    for (X509CrlClient* wrapper : wrappers) {
        for (const auto& failure : {Failure([&] { wrapper->GetCrl(leaf); }),
                                    Failure([&] { wrapper->GetCrlAfterTime(leaf, 0, &leaf); })}) {
            EXPECT_EQ(102, failure.first);
            EXPECT_EQ("_crlClient=NULL", failure.second);
        }
    }
}

TEST(X509CrlClientTimeLimitless, AfterTimeIsTheInnerGetCrl)
{
    const X509Certificate leaf = Cert("leafA");
    CountingCrlSource source;
    source.AddCrlFile(CrlFile("int-a"));
    X509CrlClientTimeLimitless timeless(&source);
    // A year past the CRL's nextUpdate, a time that int-a could not meet if it were taken into
    // account.
    const int64_t later = Pki().Time("crl.int-a.next_update") + 365 * 86400;
    X509Crl* crl = timeless.GetCrlAfterTime(leaf, later, nullptr);
    ASSERT_NE(nullptr, crl);
    EXPECT_EQ(1, Crl("int-a").Equals(*crl));
    // The timed request reaches the inner source as a plain GetCrl, so the time and the issuer are
    // dropped on the way.
    EXPECT_EQ(0, source.AfterTimeCalls());
    EXPECT_EQ(1, source.GetCrlCalls());

    source.SetAnswer(Answer::Null);
    // The copy borrows the same inner source, so its request raises that source's count to 2, and
    // a null answer is passed on as null.
    X509CrlClientTimeLimitless copy(timeless);
    EXPECT_EQ(nullptr, copy.GetCrlAfterTime(leaf, 0, &leaf));
    EXPECT_EQ(2, source.GetCrlCalls());
}

TEST(X509CrlClientValidator, DropsCrlsIssuedOutsideTheCertificateValidity)
{
    const X509Certificate leaf = Cert("leafA");
    // The limits come from the certificate itself, so the rows below stay exact whatever validity
    // the test PKI gave it.
    const int64_t notBefore = leaf.GetNotBefore();
    const int64_t notAfter = leaf.GetNotAfter();
    struct Row
    {
        // Both ends are inclusive: a thisUpdate equal to notBefore or notAfter passes, and one
        // second beyond either is dropped.
        const char* name;
        int64_t thisUpdate;
        bool passes;
    } rows[] = {
        {"one second before notBefore", notBefore - 1, false},
        {"at notBefore", notBefore, true},
        {"inside", notBefore + 86400, true},
        {"at notAfter", notAfter, true},
        {"one second after notAfter", notAfter + 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CountingCrlSource source;
        // Each row needs a CRL with its own issue time, so it is built here under the leaf's
        // issuer name, with nextUpdate one day later.
        source.AddCrl(
            tarntest::MakeTestCrl(leaf.GetIssuerName(), row.thisUpdate, row.thisUpdate + 86400));
        // The timed request below passes time 0. ServeAnyTime keeps that from mattering, so only
        // the validator's own check can drop the CRL.
        source.SetAnswer(Answer::Serve, Answer::ServeAnyTime);
        X509CrlClientValidator validator(&source);
        X509Crl* plain = validator.GetCrl(leaf);
        X509Crl* timed = validator.GetCrlAfterTime(leaf, 0, nullptr);
        EXPECT_EQ(row.passes, plain != nullptr);
        EXPECT_EQ(row.passes, timed != nullptr);
        // Each request is forwarded once as its own kind, unlike the time-limitless wrapper, which
        // turns both into GetCrl.
        EXPECT_EQ(1, source.GetCrlCalls());
        EXPECT_EQ(1, source.AfterTimeCalls());
        // a dropped CRL is still the inner source's, untouched
        X509Crl* inner = source.GetCrl(leaf);
        ASSERT_NE(nullptr, inner);
        // Reads through the source's pointer after the validator has judged the CRL. Dropping
        // means returning null and must not free or change an object the validator does not own.
        EXPECT_EQ(row.thisUpdate, inner->GetThisUpdate());
    }
    CountingCrlSource nothing;
    nothing.SetAnswer(Answer::Null);
    // A null from the inner source has no issue time to check and is passed on as null.
    EXPECT_EQ(nullptr, X509CrlClientValidator(&nothing).GetCrl(leaf));
}

}  // namespace
