// libdostel's start-up exports as a host calls them: Initialize and
// Uninitialize in any order, the version text, and the logging table that
// loggers copy when they are made.
#include <brasko/TarnStringW.h>
#include <dostel/Dostel.h>
#include <dostel/OcspClient.h>
#include <dostel/OcspResponse.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "common/tools.h"
#include "dostel_test_util.h"

namespace {

using namespace dosteltest;
using DostelLib::OcspClient;
using DostelLib::OcspResponse;

TEST(DostelStartup, InitializeAndUninitializeInAnyOrder)
{
    for (int flags : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(1, Dostel_Initialize(flags));
        EXPECT_EQ(1, Dostel_Initialize(flags));  // again, over what is there
        EXPECT_EQ(1, Dostel_Uninitialize());
        EXPECT_EQ(1, Dostel_Uninitialize());  // nothing left to free
    }
    // Still usable after a clean-up: OpenSSL was not torn down.
    EXPECT_EQ(1, Dostel_Initialize(1));
    OcspResponse response;
    response.Decode(
        Bytes(tarntest::ReadFile(tarntest::TestPki::ForThisRun().Path("ocsp.leafA-good.resp"))));
    EXPECT_EQ(1u, response.GetSingleResponses().GetSize());
    EXPECT_EQ(1, Dostel_Uninitialize());
}

TEST(DostelStartup, VersionTextReplacesTheArgument)
{
    tarnstd::TarnStringW out(u"something else");
    ASSERT_EQ(1, Dostel_GetVersionString(out));
    const std::string text = tarntest::ToUtf8(out.c_str());
    EXPECT_TRUE(std::regex_match(
        text, std::regex("Version:v1\\.5\\.4\\.0,Revision:[^,]*,Build date:[A-Z][a-z]{2} "
                         "[ 123][0-9] [0-9]{4},Build time:[0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << text;
}

// A logger copies the table when its object is made: a client made while
// the host's table is installed logs through it, named Dostel.OcspClient,
// after the table is gone; one made afterwards stays silent.
TEST(DostelStartup, LoggersKeepTheTableOfTheirCreation)
{
    FakeLogHost host;
    ASSERT_EQ(1, Dostel_InitializeLogging(host.Table()));
    auto before = std::make_unique<OcspClient>();
    ASSERT_EQ(1, Dostel_InitializeLogging(nullptr));
    auto after = std::make_unique<OcspClient>();
    EXPECT_EQ(std::vector<std::u16string>{u"Dostel.OcspClient"}, host.Opened());

    auto ask = [](OcspClient& client) {
        OcspResponse response;
        try {
            client.SendRequest(OcspCertificate(), response, 1);
        } catch (const OcspException&) {
            // Expected: only the Error line written before the throw counts.
        }
    };
    ask(*after);
    EXPECT_TRUE(host.Of("error").empty());
    ask(*before);
    ASSERT_EQ(1u, host.Of("error").size());
    EXPECT_EQ(u"SendRequest: Certificate not set.", host.Of("error")[0].text);
    before.reset();
    EXPECT_EQ(1u, host.Of("close").size());
}

}  // namespace
