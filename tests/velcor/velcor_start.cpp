#include "velcor_start.h"

#include <velcor/Velcor.h>

#include <gtest/gtest.h>

#include <openssl/provider.h>

// The test's own copy of the support layer (used by the log host helpers)
// needs the prefix each carrying library defines; it never logs.
extern const char16_t kLogNamePrefix[] = u"VelcorTests";

namespace tarntest {

void StartVelcorForTests()
{
    ASSERT_EQ(1, Velcor_Initialize(0));
    // velcor's copy of the support layer loaded the providers for the
    // process; the test's copy sees the same default library context.
    ASSERT_TRUE(OSSL_PROVIDER_available(nullptr, "legacy"));
}

}  // namespace tarntest
