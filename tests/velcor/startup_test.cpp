// Velcor_Initialize and Velcor_Uninitialize through libvelcor.so, which
// finds our capi.so beside itself. Each case runs in a process of its own:
// OpenSSL's engine list and object table are process-wide.
#define OPENSSL_SUPPRESS_DEPRECATED  // the ENGINE API
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <openssl/objects.h>
#include <velcor/Velcor.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <tarnwin/CryptControl.h>

#include "engine_test_util.h"

namespace {

using namespace velcortest;
namespace fs = std::filesystem;

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The real paths of every object mapped into the process.
std::set<std::string> MappedObjects()
{
    std::set<std::string> seen;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::set<std::string>*>(data)->insert(RealPath(info->dlpi_name));
            return 0;
        },
        &seen);
    return seen;
}

// A container key loaded through the listed capi engine with its command
// names, as a host or a script would drive it.
KeyPtr LoadThroughListedEngine()
{
    ENGINE* e = Listed("capi");
    if (!e)
        return nullptr;
    KeyPtr key;
    if (ENGINE_ctrl_cmd_string(e, "csp_type", "24", 0) &&
        ENGINE_ctrl_cmd_string(e, "csp_name", "Startup CSP", 0) &&
        ENGINE_ctrl_cmd_string(e, "key_type", "2", 0) &&
        ENGINE_ctrl_cmd_string(e, "lookup_method", "3", 0))
        key.reset(ENGINE_load_private_key(e, "startup", nullptr, nullptr));
    ENGINE_free(e);
    return key;
}

void FillContainer()
{
    KeyPtr key = PrivateKey("leafA");
    ASSERT_TRUE(tarnwin::control::AddCryptProvider(u"Startup CSP", 24));
    ASSERT_TRUE(tarnwin::control::AddKeyContainer(u"Startup CSP", u"startup", 2, key.get()));
}

TEST(VelcorStartup, RegistersOwnObjectsAndLeavesTheQueueEmpty)
{
    ERR_put_error(ERR_LIB_USER, 0, 1, __FILE__, __LINE__);  // a host's leftover
    ASSERT_EQ(1, Velcor_Initialize(0));
    EXPECT_EQ(0u, ERR_peek_error());

    const int kindel = OBJ_txt2nid("1.3.6.1.4.1.61094.4.3");
    ASSERT_NE(NID_undef, kindel);
    EXPECT_STREQ("Tarn Kindel ID", OBJ_nid2ln(kindel));
    const int expired = OBJ_txt2nid("2.5.29.60");
    ASSERT_NE(NID_undef, expired);
    EXPECT_STREQ("expiredCertsOnCRL", OBJ_nid2sn(expired));
    EXPECT_EQ(1089, OBJ_txt2nid("2.5.4.97")) << "OpenSSL's own organizationIdentifier";
    EXPECT_EQ(1, ListedCount("capi"));
    EXPECT_EQ(0u, ERR_peek_error());
    EXPECT_EQ(1, Velcor_Uninitialize());
}

TEST(VelcorStartup, RepeatedCyclesKeepOneEngineThatLoadsKeys)
{
    FillContainer();
    ASSERT_EQ(1, Velcor_Initialize(0));
    ASSERT_EQ(1, Velcor_Initialize(0));
    CertPtr cert = Certificate("leafA");
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        EXPECT_EQ(1, Velcor_Uninitialize());
        ASSERT_EQ(1, Velcor_Initialize(0));
        EXPECT_EQ(0u, ERR_peek_error());
        EXPECT_EQ(1, ListedCount("capi"));
        KeyPtr key = LoadThroughListedEngine();
        ASSERT_TRUE(key);
        EXPECT_TRUE(VerifiesWith(cert.get(), "cycle", SignSha256(key.get(), "cycle")));
        EXPECT_NE(OBJ_txt2nid("1.3.6.1.4.1.61094.4.3"), NID_undef);
    }
    EXPECT_EQ(1, Velcor_Uninitialize());
    EXPECT_EQ(1, Velcor_Uninitialize()) << "a shut-down without a start-up releases nothing";
}

// A capi engine listed before the start-up (here a copy of our file under
// another name) is the one velcor takes; the file beside libvelcor is
// never loaded.
TEST(VelcorStartup, TakesACapiEngineListedBefore)
{
    const fs::path dir = fs::path(::testing::TempDir()) / ("prelisted-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path copy = dir / "host-capi.so";
    fs::copy_file(TARN_CAPI_SO, copy, fs::copy_options::overwrite_existing);

    ENGINE_load_builtin_engines();
    ENGINE* dyn = ENGINE_by_id("dynamic");
    ASSERT_NE(nullptr, dyn);
    ASSERT_EQ(1, ENGINE_ctrl_cmd_string(dyn, "SO_PATH", copy.c_str(), 0));
    ASSERT_EQ(1, ENGINE_ctrl_cmd_string(dyn, "ID", "capi", 0));
    ASSERT_EQ(1, ENGINE_ctrl_cmd_string(dyn, "LIST_ADD", "1", 0));
    ASSERT_EQ(1, ENGINE_ctrl_cmd_string(dyn, "LOAD", nullptr, 0));

    FillContainer();
    ASSERT_EQ(1, Velcor_Initialize(0));
    const std::set<std::string> mapped = MappedObjects();
    EXPECT_EQ(1u, mapped.count(RealPath(copy.string())));
    EXPECT_EQ(0u, mapped.count(RealPath(TARN_CAPI_SO)));
    EXPECT_EQ(1, ListedCount("capi"));
    KeyPtr key = LoadThroughListedEngine();
    EXPECT_TRUE(key) << "the host's engine was initialised by the start-up";
    key.reset();
    EXPECT_EQ(1, Velcor_Uninitialize());
    ENGINE_free(dyn);
    fs::remove_all(dir);
}

TEST(VelcorStartup, Pkcs11NeedsAModulePath)
{
    ASSERT_EQ(1, Velcor_Initialize(0));
    EXPECT_EQ(0, Velcor_InitializePkcs11(nullptr, nullptr));
    EXPECT_EQ(0, Velcor_InitializePkcs11(nullptr, u"/usr/lib/engine.so"));
    EXPECT_EQ(0, Velcor_InitializePkcs11(u"", nullptr));
    EXPECT_EQ(0, Velcor_InitializePkcs11(u"/nonexistent/module.so", nullptr));
    EXPECT_EQ(1, Velcor_UninitializePkcs11()) << "nothing held, nothing to fail";
    EXPECT_EQ(0u, ERR_peek_error());
    EXPECT_EQ(1, Velcor_Uninitialize());
}

}  // namespace
