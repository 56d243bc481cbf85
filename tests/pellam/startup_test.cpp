// What Pellam_Initialize and Pellam_Uninitialize do to libcurl's counted
// global state, which other libraries and the host share. libcurl's two
// global calls are wrapped here (this executable's definitions take the
// library objects' references) and counted before they reach libcurl. The
// lock array and the rest of the start-up are tested with mirvan's and
// dostel's in tests/abi.
#include <pellam/Pellam.h>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include "common/next_definition.h"

namespace {

int g_globalInits = 0;
int g_globalCleanups = 0;

}  // namespace

extern "C" CURLcode curl_global_init(long flags)
{
    ++g_globalInits;
    static const auto next = tarntest::NextDefinition<CURLcode (*)(long)>("curl_global_init");
    return next(flags);
}

extern "C" void curl_global_cleanup(void)
{
    ++g_globalCleanups;
    static const auto next = tarntest::NextDefinition<void (*)(void)>("curl_global_cleanup");
    next();
}

namespace {

// Every curl_global_init wants its curl_global_cleanup, and the last one
// tears libcurl down under whoever still uses it: the host or mirvan,
// whose curl_easy_init takes no count of its own. So libpellam starts
// libcurl once per process, and its clean-up leaves libcurl alone, however
// often and in whatever order a host calls the pair.
TEST(PellamCurl, StartsLibcurlOnceAndNeverCleansItUp)
{
    ASSERT_EQ(0, g_globalInits);
    ASSERT_EQ(1, Pellam_Initialize(0));
    EXPECT_EQ(1, g_globalInits);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(1, Pellam_Uninitialize());
        EXPECT_EQ(1, Pellam_Uninitialize());  // unbalanced
        EXPECT_EQ(1, Pellam_Initialize(round));
    }
    EXPECT_EQ(1, g_globalInits);
    EXPECT_EQ(0, g_globalCleanups);

    // libcurl is still up and usable for the host.
    CURL* easy = curl_easy_init();
    EXPECT_NE(nullptr, easy);
    curl_easy_cleanup(easy);
}

}  // namespace
