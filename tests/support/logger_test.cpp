#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "fake_log_host.h"
#include "support/logger.h"

namespace {

class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override { InstallLogCallbacks(host.Table()); }
    void TearDown() override { SetLogCallbacks(nullptr); }
    FakeLogHost host;
};

TEST_F(LoggerTest, ChannelNames)
{
    struct Row
    {
        const char* name;
        const char16_t* loggerName;
        const char16_t* prefix;    // installed before the logger is made
        const char16_t* expected;  // null: open is never called
    };
    const Row rows[] = {
        {"null name", nullptr, u"Test", nullptr},
        {"empty name", u"", u"Test", nullptr},
        {"single point", u".", u"Test", nullptr},
        {"prefixed", u"X509Chain", u"Test", u"Test.X509Chain"},
        {"dotted component", u"SignedCms.SignerInfo", u"Test", u"Test.SignedCms.SignerInfo"},
        {"leading point is absolute", u".Velcor", u"Test", u"Velcor"},
        {"absolute without prefix", u".Velcor", nullptr, u"Velcor"},
        {"bare name without prefix", u"X509Chain", nullptr, u"X509Chain"},
        {"empty prefix", u"X509Chain", u"", u"X509Chain"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host.events.clear();
        SetLogNamePrefix(row.prefix);
        {
            Logger logger(row.loggerName);
        }
        if (row.expected)
            EXPECT_EQ(std::vector<std::u16string>{row.expected}, host.Opened());
        else
            EXPECT_TRUE(host.events.empty());
    }
}

TEST_F(LoggerTest, EachLevelUsesItsOwnSlotsWithTheHandle)
{
    int handle = 0;
    host.nextHandle = &handle;
    host.enabledResult = 7;
    Logger logger(u"Component");
    EXPECT_EQ(7, logger.IsErrorEnabled());
    EXPECT_EQ(7, logger.IsWarningEnabled());
    EXPECT_EQ(7, logger.IsInfoEnabled());
    EXPECT_EQ(7, logger.IsDebugEnabled());
    logger.Error(u"e");
    logger.Warning(u"w");
    logger.Info(u"i");
    logger.Debug(u"d");
    logger.ErrorF(u"%d", 1);
    logger.WarningF(u"%d", 2);
    logger.InfoF(u"%d", 3);
    logger.DebugF(u"%d", 4);
    std::vector<std::string> slots;
    for (const LogEvent& e : host.events) {
        slots.push_back(e.slot);
        if (e.slot != "open") {
            EXPECT_EQ(&handle, e.handle) << e.slot;
        }
    }
    EXPECT_EQ(
        (std::vector<std::string>{"open", "isError", "isWarning", "isInfo", "isDebug", "error",
                                  "warning", "info", "debug", "error", "warning", "info", "debug"}),
        slots);
    EXPECT_EQ(u"1", host.Of("error")[1].text);
    EXPECT_EQ(u"4", host.Of("debug")[1].text);
}

TEST_F(LoggerTest, ClosedLoggersNeverCallTheHost)
{
    struct Row
    {
        const char* name;
        bool installBefore;
        int openResult;
    };
    const Row rows[] = {
        {"made before the table was installed", false, 1},
        {"open returned 0 after writing a handle", true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetLogCallbacks(row.installBefore ? host.Table() : nullptr);
        host.openResult = row.openResult;
        auto logger = std::make_unique<Logger>(u"Component");
        SetLogCallbacks(host.Table());
        host.events.clear();
        EXPECT_EQ(0, logger->IsErrorEnabled());
        EXPECT_EQ(0, logger->IsDebugEnabled());
        logger->Error(u"x");
        logger->InfoF(u"%d", 1);
        logger->LogOpenSslErrors("message");
        logger.reset();
        EXPECT_TRUE(host.events.empty());
    }
}

TEST_F(LoggerTest, NullSlotsDoNothing)
{
    LogCallbacks partial = *host.Table();
    partial.isInfoEnabled = nullptr;
    partial.writeWarning = nullptr;
    partial.close = nullptr;
    SetLogCallbacks(&partial);
    {
        Logger logger(u"Component");
        EXPECT_EQ(0, logger.IsInfoEnabled());
        logger.Warning(u"x");
        logger.WarningF(u"%d", 1);
    }
    EXPECT_EQ(std::vector<std::u16string>{u"Test.Component"}, host.Opened());
    EXPECT_EQ(1u, host.events.size());
}

// Writes* answers exactly whether the level's writers reach the host, which
// the is-enabled slots do not: a host may give a write slot without an
// is-enabled one, or an is-enabled slot that says 0 and still be written
// to. Callers skip building a line on it, so a wrong 0 would lose lines.
TEST_F(LoggerTest, WritesTellsWhetherTheWritersReachTheHost)
{
    struct Row
    {
        const char* name;
        bool install;      // the table is installed before the logger is made
        int openResult;    // what the host's open returns
        bool enabledSlot;  // the is-enabled slots are given
        int enabled;       // and what they return
        bool writeSlot;    // the write slots are given
        bool writes;       // expected: the writers reach the host
    };
    const Row rows[] = {
        {"open, write and is-enabled slots", true, 1, true, 1, true, true},
        {"write slots without is-enabled slots", true, 1, false, 0, true, true},
        {"is-enabled slots saying 0", true, 1, true, 0, true, true},
        {"no write slots", true, 1, true, 1, false, false},
        {"open refused", true, 0, true, 1, true, false},
        {"made before any table", false, 1, true, 1, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCallbacks table = *host.Table();
        if (!row.enabledSlot) {
            table.isErrorEnabled = nullptr;
            table.isWarningEnabled = nullptr;
            table.isInfoEnabled = nullptr;
            table.isDebugEnabled = nullptr;
        }
        if (!row.writeSlot) {
            table.writeError = nullptr;
            table.writeWarning = nullptr;
            table.writeInfo = nullptr;
            table.writeDebug = nullptr;
        }
        SetLogCallbacks(row.install ? &table : nullptr);
        host.openResult = row.openResult;
        host.enabledResult = row.enabled;
        Logger logger(u"Component");
        SetLogCallbacks(&table);
        host.events.clear();
        EXPECT_EQ(row.writes, logger.WritesError());
        EXPECT_EQ(row.writes, logger.WritesWarning());
        EXPECT_EQ(row.writes, logger.WritesInfo());
        EXPECT_EQ(row.writes, logger.WritesDebug());
        logger.ErrorF(u"%d", 1);
        logger.WarningF(u"%d", 2);
        logger.InfoF(u"%d", 3);
        logger.DebugF(u"%d", 4);
        EXPECT_EQ(row.writes ? 1u : 0u, host.Of("error").size());
        EXPECT_EQ(row.writes ? 1u : 0u, host.Of("warning").size());
        EXPECT_EQ(row.writes ? 1u : 0u, host.Of("info").size());
        EXPECT_EQ(row.writes ? 1u : 0u, host.Of("debug").size());
        logger.Close();
        EXPECT_FALSE(logger.WritesInfo()) << "a closed logger writes nothing";
    }
    host.openResult = 1;
    host.enabledResult = 1;
}

TEST_F(LoggerTest, LoggersKeepTheTableTheyCopied)
{
    FakeLogHost other;
    Logger before(u"Before");
    InstallLogCallbacks(other.Table());
    Logger after(u"After");
    before.Info(u"to the first table");
    after.Info(u"to the second table");
    EXPECT_EQ(u"to the first table", host.Of("info").at(0).text);
    EXPECT_EQ(u"to the second table", other.Of("info").at(0).text);
    EXPECT_EQ(1u, host.Of("info").size());
    EXPECT_EQ(1u, other.Of("info").size());
}

TEST_F(LoggerTest, CloseReachesTheHostOnce)
{
    {
        Logger logger(u"Component");
        logger.Close();
        logger.Info(u"after close");
    }
    EXPECT_EQ(1u, host.Of("close").size());
    EXPECT_TRUE(host.Of("info").empty());
}

TEST_F(LoggerTest, FormattedLineLimits)
{
    struct Row
    {
        const char* name;
        std::u16string argument;
        const char16_t* format;
        bool whole;
    };
    const Row rows[] = {
        {"1023 units fit", std::u16string(1023, u'a'), u"%ls", true},
        {"1024 units do not", std::u16string(1024, u'a'), u"%ls", false},
        {"empty result", u"", u"%ls", false},
        {"unknown conversion", u"x", u"%ls %k", false},
    };
    Logger logger(u"Component");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host.events.clear();
        logger.ErrorF(row.format, row.argument.c_str());
        ASSERT_EQ(1u, host.Of("error").size());
        EXPECT_EQ(row.whole ? row.argument : u"Message too long.", host.Of("error")[0].text);
    }
}

TEST_F(LoggerTest, OpenSslErrorDump)
{
    Logger logger(u"Component");
    struct Row
    {
        const char* name;
        const char* message;
        bool raise;
        const char* data;  // error data string, when raised
    };
    const Row rows[] = {
        {"empty message writes nothing", "", true, nullptr},
        {"null message writes nothing", nullptr, true, nullptr},
        {"empty queue", "Import", false, nullptr},
        {"real error", "Import", true, nullptr},
        {"invalid UTF-8 in the data", "Import", true, "file \xff\xfe.pem"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host.events.clear();
        ERR_clear_error();
        if (row.raise) {
            const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01};
            const unsigned char* p = garbage;
            ASSERT_EQ(nullptr, d2i_X509(nullptr, &p, sizeof garbage));
            if (row.data)
                ERR_raise_data(ERR_LIB_USER, 1, "%s", row.data);
        }
        logger.LogOpenSslErrors(row.message);
        EXPECT_EQ(0u, ERR_peek_error()) << "the queue is always emptied";
        auto lines = host.Of("error");
        if (!row.message || !row.message[0]) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(1u, lines.size());
        const std::u16string& text = lines[0].text;
        const std::u16string head = u"Import openssl errors:\n";
        ASSERT_EQ(head, text.substr(0, head.size()));
        if (!row.raise) {
            EXPECT_EQ(head, text);
        } else {
            // OpenSSL 3.0's layout: thread:error:code:library:function:reason:file:line:data
            EXPECT_NE(std::u16string::npos, text.find(u":error:"));
            EXPECT_NE(std::u16string::npos, text.find(u"asn1"));
        }
        if (row.data) {
            EXPECT_NE(std::u16string::npos, text.find(u"file \ufffd\ufffd.pem"));
        }
    }
}

}  // namespace
