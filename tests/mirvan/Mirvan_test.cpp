// libmirvan's start-up exports as a host calls them: Initialize and
// Uninitialize in any order, the version text, and the logging table that
// loggers copy when they are made.
#include <brasko/TarnStringW.h>
#include <mirvan/Mirvan.h>
#include <mirvan/TspClient.h>
#include <mirvan/TspException.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "common/printers.h"
#include "fake_log_host.h"

TEST(MirvanStartup, InitializeAndUninitializeAlwaysSucceed)
{
    for (int flags : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(1, Mirvan_Initialize(flags));
        EXPECT_EQ(1, Mirvan_Initialize(flags));  // again, over what is there
        EXPECT_EQ(1, Mirvan_Uninitialize());
        EXPECT_EQ(1, Mirvan_Uninitialize());  // nothing left to free
    }
}

TEST(MirvanStartup, VersionText)
{
    tarnstd::TarnStringW out(u"something else");
    ASSERT_EQ(1, Mirvan_GetVersionString(out));
    const std::string text = tarntest::ToUtf8(out.c_str());
    EXPECT_TRUE(std::regex_match(
        text, std::regex("Version:v1\\.4\\.4\\.0,Revision:[^,]*,Build date:[A-Z][a-z]{2} "
                         "[ 123][0-9] [0-9]{4},Build time:[0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << text;
}

// A logger copies the table when its object is made: a client made while
// the host's table is installed logs through it after the table is gone,
// and one made afterwards stays silent.
TEST(MirvanStartup, LoggersKeepTheTableOfTheirCreation)
{
    FakeLogHost host;
    ASSERT_EQ(1, Mirvan_InitializeLogging(host.Table()));
    auto before = std::make_unique<MirvanLib::TspClient>();
    ASSERT_EQ(1, Mirvan_InitializeLogging(nullptr));
    auto after = std::make_unique<MirvanLib::TspClient>();
    EXPECT_EQ(std::vector<std::u16string>{u"Mirvan.TspClient"}, host.Opened());

    auto ask = [](MirvanLib::TspClient& client) {
        try {
            client.TimeStamp(nullptr, 32, 0);
        } catch (const MirvanLib::TspException&) {
            // Expected: only the Error line written before the throw counts.
        }
    };
    ask(*after);
    EXPECT_TRUE(host.Of("error").empty());
    ask(*before);
    ASSERT_EQ(1u, host.Of("error").size());
    EXPECT_EQ(u"TimeStamp: Hashed data not set", host.Of("error")[0].text);
    before.reset();
    EXPECT_EQ(1u, host.Of("close").size());
}
