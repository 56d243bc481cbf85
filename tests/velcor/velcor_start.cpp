#include "velcor_start.h"

#include <gtest/gtest.h>

#include "support/logger.h"
#include "support/tarn_init_crypto.h"

// The test's own copy of the support layer (for its provider start-up)
// needs the prefix each carrying library defines; it never logs.
extern const char16_t kLogNamePrefix[] = u"VelcorTests";

namespace tarntest {

void StartVelcorForTests()
{
    TARN_OpenSSL_Crypto_Startup();
    ASSERT_EQ(0, TARN_OpenSSL_Providers_Startup());
    ASSERT_TRUE(TARN_OpenSSL_LegacyProviderLoaded());
}

}  // namespace tarntest
