// The module part of the TarnPKCS11 wrapper against SoftHSM2: loading,
// who owns Cryptoki's initialisation, and the exception's codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <tarnpkcs11/PKCS11Exception.h>
#include <tarnpkcs11/PKCS11Module.h>

// The configured paths as UTF-16 literals.
#define TARN_U16_(s) u##s
#define TARN_U16(s) TARN_U16_(s)

namespace {

using TarnPKCS11Lib::PKCS11Exception;
using TarnPKCS11Lib::PKCS11Module;
namespace fs = std::filesystem;

const char16_t kModule[] = TARN_U16(TARN_SOFTHSM2_MODULE);

// SoftHSM2 reads its configuration when it is initialised; each case runs
// in a process of its own with an empty token folder of its own.
class Pkcs11Module : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::path(::testing::TempDir()) / ("p11module-" + std::to_string(getpid()));
        fs::create_directories(m_dir / "tokens");
        const std::string conf = (m_dir / "softhsm2.conf").string();
        std::ofstream(conf) << "directories.tokendir = " << (m_dir / "tokens").string() << "\n"
                            << "objectstore.backend = file\nlog.level = ERROR\n";
        setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
};

int CodeOf(const char16_t* path)
{
    try {
        PKCS11Module module(path);
    } catch (const PKCS11Exception& e) {
        return e.GetCode();
    }
    return 0;
}

TEST_F(Pkcs11Module, PathsThatGiveNoModuleThrowGeneralError)
{
    const char16_t lone[] = {u'/', 0xDC00, 0};
    const struct
    {
        const char* name;
        const char16_t* path;
    } rows[] = {
        {"null", nullptr},
        {"empty", u""},
        {"lone surrogate", lone},
        {"missing file", u"/nonexistent/libsofthsm2.so"},
        {"library without C_GetFunctionList", TARN_U16(TARN_TARNPKCS11_SO)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(5, CodeOf(row.path)) << "CKR_GENERAL_ERROR";
    }
}

TEST_F(Pkcs11Module, OnlyTheFirstInitialiserFinalises)
{
    PKCS11Module first(kModule);
    first.Initialize();
    ASSERT_TRUE(first.IsInitialized());
    EXPECT_TRUE(first.OwnsInitialization());
    first.Initialize();  // again: nothing changes
    EXPECT_TRUE(first.OwnsInitialization());
    {
        PKCS11Module second(kModule);
        second.Initialize();
        EXPECT_TRUE(second.IsInitialized());
        EXPECT_FALSE(second.OwnsInitialization()) << "initialised by another user already";
        second.Finalize();
        EXPECT_FALSE(second.IsInitialized());
    }  // the destructor must not finalise for the owner either
    PKCS11Module probe(kModule);
    probe.Initialize();
    EXPECT_FALSE(probe.OwnsInitialization()) << "still initialised by the first";
    first.Finalize();
    EXPECT_FALSE(first.IsInitialized());
    PKCS11Module after(kModule);
    after.Initialize();
    EXPECT_TRUE(after.OwnsInitialization()) << "finalised by its owner";
    after.Finalize();
}

TEST_F(Pkcs11Module, KeptModuleStaysInitialisedAndLoaded)
{
    {
        PKCS11Module module(kModule);
        module.Initialize();
        module.KeepInitialized();
        module.Finalize();
        EXPECT_TRUE(module.IsInitialized());
    }
    PKCS11Module probe(kModule);
    probe.Initialize();
    EXPECT_FALSE(probe.OwnsInitialization())
        << "the kept module was neither finalised nor unloaded";
}

TEST_F(Pkcs11Module, DestructorFinalisesWhatItOwns)
{
    {
        PKCS11Module module(kModule);
        module.Initialize();
    }
    PKCS11Module probe(kModule);
    probe.Initialize();
    EXPECT_TRUE(probe.OwnsInitialization());
}

TEST(Pkcs11Exception, TokenFailuresShareOneCode)
{
    const struct
    {
        unsigned long rv;
        int code;
    } rows[] = {
        {0xE0, 545},   // CKR_TOKEN_NOT_PRESENT
        {0xE1, 545},   // CKR_TOKEN_NOT_RECOGNIZED
        {0x32, 545},   // CKR_DEVICE_REMOVED
        {0x30, 545},   // CKR_DEVICE_ERROR
        {0xB0, 545},   // CKR_SESSION_CLOSED
        {0xB3, 545},   // CKR_SESSION_HANDLE_INVALID
        {0x03, 545},   // CKR_SLOT_ID_INVALID
        {0x05, 5},     // CKR_GENERAL_ERROR
        {0xA0, 0xA0},  // CKR_PIN_INCORRECT
        {0x191, 0x191},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rv);
        const PKCS11Exception e(row.rv);
        EXPECT_EQ(row.code, e.GetCode());
        EXPECT_EQ(row.rv, e.GetReturnValue());
    }
    const PKCS11Exception e(0xA0);
    EXPECT_STREQ("PKCS#11 error 0xA0", e.what());
    PKCS11Exception copy(0x3);
    copy = e;
    EXPECT_STREQ("PKCS#11 error 0xA0", copy.what());
    EXPECT_EQ(0xA0, copy.GetCode());
}

// Thrown inside libtarnpkcs11 and caught here by type: its typeinfo is
// exported.
TEST(Pkcs11Exception, CaughtByTypeAcrossTheLibrary)
{
    try {
        PKCS11Module module(u"/nonexistent/module.so");
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        ASSERT_NE(nullptr, dynamic_cast<const PKCS11Exception*>(&e));
        EXPECT_STREQ("PKCS#11 error 0x5", e.what());
    }
}

}  // namespace
