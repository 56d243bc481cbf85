// A start-up whose extension-method registration OpenSSL refuses fails as
// a whole. The registration is wrapped at link time (--wrap), so this test
// decides its answer and still reaches the real one.
#define OPENSSL_SUPPRESS_DEPRECATED  // the ENGINE API
#include <gtest/gtest.h>

#include <openssl/engine.h>
#include <openssl/err.h>
#include <velcor/Velcor.h>

#include "capi_startup.h"
#include "x509_ext_register.h"

namespace {

int g_answer = 0;  // 0: ask the real registration
int g_calls = 0;

}  // namespace

extern "C" int __real__ZN9VelcorLib24RegisterExtensionMethodsEv();
extern "C" int __wrap__ZN9VelcorLib24RegisterExtensionMethodsEv()
{
    ++g_calls;
    return g_answer != 0 ? g_answer : __real__ZN9VelcorLib24RegisterExtensionMethodsEv();
}

namespace {

TEST(VelcorStartupRegistration, RefusedRegistrationFailsTheStartUp)
{
    g_answer = -1;
    EXPECT_EQ(0, Velcor_Initialize(0));
    EXPECT_EQ(1, g_calls);
    EXPECT_EQ(0u, ERR_peek_error());
    EXPECT_EQ(nullptr, VelcorLib::CapiEngine()) << "the engine's reference was given back";

    g_answer = 0;
    EXPECT_EQ(1, Velcor_Initialize(0));
    EXPECT_EQ(2, g_calls);
    ENGINE* e = VelcorLib::CapiEngine();
    EXPECT_NE(nullptr, e);
    ENGINE_free(e);
    EXPECT_EQ(1, Velcor_Uninitialize());
}

}  // namespace
