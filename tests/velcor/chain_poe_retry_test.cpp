// Proof-of-existence builds whose tries could run forever: the target's own
// POE is the problem, so taking a certificate out changes nothing. They run
// in an executable of their own under a short CTest time-out.
#include <velcor/Velcor.h>
#include <velcor/X509Chain.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velcor/poe_fixture.h"
#include "velcor/velcor_log.h"

namespace {

using tarntest::PoeItem;
using tarntest::Utc;
using tarntest::VelcorLog;

struct RetryRow
{
    const char* name;
    int64_t leafPoe;
    int expected;
    const char* errorStart;
};

TEST(X509ChainPoeRetries, TheTargetsOwnPoeEndsTheBuild)
{
    const RetryRow rows[] = {
        // Proven only after Int2's revocation at r: taking leafX out
        // cannot give another path.
        {"POE after the issuer's revocation", Utc("2023-02-01 00:00:00"), 164,
         "CheckRevocationWithPOE: Certificate POE is higher than issuer revocation time."},
        // Proven before Int2 existed: the target itself is rejected.
        {"POE before the issuer's notBefore", Utc("2014-01-01 00:00:00"), 146,
         "BuildChainWithPOE: Certificate POE outside issuer validity."},
    };
    for (const RetryRow& row : rows) {
        SCOPED_TRACE(row.name);
        VelcorLog log;
        tarntest::PoeSetup setup({"root"}, {"int2"});
        VelcorLib::ValidationDataStore store;
        tarntest::FillPoeStore(store, {{"cert:leafX", row.leafPoe},
                                       {"cert:int2", Utc("2015-06-01 00:00:00")},
                                       {"crl:int2-x1", Utc("2022-12-20 00:00:00")},
                                       {"crl:root-r2", Utc("2023-02-15 00:00:00")}});
        const tarntest::PoeBuild build =
            tarntest::RunBuildWithPoe(setup, "leafX", Utc("2023-03-01 00:00:00"), &store);
        EXPECT_EQ(row.expected, build.code) << build.message;
        EXPECT_TRUE(log.HasErrorStarting(row.errorStart)) << log.All();
        EXPECT_FALSE(build.chain->GetExceptionStore().IsEmpty());
    }
}

}  // namespace
