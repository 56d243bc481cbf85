// The start-up exports of mirvan, dostel and pellam as a host calls them,
// one typed test over the three (they share the support layer's start-up):
// Initialize and Uninitialize in any order, the lock array behind bit 0,
// the version text, and the logging table that loggers copy when they are
// made.
//
// The lock array is private to each library; it is observed here through
// pthread_mutex_init and pthread_mutex_destroy, which this program defines
// itself (the dynamic linker binds them ahead of the C library's for the
// libraries too) to count them and to fail them on demand. So this test has
// an executable of its own.
#include <brasko/TarnStringW.h>
#include <dostel/Dostel.h>
#include <dostel/OcspCertificate.h>
#include <dostel/OcspClient.h>
#include <dostel/OcspException.h>
#include <dostel/OcspResponse.h>
#include <mirvan/Mirvan.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspClient.h>
#include <mirvan/TspException.h>
#include <pellam/CrlException.h>
#include <pellam/CurlHttpClient.h>
#include <pellam/Pellam.h>
#include <pellam/X509CrlCertificate.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <pthread.h>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "common/next_definition.h"
#include "common/printers.h"
#include "common/tools.h"
#include "fake_log_host.h"
#include "pki/TestPki.h"

namespace {

struct MutexCalls
{
    bool counting = false;  // only while a library call runs
    bool failInit = false;
    int inits = 0;
    int destroys = 0;
};
MutexCalls g_mutex;

}  // namespace

extern "C" int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes)
{
    static const auto next =
        tarntest::NextDefinition<int (*)(pthread_mutex_t*, const pthread_mutexattr_t*)>(
            "pthread_mutex_init");
    if (g_mutex.counting) {
        ++g_mutex.inits;
        if (g_mutex.failInit)
            return EAGAIN;
    }
    return next(mutex, attributes);
}

extern "C" int pthread_mutex_destroy(pthread_mutex_t* mutex)
{
    static const auto next =
        tarntest::NextDefinition<int (*)(pthread_mutex_t*)>("pthread_mutex_destroy");
    if (g_mutex.counting)
        ++g_mutex.destroys;
    return next(mutex);
}

namespace {

// "Version:v<version>,Revision:...,Build date:...,Build time:..." on one
// line, replacing what the host passed.
std::string OneLineVersion(const char* version)
{
    return std::string("Version:v") + version +
           ",Revision:[^,]*,Build date:[A-Z][a-z]{2} [ 123][0-9] [0-9]{4},Build "
           "time:[0-9]{2}:[0-9]{2}:[0-9]{2}";
}

std::string Escaped(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

struct Mirvan
{
    static constexpr const char* kName = "mirvan";
    static int Initialize(int flags) { return Mirvan_Initialize(flags); }
    static int Uninitialize() { return Mirvan_Uninitialize(); }
    static int InitializeLogging(const LogCallbacks* table)
    {
        return Mirvan_InitializeLogging(table);
    }
    static int GetVersionString(tarnstd::TarnStringW& out) { return Mirvan_GetVersionString(out); }
    static std::string Version(const std::string&) { return OneLineVersion("1\\.4\\.4\\.0"); }

    using Certificate = MirvanLib::TspCertificate;
    // An object that opens a channel, and a call on it that writes one
    // Error line before it throws.
    using Logging = MirvanLib::TspClient;
    static constexpr const char16_t* kChannel = u"Mirvan.TspClient";
    static constexpr const char16_t* kErrorLine = u"TimeStamp: Hashed data not set";
    static void WriteErrorLine(Logging& client)
    {
        try {
            client.TimeStamp(nullptr, 32, 0);
        } catch (const MirvanLib::TspException&) {
            // Expected: only the Error line written before the throw counts.
        }
    }
};

struct Dostel
{
    static constexpr const char* kName = "dostel";
    static int Initialize(int flags) { return Dostel_Initialize(flags); }
    static int Uninitialize() { return Dostel_Uninitialize(); }
    static int InitializeLogging(const LogCallbacks* table)
    {
        return Dostel_InitializeLogging(table);
    }
    static int GetVersionString(tarnstd::TarnStringW& out) { return Dostel_GetVersionString(out); }
    static std::string Version(const std::string&) { return OneLineVersion("1\\.5\\.4\\.0"); }

    using Certificate = DostelLib::OcspCertificate;
    using Logging = DostelLib::OcspClient;
    static constexpr const char16_t* kChannel = u"Dostel.OcspClient";
    static constexpr const char16_t* kErrorLine = u"SendRequest: Certificate not set.";
    static void WriteErrorLine(Logging& client)
    {
        DostelLib::OcspResponse response;
        try {
            client.SendRequest(DostelLib::OcspCertificate(), response, 1);
        } catch (const DostelLib::OcspException&) {
            // Expected: only the Error line written before the throw counts.
        }
    }
};

struct Pellam
{
    static constexpr const char* kName = "pellam";
    static int Initialize(int flags) { return Pellam_Initialize(flags); }
    static int Uninitialize() { return Pellam_Uninitialize(); }
    static int InitializeLogging(const LogCallbacks* table)
    {
        return Pellam_InitializeLogging(table);
    }
    static int GetVersionString(tarnstd::TarnStringW& out) { return Pellam_GetVersionString(out); }
    // Five lines appended to what the host passed, without a separator.
    static std::string Version(const std::string& before)
    {
        return Escaped(before) + "Product: Pellam\n"
                                 "Version: v1\\.2\\.5\\.0\n"
                                 "Revision: [^\n]*\n"
                                 "Build date: [A-Z][a-z]{2} [ 123][0-9] [0-9]{4}\n"
                                 "Build time: [0-9]{2}:[0-9]{2}:[0-9]{2}";
    }

    using Certificate = PellamLib::X509CrlCertificate;
    using Logging = PellamLib::CurlHttpClient;
    static constexpr const char16_t* kChannel = u"CrlLogger.CurlHttpClient";
    static constexpr const char16_t* kErrorLine = u"Server address not set";
    static void WriteErrorLine(Logging& client)
    {
        try {
            client.Get(u"");
        } catch (const PellamLib::CrlException&) {
            // Expected (102): only the Error line written before the throw counts.
        }
    }
};

struct Names
{
    template <class L>
    static std::string GetName(int)
    {
        return L::kName;
    }
};

template <class L>
class LibraryStartup : public ::testing::Test
{
protected:
    // Runs `call` with the mutex calls counted from zero.
    template <class F>
    static int Counted(F call)
    {
        g_mutex.inits = 0;
        g_mutex.destroys = 0;
        g_mutex.counting = true;
        const int result = call();
        g_mutex.counting = false;
        return result;
    }
};
using Libraries = ::testing::Types<Mirvan, Dostel, Pellam>;
TYPED_TEST_SUITE(LibraryStartup, Libraries, Names);

TYPED_TEST(LibraryStartup, InitializeAndUninitializeInAnyOrder)
{
    using L = TypeParam;
    for (int flags : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(1, L::Initialize(flags));
        EXPECT_EQ(1, L::Initialize(flags));  // again, over what is there
        EXPECT_EQ(1, L::Uninitialize());
        EXPECT_EQ(1, L::Uninitialize());  // nothing left to free
    }
    EXPECT_EQ(1, L::Uninitialize());  // without an Initialize before

    // Still usable after a clean-up: OpenSSL was not torn down.
    EXPECT_EQ(1, L::Initialize(1));
    const typename L::Certificate root(
        tarntest::ReadFile(tarntest::TestPki::ForThisRun().Path("root.cert.pem")).c_str());
    EXPECT_NE(nullptr, root.GetX509());
    // Uninitialize leaves the calling thread's error queue empty.
    ERR_raise(ERR_LIB_USER, 1);
    EXPECT_EQ(1, L::Uninitialize());
    EXPECT_EQ(0u, ERR_peek_error());
}

// Bit 0 makes one mutex per OpenSSL lock (CRYPTO_num_locks(), 1 on 3.0),
// once however often it is asked for; clean-up destroys them once. Other
// bits are ignored.
TYPED_TEST(LibraryStartup, OneMutexPerOpenSslLock)
{
    using L = TypeParam;
    ASSERT_EQ(1, L::Initialize(0));  // OpenSSL started before anything is counted
    EXPECT_EQ(1, this->Counted([] { return L::Initialize(2); }));
    EXPECT_EQ(0, g_mutex.inits);
    EXPECT_EQ(1, this->Counted([] { return L::Initialize(1); }));
    EXPECT_EQ(CRYPTO_num_locks(), g_mutex.inits);
    EXPECT_EQ(1, this->Counted([] { return L::Initialize(3); }));
    EXPECT_EQ(0, g_mutex.inits) << "no second array";
    EXPECT_EQ(1, this->Counted([] { return L::Uninitialize(); }));
    EXPECT_EQ(CRYPTO_num_locks(), g_mutex.destroys);
    EXPECT_EQ(1, this->Counted([] { return L::Uninitialize(); }));
    EXPECT_EQ(0, g_mutex.destroys);
}

// When the mutexes cannot be made, Initialize with bit 0 returns 0 and
// keeps none; without bit 0 nothing can fail, and once they can be made
// Initialize succeeds again.
TYPED_TEST(LibraryStartup, FailingLockSetUp)
{
    using L = TypeParam;
    ASSERT_EQ(1, L::Initialize(0));
    const struct
    {
        int flags;
        bool fail;
        int expected;
    } rows[] = {
        {0, true, 1}, {2, true, 1}, {1, true, 0}, {3, true, 0}, {1, false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        g_mutex.failInit = row.fail;
        EXPECT_EQ(row.expected, this->Counted([&] { return L::Initialize(row.flags); }));
        g_mutex.failInit = false;
        EXPECT_EQ(1, this->Counted([] { return L::Uninitialize(); }));
        EXPECT_EQ((row.expected && (row.flags & 1)) ? CRYPTO_num_locks() : 0, g_mutex.destroys);
    }
}

TYPED_TEST(LibraryStartup, VersionText)
{
    using L = TypeParam;
    for (const std::string before : {"", "something else", "Host 2.0\n"}) {
        SCOPED_TRACE(before);
        tarnstd::TarnStringW out(tarntest::ToUtf16(before).c_str());
        ASSERT_EQ(1, L::GetVersionString(out));
        const std::string text = tarntest::ToUtf8(out.c_str());
        EXPECT_TRUE(std::regex_match(text, std::regex(L::Version(before)))) << text;
    }
}

// A logger copies the table when its object is made: an object made while
// the host's table is installed opens its channel and logs through it
// after the table is gone; one made after a null table stays silent.
TYPED_TEST(LibraryStartup, LoggersKeepTheTableOfTheirCreation)
{
    using L = TypeParam;
    FakeLogHost host;
    ASSERT_EQ(1, L::InitializeLogging(host.Table()));
    auto before = std::make_unique<typename L::Logging>();
    ASSERT_EQ(1, L::InitializeLogging(nullptr));
    auto after = std::make_unique<typename L::Logging>();
    EXPECT_EQ(std::vector<std::u16string>{L::kChannel}, host.Opened());

    L::WriteErrorLine(*after);
    EXPECT_TRUE(host.Of("error").empty());
    L::WriteErrorLine(*before);
    ASSERT_EQ(1u, host.Of("error").size());
    EXPECT_EQ(L::kErrorLine, host.Of("error")[0].text);
    before.reset();
    EXPECT_EQ(1u, host.Of("close").size());
}

}  // namespace
