// libpellam's start-up exports as a host calls them: Initialize and
// Uninitialize in any order and with any flags, the version text appended
// to what the host passes, and the logging table that loggers copy when
// they are made.
#include <brasko/TarnStringW.h>
#include <pellam/CrlException.h>
#include <pellam/CurlHttpClient.h>
#include <pellam/Pellam.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "common/printers.h"
#include "fake_log_host.h"

namespace {

TEST(PellamStartup, InitializeAndUninitializeAlwaysSucceed)
{
    for (int flags : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(1, Pellam_Initialize(flags));
        EXPECT_EQ(1, Pellam_Initialize(flags));  // again, over what is there
        EXPECT_EQ(1, Pellam_Uninitialize());
        EXPECT_EQ(1, Pellam_Uninitialize());  // nothing left to free
    }
    EXPECT_EQ(1, Pellam_Uninitialize());  // without any Initialize before
}

TEST(PellamStartup, VersionTextIsAppendedAsFiveLines)
{
    const std::string lines = "Product: Pellam\n"
                              "Version: v1\\.2\\.5\\.0\n"
                              "Revision: [^\n]*\n"
                              "Build date: [A-Z][a-z]{2} [ 123][0-9] [0-9]{4}\n"
                              "Build time: [0-9]{2}:[0-9]{2}:[0-9]{2}";
    struct Row
    {
        const char16_t* before;
        std::string pattern;
    };
    const Row rows[] = {
        {u"", lines},
        {u"Host 2.0\n", "Host 2\\.0\n" + lines},
        {u"x", "x" + lines},  // no separator is added in front
    };
    for (const Row& row : rows) {
        tarnstd::TarnStringW out(row.before);
        ASSERT_EQ(1, Pellam_GetVersionString(out));
        const std::string text = tarntest::ToUtf8(out.c_str());
        EXPECT_TRUE(std::regex_match(text, std::regex(row.pattern))) << text;
    }
}

// A logger copies the table when its object is made: a transport made while
// the host's table is installed opens "CrlLogger.<class>" and logs through
// it after the table is gone; one made after a null table stays silent.
TEST(PellamStartup, LoggersKeepTheTableOfTheirCreation)
{
    FakeLogHost host;
    ASSERT_EQ(1, Pellam_InitializeLogging(host.Table()));
    auto before = std::make_unique<PellamLib::CurlHttpClient>();
    ASSERT_EQ(1, Pellam_InitializeLogging(nullptr));
    auto after = std::make_unique<PellamLib::CurlHttpClient>();
    EXPECT_EQ(std::vector<std::u16string>{u"CrlLogger.CurlHttpClient"}, host.Opened());

    auto get = [](PellamLib::CurlHttpClient& client) {
        try {
            client.Get(u"");
        } catch (const PellamLib::CrlException&) {
            // Expected (102): only the Error line written before the throw counts.
        }
    };
    get(*after);
    EXPECT_TRUE(host.Of("error").empty());
    get(*before);
    ASSERT_EQ(1u, host.Of("error").size());
    EXPECT_EQ(u"Server address not set", host.Of("error")[0].text);
    before.reset();
    EXPECT_EQ(1u, host.Of("close").size());
}

}  // namespace
