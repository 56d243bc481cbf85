// Chain building with proof of existence over the test PKI: Int2 (under the
// root) revoked at r = 2023-01-01, leafX under Int2, leafR under Int
// revoked at R = 2022-06-01, and CRLs around both revocations.
#include <velcor/CryptException.h>
#include <velcor/Velcor.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>

#include <dostel/OcspResponse.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/printers.h"
#include "pki/TestPki.h"
#include "velcor/poe_fixture.h"
#include "velcor/support/crl_test_source.h"
#include "velcor/velcor_log.h"

namespace {

using tarntest::PkiCert;
using tarntest::PkiCrl;
using tarntest::PoeItem;
using tarntest::PoeSetup;
using tarntest::Utc;
using tarntest::VelcorLog;
using VelcorLib::ValidationDataStore;
using VelcorLib::X509ChainPolicy;

// Takes the name from the certificate itself, through the same wide-to-UTF-8 conversion used for
// messages, so the error texts expected in the table follow the test PKI and need no edit when a
// subject changes.
std::string Subject(const std::string& role)
{
    return tarntest::ToUtf8(PkiCert(role).GetSubjectStringX500(0).c_str());
}

// The names CrlRole may give to a CRL that a chain used. A role that a row expects in its `crls`
// has to be listed here too, or the comparison cannot find it by name.
const std::vector<std::string> kCrlRoles = {"int2-x0",    "int2-x1",     "int2-x1r",  "root-r1",
                                            "root-r2",    "int-b",       "root-long", "root-now",
                                            "int-next-t", "int-next-t1", "intx-k",    "root2-long",
                                            "sub-s",      "midr-mid",    "intp-mid",  "root-midr"};

// The rows use this as an exact boundary: CRLs are proven before it, at it and after it, and the
// three cases end differently.
const int64_t r = Utc("2023-01-01 00:00:00");
// kLeafR below copies this value while the globals are initialized, so it has to stay defined
// above that list. Rows check at this second and at the one before it.
const int64_t R = Utc("2022-06-01 00:00:00");

// One build and all that must be seen afterwards: the result code, the path and CRLs left in the
// chain, and the state of the store. The fields are filled by position, so a new field in the
// middle shifts every row.
struct PoeRow
{
    const char* name;
    const char* leaf;
    // Handed to PoeSetup in this order. Where two paths compete, the row names the one meant to
    // fail first, as with intx2 before intx1 and sub1 before sub2.
    std::vector<std::string> intermediates;
    // Each item is "cert:<role>" or "crl:<role>" with the time it is proven for. A certificate on
    // the path that is left out here ends the build with 167, as the first row shows for int2.
    std::vector<PoeItem> items;
    // The verification time in seconds, independent of the POE values: the same items can pass at
    // one time and fail at another.
    int64_t at;
    X509ChainPolicy::cptRevocationMode mode;
    X509ChainPolicy::cptRevocationOption option;
    // 0 for a build that passes, else the exception's number. In these rows 146 means no path is
    // left, 147 no usable CRL, 149 revoked, 164 a certificate proven only after its issuer's
    // revocation, and 167 a certificate without POE.
    int expected;
    std::string errorStart;               // an Error line that must start so, or ""
    // Checked for failures as well; an empty list means the chain must hold no elements. The
    // elements may come from a later try than the code does: the leafS row reports 164 because of
    // sub1, yet its path runs through sub2.
    std::vector<std::string> path;        // the elements' certificates
    std::vector<std::string> crls;        // EnumCrls, in path order
    // May name just some of the CRLs, since the number of CRLs in the store is checked separately
    // against `items`.
    std::vector<PoeItem> storeCrlsAfter;  // "crl:<role>" with the POE the store holds
    // Stands last with a default so that rows needing the one root can leave it out; the leafY
    // rows name both roots.
    std::vector<std::string> trusted = {"root"};
};

// leafX and Int2 proven early, Int2's only CRL (X1) proven after r.
const std::vector<PoeItem> kLeafXWithLateX1 = {{"cert:leafX", Utc("2022-12-20 00:00:00")},
                                               {"cert:int2", Utc("2015-06-01 00:00:00")},
                                               {"crl:int2-x1", Utc("2023-02-15 00:00:00")},
                                               {"crl:root-r2", Utc("2023-02-15 00:00:00")}};

// Takes the list by value, so the shared constant lists stay as they are. The additions go behind
// the base items: kLeafXWithLateX1 with one more CRL gives five items, the new one last.
std::vector<PoeItem> With(std::vector<PoeItem> items, const std::vector<PoeItem>& more)
{
    items.insert(items.end(), more.begin(), more.end());
    return items;
}

// Keeps the other three items of the base list, so a row built with it differs in nothing but the
// time for which int2-x1 is proven.
std::vector<PoeItem> LeafXWithX1At(int64_t poe)
{
    std::vector<PoeItem> items = kLeafXWithLateX1;
    // Index 2 is "crl:int2-x1" in kLeafXWithLateX1. Reordering that list would change another
    // item's time without any error here. With r as argument the POE moves from 2023-02-15 to
    // 2023-01-01.
    items[2].poe = poe;
    return items;
}

// leafR proven at its revocation, Int's and the root's CRLs after it.
const std::vector<PoeItem> kLeafR = {{"cert:leafR", R},
                                     {"cert:int", Utc("2015-06-01 00:00:00")},
                                     {"crl:int-b", Utc("2022-07-10 00:00:00")},
                                     {"crl:root-long", Utc("2022-07-10 00:00:00")}};

// A function and not a global table, so the Subject() calls read certificates while the test runs
// and not during static initialization.
std::vector<PoeRow> Rows()
{
    // Later than both revocations and than every POE in the table, so an item's POE is never in
    // the future of a check made at this time.
    const int64_t T = Utc("2023-03-01 00:00:00");
    const auto crl = X509ChainPolicy::revCrl;
    const auto all = X509ChainPolicy::revOptAllButSelfSigned;
    // Paths run from the leaf to the root, the order in which the chain's elements are compared.
    const std::vector<std::string> x = {"leafX", "int2", "root"};
    const std::vector<std::string> rr = {"leafR", "int", "root"};
    // The leafX rows trace the retry. int2-x1, proven 2023-02-15, lies after r, so an earlier CRL
    // is sought: without one the result is 147; with int2-x0 from 2022-12-10 it is 149 at T and 0
    // at 2022-12-20. Equality depends on the step: a CRL proven exactly at r is accepted at first,
    // but the retry passes over int2-x1r at r and takes int2-x0. For the check time, equality
    // counts as revoked: leafR gives 149 at R and 0 at R - 1.
    return {
        {"an intermediate without POE, before any CRL is read",
         "leafX",
         {"int2"},
         {{"cert:leafX", Utc("2022-12-20 00:00:00")},
          {"crl:int2-x1", Utc("2022-12-20 00:00:00")},
          {"crl:root-r2", Utc("2023-02-15 00:00:00")}},
         T,
         crl,
         all,
         167,
         "BuildChainWithPOE: Certificate POE not found. Certificate: " + Subject("int2") + ".",
         {},
         {},
         {{"crl:int2-x1", Utc("2022-12-20 00:00:00")},
          {"crl:root-r2", Utc("2023-02-15 00:00:00")}}},
        {"no CRL proven before the issuer's revocation",
         "leafX",
         {"int2"},
         kLeafXWithLateX1,
         T,
         crl,
         all,
         147,
         "CheckRevocationWithPOE: Unable to obtain CRL before issuer revocation time: 01.01.2023 "
         "00:00:00. Certificate: " +
             Subject("leafX"),
         x,
         {"root-r2"},
         {{"crl:root-r2", Utc("2023-02-15 00:00:00")}}},
        {"an earlier CRL serves, the issuer's revocation decides",
         "leafX",
         {"int2"},
         With(kLeafXWithLateX1, {{"crl:int2-x0", Utc("2022-12-10 00:00:00")}}),
         T,
         crl,
         all,
         149,
         "BuildSolveWithPOE: CRL certificate status revoked.",
         x,
         {"int2-x0", "root-r2"},
         {{"crl:int2-x0", Utc("2022-12-10 00:00:00")},
          {"crl:root-r2", Utc("2023-02-15 00:00:00")}}},
        {"before the issuer's revocation it passes",
         "leafX",
         {"int2"},
         With(kLeafXWithLateX1, {{"crl:int2-x0", Utc("2022-12-10 00:00:00")}}),
         Utc("2022-12-20 00:00:00"),
         crl,
         all,
         0,
         "",
         x,
         {"int2-x0", "root-r2"},
         {{"crl:int2-x0", Utc("2022-12-10 00:00:00")}}},
        {"a CRL proven exactly at r decides without a retry",
         "leafX",
         {"int2"},
         LeafXWithX1At(r),
         T,
         crl,
         all,
         149,
         "",
         x,
         {"int2-x1", "root-r2"},
         {{"crl:int2-x1", r}}},
        {"the retry passes over a CRL proven at r",
         "leafX",
         {"int2"},
         With(kLeafXWithLateX1, {{"crl:int2-x1r", r}, {"crl:int2-x0", Utc("2022-12-10 00:00:00")}}),
         T,
         crl,
         all,
         149,
         "",
         x,
         {"int2-x0", "root-r2"},
         {{"crl:int2-x1r", r}, {"crl:int2-x0", Utc("2022-12-10 00:00:00")}}},
        {"revoked at the verification time",
         "leafR",
         {"int"},
         kLeafR,
         R,
         crl,
         all,
         149,
         "",
         rr,
         {"int-b", "root-long"},
         {{"crl:int-b", Utc("2022-07-10 00:00:00")}}},
        {"a second before the revocation",
         "leafR",
         {"int"},
         kLeafR,
         R - 1,
         crl,
         all,
         0,
         "",
         rr,
         {"int-b", "root-long"},
         {{"crl:root-long", Utc("2022-07-10 00:00:00")}}},
        {"option 0 still tests the path",
         "leafR",
         {"int"},
         kLeafR,
         Utc("2022-07-15 00:00:00"),
         crl,
         X509ChainPolicy::revOptNone,
         149,
         "",
         rr,
         {"int-b", "root-long"},
         {}},
        {"mode 1 offers no stored CRL",
         "leafR",
         {"int"},
         kLeafR,
         Utc("2022-07-15 00:00:00"),
         X509ChainPolicy::revOcsp,
         all,
         147,
         "CheckRevocationWithPOE: Unable to obtain CRL. Certificate: " + Subject("leafR"),
         rr,
         {},
         {}},
        {"a POE before Root2 existed takes IntX2 out; the path through IntX1 passes",
         "leafY",
         {"intx2", "intx1"},
         {{"cert:leafY", Utc("2022-01-01 00:00:00")},
          {"cert:intx2", Utc("2018-01-01 00:00:00")},
          {"cert:intx1", Utc("2018-01-01 00:00:00")},
          {"crl:intx-k", Utc("2022-07-10 00:00:00")},
          {"crl:root-long", Utc("2022-07-10 00:00:00")},
          {"crl:root2-long", Utc("2022-07-10 00:00:00")}},
         Utc("2022-07-15 00:00:00"),
         crl,
         all,
         0,
         "",
         {"leafY", "intx1", "root"},
         {"intx-k", "root-long"},
         {},
         {"root", "root2"}},
        {"without IntX1 no path is left",
         "leafY",
         {"intx2"},
         {{"cert:leafY", Utc("2022-01-01 00:00:00")},
          {"cert:intx2", Utc("2018-01-01 00:00:00")},
          {"crl:intx-k", Utc("2022-07-10 00:00:00")},
          {"crl:root2-long", Utc("2022-07-10 00:00:00")}},
         Utc("2022-07-15 00:00:00"),
         crl,
         all,
         146,
         "",
         {},
         {},
         {},
         {"root", "root2"}},
        {"164 although the path through Sub2 passes",
         "leafS",
         {"sub1", "sub2", "midr", "intp"},
         {{"cert:leafS", Utc("2022-01-01 00:00:00")},
          {"cert:sub1", Utc("2023-02-01 00:00:00")},
          {"cert:sub2", Utc("2020-06-01 00:00:00")},
          {"cert:midr", Utc("2015-06-01 00:00:00")},
          {"cert:intp", Utc("2015-06-01 00:00:00")},
          {"crl:sub-s", Utc("2023-02-15 00:00:00")},
          {"crl:midr-mid", Utc("2023-02-15 00:00:00")},
          {"crl:intp-mid", Utc("2023-02-15 00:00:00")},
          {"crl:root-midr", Utc("2023-02-15 00:00:00")}},
         T,
         crl,
         all,
         164,
         "CheckRevocationWithPOE: Certificate POE is higher than issuer revocation time. "
         "Certificate: " +
             Subject("sub1"),
         {"leafS", "sub2", "intp", "root"},
         {"sub-s", "intp-mid", "root-midr"},
         {{"crl:sub-s", Utc("2023-02-15 00:00:00")}}},
    };
}

TEST(X509ChainPoe, BuildWithPoeTable)
{
    // Setup and store are made anew for each row, because a build can change the store it is given
    // and the checks below compare that store with this row's items alone.
    for (const PoeRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        VelcorLog log;
        PoeSetup setup(row.trusted, row.intermediates);
        setup.policy.SetRevocationMode(row.mode);
        setup.policy.SetRevocationOption(row.option);
        ValidationDataStore store;
        tarntest::FillPoeStore(store, row.items);
        // A failed build comes back as a code and a message, not as an exception, and its chain is
        // still there: everything below reads build.chain in both cases.
        const tarntest::PoeBuild build = tarntest::RunBuildWithPoe(setup, row.leaf, row.at, &store);
        EXPECT_EQ(row.expected, build.code) << build.message << "\n" << log.All();
        // An empty text skips the check; it does not demand a log without errors.
        if (!row.errorStart.empty()) {
            EXPECT_TRUE(log.HasErrorStarting(row.errorStart)) << log.All();
        }
        // The elements: the last path tried, each with the CRL used for it.
        const auto& elements = build.chain->GetElements();
        // Has to be fatal: the next loop indexes the elements by the expected length and would run
        // past the end of a shorter path. A mismatch therefore also ends the test before the
        // remaining rows.
        ASSERT_EQ(row.path.size(), elements.GetSize());
        for (size_t i = 0; i < row.path.size(); ++i)
            EXPECT_EQ(1, elements[i].GetCertificate()->Equals(PkiCert(row.path[i]))) << i;
        // 147 is left out because the element that found no CRL has none: that row has three
        // elements but only root-r2. 164 is included, as its last try completes.
        if (row.expected == 0 || row.expected == 149 || row.expected == 164) {
            // With three elements, 0 and 1 must carry a CRL and 2, the root, must not. Writing i +
            // 1 < size avoids subtracting from an unsigned size.
            for (size_t i = 0; i < elements.GetSize(); ++i)
                EXPECT_EQ(i + 1 < elements.GetSize(), elements[i].GetCrl() != nullptr) << i;
        }
        // Comparing role names instead of CRL objects makes a mismatch readable, and comparing
        // whole lists checks order and number at once. For leafS the expected order is the CRL for
        // leafS, then for sub2, then for intp.
        std::vector<std::string> crls;
        const tarnstd::TarnVector<VelcorLib::X509Crl> used = build.chain->EnumCrls();
        for (size_t i = 0; i < used.GetSize(); ++i)
            crls.push_back(tarntest::CrlRole(used[i], kCrlRoles));
        EXPECT_EQ(row.crls, crls);
        // The store keeps each CRL with its earliest POE; nothing is lost.
        for (const PoeItem& item : row.storeCrlsAfter) {
            // Drops the four characters of "crl:", so "crl:int2-x0" becomes the role "int2-x0". An
            // item without that prefix would lose part of its name.
            const VelcorLib::X509Crl crl = PkiCrl(item.value.substr(4));
            // No row expects a negative time, so a lookup that leaves the variable untouched
            // cannot pass by accident.
            int64_t poe = -1;
            EXPECT_EQ(1, store.GetPOECrl(&crl, &poe)) << item.value;
            EXPECT_EQ(item.poe, poe) << item.value;
        }
        size_t crlItems = 0;
        // rfind with position 0 looks at the start of the text only, which makes it a prefix test.
        // The sum works because no row lists a CRL twice: kLeafXWithLateX1 gives 2, and with
        // int2-x0 added 3, including the int2-x1 that the retry passed over.
        for (const PoeItem& item : row.items)
            crlItems += item.value.rfind("crl:", 0) == 0 ? 1 : 0;
        EXPECT_EQ(crlItems, store.GetCrls().GetSize());
        // A failure is kept as the chain's first failure.
        EXPECT_EQ(row.expected != 0, !build.chain->GetExceptionStore().IsEmpty());
    }
}

// A CRL the source supplies must be current after the check time (equal is
// not later); it is proven to exist now, so the issuer is then tested now.
TEST(X509ChainPoe, SourceCrlNeedsANextUpdateLaterThanTheTime)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    // Read from the PKI of this run because the two CRLs below lie on either side of it:
    // int-next-t is refused at this time and int-next-t1 accepted.
    const int64_t T = pki.Time("poe.t");
    struct Row
    {
        const char* sourceCrl;
        int expected;
    };
    const Row rows[] = {{"int-next-t", 147}, {"int-next-t1", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sourceCrl);
        PoeSetup setup({"root"}, {"int"});
        // Both flags are needed: the online one lets the build ask the CRL client, the other keeps
        // the store's values in use. Combining enum values gives an integer, hence the cast back.
        setup.policy.SetChainBuildMode(static_cast<X509ChainPolicy::cptChainBuildMode>(
            X509ChainPolicy::cptChainBuildOnline | X509ChainPolicy::cptChainBuildSuppliedValData));
        tarntest::CountingCrlSource source;
        source.AddCrlFile(pki.Path(std::string("crl.") + row.sourceCrl + ".der"));
        // The source must not be the one to turn a CRL down because of its time; otherwise the 147
        // would not show that the build itself tests nextUpdate.
        source.SetAnswer(tarntest::CountingCrlSource::Answer::ServeAnyTime);
        setup.policy.SetCrlClient(&source);
        ValidationDataStore store;
        // Taken before the build and again after it, so the POE given to the served CRL can be
        // bounded without knowing the exact second.
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        // No CRL covering leafA is put in, so the build has to turn to the source. The root's CRL
        // is proven an hour before now, since the check of the issuer happens at the present time
        // and not at T.
        tarntest::FillPoeStore(store, {{"cert:leafA", T},
                                       {"cert:int", Utc("2015-06-01 00:00:00")},
                                       {"crl:root-now", now - 3600}});
        const tarntest::PoeBuild build = tarntest::RunBuildWithPoe(setup, "leafA", T, &store);
        const int64_t after = static_cast<int64_t>(std::time(nullptr));
        EXPECT_EQ(row.expected, build.code) << build.message;
        // Holds for both rows, so the 147 cannot come from a source that was never asked. The
        // exact number is left open.
        EXPECT_GE(source.AfterTimeCalls(), 1);
        const VelcorLib::X509Crl served = PkiCrl(row.sourceCrl);
        int64_t poe = -1;
        if (row.expected == 0) {
            // The accepted CRL has joined the store with the time of the build as its POE, not
            // with T, the time being verified.
            EXPECT_EQ(1, store.GetPOECrl(&served, &poe));
            EXPECT_GE(poe, now);
            EXPECT_LE(poe, after);
            // Fatal, because the next line reads element 0, the leaf, whose CRL must be the served
            // one.
            ASSERT_EQ(3u, build.chain->GetElements().GetSize());
            EXPECT_EQ(1, build.chain->GetElements()[0].GetCrl()->Equals(served));
        } else {
            // A refused CRL must not stay in the store, where a later build could find it with a
            // POE.
            EXPECT_EQ(0, store.GetPOECrl(&served, &poe));
        }
    }
}

// The null store is reported in three places that must agree: the exception, the log line and the
// chain's own exception store. The last shows that even a refusal before any path is tried is
// recorded in the chain.
TEST(X509ChainPoe, NullStoreIsRefusedAtTheEntry)
{
    VelcorLog log;
    PoeSetup setup({"root"}, {"int2"});
    const tarntest::PoeBuild build =
        tarntest::RunBuildWithPoe(setup, "leafX", Utc("2023-03-01 00:00:00"), nullptr);
    EXPECT_EQ(102, build.code);
    EXPECT_EQ("pPOEStore=NULL", build.message);
    EXPECT_TRUE(log.HasLine("error", "BuildWithPOE: ValidationDataStore is not set.")) << log.All();
    EXPECT_FALSE(build.chain->GetExceptionStore().IsEmpty());
}

// The plain paths of the fixtures, as `openssl verify -attime` sees them,
// with the intermediates in the extra store's order.
TEST(X509ChainPoe, PlainPathsAgreeWithOpenSsl)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    struct Row
    {
        const char* leaf;
        std::vector<std::string> intermediates;
        int64_t at;
    };
    // leafX after r and leafR at R fail in the table above, yet must pass here, where neither the
    // tool nor BuildPath is asked about revocation. That ties the table's failures to CRLs and
    // POE, not to broken signatures or validity periods in the fixtures.
    const Row rows[] = {
        {"leafX", {"int2"}, Utc("2023-03-01 00:00:00")},
        {"leafX", {"int2"}, Utc("2022-12-20 00:00:00")},
        {"leafR", {"int"}, R},
        {"leafA", {"int"}, pki.Time("poe.t")},
        {"leafY", {"intx2", "intx1"}, Utc("2022-07-15 00:00:00")},
        {"leafS", {"sub1", "sub2", "midr", "intp"}, Utc("2023-03-01 00:00:00")},
    };
    // Both roots in one file: the tool reads one -CAfile.
    const std::string roots = ::testing::TempDir() + "poe-roots.pem";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool opens it.
    std::ofstream(roots) << pki.Text("root.cert.pem") << pki.Text("root2.cert.pem");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.leaf);
        // -attime takes seconds since 1970, the unit of row.at, so both sides judge validity at
        // the same moment.
        std::string cmd =
            "openssl verify -attime " + std::to_string(row.at) + " -CAfile '" + roots + "'";
        for (const std::string& i : row.intermediates)
            cmd += " -untrusted '" + pki.Path(i + ".cert.pem") + "'";
        // The output is discarded; the exit status alone decides. The quotes keep paths with
        // spaces in one piece.
        cmd += " '" + pki.Path(std::string(row.leaf) + ".cert.pem") + "' >/dev/null 2>&1";
        // A shell that cannot find the tool also gives a nonzero status, so a machine without
        // openssl fails this test and does not skip it.
        EXPECT_EQ(0, std::system(cmd.c_str()));
        // Trusts the same two roots as the file given to the tool; with fewer, the two results
        // would not be comparable.
        PoeSetup setup({"root", "root2"}, row.intermediates);
        VelcorLib::X509Chain chain(&setup.policy);
        const VelcorLib::X509Certificate leaf = PkiCert(row.leaf);
        EXPECT_NO_THROW(chain.BuildPath(&leaf, row.at));
    }
}

// ---- certificate verification over proof-of-existence data ---------------------

struct VerifyPoeRun
{
    // Stays 0 when Verify returns without throwing.
    int code = 0;
    std::string message;
    // Owns the chain that Verify hands out through its last argument and deletes it with the run.
    // Null if Verify set none, so tests check it before use.
    std::unique_ptr<VelcorLib::X509Chain> chain;
};

// Turns a CryptException into code and message so that one call can be checked for both success
// and failure. Any other exception passes on and fails the test.
VerifyPoeRun VerifyWithPoe(const std::string& leaf, int64_t time, const X509ChainPolicy* policy,
                           ValidationDataStore* store)
{
    VerifyPoeRun run;
    // Starts as null because Verify may throw before it sets the pointer; the reset below then
    // simply stores null.
    VelcorLib::X509Chain* chain = nullptr;
    const VelcorLib::X509Certificate cert = PkiCert(leaf);
    try {
        cert.Verify(VelcorLib::X509Certificate::cptVerifyChain, time, policy, store, nullptr,
                    &chain);
    } catch (const VelcorLib::CryptException& e) {
        run.code = e.GetErrorNumber();
        run.message = tarntest::ToUtf8(e.GetErrorMessage().c_str());
    }
    // Stands after the handler so that a failed verification keeps its chain too: the 149 case
    // below reads the policy and the elements from it.
    run.chain.reset(chain);
    return run;
}

TEST(X509ChainPoe, CertificateVerifyBuildsOverTheStore)
{
    {
        SCOPED_TRACE("through Verify, after and before the issuer's revocation");
        // The extra store gets no intermediates, so int2 can reach the path only from the
        // validation data.
        PoeSetup setup({"root"}, {});
        for (const auto& [at, expected] : std::vector<std::pair<int64_t, int>>{
                 {Utc("2023-03-01 00:00:00"), 149}, {Utc("2022-12-20 00:00:00"), 0}}) {
            // One store for each time, since Verify writes to the store it is given and the second
            // run must not start from the first one's changes.
            ValidationDataStore store;
            tarntest::FillPoeStore(
                store, With(kLeafXWithLateX1, {{"crl:int2-x0", Utc("2022-12-10 00:00:00")}}));
            const VerifyPoeRun run = VerifyWithPoe("leafX", at, &setup.policy, &store);
            EXPECT_EQ(expected, run.code) << run.message;
            ASSERT_NE(nullptr, run.chain);
            EXPECT_EQ(&setup.policy, run.chain->GetPolicy()) << "the caller's policy, not the copy";
            EXPECT_EQ(3u, run.chain->GetElements().GetSize());
        }
    }
    {
        SCOPED_TRACE("the store's values are the only extra certificates and CRLs");
        PoeSetup setup({"root"}, {});  // an empty extra store of the caller's
        ValidationDataStore store;
        // leafA itself is not filled in, which lets the checks below see Verify add it. leafR is
        // not on the path and only makes the count tell more.
        tarntest::FillPoeStore(store, {{"cert:int", Utc("2015-06-01 00:00:00")},
                                       {"cert:leafR", Utc("2020-06-01 00:00:00")},
                                       {"crl:int-b", Utc("2022-07-10 00:00:00")},
                                       {"crl:root-long", Utc("2022-07-10 00:00:00")}});
        const std::vector<unsigned char> der =
            tarntest::TestPki::ForThisRun().Bytes("ocsp.leafA-good.resp");
        DostelLib::OcspResponse response;
        response.Decode(der.data(), static_cast<unsigned long>(der.size()));
        store.AddOcsp(&response, Utc("2022-06-15 12:00:00"));
        const int64_t at = Utc("2022-07-15 00:00:00");
        const VerifyPoeRun run = VerifyWithPoe("leafA", at, &setup.policy, &store);
        EXPECT_EQ(0, run.code) << run.message;
        // The intermediates were used for the path but must not turn up in the caller's own extra
        // store.
        EXPECT_EQ(0u, setup.extra.GetCertificates().GetSize());
        int64_t poe = 0;
        const VelcorLib::X509Certificate leaf = PkiCert("leafA");
        EXPECT_EQ(1, store.GetPOECertificate(&leaf, &poe));
        EXPECT_EQ(at, poe) << "the verified certificate joins the store at the time";
        // int and leafR from the fill, plus leafA added by Verify.
        EXPECT_EQ(3u, store.GetCertificates().GetSize());
    }
    {
        SCOPED_TRACE("time 0 is now, also for the certificate's POE");
        PoeSetup setup({"root"}, {});
        ValidationDataStore store;
        const int64_t before = static_cast<int64_t>(std::time(nullptr));
        // The CRLs have to be current at the real clock time, unlike the fixed dates elsewhere,
        // and are proven an hour before it.
        tarntest::FillPoeStore(store, {{"cert:int", Utc("2015-06-01 00:00:00")},
                                       {"crl:int-now", before - 3600},
                                       {"crl:root-now", before - 3600}});
        const VerifyPoeRun run = VerifyWithPoe("leafA", 0, &setup.policy, &store);
        const int64_t after = static_cast<int64_t>(std::time(nullptr));
        EXPECT_EQ(0, run.code) << run.message;
        int64_t poe = 0;
        const VelcorLib::X509Certificate leaf = PkiCert("leafA");
        EXPECT_EQ(1, store.GetPOECertificate(&leaf, &poe));
        // The starting value 0 lies below this bound, so a certificate stored with the literal
        // time 0 would fail here.
        EXPECT_GE(poe, before);
        EXPECT_LE(poe, after);
    }
    {
        SCOPED_TRACE("misuse");
        PoeSetup setup({"root"}, {"int"});
        // The message shows that the policy from PoeSetup already asks for supplied validation
        // data; that flag is what makes a null store an error.
        const VerifyPoeRun noStore = VerifyWithPoe("leafA", 0, &setup.policy, nullptr);
        EXPECT_EQ(102, noStore.code);
        EXPECT_EQ("GetChainBuildMode() & X509ChainPolicy::cptChainBuildSuppliedValData && "
                  "pStore == NULL",
                  noStore.message);
        // Store and policy are both null here and the message names the policy, so the policy is
        // tested first.
        const VerifyPoeRun noPolicy = VerifyWithPoe("leafA", 0, nullptr, nullptr);
        EXPECT_EQ(102, noPolicy.code);
        EXPECT_EQ("pChainPolicy=NULL", noPolicy.message);
        ValidationDataStore store;
        const VelcorLib::X509Certificate empty;
        // Adding the empty certificate is not refused; the error appears only when Verify goes
        // through the store's items, with 101 instead of the 102 for null arguments.
        store.AddCertificate(&empty, 5);
        const VerifyPoeRun emptyItem = VerifyWithPoe("leafA", 0, &setup.policy, &store);
        EXPECT_EQ(101, emptyItem.code);
        EXPECT_EQ("certNext.GetCertificate()=NULL or certNext.GetCertificate()->GetX509()=NULL",
                  emptyItem.message);
    }
}

}  // namespace
