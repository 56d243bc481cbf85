// Four libraries carrying the support layer in one process keep four
// logging tables and prefixes; ELF would share one of each (and destroy a
// shared global twice at exit) if any support symbol leaked out.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <regex>
#include <string>

#include <brasko/TarnStringW.h>

#include <dostel/Dostel.h>
#include <dostel/OcspClient.h>
#include <mirvan/Mirvan.h>
#include <mirvan/TspClient.h>
#include <pellam/CrlClientTarn.h>
#include <pellam/Pellam.h>
#include <velcor/Velcor.h>

#include "fake_log_host.h"

namespace {

class Probe
{
public:
    explicit Probe(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle)
            return;
        initialize = reinterpret_cast<int (*)(const LogCallbacks*)>(
            dlsym(m_handle, "Probe_InitializeLogging"));
        newLogger =
            reinterpret_cast<void* (*)(const char16_t*)>(dlsym(m_handle, "Probe_NewLogger"));
        info = reinterpret_cast<void (*)(void*, const char16_t*)>(dlsym(m_handle, "Probe_Info"));
        deleteLogger = reinterpret_cast<void (*)(void*)>(dlsym(m_handle, "Probe_DeleteLogger"));
    }
    ~Probe()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    bool Loaded() const { return m_handle && initialize && newLogger && info && deleteLogger; }

    int (*initialize)(const LogCallbacks*) = nullptr;
    void* (*newLogger)(const char16_t*) = nullptr;
    void (*info)(void*, const char16_t*) = nullptr;
    void (*deleteLogger)(void*) = nullptr;

private:
    void* m_handle;
};

// The hosts outlive every logger: TearDown closes velcor's root logger
// before they go.
class LoggingState : public ::testing::Test
{
protected:
    void TearDown() override
    {
        Velcor_UnInitializeLogging();
        Velcor_InitializeLogging(nullptr, true);
        Velcor_UnInitializeLogging();
    }
    FakeLogHost a, b, c, d;
};

TEST_F(LoggingState, EachLibraryKeepsItsTableAndPrefix)
{
    Probe probeA(TARN_PROBE_A);
    Probe probeB(TARN_PROBE_B);
    ASSERT_TRUE(probeA.Loaded()) << dlerror();
    ASSERT_TRUE(probeB.Loaded()) << dlerror();

    ASSERT_EQ(1, Velcor_InitializeLogging(a.Table(), false));
    ASSERT_EQ(1, Mirvan_InitializeLogging(b.Table()));
    ASSERT_EQ(1, probeA.initialize(c.Table()));
    ASSERT_EQ(1, probeB.initialize(d.Table()));

    void* loggerA = probeA.newLogger(u"X509Chain");
    void* loggerB = probeB.newLogger(u"X509Chain");
    probeA.info(loggerA, u"from A");
    probeB.info(loggerB, u"from B");
    probeA.deleteLogger(loggerA);
    probeB.deleteLogger(loggerB);

    // velcor's root logger opened its channel on velcor's table only.
    EXPECT_EQ(std::vector<std::u16string>{u"Velcor"}, a.Opened());
    ASSERT_EQ(1u, a.Of("debug").size());
    EXPECT_EQ(0u, a.Of("debug")[0].text.rfind(u"Version:v2.19.2.0,Revision:", 0));
    EXPECT_TRUE(b.events.empty()) << "mirvan's table was installed, nothing wrote to it";
    EXPECT_EQ(std::vector<std::u16string>{u"ProbeA.X509Chain"}, c.Opened());
    EXPECT_EQ(std::vector<std::u16string>{u"ProbeB.X509Chain"}, d.Opened());
    EXPECT_EQ(u"from A", c.Of("info").at(0).text);
    EXPECT_EQ(u"from B", d.Of("info").at(0).text);
    EXPECT_EQ(1u, c.Of("close").size());
    EXPECT_EQ(1u, d.Of("close").size());
}

TEST_F(LoggingState, RootLoggerLifecycle)
{
    ASSERT_EQ(1, Velcor_InitializeLogging(a.Table(), false));
    ASSERT_EQ(1, Velcor_InitializeLogging(a.Table(), false));
    // A second call replaced the root logger: the first channel was closed
    // and the version line written again.
    EXPECT_EQ(2u, a.Of("open").size());
    EXPECT_EQ(1u, a.Of("close").size());
    EXPECT_EQ(2u, a.Of("debug").size());
    EXPECT_EQ(1, Velcor_UnInitializeLogging());
    EXPECT_EQ(1, Velcor_UnInitializeLogging());
    EXPECT_EQ(2u, a.Of("close").size()) << "closed once by the first call only";

    a.events.clear();
    EXPECT_EQ(1, Velcor_InitializeLogging(nullptr, false));
    EXPECT_TRUE(a.events.empty()) << "a null table leaves the root logger closed";
}

// velcor, mirvan and dostel with a table each: an object of each library
// opens its channel on its own library's table under its own prefix.
TEST_F(LoggingState, ClientLibrariesLogUnderTheirOwnPrefix)
{
    ASSERT_EQ(1, Velcor_InitializeLogging(a.Table(), false));
    ASSERT_EQ(1, Mirvan_InitializeLogging(b.Table()));
    ASSERT_EQ(1, Dostel_InitializeLogging(c.Table()));
    {
        MirvanLib::TspClient timeStamps;
        DostelLib::OcspClient ocsp;
    }
    EXPECT_EQ(std::vector<std::u16string>{u"Velcor"}, a.Opened());
    EXPECT_EQ(std::vector<std::u16string>{u"Mirvan.TspClient"}, b.Opened());
    EXPECT_EQ(std::vector<std::u16string>{u"Dostel.OcspClient"}, c.Opened());
    EXPECT_EQ(1, Mirvan_InitializeLogging(nullptr));
    EXPECT_EQ(1, Dostel_InitializeLogging(nullptr));
}

// With `alsoSiblings` the table reaches mirvan, dostel and pellam: their
// objects open their channels on it. Without, it stays velcor's.
TEST_F(LoggingState, ChainHandsTheTableToTheSiblings)
{
    const struct
    {
        bool alsoSiblings;
        std::vector<std::u16string> opened;
    } rows[] = {
        {true,
         {u"Velcor", u"Mirvan.TspClient", u"Dostel.OcspClient", u"CrlLogger.CrlClient",
          u"CrlLogger.CrlClientTarn"}},
        {false, {u"Velcor"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.alsoSiblings ? "alsoSiblings" : "velcor alone");
        // The siblings start without a table: what they open comes from
        // this call.
        ASSERT_EQ(1, Mirvan_InitializeLogging(nullptr));
        ASSERT_EQ(1, Dostel_InitializeLogging(nullptr));
        ASSERT_EQ(1, Pellam_InitializeLogging(nullptr));
        a.events.clear();
        ASSERT_EQ(1, Velcor_InitializeLogging(a.Table(), row.alsoSiblings));
        {
            MirvanLib::TspClient timeStamps;
            DostelLib::OcspClient ocsp;
            PellamLib::CrlClientTarn crl;
        }
        EXPECT_EQ(row.opened, a.Opened());
    }
    EXPECT_EQ(1, Mirvan_InitializeLogging(nullptr));
    EXPECT_EQ(1, Dostel_InitializeLogging(nullptr));
    EXPECT_EQ(1, Pellam_InitializeLogging(nullptr));
}

std::string Ascii(const char16_t* text)
{
    std::string out;
    for (const char16_t* p = text; p && *p; ++p)
        out += *p < 0x80 ? static_cast<char>(*p) : '?';
    return out;
}

TEST_F(LoggingState, VersionText)
{
    tarnstd::TarnStringW version(u"old content");
    ASSERT_EQ(1, Velcor_GetVersionString(version));
    const std::regex form(
        "Version:v2\\.19\\.2\\.0,Revision:.+,Build date:[A-Z][a-z]{2} [ 1-3][0-9] "
        "[0-9]{4},Build time:[0-9]{2}:[0-9]{2}:[0-9]{2}");
    EXPECT_TRUE(std::regex_match(Ascii(version.c_str()), form)) << Ascii(version.c_str());

    // The same text goes to the root logger at level Debug.
    ASSERT_EQ(1, Velcor_InitializeLogging(a.Table(), false));
    ASSERT_EQ(1u, a.Of("debug").size());
    EXPECT_EQ(std::u16string(version.c_str()), a.Of("debug")[0].text);
}

}  // namespace
