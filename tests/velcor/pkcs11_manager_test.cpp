// Pkcs11Manager against SoftHSM2 and OpenSSL's PKCS#11 engine (libp11),
// through velcor's exports. Each case runs in a process of its own: the
// engine list and the manager are process-wide.
#define OPENSSL_SUPPRESS_DEPRECATED  // the ENGINE API
#include <gtest/gtest.h>

#include <velcor/Pkcs11Manager.h>
#include <velcor/Velcor.h>

#include <string>

#include <tarnpkcs11/PKCS11Module.h>

#include "engine_test_util.h"
#include "softhsm_token.h"

// The configured paths as UTF-16 literals.
#define TARN_U16_(s) u##s
#define TARN_U16(s) TARN_U16_(s)

namespace {

using namespace velcortest;
using VelcorLib::Pkcs11Manager;

const char16_t kModule[] = TARN_U16(TARN_SOFTHSM2_MODULE);
const char16_t kEngine[] = TARN_U16(TARN_PKCS11_ENGINE);

class Pkcs11 : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(1, Velcor_Initialize(0)); }
    void TearDown() override
    {
        EXPECT_EQ(1, Velcor_UninitializePkcs11());
        Velcor_Uninitialize();
        ERR_clear_error();
    }

    static Pkcs11Manager& Manager() { return Pkcs11Manager::GetInstance(); }

    // Loads the token's key through the manager's engine and checks a
    // signature made with it against the certificate.
    static void SignsWithTokenKey(const std::string& keyId, const std::string& data)
    {
        ENGINE* e = Manager().GetEngine();
        ASSERT_NE(nullptr, e);
        ASSERT_EQ(1, ENGINE_ctrl_cmd_string(e, "PIN", SoftHsmToken::kUserPin, 0));
        KeyPtr key(ENGINE_load_private_key(e, keyId.c_str(), nullptr, nullptr));
        ENGINE_free(e);
        ASSERT_TRUE(key) << ERR_error_string(ERR_get_error(), nullptr);
        CertPtr cert = Certificate("leafA");
        EXPECT_TRUE(VerifiesWith(cert.get(), data, SignSha256(key.get(), data)));
    }
};

struct RefusalRow
{
    const char* name;
    const char16_t* module;
    const char16_t* engine;
};

const RefusalRow kRefusals[] = {
    {"null module path", nullptr, nullptr},
    {"empty module path", u"", nullptr},
    {"missing module file", u"/nonexistent/libsofthsm2.so", kEngine},
    {"a library that is no PKCS#11 module", TARN_U16(TARN_TARNPKCS11_SO), nullptr},
    {"missing engine file", kModule, u"/nonexistent/pkcs11.so"},
};

TEST_F(Pkcs11, InitializeRefusesWhatCannotLoad)
{
    SoftHsmToken token("refusals");
    for (const RefusalRow& row : kRefusals) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, Manager().Initialize(row.module, row.engine));
        EXPECT_EQ(nullptr, Manager().GetModule());
        EXPECT_EQ(nullptr, Manager().GetEngine());
        EXPECT_EQ(0u, ERR_peek_error());
    }
    // A refused engine left the module uninitialised for the next user.
    TarnPKCS11Lib::PKCS11Module probe(kModule);
    probe.Initialize();
    EXPECT_TRUE(probe.OwnsInitialization());
    probe.Finalize();
}

// libengine-pkcs11-openssl is installed, so a lookup by id would load the
// system's engine on p11-kit's proxy module; without an engine path the
// manager must take none.
TEST_F(Pkcs11, NullEnginePathGivesNoEngine)
{
    SoftHsmToken token("noengine");
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, nullptr));
    ASSERT_NE(nullptr, Manager().GetModule());
    EXPECT_TRUE(Manager().GetModule()->OwnsInitialization());
    EXPECT_EQ(nullptr, Manager().GetEngine());
    EXPECT_EQ(0, ListedCount("pkcs11"));
    // The PIN callback data carries no PIN: the engine asks our method.
    ASSERT_NE(nullptr, Manager().GetEnginePinCb());
    EXPECT_EQ(nullptr, *static_cast<const void* const*>(Manager().GetEnginePinCb()));
    EXPECT_EQ(1, Velcor_UninitializePkcs11());
    EXPECT_EQ(nullptr, Manager().GetModule());
    // Finalised: the next initialisation is ours again.
    TarnPKCS11Lib::PKCS11Module probe(kModule);
    probe.Initialize();
    EXPECT_TRUE(probe.OwnsInitialization());
    probe.Finalize();
}

TEST_F(Pkcs11, SecondInitializeKeepsTheFirstModule)
{
    SoftHsmToken token("second");
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, nullptr));
    const TarnPKCS11Lib::PKCS11Module* first = Manager().GetModule();
    EXPECT_EQ(1, Velcor_InitializePkcs11(u"/nonexistent/other.so", kEngine));
    EXPECT_EQ(first, Manager().GetModule());
    EXPECT_EQ(nullptr, Manager().GetEngine()) << "an engine path that comes later changes nothing";
}

TEST_F(Pkcs11, ThreeRoundsOfInitializeSignFinalize)
{
    SoftHsmToken token("rounds");
    ENGINE* kept = nullptr;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, kEngine));
        ENGINE* e = Manager().GetEngine();
        ASSERT_NE(nullptr, e);
        if (!kept)
            kept = e;
        EXPECT_EQ(kept, e) << "the engine is loaded once and kept";
        ENGINE_free(e);
        SignsWithTokenKey(token.KeyUri(), "round " + std::to_string(round));
        ASSERT_EQ(1, Velcor_UninitializePkcs11());
        EXPECT_EQ(nullptr, Manager().GetEngine());
        EXPECT_EQ(nullptr, Manager().GetModule());
        EXPECT_EQ(1, ListedCount("pkcs11")) << "the engine stays listed";
    }
}

// A host listed the system's "pkcs11" engine first (on p11-kit's proxy
// module); the manager takes that engine and gives it our module.
TEST_F(Pkcs11, TakesAListedEngineAndGivesItTheModule)
{
    SoftHsmToken token("prelisted");
    ENGINE* host = ENGINE_by_id("pkcs11");
    ASSERT_NE(nullptr, host);
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, kEngine));
    ENGINE* e = Manager().GetEngine();
    EXPECT_EQ(host, e);
    ENGINE_free(e);
    EXPECT_EQ(1, ListedCount("pkcs11"));
    // SoftHSM2's own slot id finds the key only through the module we gave.
    SignsWithTokenKey(token.SlotKeyId(), "host engine");
    ENGINE_free(host);
}

TEST_F(Pkcs11, AnotherModuleAfterTheEngineBoundGivesZero)
{
    SoftHsmToken token("switch");
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, kEngine));
    SignsWithTokenKey(token.SlotKeyId(), "first");
    ASSERT_EQ(1, Velcor_UninitializePkcs11());
    EXPECT_EQ(0, Velcor_InitializePkcs11(u"/usr/lib/other/libother-pkcs11.so", kEngine));
    EXPECT_EQ(nullptr, Manager().GetModule());
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, kEngine));
    SignsWithTokenKey(token.SlotKeyId(), "same module again");
}

}  // namespace
