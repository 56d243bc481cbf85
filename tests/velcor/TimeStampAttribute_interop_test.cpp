// Real tokens in time-stamp attributes (d-trust.tsr holds a bare token
// despite its name; disig.tst), read in place.
#include <velcor/TimeStampAttribute.h>

#include <gtest/gtest.h>

#include <string>

#include "common/tools.h"
#include "policy_test_util.h"
#include "velcor_start.h"

namespace {

using namespace policytest;
using VelcorLib::TimeStampAttribute;

// Wraps tokens from real time-stamp services in an attribute and checks that their bytes come
// through unchanged, both inside the encoding and as the attribute's value. Without a configured
// sample directory the test is skipped.
TEST(TimeStampAttributeSamples, AttributesCarryRealTokensVerbatim)
{
    if (std::string(TARN_INTEROP_DIR).empty())
        GTEST_SKIP() << "the real-world samples were not found";
    tarntest::StartVelcorForTests();
    const std::string dir(TARN_INTEROP_DIR);
    for (const std::string& path :
         {dir + "/cades/validation/d-trust.tsr", dir + "/spi/disig.tst"}) {
        SCOPED_TRACE(path);
        const std::string token = tarntest::ReadFile(path);
        ASSERT_FALSE(token.empty());
        TimeStampAttribute attr = TimeStampAttribute::CreateFromToken(Bytes(token));
        // The token must appear as one unbroken run of bytes, which a decoder that re-encoded it
        // could not guarantee.
        EXPECT_NE(std::string::npos, Str(attr.Encode()).find(token));
        EXPECT_EQ(token, Str(attr.GetValue()));
        EXPECT_GT(attr.GetTimeStamp().GetTime(), 1000000000);
    }
}

}  // namespace
